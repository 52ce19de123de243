-- Canvas apps are web pages or file windows; only web apps need an address.
CREATE TYPE canvas_app_type AS ENUM ('webview', 'file');
ALTER TABLE canvas_app ADD COLUMN app_type canvas_app_type NOT NULL DEFAULT 'webview';
ALTER TABLE canvas_app DROP CONSTRAINT canvas_app_url_check;
ALTER TABLE canvas_app ADD CONSTRAINT canvas_app_url_check CHECK (app_type <> 'webview' OR char_length(trim(url)) > 0);

SELECT client_sync_attach_table('canvas_app', ARRAY['context_id', 'group_id', 'name', 'visible_on_canvas', 'is_attached',
    'position_x', 'position_y', 'scale', 'url', 'scroll_x', 'scroll_y', 'file_source', 'file_path', 'created_at',
    'last_activated_at', 'app_type']);
SELECT pool_change_attach_table('canvas_app', 'pool.canvasApp.byContext', false, 'id', 'context_id',
    ARRAY['id', 'context_id', 'group_id', 'name', 'icon', 'visible_on_canvas', 'is_attached', 'position_x',
          'position_y', 'scale', 'url', 'scroll_x', 'scroll_y', 'file_source', 'file_path', 'created_at',
          'last_activated_at', 'updated_at', 'app_type']);
