"""Unit tests of the result writer: a host name never leaves the results folder."""

import json
import os
import tempfile
import unittest
from unittest import mock

import _collection

_collection.install()

from ansible_collections.sasburn.fleet.plugins.action import sasburn_record as record


def run_action(args):
    task = mock.MagicMock(args=args, async_val=0, check_mode=False, diff=False)
    action = record.ActionModule(task, mock.MagicMock(), mock.MagicMock(), loader=None,
                                 templar=None, shared_loader_obj=None)
    action._load_name = "sasburn.fleet.sasburn_record"
    return action.run(task_vars={})


class HostNames(unittest.TestCase):
    def test_every_name_is_one_file_of_the_folder(self):
        with tempfile.TemporaryDirectory() as tmp:
            names = ["db01.example.net", "../../x", "/etc/passwd", ".hidden", "a%2Fb",
                     "100%", "rack 1/ü"]
            for name in names:
                result = run_action({"dir": tmp, "name": name, "data": {"host": name}})
                self.assertFalse(result.get("failed"), result)
                self.assertEqual(os.path.dirname(result["path"]), tmp)
            files = sorted(os.listdir(tmp))
            self.assertEqual(len(files), len(names))
            self.assertTrue(all(f.endswith(".json") and not f.startswith(".") for f in files))
            hosts = []
            for f in files:
                with open(os.path.join(tmp, f)) as data:
                    hosts.append(json.load(data)["host"])
            self.assertEqual(sorted(hosts), sorted(names))

    def test_bad_arguments(self):
        for args, message in (
                ({"dir": "/x", "data": {}}, "parameters are required together: dir, name"),
                ({"path": "/x/a.json", "name": "a", "data": {}}, "mutually exclusive"),
                ({"path": "/x/a.json"}, "missing required arguments: data"),
                ({"dir": "/x", "name": "", "data": {}}, "cannot name a file"),
                ({"path": "/x/a.json", "data": {}, "mode": "0644"}, "Unsupported parameters")):
            with self.subTest(args=args):
                result = run_action(args)
                self.assertTrue(result.get("failed"), result)
                self.assertIn(message, result["msg"])


if __name__ == "__main__":
    unittest.main()
