-- The touch trigger and the sync update trigger of a synchronised table return the row unchanged
-- as their first step under the settings that switch them off (the touch under "electric.syncing"
-- or "electric.bypass_triggers", the sync update under "electric.bypass_triggers"). The same test
-- now sits in the trigger's WHEN clause, as client_setting_enabled reads a setting, so such an
-- update of many rows (the write response marking its rows sent, the echoes) calls no function for
-- them. Results are unchanged. Triggers that already have a WHEN clause stay as they are.
DO $$
DECLARE
    found RECORD;
    skip_touch CONSTANT TEXT := 'NOT (lower(coalesce(current_setting(''electric.syncing'', true), '''')) IN '
        '(''true'', ''on'', ''1'', ''t'', ''yes'') OR lower(coalesce(current_setting(''electric.bypass_triggers'', '
        'true), '''')) IN (''true'', ''on'', ''1'', ''t'', ''yes''))';
    skip_update CONSTANT TEXT := 'NOT (lower(coalesce(current_setting(''electric.bypass_triggers'', true), '''')) IN '
        '(''true'', ''on'', ''1'', ''t'', ''yes''))';
BEGIN
    FOR found IN
        SELECT t.tgname, t.tgrelid::regclass AS target, pg_get_triggerdef(t.oid) AS definition
        FROM pg_trigger t
        WHERE NOT t.tgisinternal AND t.tgqual IS NULL
          AND (pg_get_triggerdef(t.oid) LIKE '% BEFORE UPDATE ON % FOR EACH ROW EXECUTE FUNCTION client_touch_updated_at()'
               OR pg_get_triggerdef(t.oid) LIKE '% BEFORE UPDATE ON % FOR EACH ROW EXECUTE FUNCTION client_sync_handle_update(%')
    LOOP
        EXECUTE format('DROP TRIGGER %I ON %s', found.tgname, found.target);
        EXECUTE replace(found.definition, ' FOR EACH ROW EXECUTE FUNCTION ',
                        format(' FOR EACH ROW WHEN (%s) EXECUTE FUNCTION ',
                               CASE WHEN found.definition LIKE '%client_touch_updated_at()' THEN skip_touch
                                    ELSE skip_update END));
    END LOOP;
END;
$$;
