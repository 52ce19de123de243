-- A canvas app's two search texts as one: its name, a blank, its address. A token found in either
-- text is found in this one, and a word similar to it in either is at least as similar here, so
-- the index narrows the apps to those that can match every token of a search in one scan per
-- combination of two tokens; each field is then checked on its own.
CREATE INDEX canvas_app_search_text_trgm_idx ON canvas_app
    USING gin ((canvas_app_search_name(file_source, file_path, name) || ' ' || canvas_app_search_url(url)) gin_trgm_ops)
    WHERE deleted = false;
