CREATE TABLE IF NOT EXISTS Blobs (
  id            INTEGER PRIMARY KEY NOT NULL,
  blob_id       TEXT NOT NULL UNIQUE,
  metadata_json BLOB NOT NULL,
  created_at    TEXT NOT NULL,
  updated_at    TEXT NOT NULL,
  mime          TEXT NOT NULL,
  data          BLOB NOT NULL
);
