"""Unit tests of the fleet report: which servers were never attempted, and the three files."""

import contextlib
import csv
import importlib.util
import io
import json
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "fleet_report", os.path.join(HERE, "..", "..", "tools", "fleet_report.py"))
fr = importlib.util.module_from_spec(spec)
spec.loader.exec_module(fr)

INVENTORY = {
    "_meta": {"hostvars": {}},
    "all": {"children": ["ungrouped", "sasburn_fleet"]},
    "sasburn_fleet": {"children": ["rack1"], "hosts": ["a"]},
    "rack1": {"hosts": ["b", "c", "d", "e", "f"]},
    "ungrouped": {"hosts": ["other"]},
}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(data, f)


def result(host, outcome, **extra):
    return dict({"host": host, "outcome": outcome, "power_cycle": outcome == "updated",
                 "controllers": [], "reasons": [], "warnings": [], "log": []}, **extra)


class NeverAttempted(unittest.TestCase):
    def test_each_server_gets_an_outcome(self):
        with tempfile.TemporaryDirectory() as tmp:
            run = os.path.join(tmp, "20261213T100000Z-1")
            play = ["a", "b", "c", "d", "e"]  # f was left out with --limit
            write(os.path.join(run, "batches", "0001.json"), {"hosts": ["a"], "play_hosts": play})
            write(os.path.join(run, "batches", "0002.json"),
                  {"hosts": ["b", "c", "d"], "play_hosts": play})
            write(os.path.join(run, "hosts", "a.json"), result("a", "updated", controllers=[
                {"controller": "01", "model": "Q520", "configured": "14.00.00.00",
                 "before": "13.00.01.00", "after": "14.00.00.00", "outcome": "updated"}]))
            write(os.path.join(run, "hosts", "b.json"),
                  result("b", "failed", reasons=["<b>flash</b> failed"]))
            write(os.path.join(run, "started", "c.json"), {"host": "c"})
            report = fr.build(tmp, INVENTORY, "sasburn_fleet")
            got = {h["host"]: (h["outcome"], h["batch"]) for h in report["hosts"]}
            self.assertEqual(got, {"a": ("updated", 1), "b": ("failed", 2),
                                   "c": ("interrupted", 2), "d": ("interrupted", 2),
                                   "e": ("not_attempted", None), "f": ("not_in_run", None)})
            by = {h["host"]: h for h in report["hosts"]}
            self.assertIn("result unknown", by["c"]["reasons"][0])
            self.assertIn("nothing was flashed", by["d"]["reasons"][0])
            self.assertEqual(report["never_attempted"], ["e"])
            self.assertEqual(report["interrupted"], ["c", "d"])
            self.assertEqual(report["power_cycle"], ["a"])
            self.assertEqual(report["batches"][1]["outcomes"]["interrupted"], 2)
            self.assertIn("stopped after batch 2: 3 of its 3 servers failed", report["stopped"])

            out = os.path.join(tmp, "out")
            with contextlib.redirect_stdout(io.StringIO()) as printed:
                fr.main(["--results", tmp, "--inventory-json", self.inventory_file(tmp),
                         "--out", out])
            self.assertIn("never attempted: e", printed.getvalue())
            self.assertIn("interrupted, result unknown: c\n", printed.getvalue())
            self.assertIn("interrupted before the update began, nothing flashed: d\n",
                          printed.getvalue())
            with open(os.path.join(out, "fleet-report.csv")) as f:
                rows = list(csv.DictReader(f))
            self.assertEqual([r["host"] for r in rows], ["a", "b", "c", "d", "e", "f"])
            self.assertEqual((rows[0]["controller"], rows[0]["version_before"],
                              rows[0]["version_after"]), ("01", "13.00.01.00", "14.00.00.00"))
            with open(os.path.join(out, "fleet-report.html")) as f:
                page = f.read()
            self.assertIn("&lt;b&gt;flash&lt;/b&gt; failed", page)
            self.assertNotIn("<b>flash</b>", page)

    def test_unknown_outcome_is_a_failure(self):
        with tempfile.TemporaryDirectory() as tmp:
            write(os.path.join(tmp, "hosts", "a.json"), result("a", "fine"))
            report = fr.build(tmp, INVENTORY, "sasburn_fleet")
            self.assertEqual(report["hosts"][0]["outcome"], "failed")

    @staticmethod
    def inventory_file(tmp):
        path = os.path.join(tmp, "inventory.json")
        write(path, INVENTORY)
        return path


class Runs(unittest.TestCase):
    """A results folder used twice: one run per report, never two kinds mixed."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.inventory = NeverAttempted.inventory_file(self.dir)
        self.first = os.path.join(self.dir, "20261213T100000Z-1")
        self.second = os.path.join(self.dir, "20261213T110000Z-2")
        for run, started, check, outcome in ((self.first, "10:00", False, "updated"),
                                             (self.second, "11:00", False, "failed")):
            write(os.path.join(run, "run.json"), {"started": started, "check_mode": check})
            write(os.path.join(run, "batches", "0001.json"),
                  {"hosts": ["a"], "play_hosts": ["a", "b"], "check_mode": check})
            write(os.path.join(run, "hosts", "a.json"), result("a", outcome, check_mode=check))
        write(os.path.join(self.second, "stop.json"), {"reason": "1 servers failed, more "
                                                       "than the 0 that sasburn_max_failures allows"})

    def tearDown(self):
        self.tmp.cleanup()

    def report(self, *extra, results=None):
        out = os.path.join(self.dir, "out")
        with contextlib.redirect_stdout(io.StringIO()) as printed, \
                contextlib.redirect_stderr(io.StringIO()) as errors:
            status = fr.main(["--results", results or self.dir, "--inventory-json",
                              self.inventory, "--out", out] + list(extra))
        return status, printed.getvalue() + errors.getvalue()

    def test_latest_run_by_default_or_the_one_named(self):
        status, text = self.report()
        self.assertEqual(status, 0)
        self.assertIn("run 20261213T110000Z-2\n6 servers: 1 failed, 1 not_attempted", text)
        self.assertIn("stopped: 1 servers failed, more than the 0", text)
        self.assertIn("power cycle: none", text)
        status, text = self.report("--run", "20261213T100000Z-1")
        self.assertIn("1 updated", text)
        self.assertIn("power cycle: a", text)
        status, text = self.report(results=self.first)  # a run's own folder
        self.assertIn("1 updated", text)

    def test_what_is_refused(self):
        write(os.path.join(self.second, "hosts", "b.json"), result("b", "unchanged",
                                                                 check_mode=True))
        os.makedirs(os.path.join(self.dir, "empty"))
        cases = [
            ((), None, "mixes check-mode and real results"),
            ((), os.path.join(self.dir, "nowhere"), "no such folder"),
            ((), os.path.join(self.dir, "empty"), "holds no run"),
            (("--run", "20991231T000000Z-9"), None, "holds no run 20991231T000000Z-9"),
        ]
        for extra, results, message in cases:
            with self.subTest(message):
                status, text = self.report(*extra, results=results)
                self.assertEqual(status, 2)
                self.assertIn(message, text)

    def test_warnings_and_reasons_in_every_format(self):
        write(os.path.join(self.second, "hosts", "a.json"), result(
            "a", "warning", warnings=["firmware.cfg names Q52O", "firmware.cfg names Q52O"]))
        status, text = self.report()
        self.assertEqual(text.count("warning a: firmware.cfg names Q52O"), 1)
        with open(os.path.join(self.dir, "out", "fleet-report.csv")) as f:
            row = next(csv.DictReader(f))
        self.assertEqual(row["warnings"], "firmware.cfg names Q52O")
        with open(os.path.join(self.dir, "out", "fleet-report.json")) as f:
            self.assertEqual(json.load(f)["hosts"][0]["warnings"], ["firmware.cfg names Q52O"])
        with open(os.path.join(self.dir, "out", "fleet-report.html")) as f:
            self.assertIn("firmware.cfg names Q52O", f.read())


if __name__ == "__main__":
    unittest.main()
