-- Openings of contexts and canvas apps.
CREATE TYPE usage_entity_type AS ENUM ('context', 'canvas_app');
CREATE TYPE usage_event_type AS ENUM ('open');

ALTER TABLE canvas_app ADD CONSTRAINT canvas_app_id_context_unique UNIQUE (id, context_id);

CREATE TABLE usage_event (
    id UUID PRIMARY KEY,
    context_id UUID NOT NULL REFERENCES context (id) ON DELETE CASCADE,
    entity_type usage_entity_type NOT NULL,
    entity_id UUID NOT NULL,
    event_type usage_event_type NOT NULL,
    occurred_at TIMESTAMPTZ NOT NULL CHECK (isfinite(occurred_at)),
    canvas_app_ref_id UUID GENERATED ALWAYS AS (CASE WHEN entity_type = 'canvas_app' THEN entity_id END) STORED,
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    deleted BOOLEAN NOT NULL DEFAULT false,
    new BOOLEAN NOT NULL DEFAULT false,
    modified_columns TEXT[] NOT NULL DEFAULT '{}',
    sent_to_server BOOLEAN NOT NULL DEFAULT false,
    synced BOOLEAN GENERATED ALWAYS AS (array_length(modified_columns, 1) IS NULL AND NOT deleted AND NOT new) STORED,
    CONSTRAINT usage_event_context_entity_check CHECK (entity_type <> 'context' OR entity_id = context_id),
    CONSTRAINT usage_event_canvas_app_fk FOREIGN KEY (canvas_app_ref_id, context_id)
        REFERENCES canvas_app (id, context_id) ON DELETE CASCADE
);
CREATE INDEX usage_event_context_time_idx ON usage_event (context_id, entity_type, event_type, occurred_at, id);
CREATE INDEX usage_event_app_latest_idx ON usage_event (context_id, canvas_app_ref_id, occurred_at DESC)
    WHERE deleted = false AND entity_type = 'canvas_app';

SELECT client_sync_attach_table('usage_event', ARRAY['context_id', 'entity_type', 'entity_id', 'event_type',
    'occurred_at']);

CREATE FUNCTION canvas_app_delete_usage_history() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM usage_event
    WHERE context_id = OLD.context_id AND canvas_app_ref_id = OLD.id AND entity_type = 'canvas_app' AND deleted = false;
    RETURN NULL;
END;
$$;
CREATE TRIGGER canvas_app_delete_usage_history_after_soft_delete AFTER UPDATE OF deleted ON canvas_app
    FOR EACH ROW WHEN (OLD.deleted = false AND NEW.deleted = true) EXECUTE FUNCTION canvas_app_delete_usage_history();

CREATE OR REPLACE FUNCTION context_delete_canvas_refs() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM context_runtime WHERE id = OLD.id;
    DELETE FROM usage_event WHERE context_id = OLD.id AND deleted = false;
    DELETE FROM canvas_split WHERE context_id = OLD.id AND deleted = false;
    DELETE FROM canvas_note WHERE context_id = OLD.id AND deleted = false;
    DELETE FROM canvas_app WHERE context_id = OLD.id AND deleted = false;
    RETURN NULL;
END;
$$;

SELECT client_ensure_updated_at_triggers();
