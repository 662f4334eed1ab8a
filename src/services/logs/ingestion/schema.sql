BEGIN;

CREATE TABLE IF NOT EXISTS "Syslogs" (
  "Id"                      INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  "Timestamp"               INTEGER NOT NULL CHECK ("Timestamp" >= 0),
  "Facility"                INTEGER NOT NULL CHECK ("Facility" BETWEEN 0 AND 23),
  "Severity"                NUMERIC NOT NULL CHECK ("Severity" BETWEEN 0 AND 7),
  "Version"                 INTEGER NOT NULL DEFAULT 1 CHECK ("Version" >= 1),
  "Hostname"                TEXT CHECK (length("Hostname") <= 256),
  "Appname"                 TEXT CHECK (length("Appname") <= 256),
  "ProcId"                  INTEGER,
  "MsgId"                   TEXT CHECK (length("MsgId") <= 256),
  "StructuredData"          TEXT NOT NULL DEFAULT '{}',
  "TimeQualityTZKnown"      INTEGER NOT NULL DEFAULT 0 CHECK ("TimeQualityTZKnown" IN (0, 1)),
  "TimeQualityIsSynced"     INTEGER NOT NULL DEFAULT 0 CHECK ("TimeQualityIsSynced" IN (0, 1)),
  "TimeQualitySyncAccuracy" INTEGER CHECK (CASE "TimeQualityIsSynced"
                                             WHEN 1 THEN "TimeQualitySyncAccuracy" IS NULL
                                             ELSE "TimeQualitySyncAccuracy" >= 0 END),
  "OriginIPs"               TEXT NOT NULL DEFAULT '[]',
  "OriginEnterpriseId"      TEXT,
  "OriginSoftware"          TEXT CHECK (length("OriginSoftware") <= 48),
  "OriginSwVersion"         TEXT CHECK (length("OriginSwVersion") <= 32),
  "MetaSequenceId"          INTEGER CHECK ("MetaSequenceId" BETWEEN 1 AND 2147483647),
  "MetaSysUpTime"           INTEGER,
  "MetaLanguage"            TEXT,
  "Msg"                     TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS "SyslogAppnameTimestamp"
  ON "Syslogs" ("Timestamp" DESC, "Appname" ASC);
CREATE INDEX IF NOT EXISTS "SyslogAppnameSeverity"
  ON "Syslogs" ("Timestamp" DESC, "Severity" DESC, "Appname" ASC);
CREATE INDEX IF NOT EXISTS "SyslogTimestampDesc" ON "Syslogs" ("Timestamp" DESC);
CREATE INDEX IF NOT EXISTS "SyslogsSeverityDESC" ON "Syslogs" ("Severity" DESC);

COMMIT;
