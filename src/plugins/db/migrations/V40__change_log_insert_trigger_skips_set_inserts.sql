-- A set insert of the shape apply logs its rows' entries itself: while
-- "merivane.pool_change_set_insert" names the table, the change-log function returns at once for
-- that table's inserts. Each table's change-log trigger is split in two with the same arguments:
-- z_pool_change_log_trigger for updates and deletes, as before, and
-- z_pool_change_log_insert_trigger for inserts, which tests that setting in its WHEN clause, so
-- such a statement neither queues an after-trigger event nor calls the function for its rows.
-- Every other insert, update and delete calls the function as before; entries and their order are
-- unchanged (the two never fire for the same row change).
CREATE OR REPLACE FUNCTION pool_change_attach_table(target_table REGCLASS, pool_name TEXT, snapshot BOOLEAN, id_column TEXT,
                                                    context_column TEXT, public_columns TEXT[]) RETURNS VOID
LANGUAGE plpgsql AS $$
DECLARE
    kind "char";
    args TEXT;
    table_name TEXT;
BEGIN
    SELECT relkind, relname INTO kind, table_name FROM pg_class WHERE oid = target_table;
    IF kind IS NULL OR kind NOT IN ('r', 'p') THEN
        RAISE EXCEPTION 'pool_change_attach_table target % is not a table', target_table;
    END IF;
    SELECT string_agg(quote_literal(a), ', ' ORDER BY ord) INTO args
    FROM unnest(ARRAY[pool_name, CASE WHEN snapshot THEN 'true' ELSE 'false' END, id_column,
                      coalesce(context_column, '')] || public_columns) WITH ORDINALITY AS t (a, ord);
    EXECUTE format('DROP TRIGGER IF EXISTS z_pool_change_log_trigger ON %s', target_table);
    EXECUTE format('DROP TRIGGER IF EXISTS z_pool_change_log_insert_trigger ON %s', target_table);
    EXECUTE format('CREATE TRIGGER z_pool_change_log_trigger AFTER UPDATE OR DELETE ON %s '
                   'FOR EACH ROW EXECUTE FUNCTION pool_change_log_handle(%s)', target_table, args);
    EXECUTE format('CREATE TRIGGER z_pool_change_log_insert_trigger AFTER INSERT ON %s FOR EACH ROW '
                   'WHEN (current_setting(''merivane.pool_change_set_insert'', true) IS DISTINCT FROM %L) '
                   'EXECUTE FUNCTION pool_change_log_handle(%s)', target_table, table_name, args);
END;
$$;

DO $$
DECLARE
    found RECORD;
BEGIN
    FOR found IN
        SELECT t.tgrelid::regclass AS target, c.relname, pg_get_triggerdef(t.oid) AS definition
        FROM pg_trigger t
        JOIN pg_class c ON c.oid = t.tgrelid
        WHERE NOT t.tgisinternal AND t.tgname = 'z_pool_change_log_trigger'
          AND pg_get_triggerdef(t.oid) LIKE '% AFTER INSERT OR DELETE OR UPDATE ON % FOR EACH ROW EXECUTE FUNCTION pool_change_log_handle(%'
    LOOP
        EXECUTE 'DROP TRIGGER z_pool_change_log_trigger ON ' || found.target::text;
        EXECUTE replace(found.definition, ' AFTER INSERT OR DELETE OR UPDATE ON ', ' AFTER DELETE OR UPDATE ON ');
        EXECUTE replace(replace(found.definition, 'CREATE TRIGGER z_pool_change_log_trigger AFTER INSERT OR DELETE OR UPDATE ON ',
                                'CREATE TRIGGER z_pool_change_log_insert_trigger AFTER INSERT ON '),
                        ' FOR EACH ROW EXECUTE FUNCTION ',
                        format(' FOR EACH ROW WHEN (current_setting(''merivane.pool_change_set_insert'', true) IS DISTINCT FROM %L) '
                               'EXECUTE FUNCTION ', found.relname));
    END LOOP;
END;
$$;
