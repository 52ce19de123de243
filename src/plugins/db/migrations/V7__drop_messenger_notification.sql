-- Messenger notifications moved out of the database.
DROP TRIGGER IF EXISTS added_chat_delete_notifications_after_soft_delete ON messenger_added_chat;
DROP FUNCTION IF EXISTS added_chat_delete_notifications();

CREATE OR REPLACE FUNCTION context_delete_local_refs() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM stage WHERE id = OLD.id;
    RETURN NULL;
END;
$$;

DROP TABLE messenger_notification;
