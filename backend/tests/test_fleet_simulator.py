"""The fleet simulator's short mode: a few agents for a few seconds play every request kind
without an error and report their figures (the figures themselves are not checked)."""

import json
import os
import subprocess
import tempfile
import unittest

SIMULATOR = os.path.join(os.environ["DEVSTACK_HOME"], "..", "bench", "fleet_simulator.py")


class FleetSimulatorTest(unittest.TestCase):
    def test_short_run(self):
        with tempfile.TemporaryDirectory() as folder:
            report_path = os.path.join(folder, "report.json")
            run = subprocess.run(["/usr/bin/python3", SIMULATOR, "--short", "--json", report_path],
                                 capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            with open(report_path) as f:
                report = json.load(f)
        self.assertEqual(report["errors"], 0)
        for kind, stats in report["latency_ms"].items():
            self.assertGreater(stats["count"], 0, kind)
        self.assertEqual(report["latency_ms"]["heartbeat"]["count"], 3 * 70)
        for process in ("generator", "gateway", "postgresql"):
            self.assertGreater(report["cpu_share_of_one_core"][process], 0, process)
        self.assertIn("bytes_per_agent_day", report)

    def test_short_backlog_drain(self):
        """Both deliveries of the fleet back from an outage drain every row, the batched one in
        far fewer requests."""
        reports = {}
        with tempfile.TemporaryDirectory() as folder:
            for mode in ("before", "after"):
                report_path = os.path.join(folder, mode + ".json")
                run = subprocess.run(["/usr/bin/python3", SIMULATOR, "backlog", "--short",
                                      "--mode", mode, "--json", report_path],
                                     capture_output=True, text=True, timeout=120)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                with open(report_path) as f:
                    reports[mode] = json.load(f)
        for report in reports.values():
            self.assertTrue(report["drained"])
            self.assertEqual(report["rows_left"], 0)
            self.assertGreater(report["live_heartbeats"], 0)
        self.assertEqual(reports["before"]["requests_per_delivered_row"], 1.0)
        self.assertLessEqual(reports["after"]["requests_per_delivered_row"], 0.2)


if __name__ == "__main__":
    unittest.main()
