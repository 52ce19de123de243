-- The requests and answers of the outbox batches (tens of kilobytes each, written once per batch
-- and read by the preparation and the answer's checks) are compressed with lz4, several times
-- cheaper to write and read than the default. Values already stored stay as they are; results are
-- unchanged.
ALTER TABLE sync_outbox_batch ALTER COLUMN request_json SET COMPRESSION lz4,
    ALTER COLUMN response_json SET COMPRESSION lz4;
