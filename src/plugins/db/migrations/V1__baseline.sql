-- Baseline workspace schema: contexts, canvas, messenger cache, app state, change log and sync bookkeeping.

CREATE SCHEMA IF NOT EXISTS meta;

CREATE TYPE messenger_variant AS ENUM ('External', 'Telegram');
CREATE TYPE canvas_file_source AS ENUM ('context', 'os', 'absolute');
CREATE TYPE image_cache_kind AS ENUM ('messenger-avatar');

-- Transaction-local flags: a missing or empty value counts as false.
CREATE FUNCTION client_setting_enabled(setting_name TEXT) RETURNS BOOLEAN
LANGUAGE sql STABLE AS $$
    SELECT lower(coalesce(current_setting(setting_name, true), '')) IN ('true', 'on', '1', 't', 'yes')
$$;

-- ---------------------------------------------------------------------------------------------
-- Tables
-- ---------------------------------------------------------------------------------------------

CREATE TABLE context (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    title TEXT NOT NULL CHECK (char_length(title) BETWEEN 1 AND 255 AND char_length(trim(title)) > 0),
    description TEXT NOT NULL DEFAULT '' CHECK (char_length(description) <= 255),
    color TEXT NOT NULL CHECK (color ~ '^#[0-9a-fA-F]{6}([0-9a-fA-F]{2})?$'),
    last_visit_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    archived BOOLEAN NOT NULL DEFAULT false,
    user_id UUID,
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    deleted BOOLEAN NOT NULL DEFAULT false,
    new BOOLEAN NOT NULL DEFAULT false,
    modified_columns TEXT[] NOT NULL DEFAULT '{}',
    sent_to_server BOOLEAN NOT NULL DEFAULT false,
    synced BOOLEAN GENERATED ALWAYS AS (array_length(modified_columns, 1) IS NULL AND NOT deleted AND NOT new) STORED
);
CREATE INDEX context_user_idx ON context (user_id);

CREATE TABLE messenger_chat (
    id UUID PRIMARY KEY,
    messenger messenger_variant NOT NULL,
    auth_id TEXT NOT NULL,
    chat_id TEXT NOT NULL,
    data JSONB NOT NULL,
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    deleted BOOLEAN NOT NULL DEFAULT false,
    new BOOLEAN NOT NULL DEFAULT false,
    modified_columns TEXT[] NOT NULL DEFAULT '{}',
    sent_to_server BOOLEAN NOT NULL DEFAULT false,
    synced BOOLEAN GENERATED ALWAYS AS (array_length(modified_columns, 1) IS NULL AND NOT deleted AND NOT new) STORED,
    UNIQUE (messenger, auth_id, chat_id)
);

CREATE TABLE messenger_added_chat (
    id UUID PRIMARY KEY,
    context_id UUID NOT NULL REFERENCES context (id) ON DELETE CASCADE,
    chat_ref UUID NOT NULL CONSTRAINT messenger_added_chat_chat_ref_fkey REFERENCES messenger_chat (id) ON DELETE CASCADE,
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    deleted BOOLEAN NOT NULL DEFAULT false,
    new BOOLEAN NOT NULL DEFAULT false,
    modified_columns TEXT[] NOT NULL DEFAULT '{}',
    sent_to_server BOOLEAN NOT NULL DEFAULT false,
    synced BOOLEAN GENERATED ALWAYS AS (array_length(modified_columns, 1) IS NULL AND NOT deleted AND NOT new) STORED,
    UNIQUE (context_id, chat_ref)
);
CREATE INDEX messenger_added_chat_chat_ref_idx ON messenger_added_chat (chat_ref);

CREATE TABLE canvas_app (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    context_id UUID NOT NULL REFERENCES context (id) ON DELETE CASCADE,
    name TEXT NOT NULL CHECK (char_length(name) BETWEEN 1 AND 4096 AND char_length(trim(name)) > 0),
    icon TEXT,
    screenshot_url TEXT,
    visible_on_canvas BOOLEAN NOT NULL DEFAULT true,
    is_attached BOOLEAN NOT NULL DEFAULT false,
    position_x DOUBLE PRECISION NOT NULL,
    position_y DOUBLE PRECISION NOT NULL,
    scale DOUBLE PRECISION NOT NULL DEFAULT 1 CHECK (scale > 0),
    url TEXT NOT NULL CONSTRAINT canvas_app_url_check CHECK (char_length(trim(url)) > 0),
    scroll_x DOUBLE PRECISION NOT NULL DEFAULT 0,
    scroll_y DOUBLE PRECISION NOT NULL DEFAULT 0,
    file_source canvas_file_source,
    file_path TEXT,
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    deleted BOOLEAN NOT NULL DEFAULT false,
    new BOOLEAN NOT NULL DEFAULT false,
    modified_columns TEXT[] NOT NULL DEFAULT '{}',
    sent_to_server BOOLEAN NOT NULL DEFAULT false,
    synced BOOLEAN GENERATED ALWAYS AS (array_length(modified_columns, 1) IS NULL AND NOT deleted AND NOT new) STORED,
    CONSTRAINT canvas_app_scroll_check CHECK (scroll_x >= 0 AND scroll_y >= 0),
    CONSTRAINT canvas_app_file_ref_pair_check CHECK ((file_source IS NULL) = (file_path IS NULL)),
    CONSTRAINT canvas_app_file_ref_path_check CHECK (file_path IS NULL OR char_length(trim(file_path)) > 0)
);
CREATE INDEX canvas_app_context_idx ON canvas_app (context_id);
CREATE INDEX canvas_app_context_visible_idx ON canvas_app (context_id, visible_on_canvas);
CREATE INDEX canvas_app_context_updated_idx ON canvas_app (context_id, updated_at DESC, id) WHERE deleted = false;
CREATE INDEX canvas_app_file_ref_idx ON canvas_app (context_id, file_source, file_path)
    WHERE file_source IS NOT NULL AND file_path IS NOT NULL;

CREATE TABLE canvas_split (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    context_id UUID NOT NULL REFERENCES context (id) ON DELETE CASCADE,
    position_x DOUBLE PRECISION NOT NULL,
    position_y DOUBLE PRECISION NOT NULL,
    scale DOUBLE PRECISION NOT NULL DEFAULT 1 CHECK (scale > 0),
    left_app_id UUID NOT NULL REFERENCES canvas_app (id) ON DELETE CASCADE,
    right_app_id UUID NOT NULL REFERENCES canvas_app (id) ON DELETE CASCADE,
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    deleted BOOLEAN NOT NULL DEFAULT false,
    new BOOLEAN NOT NULL DEFAULT false,
    modified_columns TEXT[] NOT NULL DEFAULT '{}',
    sent_to_server BOOLEAN NOT NULL DEFAULT false,
    synced BOOLEAN GENERATED ALWAYS AS (array_length(modified_columns, 1) IS NULL AND NOT deleted AND NOT new) STORED,
    CONSTRAINT canvas_split_distinct_members_check CHECK (left_app_id <> right_app_id)
);
CREATE INDEX canvas_split_context_idx ON canvas_split (context_id);
CREATE INDEX canvas_split_left_app_idx ON canvas_split (left_app_id);
CREATE INDEX canvas_split_right_app_idx ON canvas_split (right_app_id);
CREATE INDEX canvas_split_context_updated_idx ON canvas_split (context_id, updated_at DESC, id) WHERE deleted = false;

CREATE TABLE canvas_note (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    context_id UUID NOT NULL REFERENCES context (id) ON DELETE CASCADE,
    position_x DOUBLE PRECISION NOT NULL,
    position_y DOUBLE PRECISION NOT NULL,
    scale DOUBLE PRECISION NOT NULL DEFAULT 1 CHECK (scale > 0),
    color TEXT NOT NULL DEFAULT '#F7EECC' CHECK (color ~ '^#[0-9a-fA-F]{6}([0-9a-fA-F]{2})?$'),
    content TEXT NOT NULL DEFAULT '' CHECK (char_length(content) <= 1500),
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    deleted BOOLEAN NOT NULL DEFAULT false,
    new BOOLEAN NOT NULL DEFAULT false,
    modified_columns TEXT[] NOT NULL DEFAULT '{}',
    sent_to_server BOOLEAN NOT NULL DEFAULT false,
    synced BOOLEAN GENERATED ALWAYS AS (array_length(modified_columns, 1) IS NULL AND NOT deleted AND NOT new) STORED
);
CREATE INDEX canvas_note_context_idx ON canvas_note (context_id);
CREATE INDEX canvas_note_context_updated_idx ON canvas_note (context_id, updated_at DESC, id) WHERE deleted = false;

CREATE TABLE app_state (
    id INT PRIMARY KEY DEFAULT 1 CHECK (id = 1),
    active_context_id UUID REFERENCES context (id) ON DELETE SET NULL,
    last_authenticated_user_id UUID
);
INSERT INTO app_state (id) VALUES (1);

CREATE TABLE messenger_message (
    id UUID PRIMARY KEY,
    chat_ref UUID NOT NULL REFERENCES messenger_chat (id) ON DELETE CASCADE,
    message_id TEXT NOT NULL,
    data JSONB NOT NULL,
    UNIQUE (chat_ref, message_id)
);

CREATE TABLE context_runtime (
    id UUID PRIMARY KEY REFERENCES context (id) ON DELETE CASCADE,
    active_split_id UUID REFERENCES canvas_split (id) ON DELETE SET NULL,
    active_solo_app_id UUID REFERENCES canvas_app (id) ON DELETE SET NULL,
    active_solo_side TEXT CONSTRAINT context_runtime_solo_side_check
        CHECK (active_solo_side IS NULL OR active_solo_side IN ('fullscreen', 'left', 'right')),
    notifications_muted BOOLEAN NOT NULL DEFAULT false,
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    CONSTRAINT context_runtime_xor_check CHECK (NOT (active_split_id IS NOT NULL AND active_solo_app_id IS NOT NULL)),
    CONSTRAINT context_runtime_solo_pair_check CHECK ((active_solo_app_id IS NULL) = (active_solo_side IS NULL))
);

CREATE TABLE stage (
    id UUID PRIMARY KEY REFERENCES context (id) ON DELETE CASCADE,
    relative_x DOUBLE PRECISION NOT NULL,
    relative_y DOUBLE PRECISION NOT NULL,
    scale DOUBLE PRECISION NOT NULL
);

CREATE TABLE messenger_notification (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    context_id UUID NOT NULL REFERENCES context (id) ON DELETE CASCADE,
    added_chat_id UUID REFERENCES messenger_added_chat (id) ON DELETE CASCADE,
    data JSONB NOT NULL DEFAULT '{}',
    created_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

CREATE TABLE image_cache (
    id UUID PRIMARY KEY,
    kind image_cache_kind NOT NULL,
    ref TEXT NOT NULL,
    url TEXT NOT NULL,
    UNIQUE (kind, ref)
);

CREATE TABLE meta.pool_change_log (
    id BIGSERIAL PRIMARY KEY,
    batch_id TEXT NOT NULL,
    table_name TEXT NOT NULL,
    pool_name TEXT NOT NULL,
    snapshot BOOLEAN NOT NULL DEFAULT false,
    op TEXT NOT NULL CHECK (op IN ('INSERT', 'DELETE')),
    row_id TEXT NOT NULL,
    context_id UUID,
    row_json JSONB,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now()
);
CREATE INDEX pool_change_log_batch_idx ON meta.pool_change_log (batch_id, id);
CREATE INDEX pool_change_log_created_idx ON meta.pool_change_log (created_at);

CREATE TABLE sync_shape_state (
    user_id UUID NOT NULL,
    shape_key TEXT NOT NULL,
    shape_version TEXT NOT NULL,
    endpoint TEXT NOT NULL,
    handle TEXT,
    "offset" TEXT,
    cursor TEXT,
    membership JSONB NOT NULL DEFAULT '{}',
    status TEXT NOT NULL CHECK (status IN ('idle', 'snapshot', 'catching_up', 'live', 'must_refetch', 'error')),
    last_synced_at TIMESTAMPTZ,
    last_error TEXT,
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    PRIMARY KEY (user_id, shape_key)
);
CREATE INDEX sync_shape_state_status_idx ON sync_shape_state (status);
CREATE INDEX sync_shape_state_updated_idx ON sync_shape_state (updated_at DESC);

CREATE TABLE sync_outbox_batch (
    client_batch_id TEXT PRIMARY KEY,
    user_id UUID NOT NULL,
    request_hash TEXT NOT NULL,
    request_json JSONB NOT NULL,
    response_json JSONB,
    status TEXT NOT NULL CHECK (status IN ('pending', 'sending', 'acked', 'acked_with_rejections', 'echoed',
                                           'failed_retryable', 'failed_terminal')),
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    next_retry_at TIMESTAMPTZ,
    sent_at TIMESTAMPTZ,
    acked_at TIMESTAMPTZ,
    echoed_at TIMESTAMPTZ,
    retry_count INTEGER NOT NULL DEFAULT 0,
    last_error TEXT
);
CREATE INDEX sync_outbox_batch_user_status_idx ON sync_outbox_batch (user_id, status, next_retry_at, created_at);
CREATE INDEX sync_outbox_batch_created_idx ON sync_outbox_batch (created_at);

CREATE TABLE sync_outbox_mutation (
    client_mutation_id TEXT PRIMARY KEY,
    client_batch_id TEXT REFERENCES sync_outbox_batch (client_batch_id) ON DELETE SET NULL,
    user_id UUID NOT NULL,
    table_key TEXT NOT NULL,
    op TEXT NOT NULL CHECK (op IN ('insert', 'update', 'delete')),
    pk_json JSONB NOT NULL,
    pk_hash TEXT NOT NULL,
    modified_columns TEXT[] NOT NULL DEFAULT '{}',
    values_hash TEXT,
    status TEXT NOT NULL CHECK (status IN ('pending_send', 'sending', 'accepted_waiting_echo', 'echoed', 'rejected',
                                           'failed_retryable', 'failed_terminal')),
    response_json JSONB,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    accepted_at TIMESTAMPTZ,
    echoed_at TIMESTAMPTZ,
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    last_error TEXT
);
CREATE INDEX sync_outbox_mutation_batch_idx ON sync_outbox_mutation (client_batch_id);
CREATE INDEX sync_outbox_mutation_user_status_idx ON sync_outbox_mutation (user_id, status, created_at);
CREATE INDEX sync_outbox_mutation_table_status_idx ON sync_outbox_mutation (table_key, status, created_at);
CREATE INDEX sync_outbox_mutation_row_status_idx ON sync_outbox_mutation (user_id, table_key, pk_hash, status, created_at);

-- ---------------------------------------------------------------------------------------------
-- Change log of the live pools
-- ---------------------------------------------------------------------------------------------

CREATE FUNCTION pool_change_public_json(row_data JSONB, public_columns TEXT[]) RETURNS JSONB
LANGUAGE sql IMMUTABLE AS $$
    SELECT coalesce(jsonb_object_agg(col, row_data -> col), '{}'::jsonb)
    FROM unnest(public_columns) AS col
    WHERE row_data ? col
$$;

CREATE FUNCTION pool_change_log_handle() RETURNS TRIGGER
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

CREATE FUNCTION pool_change_attach_table(target_table REGCLASS, pool_name TEXT, snapshot BOOLEAN, id_column TEXT,
                                         context_column TEXT, public_columns TEXT[]) RETURNS VOID
LANGUAGE plpgsql AS $$
DECLARE
    kind "char";
    args TEXT;
BEGIN
    SELECT relkind INTO kind FROM pg_class WHERE oid = target_table;
    IF kind IS NULL OR kind NOT IN ('r', 'p') THEN
        RAISE EXCEPTION 'pool_change_attach_table target % is not a table', target_table;
    END IF;
    SELECT string_agg(quote_literal(a), ', ' ORDER BY ord) INTO args
    FROM unnest(ARRAY[pool_name, CASE WHEN snapshot THEN 'true' ELSE 'false' END, id_column,
                      coalesce(context_column, '')] || public_columns) WITH ORDINALITY AS t (a, ord);
    EXECUTE format('DROP TRIGGER IF EXISTS z_pool_change_log_trigger ON %s', target_table);
    EXECUTE format('CREATE TRIGGER z_pool_change_log_trigger AFTER INSERT OR UPDATE OR DELETE ON %s '
                   'FOR EACH ROW EXECUTE FUNCTION pool_change_log_handle(%s)', target_table, args);
END;
$$;

-- ---------------------------------------------------------------------------------------------
-- Sync bookkeeping
-- ---------------------------------------------------------------------------------------------

CREATE FUNCTION client_sync_tracked_columns(target_table REGCLASS, args TEXT[]) RETURNS TEXT[]
LANGUAGE sql STABLE AS $$
    SELECT CASE WHEN cardinality(args) > 0 THEN args ELSE (
        SELECT coalesce(array_agg(attname::text ORDER BY attnum), ARRAY[]::TEXT[])
        FROM pg_attribute
        WHERE attrelid = target_table AND attnum > 0 AND NOT attisdropped
          AND attname NOT IN ('id', 'updated_at', 'synced', 'modified_columns', 'deleted', 'new', 'sent_to_server'))
    END
$$;

CREATE FUNCTION client_sync_has_unfinished_insert(target_table_key TEXT, target_row_id UUID) RETURNS BOOLEAN
LANGUAGE sql STABLE AS $$
    SELECT EXISTS (
        SELECT 1 FROM sync_outbox_mutation
        WHERE table_key = target_table_key AND op = 'insert'
          AND pk_json = jsonb_build_object('id', target_row_id::text)
          AND status IN ('pending_send', 'sending', 'accepted_waiting_echo', 'failed_retryable'))
$$;

CREATE FUNCTION client_sync_handle_insert() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
DECLARE
    tracked TEXT[] := client_sync_tracked_columns(TG_RELID::regclass,
        CASE WHEN TG_NARGS > 0 THEN TG_ARGV[0:TG_NARGS - 1] ELSE ARRAY[]::TEXT[] END);
    exists_already BOOLEAN;
BEGIN
    IF client_setting_enabled('electric.bypass_triggers') THEN
        RETURN NEW;
    END IF;
    IF client_setting_enabled('electric.syncing') THEN
        NEW.modified_columns := ARRAY[]::TEXT[];
        NEW.new := false;
        NEW.sent_to_server := false;
        EXECUTE format('SELECT EXISTS (SELECT 1 FROM %I.%I WHERE id = $1)', TG_TABLE_SCHEMA, TG_TABLE_NAME)
            INTO exists_already USING NEW.id;
        IF exists_already THEN
            RETURN NULL;
        END IF;
        RETURN NEW;
    END IF;
    NEW.modified_columns := tracked;
    NEW.new := true;
    RETURN NEW;
END;
$$;

CREATE FUNCTION client_sync_handle_update() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
DECLARE
    tracked TEXT[] := client_sync_tracked_columns(TG_RELID::regclass,
        CASE WHEN TG_NARGS > 0 THEN TG_ARGV[0:TG_NARGS - 1] ELSE ARRAY[]::TEXT[] END);
    old_data JSONB := to_jsonb(OLD);
    new_data JSONB := to_jsonb(NEW);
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
        -- Unconfirmed local changes win over the incoming values.
        SELECT coalesce(jsonb_object_agg(c, old_data -> c), '{}'::jsonb) INTO kept
        FROM unnest(OLD.modified_columns) AS c
        WHERE c = ANY (tracked);
        kept := kept || jsonb_build_object('updated_at', old_data -> 'updated_at');
        NEW := jsonb_populate_record(NEW, kept);
        NEW.new := false;
        RETURN NEW;
    END IF;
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

CREATE FUNCTION client_sync_handle_delete() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    IF client_setting_enabled('electric.bypass_triggers') OR client_setting_enabled('electric.syncing') THEN
        RETURN OLD;
    END IF;
    IF OLD.new AND NOT client_sync_has_unfinished_insert(TG_TABLE_NAME, OLD.id) THEN
        RETURN OLD;
    END IF;
    EXECUTE format('UPDATE %I.%I SET deleted = true WHERE id = $1', TG_TABLE_SCHEMA, TG_TABLE_NAME) USING OLD.id;
    RETURN NULL;
END;
$$;

CREATE FUNCTION client_sync_attach_table(target_table REGCLASS, tracked_columns TEXT[] DEFAULT NULL) RETURNS VOID
LANGUAGE plpgsql AS $$
DECLARE
    kind "char";
    table_name TEXT;
    missing TEXT;
    effective TEXT[];
    args TEXT;
BEGIN
    SELECT relkind, relname INTO kind, table_name FROM pg_class WHERE oid = target_table;
    IF kind IS NULL OR kind NOT IN ('r', 'p') THEN
        RAISE EXCEPTION 'client_sync_attach_table target % is not a table', target_table;
    END IF;
    SELECT string_agg(req, ', ' ORDER BY req) INTO missing
    FROM unnest(ARRAY['id', 'updated_at', 'deleted', 'new', 'modified_columns', 'sent_to_server', 'synced']) AS req
    WHERE NOT EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = target_table AND attname = req AND NOT attisdropped);
    IF missing IS NOT NULL THEN
        RAISE EXCEPTION 'client_sync_attach_table(%): missing required columns: %', target_table, missing;
    END IF;
    effective := client_sync_tracked_columns(target_table, coalesce(tracked_columns, ARRAY[]::TEXT[]));
    IF tracked_columns IS NOT NULL AND cardinality(tracked_columns) = 0 THEN
        effective := ARRAY[]::TEXT[];
    END IF;
    IF cardinality(effective) = 0 THEN
        RAISE EXCEPTION 'client_sync_attach_table(%): tracked columns are empty', target_table;
    END IF;
    SELECT string_agg(c, ', ' ORDER BY c) INTO missing
    FROM unnest(effective) AS c
    WHERE NOT EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = target_table AND attname = c AND NOT attisdropped);
    IF missing IS NOT NULL THEN
        RAISE EXCEPTION 'client_sync_attach_table(%): missing tracked columns: %', target_table, missing;
    END IF;
    SELECT string_agg(quote_literal(c), ', ' ORDER BY ord) INTO args FROM unnest(effective) WITH ORDINALITY AS t (c, ord);
    EXECUTE format('DROP TRIGGER IF EXISTS %I ON %s', table_name || '_sync_insert_trigger', target_table);
    EXECUTE format('DROP TRIGGER IF EXISTS %I ON %s', table_name || '_sync_update_trigger', target_table);
    EXECUTE format('DROP TRIGGER IF EXISTS %I ON %s', table_name || '_sync_delete_trigger', target_table);
    EXECUTE format('CREATE TRIGGER %I BEFORE INSERT ON %s FOR EACH ROW EXECUTE FUNCTION client_sync_handle_insert(%s)',
                   table_name || '_sync_insert_trigger', target_table, args);
    EXECUTE format('CREATE TRIGGER %I BEFORE UPDATE ON %s FOR EACH ROW EXECUTE FUNCTION client_sync_handle_update(%s)',
                   table_name || '_sync_update_trigger', target_table, args);
    EXECUTE format('CREATE TRIGGER %I BEFORE DELETE ON %s FOR EACH ROW EXECUTE FUNCTION client_sync_handle_delete()',
                   table_name || '_sync_delete_trigger', target_table);
END;
$$;

CREATE FUNCTION client_touch_updated_at() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    IF client_setting_enabled('electric.syncing') OR client_setting_enabled('electric.bypass_triggers') THEN
        RETURN NEW;
    END IF;
    IF (to_jsonb(OLD) - ARRAY['id', 'updated_at', 'synced', 'modified_columns', 'new', 'sent_to_server'])
       IS DISTINCT FROM (to_jsonb(NEW) - ARRAY['id', 'updated_at', 'synced', 'modified_columns', 'new', 'sent_to_server']) THEN
        NEW.updated_at := now();
    END IF;
    RETURN NEW;
END;
$$;

CREATE FUNCTION client_ensure_updated_at_triggers() RETURNS VOID
LANGUAGE plpgsql AS $$
DECLARE
    t RECORD;
BEGIN
    FOR t IN
        SELECT c.oid::regclass AS target
        FROM pg_class c
        JOIN pg_namespace n ON n.oid = c.relnamespace
        WHERE n.nspname = 'public' AND c.relkind IN ('r', 'p')
          AND EXISTS (SELECT 1 FROM pg_attribute a WHERE a.attrelid = c.oid AND a.attname = 'updated_at' AND NOT a.attisdropped)
          AND NOT EXISTS (SELECT 1 FROM pg_trigger g WHERE g.tgrelid = c.oid AND g.tgname = 'a_client_touch_updated_at')
    LOOP
        EXECUTE format('CREATE TRIGGER a_client_touch_updated_at BEFORE UPDATE ON %s '
                       'FOR EACH ROW EXECUTE FUNCTION client_touch_updated_at()', t.target);
    END LOOP;
END;
$$;

-- ---------------------------------------------------------------------------------------------
-- Consistency checks
-- ---------------------------------------------------------------------------------------------

CREATE FUNCTION canvas_split_validate_members() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
DECLARE
    left_context UUID;
    right_context UUID;
BEGIN
    IF client_setting_enabled('electric.bypass_triggers') THEN
        RETURN NEW;
    END IF;
    SELECT context_id INTO left_context FROM canvas_app WHERE id = NEW.left_app_id AND deleted = false;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'canvas_split left app % is missing or deleted', NEW.left_app_id;
    END IF;
    SELECT context_id INTO right_context FROM canvas_app WHERE id = NEW.right_app_id AND deleted = false;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'canvas_split right app % is missing or deleted', NEW.right_app_id;
    END IF;
    IF left_context <> NEW.context_id OR right_context <> NEW.context_id THEN
        RAISE EXCEPTION 'canvas_split member apps must belong to split context %', NEW.context_id;
    END IF;
    RETURN NEW;
END;
$$;
CREATE TRIGGER canvas_split_validate_members_trigger
    BEFORE INSERT OR UPDATE OF context_id, left_app_id, right_app_id ON canvas_split
    FOR EACH ROW EXECUTE FUNCTION canvas_split_validate_members();

CREATE FUNCTION context_runtime_validate_refs() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
DECLARE
    ref_context UUID;
BEGIN
    IF client_setting_enabled('electric.bypass_triggers') THEN
        RETURN NEW;
    END IF;
    IF NEW.active_solo_app_id IS NOT NULL THEN
        SELECT context_id INTO ref_context FROM canvas_app WHERE id = NEW.active_solo_app_id AND deleted = false;
        IF NOT FOUND THEN
            RAISE EXCEPTION 'context_runtime solo app % is missing or deleted', NEW.active_solo_app_id;
        END IF;
        IF ref_context <> NEW.id THEN
            RAISE EXCEPTION 'context_runtime solo app must belong to context %', NEW.id;
        END IF;
    END IF;
    IF NEW.active_split_id IS NOT NULL THEN
        SELECT context_id INTO ref_context FROM canvas_split WHERE id = NEW.active_split_id AND deleted = false;
        IF NOT FOUND THEN
            RAISE EXCEPTION 'context_runtime split % is missing or deleted', NEW.active_split_id;
        END IF;
        IF ref_context <> NEW.id THEN
            RAISE EXCEPTION 'context_runtime split must belong to context %', NEW.id;
        END IF;
    END IF;
    RETURN NEW;
END;
$$;
CREATE TRIGGER context_runtime_validate_refs_trigger
    BEFORE INSERT OR UPDATE OF active_split_id, active_solo_app_id, active_solo_side ON context_runtime
    FOR EACH ROW EXECUTE FUNCTION context_runtime_validate_refs();

-- ---------------------------------------------------------------------------------------------
-- Cleanups
-- ---------------------------------------------------------------------------------------------

CREATE FUNCTION context_runtime_clear_app_refs() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    UPDATE context_runtime SET active_solo_app_id = NULL, active_solo_side = NULL WHERE active_solo_app_id = OLD.id;
    UPDATE context_runtime SET active_split_id = NULL
    WHERE active_split_id IN (SELECT id FROM canvas_split WHERE left_app_id = OLD.id OR right_app_id = OLD.id);
    RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
END;
$$;
CREATE TRIGGER context_runtime_clear_app_refs_before_delete BEFORE DELETE ON canvas_app
    FOR EACH ROW EXECUTE FUNCTION context_runtime_clear_app_refs();
CREATE TRIGGER context_runtime_clear_app_refs_after_soft_delete AFTER UPDATE OF deleted ON canvas_app
    FOR EACH ROW WHEN (OLD.deleted = false AND NEW.deleted = true) EXECUTE FUNCTION context_runtime_clear_app_refs();

CREATE FUNCTION canvas_split_delete_app_refs() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM canvas_split WHERE deleted = false AND (left_app_id = OLD.id OR right_app_id = OLD.id);
    RETURN NULL;
END;
$$;
CREATE TRIGGER canvas_split_delete_app_refs_after_soft_delete AFTER UPDATE OF deleted ON canvas_app
    FOR EACH ROW WHEN (OLD.deleted = false AND NEW.deleted = true) EXECUTE FUNCTION canvas_split_delete_app_refs();

CREATE FUNCTION context_runtime_clear_split_refs() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    UPDATE context_runtime SET active_split_id = NULL WHERE active_split_id = OLD.id;
    RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
END;
$$;
CREATE TRIGGER context_runtime_clear_split_refs_before_delete BEFORE DELETE ON canvas_split
    FOR EACH ROW EXECUTE FUNCTION context_runtime_clear_split_refs();
CREATE TRIGGER context_runtime_clear_split_refs_after_soft_delete AFTER UPDATE OF deleted ON canvas_split
    FOR EACH ROW WHEN (OLD.deleted = false AND NEW.deleted = true) EXECUTE FUNCTION context_runtime_clear_split_refs();

CREATE FUNCTION context_delete_canvas_refs() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM context_runtime WHERE id = OLD.id;
    DELETE FROM canvas_split WHERE context_id = OLD.id AND deleted = false;
    DELETE FROM canvas_note WHERE context_id = OLD.id AND deleted = false;
    DELETE FROM canvas_app WHERE context_id = OLD.id AND deleted = false;
    RETURN NULL;
END;
$$;
CREATE TRIGGER context_delete_canvas_refs_after_soft_delete AFTER UPDATE OF deleted ON context
    FOR EACH ROW WHEN (OLD.deleted = false AND NEW.deleted = true) EXECUTE FUNCTION context_delete_canvas_refs();

CREATE FUNCTION context_delete_local_refs() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM stage WHERE id = OLD.id;
    DELETE FROM messenger_notification WHERE context_id = OLD.id;
    RETURN NULL;
END;
$$;
CREATE TRIGGER context_delete_local_refs_after_soft_delete AFTER UPDATE OF deleted ON context
    FOR EACH ROW WHEN (OLD.deleted = false AND NEW.deleted = true) EXECUTE FUNCTION context_delete_local_refs();

CREATE FUNCTION added_chat_delete_notifications() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM messenger_notification WHERE added_chat_id = OLD.id;
    RETURN NULL;
END;
$$;
CREATE TRIGGER added_chat_delete_notifications_after_soft_delete AFTER UPDATE OF deleted ON messenger_added_chat
    FOR EACH ROW WHEN (OLD.deleted = false AND NEW.deleted = true) EXECUTE FUNCTION added_chat_delete_notifications();

CREATE FUNCTION chat_delete_image_cache() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM image_cache WHERE kind = 'messenger-avatar' AND ref = OLD.id::text;
    RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NULL END;
END;
$$;
CREATE TRIGGER chat_delete_image_cache_after_soft_delete AFTER UPDATE OF deleted ON messenger_chat
    FOR EACH ROW WHEN (OLD.deleted = false AND NEW.deleted = true) EXECUTE FUNCTION chat_delete_image_cache();
CREATE TRIGGER chat_delete_image_cache_before_delete BEFORE DELETE ON messenger_chat
    FOR EACH ROW EXECUTE FUNCTION chat_delete_image_cache();

-- ---------------------------------------------------------------------------------------------
-- Sync and pools
-- ---------------------------------------------------------------------------------------------

SELECT client_sync_attach_table('context', ARRAY['title', 'description', 'color', 'last_visit_at', 'archived']);
SELECT client_sync_attach_table('canvas_app', ARRAY['context_id', 'name', 'visible_on_canvas', 'is_attached',
    'position_x', 'position_y', 'scale', 'url', 'scroll_x', 'scroll_y', 'file_source', 'file_path']);
SELECT client_sync_attach_table('canvas_split', ARRAY['context_id', 'position_x', 'position_y', 'scale',
    'left_app_id', 'right_app_id']);
SELECT client_sync_attach_table('canvas_note', ARRAY['context_id', 'position_x', 'position_y', 'scale', 'color', 'content']);

SELECT pool_change_attach_table('app_state', 'pool.appState', true, 'id', NULL,
    ARRAY['active_context_id', 'last_authenticated_user_id']);
SELECT pool_change_attach_table('context', 'pool.context', false, 'id', NULL,
    ARRAY['id', 'title', 'description', 'color', 'last_visit_at', 'archived', 'user_id', 'updated_at']);
SELECT pool_change_attach_table('messenger_chat', 'pool.messengerChat', false, 'id', NULL,
    ARRAY['id', 'messenger', 'auth_id', 'chat_id', 'data', 'updated_at']);
SELECT pool_change_attach_table('image_cache', 'pool.imageCache', false, 'id', NULL, ARRAY['id', 'kind', 'ref', 'url']);
SELECT pool_change_attach_table('messenger_added_chat', 'pool.messengerAddedChat.byContext', false, 'id', 'context_id',
    ARRAY['id', 'context_id', 'chat_ref', 'updated_at']);
SELECT pool_change_attach_table('canvas_app', 'pool.canvasApp.byContext', false, 'id', 'context_id',
    ARRAY['id', 'context_id', 'name', 'icon', 'screenshot_url', 'visible_on_canvas', 'is_attached', 'position_x',
          'position_y', 'scale', 'url', 'scroll_x', 'scroll_y', 'file_source', 'file_path', 'updated_at']);
SELECT pool_change_attach_table('canvas_split', 'pool.canvasSplit.byContext', false, 'id', 'context_id',
    ARRAY['id', 'context_id', 'position_x', 'position_y', 'scale', 'left_app_id', 'right_app_id', 'updated_at']);
SELECT pool_change_attach_table('canvas_note', 'pool.canvasNote.byContext', false, 'id', 'context_id',
    ARRAY['id', 'context_id', 'position_x', 'position_y', 'scale', 'color', 'content', 'created_at', 'updated_at']);
SELECT pool_change_attach_table('context_runtime', 'pool.contextRuntime.byContext', false, 'id', 'id',
    ARRAY['id', 'active_split_id', 'active_solo_app_id', 'active_solo_side', 'notifications_muted', 'updated_at']);
SELECT pool_change_attach_table('stage', 'pool.stage.byContext', false, 'id', 'id',
    ARRAY['id', 'relative_x', 'relative_y', 'scale']);
SELECT pool_change_attach_table('messenger_notification', 'pool.messengerNotification.byContext', false, 'id', 'context_id',
    ARRAY['id', 'context_id', 'added_chat_id', 'data', 'created_at']);

SELECT client_ensure_updated_at_triggers();
