-- Statistics of the tables a large apply has just filled, taken inside its transaction so that
-- the statements after it plan on the rows it wrote. The workspace's writer does not own the
-- tables and the server skips its own ANALYZE of them with a warning; this runs as their owner,
-- for tables of the workspace's two schemas only. Only the writer may call it (granted at start).
CREATE FUNCTION meta.analyze_applied(tables regclass[]) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    t regclass;
BEGIN
    FOREACH t IN ARRAY tables LOOP
        IF NOT EXISTS (SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
                       WHERE c.oid = t AND c.relkind IN ('r', 'p') AND n.nspname IN ('public', 'meta')) THEN
            RAISE EXCEPTION 'not a workspace table: %', t;
        END IF;
        -- The name as regclass writes it: quoted and qualified by its schema.
        EXECUTE format('ANALYZE %s', t);
    END LOOP;
END
$$;
REVOKE ALL ON FUNCTION meta.analyze_applied(regclass[]) FROM PUBLIC;
