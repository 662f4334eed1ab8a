CREATE TABLE IF NOT EXISTS Areas (
  id           INTEGER PRIMARY KEY NOT NULL,
  ident        TEXT NOT NULL UNIQUE,
  display_name TEXT,
  num_order    INTEGER,
  cover        INTEGER
);

CREATE TABLE IF NOT EXISTS Layers (
  id               INTEGER PRIMARY KEY NOT NULL,
  ident            TEXT NOT NULL UNIQUE,
  display_name     TEXT,
  num_order        INTEGER,
  sensor_type_uuid TEXT, -- The layer's data kind.
  area_id          INTEGER NOT NULL REFERENCES Areas(id) ON DELETE CASCADE
);
