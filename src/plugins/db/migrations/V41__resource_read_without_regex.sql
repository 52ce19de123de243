-- The change-log take's resource read tells a UUID's text (36 characters, each a hex digit but
-- the four hyphens) by its length and one character map instead of a regular expression run for
-- every entry; what it reads is unchanged.
CREATE OR REPLACE FUNCTION meta.pool_change_resource(entry_table TEXT, entry_row TEXT, entry_snapshot BOOLEAN, entry_op TEXT,
    OUT context_id TEXT, OUT content TEXT, OUT name TEXT, OUT url TEXT, OUT title TEXT, OUT content_hash TEXT)
LANGUAGE plpgsql STABLE AS $$
BEGIN
    IF entry_snapshot OR entry_op = 'DELETE'
       OR length(entry_row) <> 36
       OR translate(entry_row, '0123456789abcdefABCDEF', '0000000000000000000000') <> '00000000-0000-0000-0000-000000000000' THEN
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
