"""A database of its own for a test that changes the schema or runs the maintenance on a manual
clock: the platform bootstrap and the migrations (all, or those up to a given one) on an empty
database, dropped at the end."""

import glob
import os
import subprocess
import urllib.parse
import uuid

from stack import DB_URL, sql

HOME = os.environ["DEVSTACK_HOME"]
MIGRATIONS = sorted(glob.glob(os.path.join(HOME, "..", "migrations", "*.sql")))


def apply(url, path):
    subprocess.run(["psql", url, "-X", "-q", "-1", "-v", "ON_ERROR_STOP=1",
                    "-c", "set client_min_messages = warning", "-f", path],
                   check=True, capture_output=True, text=True)


class ScratchDatabase:
    def __init__(self, migrations_before=None):
        """migrations_before: the name of the first migration not to apply (None: all)."""
        self.name = "scratch_" + uuid.uuid4().hex[:10]
        parts = urllib.parse.urlsplit(DB_URL)
        self.url = urllib.parse.urlunsplit(parts._replace(path="/" + self.name))
        sql(f"create database {self.name} template template0")
        files = [os.path.join(HOME, "sql", f) for f in ("bootstrap.sql",
                                                         "auth_refresh_token_reuse.sql")]
        files += [m for m in MIGRATIONS
                  if migrations_before is None or os.path.basename(m) < migrations_before]
        files.append(os.path.join(HOME, "sql", "devstack_functions.sql"))
        for path in files:
            apply(self.url, path)

    def migrate(self, name):
        apply(self.url, next(m for m in MIGRATIONS if os.path.basename(m) == name))

    def sql(self, statement):
        """Runs SQL as the superuser; the rows as lists of text."""
        result = subprocess.run(["psql", self.url, "-X", "-At", "-F", "\t", "-v", "ON_ERROR_STOP=1",
                                 "-c", statement], capture_output=True, text=True, check=True,
                                env=dict(os.environ, PGOPTIONS="-c client_min_messages=warning"))
        return [line.split("\t") for line in result.stdout.splitlines() if line]

    def drop(self):
        sql(f"drop database {self.name} with (force)")
