SELECT pool_change_attach_table('file_browser_link', 'pool.fileBrowserLink.byContext', false, 'id', 'context_id',
    ARRAY['id', 'context_id', 'target_root_kind', 'target_path', 'display_name', 'created_at', 'updated_at']);
ALTER TABLE file_browser_link DROP COLUMN artifact_relative_path;
