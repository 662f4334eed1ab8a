"""Where an installation's administration service keeps its store: its own SQLite files, or two
databases of a MariaDB server that the installations of one test worker share, each with an account
of its own that holds only the grants that the service needs.

Tests read and write the store through `hub.store` whichever it is, in SQL that both understand,
with "?" for the values:

    hub.store.rows("primary", "SELECT username FROM users WHERE role = ?", "admin")
    hub.store.execute("sensor", "DELETE FROM sensor_data WHERE hub_id = ?", "hub-1")
"""

import contextlib
import datetime
import itertools
import os
import sqlite3

import pymysql

PRIMARY_FILE = "/var/opt/coordinator/db/coordinator.sqlite3"
SENSOR_FILE = "/var/opt/coordinator/db/coordinatorSensorDB.sqlite3"

SQLITE = "sqlite"
MARIADB = "mariadb"
BACKENDS = (SQLITE, MARIADB)

# What the service does to each of its databases: it makes and changes its own tables, and the
# one-time rebuild of an older label table renames and drops one in the primary database.
PRIMARY_GRANTS = "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, INDEX, DROP"
SENSOR_GRANTS = "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, INDEX"

# The service's own, so that tests write the same SQL for both back ends: names in double
# quotes, "||" joins texts.
SQL_MODE = "ANSI_QUOTES,PIPES_AS_CONCAT,NO_BACKSLASH_ESCAPES,STRICT_TRANS_TABLES"

# With what would break a connection text, were it not taken apart by its last "@".
PASSWORD = "co@rd:in/a?tor"

_numbers = itertools.count()


class _Statements:
    """Statements run on a connection of their own, each committed when it has run; a store gives
    `connect(database)`, a DB-API connection that takes "?" for its values."""

    def rows(self, database, sql, *arguments):
        with self.connect(database) as connection:
            return [tuple(row) for row in connection.execute(sql, arguments).fetchall()]

    def execute(self, database, sql, *arguments):
        with self.connect(database) as connection:
            connection.execute(sql, arguments)

    def executemany(self, database, sql, rows):
        with self.connect(database) as connection:
            connection.executemany(sql, rows)


class SqliteStore(_Statements):
    """The two files below the installation's root."""

    name = SQLITE

    def __init__(self, hub):
        self._hub = hub

    def environment(self):
        return {}

    def path(self, database):
        return self._hub.path(PRIMARY_FILE if database == "primary" else SENSOR_FILE)

    @contextlib.contextmanager
    def connect(self, database):
        """A DB-API connection, committed when the block ends without an error."""
        with contextlib.closing(sqlite3.connect(self.path(database), timeout=60)) as connection:
            with connection:
                yield connection

    @staticmethod
    def stored_time(moment):
        """How the service stores a time: a text in UTC with its offset."""
        return moment.astimezone(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S+00:00")

    def tables(self, database):
        return {name for (name,) in self.rows(
            database, "SELECT name FROM sqlite_master WHERE type = 'table' "
            "AND name NOT LIKE 'sqlite_%'")}

    def columns(self, database, table):
        return [row[1] for row in self.rows(database, f"PRAGMA table_info({table})")]

    def close(self):
        pass


class _Cursor:
    """A pymysql cursor that takes "?" for its values, as sqlite3 does."""

    def __init__(self, cursor):
        self._cursor = cursor

    def execute(self, sql, arguments=()):
        self._cursor.execute(*_translated(sql, arguments))
        return self

    def executemany(self, sql, rows):
        self._cursor.executemany(_translated(sql, [None])[0], rows)
        return self

    def fetchall(self):
        return [tuple(row) for row in self._cursor.fetchall()]

    def __iter__(self):
        return iter(self.fetchall())


class _Connection:
    def __init__(self, connection):
        self._connection = connection

    def execute(self, sql, arguments=()):
        return _Cursor(self._connection.cursor()).execute(sql, arguments)

    def executemany(self, sql, rows):
        return _Cursor(self._connection.cursor()).executemany(sql, rows)


def _translated(sql, arguments):
    if not arguments:
        return sql, None
    return sql.replace("%", "%%").replace("?", "%s"), tuple(arguments)


class MariaDbStore(_Statements):
    """Two databases of `server` (a support.databases.MariaDb) and an account for them."""

    name = MARIADB

    def __init__(self, server, sensor_database=True):
        number = next(_numbers)
        self._server = server
        self.user = f"coordinator{os.getpid()}_{number}"
        self.database = self.user
        self.sensor_database = f"{self.user}_sensor" if sensor_database else None
        self.password = PASSWORD
        statements = [f"CREATE DATABASE `{self.database}` CHARACTER SET utf8mb4",
                      f"CREATE USER '{self.user}'@'127.0.0.1' IDENTIFIED BY '{PASSWORD}'",
                      f"GRANT {PRIMARY_GRANTS} ON `{self.database}`.* TO '{self.user}'@'127.0.0.1'"]
        if self.sensor_database:
            statements += [
                f"CREATE DATABASE `{self.sensor_database}` CHARACTER SET utf8mb4",
                f"GRANT {SENSOR_GRANTS} ON `{self.sensor_database}`.* "
                f"TO '{self.user}'@'127.0.0.1'"]
        server.rows(";".join(statements))

    def environment(self):
        variables = {"MYSQL_HOST": "127.0.0.1", "MYSQL_PORT": str(self._server.port),
                     "MYSQL_USER": self.user, "MYSQL_PASSWORD": self.password,
                     "MYSQL_DATABASE": self.database}
        if self.sensor_database:
            variables["MYSQL_SENSOR_DATABASE"] = self.sensor_database
        return variables

    def database_of(self, database):
        if database == "sensor":
            return self.sensor_database or self.database
        return self.database

    @contextlib.contextmanager
    def connect(self, database):
        """A connection of the server's administrator, committed when the block ends without an
        error."""
        connection = pymysql.connect(unix_socket=str(self._server.folder / "socket"), user="root",
                                     database=self.database_of(database), charset="utf8mb4",
                                     init_command=f"SET sql_mode='{SQL_MODE}'")
        try:
            yield _Connection(connection)
            connection.commit()
        finally:
            connection.close()

    @staticmethod
    def stored_time(moment):
        """How the service stores a time: in its own local time, without an offset."""
        return moment.astimezone().strftime("%Y-%m-%d %H:%M:%S")

    def tables(self, database):
        return {name for (name,) in self.rows(
            database, "SELECT table_name FROM information_schema.tables WHERE table_schema = ?",
            self.database_of(database))}

    def columns(self, database, table):
        return [name for (name,) in self.rows(
            database, "SELECT column_name FROM information_schema.columns WHERE table_schema = ? "
            "AND table_name = ? AND extra NOT LIKE '%INVISIBLE%' ORDER BY ordinal_position",
            self.database_of(database), table)]

    def connection_text(self, database):
        """How a client of the driver reaches `database` as this account."""
        return f"{self.user}:{self.password}@tcp(127.0.0.1:{self._server.port})/{database}"

    def copy_database(self, database, name):
        """Makes the database `name`, which this account may use, with a copy of the tables of
        one of the store's; gives its name."""
        source = self.database_of(database)
        statements = [f"CREATE DATABASE `{name}` CHARACTER SET utf8mb4",
                      f"GRANT ALL ON `{name}`.* TO '{self.user}'@'127.0.0.1'"]
        for (table,) in self._server.rows(
                f"SELECT table_name FROM information_schema.tables WHERE table_schema='{source}'"):
            statements += [f"CREATE TABLE `{name}`.`{table}` LIKE `{source}`.`{table}`",
                           f"INSERT INTO `{name}`.`{table}` SELECT * FROM `{source}`.`{table}`"]
        self._server.rows(";".join(statements))
        return name

    def drop_database(self, name):
        self._server.rows(f"DROP DATABASE `{name}`")

    def close(self):
        """Drops the databases and the account, unless the server has gone meanwhile."""
        with contextlib.suppress(Exception):
            names = [self.database, *([self.sensor_database] if self.sensor_database else [])]
            self._server.rows(";".join([*(f"DROP DATABASE IF EXISTS `{name}`" for name in names),
                                        f"DROP USER IF EXISTS '{self.user}'@'127.0.0.1'"]))
