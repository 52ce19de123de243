-- Locally computed embedding vectors of a context's resources (derived data, never synchronised).
CREATE TYPE agent_resource_type AS ENUM ('canvas_note', 'canvas_app', 'messenger_chat', 'file');

CREATE TABLE agent_resource_embedding (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    context_id UUID NOT NULL REFERENCES context (id) ON DELETE CASCADE,
    resource_key TEXT NOT NULL,
    resource_type agent_resource_type NOT NULL,
    embed_vector VECTOR(1536) NOT NULL,
    content_hash TEXT NOT NULL,
    UNIQUE (context_id, resource_type, resource_key)
);
CREATE INDEX agent_resource_embedding_context_idx ON agent_resource_embedding (context_id);
