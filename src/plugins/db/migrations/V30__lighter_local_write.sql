-- A local write costs the server less: the four group checks run only for a row in a group, and a
-- row's public form is its data less the keys not kept (one expression, not a key at a time).

DROP TRIGGER canvas_app_validate_group_trigger ON canvas_app;
DROP TRIGGER canvas_split_validate_group_trigger ON canvas_split;
DROP TRIGGER canvas_note_validate_group_trigger ON canvas_note;
DROP TRIGGER canvas_file_validate_group_trigger ON canvas_file;
CREATE TRIGGER canvas_app_validate_group_trigger BEFORE INSERT OR UPDATE OF context_id, group_id ON canvas_app
    FOR EACH ROW WHEN (NEW.group_id IS NOT NULL) EXECUTE FUNCTION canvas_member_validate_group();
CREATE TRIGGER canvas_split_validate_group_trigger BEFORE INSERT OR UPDATE OF context_id, group_id ON canvas_split
    FOR EACH ROW WHEN (NEW.group_id IS NOT NULL) EXECUTE FUNCTION canvas_member_validate_group();
CREATE TRIGGER canvas_note_validate_group_trigger BEFORE INSERT OR UPDATE OF context_id, group_id ON canvas_note
    FOR EACH ROW WHEN (NEW.group_id IS NOT NULL) EXECUTE FUNCTION canvas_member_validate_group();
CREATE TRIGGER canvas_file_validate_group_trigger BEFORE INSERT OR UPDATE OF context_id, group_id ON canvas_file
    FOR EACH ROW WHEN (NEW.group_id IS NOT NULL) EXECUTE FUNCTION canvas_member_validate_group();

-- The kept keys of a row's data: the data less every key that is not kept.
CREATE OR REPLACE FUNCTION pool_change_public_json(row_data JSONB, public_columns TEXT[]) RETURNS JSONB
LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
    IF row_data IS NULL OR public_columns IS NULL THEN
        RETURN '{}'::jsonb;
    END IF;
    RETURN row_data - ARRAY(SELECT key FROM jsonb_object_keys(row_data) AS key
                            WHERE NOT coalesce(key = ANY (public_columns), false));
END;
$$;
