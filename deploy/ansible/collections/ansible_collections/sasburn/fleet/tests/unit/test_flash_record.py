"""Unit tests of the server's flash record: what it adds to a verdict, and that the update
job completes it when the module that started it is killed."""

import json
import os
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
COLLECTIONS = os.path.abspath(os.path.join(HERE, *[".."] * 5))
sys.path.insert(0, COLLECTIONS)
# The collection is imported as Ansible imports it (other tests may have installed
# Ansible's collection finder already, which then has to know this tree).
from ansible.utils.collection_loader._collection_finder import _AnsibleCollectionFinder  # noqa: E402
_AnsibleCollectionFinder(paths=[COLLECTIONS])._install()

from ansible_collections.sasburn.fleet.plugins.module_utils import flash_record as fr  # noqa: E402

BOOT, OTHER_BOOT = "boot-1", "boot-2"


def verdict(outcome="unchanged", power_cycle=False, rows=()):
    return {"outcome": outcome, "failed": outcome == "failed", "changed": power_cycle,
            "power_cycle": power_cycle, "reasons": [], "warnings": [],
            "controllers": [{"controller": n, "outcome": o} for n, o in rows]}


def entry(run, boot=BOOT, power_cycle=False, unverified=(), state="finished"):
    return {"run_id": run, "boot_id": boot, "power_cycle": power_cycle, "state": state,
            "started": "T", "finished": "T", "unverified": list(unverified),
            "unverified_why": "Downloaded Image corrupt" if unverified else ""}


class ApplyRecord(unittest.TestCase):
    CASES = [
        # name, earlier entries, this run's verdict -> outcome, power cycle, still unverified
        ("nothing earlier", [], verdict(), "unchanged", False, []),
        ("flashed earlier in this boot", [entry("r1", power_cycle=True)], verdict(),
         "unchanged", True, []),
        ("flashed before the last boot", [entry("r1", OTHER_BOOT, power_cycle=True)],
         verdict(), "unchanged", False, []),
        ("an earlier flash never verified", [entry("r1", unverified=["00"])],
         verdict(rows=[("00", "unchanged")]), "failed", False, ["00"]),
        ("it stays failed in the run after", [entry("r1", unverified=["00"]),
                                              entry("r2", unverified=["00"])],
         verdict(rows=[("00", "unchanged")]), "failed", False, ["00"]),
        ("a forced flash verifies it", [entry("r1", unverified=["00"])],
         verdict("updated", True, [("00", "updated")]), "updated", True, []),
        ("another controller's flash does not", [entry("r1", unverified=["00"])],
         verdict("updated", True, [("00", "unchanged"), ("01", "updated")]), "failed", True,
         ["00"]),
        ("this run's own entry does not count", [entry("now", power_cycle=True,
                                                       unverified=["00"])],
         verdict(), "unchanged", False, []),
    ]

    def test_cases(self):
        for name, entries, got, outcome, power, unverified in self.CASES:
            with self.subTest(name):
                got = json.loads(json.dumps(got))
                left = fr.apply_record(got, entries, BOOT, "now")
                self.assertEqual((got["outcome"], got["power_cycle"], left),
                                 (outcome, power, unverified))
                if outcome == "failed":
                    self.assertIn("sasburn_force", got["reasons"][-1])
                if power and entries and entries[-1]["power_cycle"]:
                    self.assertIn("power cycle pending: run r1", got["warnings"][0])

    def test_record_that_cannot_be_read_is_an_error(self):
        with tempfile.TemporaryDirectory() as tmp:
            self.assertEqual(fr.load_record(tmp), [])
            with open(os.path.join(tmp, fr.RECORD_NAME), "w") as f:
                f.write("{half")
            with self.assertRaisesRegex(RuntimeError, "cannot be read"):
                fr.load_record(tmp)

    def test_record_is_root_only(self):
        with tempfile.TemporaryDirectory() as tmp:
            folder = os.path.join(tmp, "lib", "sasburn")
            fr.update_entry(folder, "a", {"state": "started"})
            fr.update_entry(folder, "a", {"state": "finished"})
            self.assertEqual([e["state"] for e in fr.load_record(folder)], ["finished"])
            self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
            os.chmod(folder, 0o777)  # opened up meanwhile: shut again before use
            fr.load_record(folder)
            self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
            if os.geteuid() == 0:  # another user's folder is not read at all
                os.chown(folder, 65534, -1)
                with self.assertRaisesRegex(RuntimeError, "belongs to user 65534"):
                    fr.load_record(folder)
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder, fr.RECORD_NAME))
                                          .st_mode), 0o600)


FAKE_SASBURN = """#!/bin/sh
v=13.00.01.00; [ -e flashed ] && v=14.00.00.00
printf '\\tNum   Board Name         Firmware Version\\n\\t00    Q520               %s\\n' $v
"""
FAKE_UPDATER = """#!/bin/sh
echo $$ > updater.pid
sleep 2
printf 'Update from 13.00.01.00 to 14.00.00.00\\n\\nSuccessfully updated.\\n' >> {log}
touch flashed
exit 1
"""
RUN_MODULE = textwrap.dedent("""
    import sys
    sys.path.insert(0, sys.argv[1])
    from ansible_collections.sasburn.fleet.plugins.module_utils import update_job as su
    params = dict(work_dir=sys.argv[2], log_file=sys.argv[3], record_dir=sys.argv[4],
                  run_id="r1", expect_controllers=False, force=False, wait_limit=int(sys.argv[5]),
                  poll_interval=1, fmxsim=None, rehearsal_root=None, scenario=None, state=None)
    print(su.Update(params).run(False)["outcome"])
""")


class JobOutlivesTheModule(unittest.TestCase):
    """The update job completes the record whatever ends the module that started it."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.work = os.path.join(self.tmp.name, "work")
        self.log = os.path.join(self.tmp.name, "qxc", "Component.log")
        self.record = os.path.join(self.tmp.name, "record")
        os.makedirs(self.work)
        for name, text in (("sasburn", FAKE_SASBURN), ("updater", FAKE_UPDATER.format(
                log=self.log))):
            path = os.path.join(self.work, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, stat.S_IRWXU)
        with open(os.path.join(self.work, "firmware.cfg"), "w") as f:
            f.write("Q520, 14.00.00.00, q520.bin\n")

    def tearDown(self):
        self.tmp.cleanup()

    def module(self, wait_limit):
        return subprocess.Popen([sys.executable, "-c", RUN_MODULE, COLLECTIONS, self.work,
                                 self.log, self.record, str(wait_limit)],
                                stdout=subprocess.PIPE, text=True, start_new_session=True)

    def wait_for_record(self, state, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            entries = fr.load_record(self.record)
            if entries and entries[-1]["state"] == state:
                return entries[-1]
            time.sleep(0.1)
        self.fail("the record never reached %s: %s" % (state, fr.load_record(self.record)))

    def test_killed_module(self):
        proc = self.module(60)
        started = self.wait_for_record("started")
        self.assertNotEqual(os.getsid(started["pid"]), os.getsid(proc.pid))
        os.killpg(proc.pid, signal.SIGKILL)  # the module's whole process group
        proc.wait()
        done = self.wait_for_record("finished")
        self.assertEqual((done["result"]["outcome"], done["power_cycle"], done["verified"],
                          done["after"][0]["version"]), ("updated", True, True, "14.00.00.00"))
        self.assertEqual(done["before"][0]["version"], "13.00.01.00")
        self.assertEqual(done["boot_id"], started["boot_id"])
        proc.stdout.close()

    def test_plain_script_is_the_module(self):
        # What the action plugin sends to the server's python3: the same work, with no
        # Ansible on the server's side.
        from ansible_collections.sasburn.fleet.plugins.action import sasburn_update as action
        params = dict(work_dir=self.work, log_file=self.log, record_dir=self.record,
                      run_id="r1", wait_limit=60, poll_interval=1)
        for check, outcome in ((True, "would_update"), (False, "updated")):
            with self.subTest(check_mode=check):
                # -S: without site-packages, so no Ansible to import on the way.
                proc = subprocess.run([sys.executable, "-S", "-"], input=action.script_payload(
                    {"params": params, "check_mode": check}), capture_output=True,
                    env={"PATH": os.environ["PATH"]}, check=True)
                got = json.loads(proc.stdout)
                self.assertEqual((got["outcome"], got["controllers"][0]["controller"]),
                                 (outcome, "00"), got)
        self.assertEqual([e["state"] for e in fr.load_record(self.record)], ["finished"])

    def test_wait_limit(self):
        proc = self.module(1)
        out, _ = proc.communicate(timeout=30)
        self.assertEqual(out.strip(), "interrupted")
        self.assertEqual(self.wait_for_record("finished")["result"]["outcome"], "updated")


if __name__ == "__main__":
    unittest.main()
