-- The change-log function does nothing while no change batch is open (an empty or unset
-- "merivane.pool_change_batch_id"): both change-log triggers now test that in their WHEN clause, so
-- a write outside a batch (a local edit before the sign-in, the sent marks of a write answer)
-- neither queues an after-trigger event nor calls the function for its rows. Within a batch they
-- fire as before; the arguments, the entries and their order are unchanged.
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
    EXECUTE format('DROP TRIGGER IF EXISTS z_pool_change_log_insert_trigger ON %s', target_table);
    EXECUTE format('CREATE TRIGGER z_pool_change_log_trigger AFTER UPDATE OR DELETE ON %s FOR EACH ROW '
                   'WHEN (current_setting(''merivane.pool_change_batch_id'', true) <> '''' AND '
                   '(pg_trigger_depth() > 0 OR current_setting(''merivane.pool_change_set_update'', true) '
                   'IS DISTINCT FROM %L)) EXECUTE FUNCTION pool_change_log_handle(%s)', target_table, name, args);
    EXECUTE format('CREATE TRIGGER z_pool_change_log_insert_trigger AFTER INSERT ON %s FOR EACH ROW '
                   'WHEN (current_setting(''merivane.pool_change_batch_id'', true) <> '''' AND '
                   'current_setting(''merivane.pool_change_set_insert'', true) IS DISTINCT FROM %L) '
                   'EXECUTE FUNCTION pool_change_log_handle(%s)', target_table, name, args);
END;
$$;

-- Every attached table again, from its trigger's own arguments (pool, snapshot, id column, context
-- column or '', public columns), each stored with a zero byte after it.
DO $$
DECLARE
    found RECORD;
    args TEXT[];
BEGIN
    FOR found IN
        SELECT t.tgrelid::regclass AS target, t.tgargs, t.tgnargs
        FROM pg_trigger t
        JOIN pg_proc p ON p.oid = t.tgfoid
        WHERE NOT t.tgisinternal AND t.tgname = 'z_pool_change_log_trigger' AND p.proname = 'pool_change_log_handle'
        ORDER BY t.tgrelid
    LOOP
        SELECT array_agg(convert_from(substring(found.tgargs FROM s + 1 FOR e - s - 1), 'UTF8') ORDER BY n)
        INTO args
        FROM (SELECT n, lag(z, 1, 0) OVER (ORDER BY n) AS s, z AS e
              FROM (SELECT row_number() OVER (ORDER BY i) AS n, i AS z
                    FROM generate_series(1, length(found.tgargs)) AS i
                    WHERE get_byte(found.tgargs, i - 1) = 0) AS zeros) AS parts;
        IF coalesce(array_length(args, 1), 0) <> found.tgnargs OR found.tgnargs < 4 THEN
            RAISE EXCEPTION 'change-log trigger of % has unexpected arguments', found.target;
        END IF;
        PERFORM pool_change_attach_table(found.target, args[1], args[2]::boolean, args[3], nullif(args[4], ''),
                                         coalesce(args[5:], ARRAY[]::TEXT[]));
    END LOOP;
END;
$$;
