-- The outbox at scale. Results are unchanged.
--
-- The dirty rows of each synchronised table in their send order, so that a write tick reads one
-- page of them instead of sorting every unsent row.
CREATE INDEX cef_profile_dirty_idx ON cef_profile (deleted, updated_at, id) WHERE synced = false AND sent_to_server = false;
CREATE INDEX context_dirty_idx ON context (deleted, updated_at, id) WHERE synced = false AND sent_to_server = false;
CREATE INDEX messenger_added_chat_dirty_idx ON messenger_added_chat (deleted, updated_at, id)
    WHERE synced = false AND sent_to_server = false;
CREATE INDEX canvas_group_dirty_idx ON canvas_group (deleted, updated_at, id) WHERE synced = false AND sent_to_server = false;
CREATE INDEX canvas_app_dirty_idx ON canvas_app (deleted, updated_at, id) WHERE synced = false AND sent_to_server = false;
CREATE INDEX canvas_split_dirty_idx ON canvas_split (deleted, updated_at, id) WHERE synced = false AND sent_to_server = false;
CREATE INDEX canvas_note_dirty_idx ON canvas_note (deleted, updated_at, id) WHERE synced = false AND sent_to_server = false;
CREATE INDEX canvas_file_dirty_idx ON canvas_file (deleted, updated_at, id) WHERE synced = false AND sent_to_server = false;
CREATE INDEX search_query_history_dirty_idx ON search_query_history (deleted, updated_at, id)
    WHERE synced = false AND sent_to_server = false;
CREATE INDEX usage_event_dirty_idx ON usage_event (deleted, updated_at, id) WHERE synced = false AND sent_to_server = false;

-- The statements on the outbox mutations set updated_at to now() themselves, which is all the touch
-- trigger would do after turning both row versions into JSON to compare them: it is skipped then.
DROP TRIGGER a_client_touch_updated_at ON sync_outbox_mutation;
CREATE TRIGGER a_client_touch_updated_at BEFORE UPDATE ON sync_outbox_mutation
    FOR EACH ROW WHEN (NEW.updated_at IS DISTINCT FROM now())
    EXECUTE FUNCTION client_touch_updated_at();

-- The update trigger of a synchronised table: the bypass answers before anything is computed, and
-- the tracked columns and the JSON forms of the two versions are built only where they are used.
CREATE OR REPLACE FUNCTION client_sync_handle_update() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
DECLARE
    tracked TEXT[];
    old_data JSONB;
    new_data JSONB;
    kept JSONB;
    col TEXT;
    changed BOOLEAN := false;
    result TEXT[];
BEGIN
    IF client_setting_enabled('electric.bypass_triggers') THEN
        RETURN NEW;
    END IF;
    IF client_setting_enabled('electric.syncing') THEN
        IF (array_length(OLD.modified_columns, 1) IS NULL AND NOT OLD.deleted AND NOT OLD.new)
           OR (OLD.sent_to_server AND client_setting_enabled('electric.own_echo')) THEN
            NEW.modified_columns := ARRAY[]::TEXT[];
            NEW.new := false;
            NEW.sent_to_server := false;
            RETURN NEW;
        END IF;
        tracked := client_sync_tracked_columns(TG_RELID::regclass,
            CASE WHEN TG_NARGS > 0 THEN TG_ARGV[0:TG_NARGS - 1] ELSE ARRAY[]::TEXT[] END);
        old_data := to_jsonb(OLD);
        -- Unconfirmed local changes win over the incoming values.
        SELECT coalesce(jsonb_object_agg(c, old_data -> c), '{}'::jsonb) INTO kept
        FROM unnest(OLD.modified_columns) AS c
        WHERE c = ANY (tracked);
        kept := kept || jsonb_build_object('updated_at', old_data -> 'updated_at');
        NEW := jsonb_populate_record(NEW, kept);
        NEW.new := false;
        RETURN NEW;
    END IF;
    tracked := client_sync_tracked_columns(TG_RELID::regclass,
        CASE WHEN TG_NARGS > 0 THEN TG_ARGV[0:TG_NARGS - 1] ELSE ARRAY[]::TEXT[] END);
    old_data := to_jsonb(OLD);
    new_data := to_jsonb(NEW);
    result := OLD.modified_columns;
    IF NEW.modified_columns IS DISTINCT FROM OLD.modified_columns THEN
        result := NEW.modified_columns;
    END IF;
    FOREACH col IN ARRAY tracked LOOP
        IF (old_data -> col) IS DISTINCT FROM (new_data -> col) THEN
            changed := true;
            IF NOT (col = ANY (coalesce(OLD.modified_columns, ARRAY[]::TEXT[]))) AND NOT (col = ANY (result)) THEN
                result := result || col;
            END IF;
        END IF;
    END LOOP;
    NEW.modified_columns := coalesce(result, ARRAY[]::TEXT[]);
    IF changed OR NEW.deleted IS DISTINCT FROM OLD.deleted THEN
        NEW.sent_to_server := false;
    END IF;
    RETURN NEW;
END;
$$;

-- The change log of the live pools: an update of the sync bookkeeping alone, as the write response
-- and the echoes make for every row, is let go before the public forms are built.
CREATE OR REPLACE FUNCTION pool_change_log_handle() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
DECLARE
    batch TEXT := current_setting('merivane.pool_change_batch_id', true);
    pool TEXT := TG_ARGV[0];
    is_snapshot BOOLEAN := TG_ARGV[1]::boolean;
    key_column TEXT := TG_ARGV[2];
    context_column TEXT := nullif(TG_ARGV[3], '');
    public_columns TEXT[] := CASE WHEN TG_NARGS > 4 THEN TG_ARGV[4:TG_NARGS - 1] ELSE ARRAY[]::TEXT[] END;
    old_data JSONB;
    new_data JSONB;
    old_deleted BOOLEAN := false;
    new_deleted BOOLEAN := false;
    old_context UUID;
    new_context UUID;
    old_public JSONB;
    new_public JSONB;
BEGIN
    IF batch IS NULL OR batch = '' THEN
        RETURN NULL;
    END IF;
    IF TG_OP IN ('UPDATE', 'DELETE') THEN
        old_data := to_jsonb(OLD);
        old_deleted := coalesce((old_data ->> 'deleted')::boolean, false);
        IF context_column IS NOT NULL THEN
            old_context := (old_data ->> context_column)::uuid;
        END IF;
    END IF;
    IF TG_OP IN ('INSERT', 'UPDATE') THEN
        new_data := to_jsonb(NEW);
        new_deleted := coalesce((new_data ->> 'deleted')::boolean, false);
        IF context_column IS NOT NULL THEN
            new_context := (new_data ->> context_column)::uuid;
        END IF;
    END IF;

    -- A change of the sync bookkeeping alone (the new, sent and modified marks) changes nothing a
    -- pool shows: no entry, and no public forms to build.
    IF TG_OP = 'UPDATE' AND (old_data - ARRAY['new', 'sent_to_server', 'modified_columns', 'synced'])
                            = (new_data - ARRAY['new', 'sent_to_server', 'modified_columns', 'synced']) THEN
        RETURN NULL;
    END IF;

    IF TG_OP = 'DELETE' THEN
        INSERT INTO meta.pool_change_log (batch_id, table_name, pool_name, snapshot, op, row_id, context_id, row_json)
        VALUES (batch, TG_TABLE_NAME, pool, is_snapshot, 'DELETE', old_data ->> key_column, old_context, NULL);
        RETURN NULL;
    END IF;

    new_public := pool_change_public_json(new_data, public_columns);
    IF TG_OP = 'INSERT' THEN
        IF NOT new_deleted THEN
            INSERT INTO meta.pool_change_log (batch_id, table_name, pool_name, snapshot, op, row_id, context_id, row_json)
            VALUES (batch, TG_TABLE_NAME, pool, is_snapshot, 'INSERT', new_data ->> key_column, new_context, new_public);
        END IF;
        RETURN NULL;
    END IF;

    IF NOT old_deleted AND new_deleted THEN
        INSERT INTO meta.pool_change_log (batch_id, table_name, pool_name, snapshot, op, row_id, context_id, row_json)
        VALUES (batch, TG_TABLE_NAME, pool, is_snapshot, 'DELETE', old_data ->> key_column, old_context, NULL);
        RETURN NULL;
    END IF;
    IF old_deleted AND new_deleted THEN
        RETURN NULL;
    END IF;
    old_public := pool_change_public_json(old_data, public_columns);
    IF old_context IS DISTINCT FROM new_context AND NOT old_deleted THEN
        INSERT INTO meta.pool_change_log (batch_id, table_name, pool_name, snapshot, op, row_id, context_id, row_json)
        VALUES (batch, TG_TABLE_NAME, pool, is_snapshot, 'DELETE', old_data ->> key_column, old_context, NULL);
    END IF;
    IF old_context IS DISTINCT FROM new_context OR old_deleted OR old_public IS DISTINCT FROM new_public THEN
        INSERT INTO meta.pool_change_log (batch_id, table_name, pool_name, snapshot, op, row_id, context_id, row_json)
        VALUES (batch, TG_TABLE_NAME, pool, is_snapshot, 'INSERT', new_data ->> key_column, new_context, new_public);
    END IF;
    RETURN NULL;
END;
$$;
