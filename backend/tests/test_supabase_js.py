"""The stand-in's conformance check: backend/conformance drives it with supabase-js, the hosted
service's own client library (installed by backend/test)."""

import os
import subprocess
import unittest

from stack import new_employee

CONFORMANCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "conformance")


class SupabaseJsTest(unittest.TestCase):
    def test_supabase_js_conformance(self):
        employee = new_employee()
        env = dict(os.environ, CONFORMANCE_EMAIL=employee.email,
                   CONFORMANCE_PASSWORD=employee.password)
        run = subprocess.run(["node", "supabase_js_conformance.mjs"], cwd=CONFORMANCE, env=env,
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
