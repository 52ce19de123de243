-- Browser profiles: every context uses one, and each owner has one default profile.

-- Batches not yet sent are rebuilt later; their rows' bookkeeping stays on the rows.
DELETE FROM sync_outbox_mutation
WHERE client_batch_id IN (SELECT client_batch_id FROM sync_outbox_batch WHERE status = 'pending');
DELETE FROM sync_outbox_batch WHERE status = 'pending';

CREATE TABLE cef_profile (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    name TEXT NOT NULL CHECK (
        char_length(name) BETWEEN 1 AND 30
        AND name = btrim(name, U&' \0009\000A\000B\000C\000D\0085\00A0\1680\2000\2001\2002\2003\2004\2005\2006\2007\2008\2009\200A\2028\2029\202F\205F\3000')),
    is_default BOOLEAN NOT NULL DEFAULT false,
    user_id UUID,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    deleted BOOLEAN NOT NULL DEFAULT false,
    new BOOLEAN NOT NULL DEFAULT false,
    modified_columns TEXT[] NOT NULL DEFAULT '{}',
    sent_to_server BOOLEAN NOT NULL DEFAULT false,
    synced BOOLEAN GENERATED ALWAYS AS (array_length(modified_columns, 1) IS NULL AND NOT deleted AND NOT new) STORED
);
CREATE INDEX cef_profile_user_idx ON cef_profile (user_id);
CREATE UNIQUE INDEX cef_profile_owned_default_unique_idx ON cef_profile (user_id)
    WHERE is_default AND user_id IS NOT NULL AND deleted = false;
CREATE UNIQUE INDEX cef_profile_anonymous_default_unique_idx ON cef_profile (is_default)
    WHERE is_default AND user_id IS NULL AND deleted = false;
CREATE UNIQUE INDEX cef_profile_owned_name_unique_idx ON cef_profile (user_id, lower(name))
    WHERE user_id IS NOT NULL AND deleted = false;
CREATE UNIQUE INDEX cef_profile_anonymous_name_unique_idx ON cef_profile (lower(name))
    WHERE user_id IS NULL AND deleted = false;

SELECT client_sync_attach_table('cef_profile', ARRAY['name', 'is_default']);
SELECT pool_change_attach_table('cef_profile', 'pool.cefProfile', false, 'id', NULL,
    ARRAY['id', 'name', 'is_default', 'user_id', 'created_at', 'updated_at']);

-- One default profile per owner (nobody signed in counts as one owner).
INSERT INTO cef_profile (name, is_default, user_id)
SELECT coalesce(nullif(current_setting('merivane.default_cef_profile_name', true), ''), 'Default'), true, owner
FROM (SELECT user_id AS owner FROM context
      UNION
      SELECT last_authenticated_user_id FROM app_state WHERE id = 1) AS owners;

ALTER TABLE context ADD COLUMN cef_profile_id UUID;
SELECT client_sync_attach_table('context', ARRAY['title', 'description', 'color', 'last_visit_at', 'archived',
    'cef_profile_id']);
UPDATE context
SET cef_profile_id = (SELECT profile.id FROM cef_profile AS profile
                      WHERE profile.is_default AND profile.deleted = false
                        AND profile.user_id IS NOT DISTINCT FROM context.user_id);
ALTER TABLE context ALTER COLUMN cef_profile_id SET NOT NULL;
ALTER TABLE context ADD CONSTRAINT context_cef_profile_fk
    FOREIGN KEY (cef_profile_id) REFERENCES cef_profile (id) ON DELETE RESTRICT;
CREATE INDEX context_cef_profile_idx ON context (cef_profile_id);

CREATE FUNCTION context_validate_cef_profile_owner() RETURNS TRIGGER
LANGUAGE plpgsql AS $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM cef_profile
                   WHERE id = NEW.cef_profile_id AND deleted = false AND user_id IS NOT DISTINCT FROM NEW.user_id) THEN
        RAISE EXCEPTION 'context.cef_profile_owner_mismatch';
    END IF;
    RETURN NEW;
END;
$$;
CREATE TRIGGER context_validate_cef_profile_owner_trigger BEFORE INSERT OR UPDATE OF cef_profile_id, user_id ON context
    FOR EACH ROW EXECUTE FUNCTION context_validate_cef_profile_owner();

SELECT pool_change_attach_table('context', 'pool.context', false, 'id', NULL,
    ARRAY['id', 'title', 'description', 'color', 'last_visit_at', 'archived', 'user_id', 'cef_profile_id',
          'created_at', 'updated_at']);

SELECT client_ensure_updated_at_triggers();
