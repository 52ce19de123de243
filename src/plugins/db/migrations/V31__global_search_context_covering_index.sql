-- The owner's live contexts with what the global search reads of each (title at most 255
-- characters, so an entry always fits): every search arm joins its matches to these, and an
-- index-only scan reads them in key order instead of visiting every context row at random.
CREATE INDEX context_search_owner_idx ON context (user_id, id) INCLUDE (archived, title, color) WHERE deleted = false;
