-- A set insert of the shape apply writes the rows' sync marks itself (not new, nothing modified,
-- not sent: what the insert trigger gives a server row) and skips a row whose id is already taken
-- (ON CONFLICT (id) DO NOTHING, as the trigger drops it). While "merivane.sync_set_insert" names a
-- table, that table's insert trigger is therefore not run for the statement's rows; every other
-- insert runs it as before.
DO $$
DECLARE
    found RECORD;
BEGIN
    FOR found IN
        SELECT t.tgname, t.tgrelid::regclass AS target, c.relname, pg_get_triggerdef(t.oid) AS definition
        FROM pg_trigger t
        JOIN pg_class c ON c.oid = t.tgrelid
        WHERE NOT t.tgisinternal AND t.tgname = c.relname || '_sync_insert_trigger'
          AND pg_get_triggerdef(t.oid) LIKE '% BEFORE INSERT ON % FOR EACH ROW EXECUTE FUNCTION client_sync_handle_insert(%'
    LOOP
        EXECUTE format('DROP TRIGGER %I ON %s', found.tgname, found.target);
        EXECUTE replace(found.definition, ' FOR EACH ROW EXECUTE FUNCTION ',
                        format(' FOR EACH ROW WHEN (current_setting(''merivane.sync_set_insert'', true) IS DISTINCT FROM %L) '
                               'EXECUTE FUNCTION ', found.relname));
    END LOOP;
END;
$$;
