-- Sync columns for the search history; creation times for contexts, apps and files.
ALTER TABLE search_query_history
    ADD COLUMN updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    ADD COLUMN deleted BOOLEAN NOT NULL DEFAULT false,
    ADD COLUMN new BOOLEAN NOT NULL DEFAULT false,
    ADD COLUMN modified_columns TEXT[] NOT NULL DEFAULT '{}',
    ADD COLUMN sent_to_server BOOLEAN NOT NULL DEFAULT false,
    ADD COLUMN synced BOOLEAN GENERATED ALWAYS AS (array_length(modified_columns, 1) IS NULL AND NOT deleted AND NOT new) STORED;
SELECT client_sync_attach_table('search_query_history', ARRAY['context_id', 'query']);

ALTER TABLE context ADD COLUMN created_at TIMESTAMPTZ NOT NULL DEFAULT now();
ALTER TABLE canvas_app ADD COLUMN created_at TIMESTAMPTZ NOT NULL DEFAULT now();
ALTER TABLE canvas_file ADD COLUMN created_at TIMESTAMPTZ NOT NULL DEFAULT now();

SELECT client_sync_attach_table('canvas_app', ARRAY['context_id', 'group_id', 'name', 'visible_on_canvas', 'is_attached',
    'position_x', 'position_y', 'scale', 'url', 'scroll_x', 'scroll_y', 'file_source', 'file_path', 'created_at']);

SELECT pool_change_attach_table('context', 'pool.context', false, 'id', NULL,
    ARRAY['id', 'title', 'description', 'color', 'last_visit_at', 'archived', 'user_id', 'created_at', 'updated_at']);
SELECT pool_change_attach_table('canvas_app', 'pool.canvasApp.byContext', false, 'id', 'context_id',
    ARRAY['id', 'context_id', 'group_id', 'name', 'icon', 'screenshot_url', 'visible_on_canvas', 'is_attached',
          'position_x', 'position_y', 'scale', 'url', 'scroll_x', 'scroll_y', 'file_source', 'file_path', 'created_at',
          'updated_at']);
SELECT pool_change_attach_table('canvas_file', 'pool.canvasFile.byContext', false, 'id', 'context_id',
    ARRAY['id', 'context_id', 'group_id', 'file_source', 'file_path', 'name', 'is_directory', 'position_x',
          'position_y', 'scale', 'created_at', 'updated_at']);

SELECT client_ensure_updated_at_triggers();
