-- The search address of a canvas app as one SQL expression, which the planner inlines into the
-- search statements and the address index: no procedure call per row, and the regular
-- expressions run only on the short parts they test. It returns what the procedure it replaces
-- returned for every address:
--   - "http://" and "https://" in any case: `translate` folds exactly the letters that the
--     case-insensitive pattern accepted;
--   - another scheme (letters first, then letters, digits, "+", "." or "-", up to the first
--     colon) has no web host;
--   - the authority ends at the first "/", "#" or "?", and starts after its last "@";
--   - the host is a bracketed literal when the authority opens one and closes it, else everything
--     before the first colon; a leading "www." goes, and the host is lower-cased.

-- The host of an address with its scheme removed.
CREATE FUNCTION canvas_app_search_host(rest TEXT) RETURNS TEXT
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
    SELECT lower(regexp_replace(
        substring(split_part(split_part(split_part(split_part(rest, '/', 1), '#', 1), '?', 1), '@', -1)
                  FROM '^(?:\[[^\]]*\]|\[(?![^\]]*\])[^:]*|(?!\[)[^:]*)'),
        '^www\.', '', 'i'))
$$;

CREATE OR REPLACE FUNCTION canvas_app_search_url(app_url TEXT) RETURNS TEXT
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
    SELECT CASE
        WHEN app_url IS NULL THEN ''
        WHEN translate(left(app_url, 8), 'HTPS', 'htps') = 'https://' THEN canvas_app_search_host(substr(app_url, 9))
        WHEN translate(left(app_url, 7), 'HTP', 'htp') = 'http://' THEN canvas_app_search_host(substr(app_url, 8))
        WHEN strpos(app_url, ':') > 0 AND split_part(app_url, ':', 1) ~* '^[a-z][a-z0-9+.-]*$' THEN ''
        ELSE canvas_app_search_host(app_url)
    END
$$;

-- The entries were computed by the procedure; rebuilt by the expression, so that no entry can
-- differ from what a search computes.
REINDEX INDEX canvas_app_url_trgm_idx;
