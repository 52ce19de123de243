-- A statement that inserts many rows of a pooled table may log their entries itself, in one set
-- statement: while "merivane.pool_change_set_insert" names the table, the row trigger leaves that
-- table's inserts to it. Every other change, and every other table, is logged as before (an update
-- of the sync bookkeeping alone is let go, as V28 has it).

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
    IF TG_OP = 'INSERT' AND current_setting('merivane.pool_change_set_insert', true) = TG_TABLE_NAME THEN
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
