-- The change log's row trigger does for each change only what that change needs: an insert turns
-- the new row into JSON once and writes its entry in one statement, choosing the kept keys inline;
-- the old row is read only for an update or a delete, and an update's contexts, deleted marks and
-- public forms only once the bookkeeping check has let it through (the unkept keys are found once
-- for both versions). Entries, their order and what is let go are unchanged: a set insert's table
-- ("merivane.pool_change_set_insert") logs its inserts itself, and an update of the sync
-- bookkeeping alone logs nothing.

CREATE OR REPLACE FUNCTION pool_change_log_handle() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
DECLARE
    batch TEXT := current_setting('merivane.pool_change_batch_id', true);
    public_columns TEXT[];
    unkept TEXT[];
    context_column TEXT;
    old_data JSONB;
    new_data JSONB;
    old_deleted BOOLEAN;
    new_deleted BOOLEAN;
    old_context UUID;
    new_context UUID;
    old_public JSONB;
    new_public JSONB;
BEGIN
    IF batch IS NULL OR batch = '' THEN
        RETURN NULL;
    END IF;

    IF TG_OP = 'INSERT' THEN
        IF current_setting('merivane.pool_change_set_insert', true) = TG_TABLE_NAME THEN
            RETURN NULL;
        END IF;
        new_data := to_jsonb(NEW);
        -- A row inserted as deleted is in no pool; a table without the column has none deleted.
        IF (new_data ->> 'deleted')::boolean THEN
            RETURN NULL;
        END IF;
        public_columns := TG_ARGV[4:TG_NARGS - 1];
        INSERT INTO meta.pool_change_log (batch_id, table_name, pool_name, snapshot, op, row_id, context_id, row_json)
        VALUES (batch, TG_TABLE_NAME, TG_ARGV[0], TG_ARGV[1]::boolean, 'INSERT', new_data ->> TG_ARGV[2],
                (new_data ->> nullif(TG_ARGV[3], ''))::uuid,
                new_data - ARRAY(SELECT key FROM jsonb_object_keys(new_data) AS key
                                 WHERE NOT coalesce(key = ANY (public_columns), false)));
        RETURN NULL;
    END IF;

    context_column := nullif(TG_ARGV[3], '');
    old_data := to_jsonb(OLD);
    IF TG_OP = 'DELETE' THEN
        INSERT INTO meta.pool_change_log (batch_id, table_name, pool_name, snapshot, op, row_id, context_id, row_json)
        VALUES (batch, TG_TABLE_NAME, TG_ARGV[0], TG_ARGV[1]::boolean, 'DELETE', old_data ->> TG_ARGV[2],
                (old_data ->> context_column)::uuid, NULL);
        RETURN NULL;
    END IF;

    new_data := to_jsonb(NEW);
    -- A change of the sync bookkeeping alone (the new, sent and modified marks) changes nothing a
    -- pool shows: no entry, and no public forms to build.
    IF (old_data - ARRAY['new', 'sent_to_server', 'modified_columns', 'synced'])
       = (new_data - ARRAY['new', 'sent_to_server', 'modified_columns', 'synced']) THEN
        RETURN NULL;
    END IF;
    old_deleted := coalesce((old_data ->> 'deleted')::boolean, false);
    new_deleted := coalesce((new_data ->> 'deleted')::boolean, false);
    old_context := (old_data ->> context_column)::uuid;
    new_context := (new_data ->> context_column)::uuid;
    IF new_deleted THEN
        IF NOT old_deleted THEN
            INSERT INTO meta.pool_change_log (batch_id, table_name, pool_name, snapshot, op, row_id, context_id, row_json)
            VALUES (batch, TG_TABLE_NAME, TG_ARGV[0], TG_ARGV[1]::boolean, 'DELETE', old_data ->> TG_ARGV[2],
                    old_context, NULL);
        END IF;
        RETURN NULL;
    END IF;

    -- Both versions of the row have the same keys: the unkept ones are found once.
    public_columns := TG_ARGV[4:TG_NARGS - 1];
    unkept := ARRAY(SELECT key FROM jsonb_object_keys(new_data) AS key WHERE NOT coalesce(key = ANY (public_columns), false));
    new_public := new_data - unkept;
    old_public := old_data - unkept;
    IF old_context IS DISTINCT FROM new_context AND NOT old_deleted THEN
        INSERT INTO meta.pool_change_log (batch_id, table_name, pool_name, snapshot, op, row_id, context_id, row_json)
        VALUES (batch, TG_TABLE_NAME, TG_ARGV[0], TG_ARGV[1]::boolean, 'DELETE', old_data ->> TG_ARGV[2],
                old_context, NULL);
    END IF;
    IF old_context IS DISTINCT FROM new_context OR old_deleted OR old_public IS DISTINCT FROM new_public THEN
        INSERT INTO meta.pool_change_log (batch_id, table_name, pool_name, snapshot, op, row_id, context_id, row_json)
        VALUES (batch, TG_TABLE_NAME, TG_ARGV[0], TG_ARGV[1]::boolean, 'INSERT', new_data ->> TG_ARGV[2],
                new_context, new_public);
    END IF;
    RETURN NULL;
END;
$$;
