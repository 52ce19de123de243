CREATE TYPE file_browser_sort_column AS ENUM ('name', 'type', 'modified');
CREATE TYPE file_browser_sort_direction AS ENUM ('asc', 'desc');

CREATE TABLE file_browser_sort_preference (
    folder_key TEXT PRIMARY KEY,
    context_id UUID REFERENCES context (id) ON DELETE CASCADE,
    sort_column file_browser_sort_column NOT NULL,
    sort_direction file_browser_sort_direction NOT NULL,
    CONSTRAINT file_browser_sort_preference_scope_check CHECK (
        (starts_with(folder_key, 'os:') AND context_id IS NULL)
        OR (context_id IS NOT NULL AND starts_with(folder_key, 'context:' || context_id::text)))
);

CREATE OR REPLACE FUNCTION context_delete_file_browser_refs() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM file_browser_navigation WHERE id = OLD.id;
    DELETE FROM file_browser_link WHERE context_id = OLD.id;
    DELETE FROM file_browser_trash_entry WHERE context_id = OLD.id;
    DELETE FROM file_browser_sort_preference WHERE context_id = OLD.id;
    RETURN NULL;
END;
$$;
