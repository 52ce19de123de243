-- The outbox names a table by its sync key, which is not always the table's name.
CREATE FUNCTION client_sync_table_key(target_table_name TEXT) RETURNS TEXT
LANGUAGE sql IMMUTABLE AS $$
    SELECT CASE target_table_name WHEN 'search_query_history' THEN 'search_history' ELSE target_table_name END
$$;

CREATE OR REPLACE FUNCTION client_sync_handle_delete() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    IF client_setting_enabled('electric.bypass_triggers') OR client_setting_enabled('electric.syncing') THEN
        RETURN OLD;
    END IF;
    IF OLD.new AND NOT client_sync_has_unfinished_insert(client_sync_table_key(TG_TABLE_NAME), OLD.id) THEN
        RETURN OLD;
    END IF;
    EXECUTE format('UPDATE %I.%I SET deleted = true WHERE id = $1', TG_TABLE_SCHEMA, TG_TABLE_NAME) USING OLD.id;
    RETURN NULL;
END;
$$;
