CREATE TABLE IF NOT EXISTS Endpoints (
    id             INTEGER PRIMARY KEY NOT NULL,
    endpoint_id    TEXT NOT NULL UNIQUE,
    http_method    TEXT NOT NULL,
    custom_path    TEXT NOT NULL UNIQUE,
    payload_format TEXT NOT NULL,
    auth_type      TEXT NOT NULL,
    key            TEXT,
    secret         TEXT,
    secret_len     INTEGER,
    secret_hash    TEXT
);
