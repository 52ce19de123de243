-- Trigram indexes for the global search (live rows only).
CREATE INDEX context_title_trgm_idx ON context USING gin (title gin_trgm_ops) WHERE deleted = false;
CREATE INDEX canvas_app_name_trgm_idx ON canvas_app USING gin (name gin_trgm_ops) WHERE deleted = false;
CREATE INDEX canvas_app_url_trgm_idx ON canvas_app USING gin (url gin_trgm_ops) WHERE deleted = false;
CREATE INDEX canvas_note_content_trgm_idx ON canvas_note USING gin (content gin_trgm_ops) WHERE deleted = false;
CREATE INDEX messenger_chat_title_trgm_idx ON messenger_chat USING gin ((data ->> 'title') gin_trgm_ops) WHERE deleted = false;
