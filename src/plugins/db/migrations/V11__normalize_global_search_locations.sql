-- Search keys of canvas apps: the file name for file apps, the bare host for web addresses.
CREATE FUNCTION canvas_app_search_name(file_source canvas_file_source, file_path TEXT, app_name TEXT) RETURNS TEXT
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
    SELECT CASE
        WHEN file_source IS NULL THEN app_name
        ELSE coalesce(nullif(regexp_replace(coalesce(file_path, ''), '^.*[\\/]', ''), ''), app_name)
    END
$$;

CREATE FUNCTION canvas_app_search_url(app_url TEXT) RETURNS TEXT
LANGUAGE plpgsql IMMUTABLE PARALLEL SAFE AS $$
DECLARE
    authority TEXT;
    host TEXT;
BEGIN
    IF app_url IS NULL THEN
        RETURN '';
    END IF;
    -- Other schemes (mailto:, file:, and host:port without a scheme) have no web host.
    IF app_url ~* '^[a-z][a-z0-9+.-]*:' AND app_url !~* '^https?://' THEN
        RETURN '';
    END IF;
    authority := regexp_replace(app_url, '^https?://', '', 'i');
    authority := regexp_replace(authority, '[/#?].*$', '');
    authority := regexp_replace(authority, '^.*@', '');
    IF authority ~ '^\[[^\]]*\]' THEN
        host := substring(authority FROM '^\[[^\]]*\]');
    ELSE
        host := split_part(authority, ':', 1);
    END IF;
    host := regexp_replace(host, '^www\.', '', 'i');
    RETURN lower(host);
END;
$$;

DROP INDEX IF EXISTS canvas_app_name_trgm_idx;
DROP INDEX IF EXISTS canvas_app_url_trgm_idx;
CREATE INDEX canvas_app_name_trgm_idx ON canvas_app
    USING gin (canvas_app_search_name(file_source, file_path, name) gin_trgm_ops) WHERE deleted = false;
CREATE INDEX canvas_app_url_trgm_idx ON canvas_app
    USING gin (canvas_app_search_url(url) gin_trgm_ops) WHERE deleted = false;
