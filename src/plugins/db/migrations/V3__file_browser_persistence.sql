-- File browser: links to device folders, navigation per context and trash entries. Local only.
CREATE TYPE file_browser_os_root_kind AS ENUM ('home', 'absolute');
CREATE TYPE file_browser_context_root_kind AS ENUM ('context', 'link');
CREATE TYPE file_browser_trash_state AS ENUM ('moving', 'trashed');

CREATE TABLE file_browser_link (
    id UUID PRIMARY KEY,
    context_id UUID NOT NULL REFERENCES context (id) ON DELETE CASCADE,
    target_root_kind file_browser_os_root_kind NOT NULL,
    target_path TEXT NOT NULL,
    display_name TEXT NOT NULL CHECK (char_length(display_name) BETWEEN 1 AND 255 AND char_length(trim(display_name)) > 0),
    artifact_relative_path TEXT,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    CONSTRAINT file_browser_link_absolute_target_check CHECK (target_root_kind <> 'absolute' OR target_path <> ''),
    CONSTRAINT file_browser_link_context_target_unique UNIQUE (context_id, target_root_kind, target_path)
);
CREATE INDEX file_browser_link_context_created_idx ON file_browser_link (context_id, created_at, id);

CREATE TABLE file_browser_navigation (
    id UUID PRIMARY KEY REFERENCES context (id) ON DELETE CASCADE,
    os_root_kind file_browser_os_root_kind NOT NULL,
    os_path TEXT NOT NULL,
    context_root_kind file_browser_context_root_kind NOT NULL,
    context_path TEXT NOT NULL,
    context_link_id UUID REFERENCES file_browser_link (id) ON DELETE RESTRICT,
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    CONSTRAINT file_browser_navigation_absolute_os_path_check CHECK (os_root_kind <> 'absolute' OR os_path <> ''),
    CONSTRAINT file_browser_navigation_context_link_pair_check
        CHECK ((context_link_id IS NULL) = (context_root_kind = 'context'))
);

CREATE FUNCTION file_browser_navigation_validate_link_context() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.context_link_id IS NOT NULL
       AND NOT EXISTS (SELECT 1 FROM file_browser_link WHERE id = NEW.context_link_id AND context_id = NEW.id) THEN
        RAISE EXCEPTION 'file_browser_navigation link does not belong to context %', NEW.id;
    END IF;
    RETURN NEW;
END;
$$;
CREATE TRIGGER file_browser_navigation_validate_link_context_before_write
    BEFORE INSERT OR UPDATE OF id, context_link_id ON file_browser_navigation
    FOR EACH ROW EXECUTE FUNCTION file_browser_navigation_validate_link_context();

CREATE TABLE file_browser_trash_entry (
    id UUID PRIMARY KEY,
    context_id UUID NOT NULL REFERENCES context (id) ON DELETE CASCADE,
    trash_name TEXT NOT NULL CHECK (trash_name <> ''),
    original_relative_path TEXT NOT NULL CHECK (original_relative_path <> ''),
    state file_browser_trash_state NOT NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    CONSTRAINT file_browser_trash_entry_context_name_unique UNIQUE (context_id, trash_name)
);
CREATE INDEX file_browser_trash_entry_context_created_idx ON file_browser_trash_entry (context_id, created_at, id);

SELECT pool_change_attach_table('file_browser_link', 'pool.fileBrowserLink.byContext', false, 'id', 'context_id',
    ARRAY['id', 'context_id', 'target_root_kind', 'target_path', 'display_name', 'artifact_relative_path',
          'created_at', 'updated_at']);
SELECT pool_change_attach_table('file_browser_navigation', 'pool.fileBrowserNavigation.byContext', false, 'id', 'id',
    ARRAY['id', 'os_root_kind', 'os_path', 'context_root_kind', 'context_path', 'context_link_id', 'updated_at']);
SELECT pool_change_attach_table('file_browser_trash_entry', 'pool.fileBrowserTrashEntry.byContext', false, 'id',
    'context_id', ARRAY['id', 'context_id', 'trash_name', 'original_relative_path', 'state', 'created_at', 'updated_at']);

CREATE FUNCTION context_delete_file_browser_refs() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM file_browser_navigation WHERE id = OLD.id;
    DELETE FROM file_browser_link WHERE context_id = OLD.id;
    DELETE FROM file_browser_trash_entry WHERE context_id = OLD.id;
    RETURN NULL;
END;
$$;
CREATE TRIGGER context_delete_file_browser_refs_after_soft_delete AFTER UPDATE OF deleted ON context
    FOR EACH ROW WHEN (OLD.deleted = false AND NEW.deleted = true) EXECUTE FUNCTION context_delete_file_browser_refs();

SELECT client_ensure_updated_at_triggers();
