-- Whether an owner agreed to product statistics (NULL owner: nobody signed in).
CREATE TABLE statistics_consent (
    id UUID PRIMARY KEY,
    user_id UUID,
    granted BOOLEAN NOT NULL,
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now()
);
CREATE UNIQUE INDEX statistics_consent_owned_unique ON statistics_consent (user_id) WHERE user_id IS NOT NULL;
CREATE UNIQUE INDEX statistics_consent_anonymous_unique ON statistics_consent ((true)) WHERE user_id IS NULL;

SELECT pool_change_attach_table('statistics_consent', 'pool.statisticsConsent', false, 'id', 'user_id',
    ARRAY['id', 'user_id', 'granted', 'updated_at']);

SELECT client_ensure_updated_at_triggers();
