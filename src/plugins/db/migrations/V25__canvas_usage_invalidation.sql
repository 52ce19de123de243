-- Tell the program when the usage statistics of a context's canvas apps may have changed.
CREATE FUNCTION canvas_app_usage_stats_notify() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
DECLARE
    watched TEXT[] := CASE WHEN TG_NARGS > 0 THEN TG_ARGV[0:TG_NARGS - 1] ELSE ARRAY[]::TEXT[] END;
    old_facts JSONB;
    new_facts JSONB;
    facts JSONB;
BEGIN
    IF TG_OP IN ('UPDATE', 'DELETE') THEN
        old_facts := pool_change_public_json(to_jsonb(OLD), watched);
    END IF;
    IF TG_OP IN ('INSERT', 'UPDATE') THEN
        new_facts := pool_change_public_json(to_jsonb(NEW), watched);
    END IF;
    IF old_facts IS NOT DISTINCT FROM new_facts THEN
        RETURN NULL;
    END IF;
    FOREACH facts IN ARRAY ARRAY[old_facts, new_facts] LOOP
        IF facts IS NOT NULL
           AND coalesce((facts ->> 'deleted')::boolean, false) = false
           AND coalesce((facts ->> 'visible_on_canvas')::boolean, true) = true THEN
            PERFORM pg_notify('canvas_app_usage_stats_invalidated', facts ->> 'context_id');
        END IF;
    END LOOP;
    RETURN NULL;
END;
$$;

CREATE TRIGGER canvas_app_usage_stats_after_change
    AFTER INSERT OR DELETE OR UPDATE OF context_id, visible_on_canvas, created_at, deleted ON canvas_app
    FOR EACH ROW EXECUTE FUNCTION canvas_app_usage_stats_notify('context_id', 'visible_on_canvas', 'created_at', 'deleted');
CREATE TRIGGER usage_event_stats_after_change
    AFTER INSERT OR DELETE OR UPDATE OF context_id, entity_type, entity_id, event_type, occurred_at, deleted ON usage_event
    FOR EACH ROW EXECUTE FUNCTION canvas_app_usage_stats_notify('context_id', 'entity_type', 'entity_id', 'event_type',
                                                                'occurred_at', 'deleted');
