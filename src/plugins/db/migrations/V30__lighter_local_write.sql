-- A local write costs the server less: the four group checks run only for a row in a group, a
-- row's public form is its data less the keys not kept (one expression, not a key at a time), and
-- the live batch reads an entry's resource row through one function that starts only the plan of
-- that entry's table.

DROP TRIGGER canvas_app_validate_group_trigger ON canvas_app;
DROP TRIGGER canvas_split_validate_group_trigger ON canvas_split;
DROP TRIGGER canvas_note_validate_group_trigger ON canvas_note;
DROP TRIGGER canvas_file_validate_group_trigger ON canvas_file;
CREATE TRIGGER canvas_app_validate_group_trigger BEFORE INSERT OR UPDATE OF context_id, group_id ON canvas_app
    FOR EACH ROW WHEN (NEW.group_id IS NOT NULL) EXECUTE FUNCTION canvas_member_validate_group();
CREATE TRIGGER canvas_split_validate_group_trigger BEFORE INSERT OR UPDATE OF context_id, group_id ON canvas_split
    FOR EACH ROW WHEN (NEW.group_id IS NOT NULL) EXECUTE FUNCTION canvas_member_validate_group();
CREATE TRIGGER canvas_note_validate_group_trigger BEFORE INSERT OR UPDATE OF context_id, group_id ON canvas_note
    FOR EACH ROW WHEN (NEW.group_id IS NOT NULL) EXECUTE FUNCTION canvas_member_validate_group();
CREATE TRIGGER canvas_file_validate_group_trigger BEFORE INSERT OR UPDATE OF context_id, group_id ON canvas_file
    FOR EACH ROW WHEN (NEW.group_id IS NOT NULL) EXECUTE FUNCTION canvas_member_validate_group();

-- The kept keys of a row's data: the data less every key that is not kept.
CREATE OR REPLACE FUNCTION pool_change_public_json(row_data JSONB, public_columns TEXT[]) RETURNS JSONB
LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
    IF row_data IS NULL OR public_columns IS NULL THEN
        RETURN '{}'::jsonb;
    END IF;
    RETURN row_data - ARRAY(SELECT key FROM jsonb_object_keys(row_data) AS key
                            WHERE NOT coalesce(key = ANY (public_columns), false));
END;
$$;

-- The row a live entry's embedding check reads: its context, its text and the stored embedding's
-- hash; nothing for a snapshot entry, a DELETE, another table or a row id without a UUID's form
-- (so a malformed entry fails its own check, not the statement). A STABLE function: it reads the
-- transaction as the calling statement sees it.
CREATE FUNCTION pool_change_resource_read(entry_table TEXT, entry_snapshot BOOLEAN, entry_op TEXT, entry_row_id TEXT)
RETURNS TABLE (resource_context_id TEXT, resource_content TEXT, resource_name TEXT, resource_url TEXT,
               resource_title TEXT, resource_content_hash TEXT)
LANGUAGE plpgsql STABLE AS $$
DECLARE
    row_key UUID;
BEGIN
    IF entry_snapshot OR entry_op = 'DELETE'
       OR entry_table NOT IN ('canvas_note', 'canvas_app', 'messenger_added_chat')
       OR entry_row_id !~ '^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$' THEN
        RETURN;
    END IF;
    row_key := entry_row_id::uuid;
    IF entry_table = 'canvas_note' THEN
        RETURN QUERY
        SELECT note.context_id::text, note.content, NULL::text, NULL::text, NULL::text, stored.content_hash
        FROM canvas_note AS note
        LEFT JOIN agent_resource_embedding AS stored ON stored.context_id = note.context_id
            AND stored.resource_type = 'canvas_note' AND stored.resource_key = entry_row_id
        WHERE note.id = row_key AND note.deleted = false;
    ELSIF entry_table = 'canvas_app' THEN
        RETURN QUERY
        SELECT app.context_id::text, NULL::text, app.name, app.url, NULL::text, stored.content_hash
        FROM canvas_app AS app
        LEFT JOIN agent_resource_embedding AS stored ON stored.context_id = app.context_id
            AND stored.resource_type = 'canvas_app' AND stored.resource_key = entry_row_id
        WHERE app.id = row_key AND app.deleted = false;
    ELSE
        RETURN QUERY
        SELECT added.context_id::text, NULL::text, NULL::text, NULL::text, chat.data ->> 'title', stored.content_hash
        FROM messenger_added_chat AS added
        JOIN messenger_chat AS chat ON chat.id = added.chat_ref
        LEFT JOIN agent_resource_embedding AS stored ON stored.context_id = added.context_id
            AND stored.resource_type = 'messenger_chat' AND stored.resource_key = entry_row_id
        WHERE added.id = row_key AND added.deleted = false AND chat.deleted = false;
    END IF;
END;
$$;
