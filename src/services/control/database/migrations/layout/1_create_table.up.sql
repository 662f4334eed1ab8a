CREATE TABLE IF NOT EXISTS ResourceGroups (
  id           INTEGER PRIMARY KEY NOT NULL,
  group_id     TEXT NOT NULL UNIQUE,
  name         TEXT NOT NULL,
  unit         TEXT NOT NULL,
  icon_name    TEXT NOT NULL,
  icon_custom  INTEGER NOT NULL,
  color        TEXT NOT NULL,
  resource_ids TEXT NOT NULL -- A JSON array of texts.
);
