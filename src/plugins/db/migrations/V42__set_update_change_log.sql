-- A set update of the shape apply may give back its rows' change-log entries itself: while
-- "merivane.pool_change_set_update" names a table, that table's change-log trigger is not run for
-- the changes the statement itself makes (trigger depth 0), so none of them calls the function.
-- A change made by another trigger (depth above 0), every other statement and every other table
-- are logged by the trigger as before. A table attached later gets the same trigger.
CREATE OR REPLACE FUNCTION pool_change_attach_table(target_table REGCLASS, pool_name TEXT, snapshot BOOLEAN, id_column TEXT,
                                                    context_column TEXT, public_columns TEXT[]) RETURNS VOID
LANGUAGE plpgsql AS $$
DECLARE
    kind "char";
    name TEXT;
    args TEXT;
BEGIN
    SELECT relkind, relname INTO kind, name FROM pg_class WHERE oid = target_table;
    IF kind IS NULL OR kind NOT IN ('r', 'p') THEN
        RAISE EXCEPTION 'pool_change_attach_table target % is not a table', target_table;
    END IF;
    SELECT string_agg(quote_literal(a), ', ' ORDER BY ord) INTO args
    FROM unnest(ARRAY[pool_name, CASE WHEN snapshot THEN 'true' ELSE 'false' END, id_column,
                      coalesce(context_column, '')] || public_columns) WITH ORDINALITY AS t (a, ord);
    EXECUTE format('DROP TRIGGER IF EXISTS z_pool_change_log_trigger ON %s', target_table);
    EXECUTE format('CREATE TRIGGER z_pool_change_log_trigger AFTER INSERT OR UPDATE OR DELETE ON %s FOR EACH ROW '
                   'WHEN (pg_trigger_depth() > 0 OR current_setting(''merivane.pool_change_set_update'', true) '
                   'IS DISTINCT FROM %L) EXECUTE FUNCTION pool_change_log_handle(%s)', target_table, name, args);
END;
$$;

DO $$
DECLARE
    found RECORD;
BEGIN
    FOR found IN
        SELECT t.tgname, t.tgrelid::regclass AS target, c.relname, pg_get_triggerdef(t.oid) AS definition
        FROM pg_trigger t
        JOIN pg_class c ON c.oid = t.tgrelid
        WHERE NOT t.tgisinternal AND t.tgname = 'z_pool_change_log_trigger' AND t.tgqual IS NULL
          AND pg_get_triggerdef(t.oid) LIKE '% FOR EACH ROW EXECUTE FUNCTION pool_change_log_handle(%'
    LOOP
        EXECUTE format('DROP TRIGGER %I ON %s', found.tgname, found.target);
        EXECUTE replace(found.definition, ' FOR EACH ROW EXECUTE FUNCTION ',
                        format(' FOR EACH ROW WHEN (pg_trigger_depth() > 0 OR current_setting('
                               '''merivane.pool_change_set_update'', true) IS DISTINCT FROM %L) EXECUTE FUNCTION ',
                               found.relname));
    END LOOP;
END;
$$;
