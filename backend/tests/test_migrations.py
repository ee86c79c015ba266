"""The migrations on an empty Supabase-like database, and row-level security on every table."""

import glob
import os
import subprocess
import unittest
import urllib.parse
import uuid

from stack import DB_URL, sql

HOME = os.environ["DEVSTACK_HOME"]


def database_url(name):
    parts = urllib.parse.urlsplit(DB_URL)
    return urllib.parse.urlunsplit(parts._replace(path="/" + name))


def apply(url, path):
    subprocess.run(["psql", url, "-X", "-q", "-1", "-v", "ON_ERROR_STOP=1",
                    "-c", "set client_min_messages = warning", "-f", path,
                    "-v", "demo_email=a@corvane.test", "-v", "demo_password=pw",
                    "-v", "norow_email=b@corvane.test", "-v", "norow_password=pw",
                    "-v", "admin_pin=123456"],
                   check=True, capture_output=True, text=True)


class MigrationsTest(unittest.TestCase):
    def test_apply_in_order_to_an_empty_database(self):
        name = "migration_check_" + uuid.uuid4().hex[:8]
        # template0 takes no connections, so autovacuum cannot be in the way of the copy.
        sql(f"create database {name} template template0")
        try:
            url = database_url(name)
            files = [os.path.join(HOME, "sql", f) for f in ("bootstrap.sql",
                                                             "auth_refresh_token_reuse.sql")]
            files += sorted(glob.glob(os.path.join(HOME, "..", "migrations", "*.sql")))
            files += [os.path.join(HOME, "sql", f) for f in ("devstack_functions.sql",
                                                             "demo_data.sql")]
            for path in files:
                try:
                    apply(url, path)
                except subprocess.CalledProcessError as error:
                    self.fail(f"{os.path.basename(path)}: {error.stderr}")
            tables = subprocess.run(
                ["psql", url, "-X", "-At", "-c",
                 "select count(*) from pg_tables where schemaname = 'public'"],
                check=True, capture_output=True, text=True).stdout.strip()
            self.assertEqual(tables, "15")
        finally:
            sql(f"drop database {name} with (force)")

    def test_every_exposed_table_has_row_level_security(self):
        unprotected = sql("select c.relname from pg_class c join pg_namespace n"
                          " on n.oid = c.relnamespace where n.nspname = 'public'"
                          " and c.relkind in ('r', 'p') and not c.relrowsecurity")
        self.assertEqual(unprotected, [])


if __name__ == "__main__":
    unittest.main()
