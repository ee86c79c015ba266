"""Two checkouts' stand-ins by default: their own ports, data folder and state folder; the
DEVSTACK_* overrides win as they are given; up refuses a port another program holds rather than
starting beside it or adopting what listens there."""

import os
import shutil
import socket
import subprocess
import tempfile
import unittest

DEVSTACK = os.environ["DEVSTACK_HOME"]
OVERRIDES = ("DEVSTACK_PORT", "DEVSTACK_DB_PORT", "DEVSTACK_DATA_DIR", "DEVSTACK_STATE_DIR")


def settings(devstack_home, **env):
    """The settings settings.sh derives in `devstack_home` under `env`."""
    base = {k: v for k, v in os.environ.items() if k not in OVERRIDES}
    run = subprocess.run(
        ["bash", "-c", 'source "$1/settings.sh"; for n in ' + " ".join(OVERRIDES)
         + '; do echo "$n=${!n}"; done', "-", devstack_home],
        env=dict(base, **env), capture_output=True, text=True, check=True)
    return dict(line.split("=", 1) for line in run.stdout.splitlines())


class DevstackCheckoutsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.copies = []
        for name in ("checkout-a", "checkout-b"):
            copy = os.path.join(self.folder, name, "backend", "devstack")
            os.makedirs(copy)
            shutil.copy(os.path.join(DEVSTACK, "settings.sh"), copy)
            self.copies.append(copy)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_each_checkout_has_its_own_stand_in_and_overrides_win(self):
        a, b = (settings(copy) for copy in self.copies)
        for name in OVERRIDES:
            self.assertNotEqual(a[name], b[name], name)
        self.assertEqual(int(a["DEVSTACK_DB_PORT"]), int(a["DEVSTACK_PORT"]) + 1)
        self.assertEqual(settings(self.copies[0]), a)  # the same checkout, the same stand-in

        given = {"DEVSTACK_PORT": "30001", "DEVSTACK_DB_PORT": "30002",
                 "DEVSTACK_DATA_DIR": "/var/tmp/x", "DEVSTACK_STATE_DIR": "/tmp/x-state"}
        self.assertEqual(settings(self.copies[0], **given), given)

    def test_up_refuses_a_port_another_program_holds(self):
        with socket.socket() as held:
            held.bind(("127.0.0.1", 0))
            held.listen()
            port = held.getsockname()[1]
            state = os.path.join(self.folder, "state")
            run = subprocess.run(
                ["bash", os.path.join(DEVSTACK, "up")],
                env=dict(os.environ, DEVSTACK_PORT=str(port), DEVSTACK_DB_PORT=str(port),
                         DEVSTACK_DATA_DIR=os.path.join(self.folder, "data"),
                         DEVSTACK_STATE_DIR=state),
                capture_output=True, text=True, timeout=300)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn(f"port {port} on 127.0.0.1 is held by another program", run.stderr)
        self.assertFalse(os.path.exists(os.path.join(state, "gateway.pid")))


if __name__ == "__main__":
    unittest.main()
