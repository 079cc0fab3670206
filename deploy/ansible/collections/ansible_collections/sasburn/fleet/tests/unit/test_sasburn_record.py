"""Unit tests of the result writer: its arguments, and host names that never leave the
run's folder nor hide from the report."""

import json
import os
import tempfile
import unittest
from unittest import mock

import _collection

_collection.install()

from ansible_collections.sasburn.fleet.plugins.action import sasburn_record as record


def run_action(args, host="db01"):
    task = mock.MagicMock(args=args, async_val=0, check_mode=False, diff=False)
    action = record.ActionModule(task, mock.MagicMock(), mock.MagicMock(), loader=None,
                                 templar=None, shared_loader_obj=None)
    action._load_name = "sasburn.fleet.sasburn_record"
    return action.run(task_vars={"inventory_hostname": host})


class HostNames(unittest.TestCase):
    def test_every_name_is_one_visible_file_of_the_folder(self):
        with tempfile.TemporaryDirectory() as tmp:
            names = ["db01.example.net", "../../x", "/etc/passwd", ".hidden", "..", "a%2Fb",
                     "100%", "rack 1/ü"]
            for name in names:
                result = run_action({"kind": "host", "results_dir": tmp, "run_id": "r1",
                                     "data": {"outcome": "updated"}}, host=name)
                self.assertFalse(result.get("failed"), result)
            folder = os.path.join(tmp, "r1", "hosts")
            self.assertEqual(os.listdir(tmp), ["r1"])
            files = sorted(os.listdir(folder))
            self.assertEqual(len(files), len(names))
            self.assertTrue(all(f.endswith(".json") and not f.startswith(".") for f in files),
                            files)
            hosts = []
            for f in files:
                with open(os.path.join(folder, f)) as data:
                    hosts.append(json.load(data)["host"])
            self.assertEqual(sorted(hosts), sorted(names))


class Arguments(unittest.TestCase):
    def test_bad_arguments_are_clear_errors(self):
        for args, message in (
                ({"kind": "host", "data": {}}, "kind is host but all of the following are "
                                               "missing: results_dir"),
                ({"kind": "hots", "results_dir": "/x", "data": {}}, "value of kind must be one of"),
                ({"path": "/x/a.json", "kind": "host", "results_dir": "/x", "data": {}},
                 "mutually exclusive"),
                ({"path": "/x/a.json"}, "missing parameter(s) required by 'path': data"),
                ({"data": {}}, "one of the following is required: kind, path"),
                ({"kind": "budget", "results_dir": "/x", "play_hosts": ["a"],
                  "max_failures": "ten"}, "max_failures"),
                ({"kind": "batch", "results_dir": "/x", "data": {}, "mode": "0644"},
                 "Unsupported parameters")):
            with self.subTest(args=args):
                result = run_action(args)
                self.assertTrue(result.get("failed"), result)
                self.assertIn(message, result["msg"])


if __name__ == "__main__":
    unittest.main()
