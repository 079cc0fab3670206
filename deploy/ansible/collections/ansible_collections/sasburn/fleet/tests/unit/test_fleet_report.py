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
            play = ["a", "b", "c", "d", "e"]  # f was left out with --limit
            write(os.path.join(tmp, "batches", "1.json"), {"hosts": ["a"], "play_hosts": play})
            write(os.path.join(tmp, "batches", "2.json"), {"hosts": ["b", "c"], "play_hosts": play})
            write(os.path.join(tmp, "hosts", "a.json"), result("a", "updated", controllers=[
                {"index": 0, "model": "Q520", "configured": "14.00.00.00",
                 "before": "13.00.01.00", "after": "14.00.00.00", "outcome": "updated"}]))
            write(os.path.join(tmp, "hosts", "b.json"),
                  result("b", "failed", reasons=["<b>flash</b> failed"]))
            report = fr.build(tmp, INVENTORY, "sasburn_fleet")
            got = {h["host"]: (h["outcome"], h["batch"]) for h in report["hosts"]}
            self.assertEqual(got, {"a": ("updated", 1), "b": ("failed", 2),
                                   "c": ("unreachable", 2), "d": ("not_attempted", None),
                                   "e": ("not_attempted", None), "f": ("not_in_run", None)})
            self.assertEqual(report["never_attempted"], ["c", "d", "e"])
            self.assertEqual(report["power_cycle"], ["a"])
            self.assertEqual(report["batches"][1]["outcomes"]["unreachable"], 1)

            out = os.path.join(tmp, "out")
            with contextlib.redirect_stdout(io.StringIO()) as printed:
                fr.main(["--results", tmp, "--inventory-json", self.inventory_file(tmp),
                         "--out", out])
            self.assertIn("never attempted: c d e", printed.getvalue())
            with open(os.path.join(out, "fleet-report.csv")) as f:
                rows = list(csv.DictReader(f))
            self.assertEqual([r["host"] for r in rows], ["a", "b", "c", "d", "e", "f"])
            self.assertEqual((rows[0]["controller"], rows[0]["version_before"],
                              rows[0]["version_after"]), ("00", "13.00.01.00", "14.00.00.00"))
            with open(os.path.join(out, "fleet-report.html")) as f:
                page = f.read()
            self.assertIn("&lt;b&gt;flash&lt;/b&gt; failed", page)
            self.assertNotIn("<b>flash</b>", page)

    def test_play_that_stopped_before_any_batch(self):
        with tempfile.TemporaryDirectory() as tmp:
            report = fr.build(tmp, INVENTORY, "sasburn_fleet")
            self.assertEqual({h["outcome"] for h in report["hosts"]}, {"not_attempted"})
            self.assertEqual(len(report["hosts"]), 6)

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


if __name__ == "__main__":
    unittest.main()
