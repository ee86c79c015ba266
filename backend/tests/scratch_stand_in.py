"""A stand-in of a test's own: a scratch database (the platform bootstrap and every migration)
served by a second gateway, for a test of the agent that changes a company-wide setting, which
would otherwise reach the tests running beside it on the shared stand-in.

  scratch_stand_in.py up          prints "<origin> <database name> <gateway pid> <database url>"
  scratch_stand_in.py down NAME PID
"""

import os
import signal
import sys

from scratch_database import ScratchDatabase
from stack import sql, start_gateway


def up():
    db = ScratchDatabase()
    origin, process = start_gateway(DEVSTACK_DB_NAME=db.name)
    print(origin, db.name, process.pid, db.url)


def down(name, pid):
    try:
        os.kill(int(pid), signal.SIGTERM)
    except ProcessLookupError:
        pass
    sql(f"drop database if exists {name} with (force)")


if __name__ == "__main__":
    if sys.argv[1:2] == ["up"]:
        up()
    elif sys.argv[1:2] == ["down"] and len(sys.argv) == 4:
        down(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
