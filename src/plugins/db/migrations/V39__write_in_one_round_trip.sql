-- A write that can end with its own statements sends them, the change-log take and COMMIT in one
-- round trip. What it could only learn from the take's rows (a context's profile, a chat's title,
-- an embedding to remove, an entry the reader refuses) or from a check before its statement (a
-- context that is not live) cannot change what it sends then: such a statement fails instead,
-- through this function, the transaction is rolled back and the write runs again step by step.
CREATE FUNCTION meta.write_needs_its_steps() RETURNS BOOLEAN
LANGUAGE plpgsql VOLATILE AS $$
BEGIN
    RAISE EXCEPTION 'the write needs its statements one command at a time' USING ERRCODE = 'MV001';
END;
$$;
