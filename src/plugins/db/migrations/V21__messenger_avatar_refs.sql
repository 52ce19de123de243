-- A chat's avatar stays while the cache row or any live addition still refers to the chat.
CREATE OR REPLACE FUNCTION chat_delete_image_cache() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM messenger_added_chat WHERE chat_ref = OLD.id AND deleted = false) THEN
        DELETE FROM image_cache WHERE kind = 'messenger-avatar' AND ref = OLD.id::text;
    END IF;
    RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NULL END;
END;
$$;

CREATE FUNCTION added_chat_delete_image_cache() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM messenger_added_chat
                   WHERE chat_ref = OLD.chat_ref AND id <> OLD.id AND deleted = false)
       AND NOT EXISTS (SELECT 1 FROM messenger_chat WHERE id = OLD.chat_ref AND deleted = false) THEN
        DELETE FROM image_cache WHERE kind = 'messenger-avatar' AND ref = OLD.chat_ref::text;
    END IF;
    RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NULL END;
END;
$$;
CREATE TRIGGER added_chat_delete_image_cache_after_soft_delete AFTER UPDATE OF deleted ON messenger_added_chat
    FOR EACH ROW WHEN (OLD.deleted = false AND NEW.deleted = true) EXECUTE FUNCTION added_chat_delete_image_cache();
CREATE TRIGGER added_chat_delete_image_cache_before_delete BEFORE DELETE ON messenger_added_chat
    FOR EACH ROW EXECUTE FUNCTION added_chat_delete_image_cache();
