-- The outbox's clean-up statements read only the rows they remove: an echoed mutation and a
-- finished batch are found by their user and the time their age is counted from, in indexes that
-- hold only the rows of those statuses, so that the rows kept younger than the cut-off (every
-- batch pushed in the last days) are no longer read on each write tick.
CREATE INDEX sync_outbox_mutation_echoed_age_idx ON sync_outbox_mutation
    (user_id, (COALESCE(echoed_at, updated_at, created_at))) WHERE status = 'echoed';
CREATE INDEX sync_outbox_batch_finished_age_idx ON sync_outbox_batch
    (user_id, (COALESCE(echoed_at, acked_at, sent_at, created_at)))
    WHERE status IN ('echoed', 'acked_with_rejections', 'failed_terminal');
