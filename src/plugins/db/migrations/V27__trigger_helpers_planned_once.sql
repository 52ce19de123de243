-- Trigger helpers planned once per session. A SQL-language function called from a trigger is planned
-- again in every transaction, and the insert check of a server row built and planned its statement
-- for every row; plpgsql keeps the plans of its static statements for the session. Results are
-- unchanged.

CREATE OR REPLACE FUNCTION pool_change_public_json(row_data JSONB, public_columns TEXT[]) RETURNS JSONB
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    result JSONB := '{}'::jsonb;
    col TEXT;
BEGIN
    IF row_data IS NULL OR public_columns IS NULL THEN
        RETURN result;
    END IF;
    FOREACH col IN ARRAY public_columns LOOP
        IF row_data ? col THEN
            result := result || jsonb_build_object(col, row_data -> col);
        END IF;
    END LOOP;
    RETURN result;
END;
$$;

CREATE OR REPLACE FUNCTION client_sync_tracked_columns(target_table REGCLASS, args TEXT[]) RETURNS TEXT[]
LANGUAGE plpgsql STABLE AS $$
BEGIN
    IF cardinality(args) > 0 THEN
        RETURN args;
    END IF;
    RETURN (
        SELECT coalesce(array_agg(attname::text ORDER BY attnum), ARRAY[]::TEXT[])
        FROM pg_attribute
        WHERE attrelid = target_table AND attnum > 0 AND NOT attisdropped
          AND attname NOT IN ('id', 'updated_at', 'synced', 'modified_columns', 'deleted', 'new', 'sent_to_server'));
END;
$$;

-- The tracked columns are read only where they are used; the existence check of a server row is a
-- static statement for the synchronised tables (another table keeps the dynamic one).
CREATE OR REPLACE FUNCTION client_sync_handle_insert() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
DECLARE
    exists_already BOOLEAN;
BEGIN
    IF client_setting_enabled('electric.bypass_triggers') THEN
        RETURN NEW;
    END IF;
    IF client_setting_enabled('electric.syncing') THEN
        NEW.modified_columns := ARRAY[]::TEXT[];
        NEW.new := false;
        NEW.sent_to_server := false;
        IF TG_TABLE_SCHEMA <> 'public' THEN
            EXECUTE format('SELECT EXISTS (SELECT 1 FROM %I.%I WHERE id = $1)', TG_TABLE_SCHEMA, TG_TABLE_NAME)
                INTO exists_already USING NEW.id;
        ELSE
            CASE TG_TABLE_NAME
            WHEN 'canvas_app' THEN exists_already := EXISTS (SELECT 1 FROM public.canvas_app WHERE id = NEW.id);
            WHEN 'canvas_file' THEN exists_already := EXISTS (SELECT 1 FROM public.canvas_file WHERE id = NEW.id);
            WHEN 'canvas_group' THEN exists_already := EXISTS (SELECT 1 FROM public.canvas_group WHERE id = NEW.id);
            WHEN 'canvas_note' THEN exists_already := EXISTS (SELECT 1 FROM public.canvas_note WHERE id = NEW.id);
            WHEN 'canvas_split' THEN exists_already := EXISTS (SELECT 1 FROM public.canvas_split WHERE id = NEW.id);
            WHEN 'cef_profile' THEN exists_already := EXISTS (SELECT 1 FROM public.cef_profile WHERE id = NEW.id);
            WHEN 'context' THEN exists_already := EXISTS (SELECT 1 FROM public.context WHERE id = NEW.id);
            WHEN 'messenger_added_chat' THEN exists_already := EXISTS (SELECT 1 FROM public.messenger_added_chat WHERE id = NEW.id);
            WHEN 'search_query_history' THEN exists_already := EXISTS (SELECT 1 FROM public.search_query_history WHERE id = NEW.id);
            WHEN 'usage_event' THEN exists_already := EXISTS (SELECT 1 FROM public.usage_event WHERE id = NEW.id);
            WHEN 'user_tutorial_state' THEN exists_already := EXISTS (SELECT 1 FROM public.user_tutorial_state WHERE id = NEW.id);
            ELSE
                EXECUTE format('SELECT EXISTS (SELECT 1 FROM %I.%I WHERE id = $1)', TG_TABLE_SCHEMA, TG_TABLE_NAME)
                    INTO exists_already USING NEW.id;
            END CASE;
        END IF;
        IF exists_already THEN
            RETURN NULL;
        END IF;
        RETURN NEW;
    END IF;
    NEW.modified_columns := client_sync_tracked_columns(TG_RELID::regclass,
        CASE WHEN TG_NARGS > 0 THEN TG_ARGV[0:TG_NARGS - 1] ELSE ARRAY[]::TEXT[] END);
    NEW.new := true;
    RETURN NEW;
END;
$$;
