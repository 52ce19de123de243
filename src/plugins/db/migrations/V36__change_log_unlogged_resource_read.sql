-- The change log holds entries only inside the transaction that writes them: they are taken out
-- before its COMMIT, and those of a batch never taken are removed by the hourly cleanup. Its rows
-- need no WAL (a crash empties it, which leaves nothing a later transaction reads), so a write
-- costs the server what its own rows cost.
ALTER TABLE meta.pool_change_log SET UNLOGGED;

-- The row an entry of a note, app or added chat names, as the embedding check reads it: its
-- context, its text and the stored embedding's hash; nulls for any other entry, a snapshot, a
-- DELETE, a row id that is not a UUID's text or a row that is not live. Only the statement of the
-- entry's own table runs, so the take starts one small plan per entry rather than all three.
CREATE FUNCTION meta.pool_change_resource(entry_table TEXT, entry_row TEXT, entry_snapshot BOOLEAN, entry_op TEXT,
    OUT context_id TEXT, OUT content TEXT, OUT name TEXT, OUT url TEXT, OUT title TEXT, OUT content_hash TEXT)
LANGUAGE plpgsql STABLE AS $$
BEGIN
    IF entry_snapshot OR entry_op = 'DELETE'
       OR entry_row !~ '^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$' THEN
        RETURN;
    END IF;
    IF entry_table = 'canvas_note' THEN
        SELECT n.context_id::text, n.content, s.content_hash INTO context_id, content, content_hash
        FROM public.canvas_note AS n
        LEFT JOIN public.agent_resource_embedding AS s ON s.context_id = n.context_id
            AND s.resource_type = 'canvas_note' AND s.resource_key = entry_row
        WHERE n.id = entry_row::uuid AND n.deleted = false;
    ELSIF entry_table = 'canvas_app' THEN
        SELECT a.context_id::text, a.name, a.url, s.content_hash INTO context_id, name, url, content_hash
        FROM public.canvas_app AS a
        LEFT JOIN public.agent_resource_embedding AS s ON s.context_id = a.context_id
            AND s.resource_type = 'canvas_app' AND s.resource_key = entry_row
        WHERE a.id = entry_row::uuid AND a.deleted = false;
    ELSIF entry_table = 'messenger_added_chat' THEN
        SELECT m.context_id::text, c.data ->> 'title', s.content_hash INTO context_id, title, content_hash
        FROM public.messenger_added_chat AS m
        JOIN public.messenger_chat AS c ON c.id = m.chat_ref
        LEFT JOIN public.agent_resource_embedding AS s ON s.context_id = m.context_id
            AND s.resource_type = 'messenger_chat' AND s.resource_key = entry_row
        WHERE m.id = entry_row::uuid AND m.deleted = false AND c.deleted = false;
    END IF;
END;
$$;
