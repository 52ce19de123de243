-- Added chats keep their own copy of the chat descriptor and are synchronised.
ALTER TABLE messenger_added_chat
    ADD COLUMN messenger messenger_variant,
    ADD COLUMN auth_id TEXT,
    ADD COLUMN chat_id TEXT,
    ADD COLUMN title TEXT,
    ADD COLUMN url TEXT;

UPDATE messenger_added_chat AS added
SET messenger = chat.messenger,
    auth_id = chat.auth_id,
    chat_id = chat.chat_id,
    title = coalesce(chat.data ->> 'title', ''),
    url = chat.data ->> 'url'
FROM messenger_chat AS chat
WHERE chat.id = added.chat_ref;

ALTER TABLE messenger_added_chat
    ALTER COLUMN messenger SET NOT NULL,
    ALTER COLUMN auth_id SET NOT NULL,
    ALTER COLUMN chat_id SET NOT NULL,
    ALTER COLUMN title SET NOT NULL;

-- Additions of owned contexts have never been sent: they go out as new rows.
UPDATE messenger_added_chat AS added
SET new = true, sent_to_server = false
FROM context
WHERE context.id = added.context_id AND added.deleted = false AND context.user_id IS NOT NULL;

CREATE FUNCTION messenger_chat_fanout_descriptor() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
DECLARE
    chat_title TEXT := coalesce(NEW.data ->> 'title', '');
    chat_url TEXT := NEW.data ->> 'url';
BEGIN
    UPDATE messenger_added_chat
    SET title = chat_title, url = chat_url
    WHERE chat_ref = NEW.id AND deleted = false
      AND (title IS DISTINCT FROM chat_title OR url IS DISTINCT FROM chat_url);
    RETURN NULL;
END;
$$;
CREATE TRIGGER messenger_chat_fanout_descriptor_trigger AFTER INSERT OR UPDATE ON messenger_chat
    FOR EACH ROW EXECUTE FUNCTION messenger_chat_fanout_descriptor();

-- The cache row may go away while additions stay.
ALTER TABLE messenger_added_chat DROP CONSTRAINT messenger_added_chat_chat_ref_fkey;

CREATE FUNCTION context_delete_messenger_added_chat() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM messenger_added_chat WHERE context_id = OLD.id AND deleted = false;
    RETURN NULL;
END;
$$;
CREATE TRIGGER context_delete_messenger_added_chat_after_soft_delete AFTER UPDATE OF deleted ON context
    FOR EACH ROW WHEN (OLD.deleted = false AND NEW.deleted = true) EXECUTE FUNCTION context_delete_messenger_added_chat();

DROP INDEX IF EXISTS messenger_chat_title_trgm_idx;
CREATE INDEX messenger_added_chat_title_trgm_idx ON messenger_added_chat USING gin (title gin_trgm_ops)
    WHERE deleted = false;

SELECT client_sync_attach_table('messenger_added_chat', ARRAY['context_id', 'chat_ref', 'messenger', 'auth_id',
    'chat_id', 'title', 'url']);
SELECT pool_change_attach_table('messenger_added_chat', 'pool.messengerAddedChat.byContext', false, 'id', 'context_id',
    ARRAY['id', 'context_id', 'chat_ref', 'messenger', 'auth_id', 'chat_id', 'title', 'url', 'updated_at']);
