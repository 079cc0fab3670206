"""Unit tests of the role's module: the judgement of one server, and the readers it uses.

Run: /usr/bin/python3 -m unittest discover -s tests/unit (in the collection)
"""

import importlib.util
import os
import stat
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE = os.path.join(HERE, "..", "..", "plugins", "modules", "sasburn_update.py")
spec = importlib.util.spec_from_file_location("sasburn_update", MODULE)
su = importlib.util.module_from_spec(spec)
sys.modules["sasburn_update"] = su
spec.loader.exec_module(su)

CFG = {"Q520": ("14.00.00.00", "q520_14.bin"), "Q510i": ("12.00.03.00", "q510i.bin")}


def ctl(model, version):
    return {"model": model, "version": version}


OLD = [ctl("Q520", "13.00.01.00"), ctl("Q510i", "12.00.02.00")]
NEW = [ctl("Q520", "14.00.00.00"), ctl("Q510i", "12.00.03.00")]
SUCCESS_LOG = ["Update from 13.00.01.00 to 14.00.00.00", "Successfully updated."]


class StatusTable(unittest.TestCase):
    """Each exit status of updater, with the looks a real run of that status leaves."""

    CASES = [
        # status, log, before, after, expect_controllers -> outcome, power_cycle
        (1, SUCCESS_LOG, OLD, NEW, False, "updated", True),
        (2, ["No Devices updated. Firmware versions are matching"], NEW, NEW, False,
         "unchanged", False),
        (0, [], [], [], False, "unchanged", False),
        (3, [], [], [], False, "warning", False),
        (3, [], [], [], True, "failed", False),
        (4, [], OLD, OLD, False, "failed", False),
        (5, [], OLD, OLD, False, "failed", False),
        (7, ["Firmware upgrade failed"], OLD, OLD, False, "failed", False),
        (8, [], OLD, OLD, False, "failed", False),
        (255, [], [], [], False, "failed", False),
        (-9, [], OLD, OLD, False, "failed", False),
        (6, [], NEW, NEW, False, "failed", False),
        (137, [], NEW, NEW, False, "failed", False),
    ]

    def test_statuses(self):
        for status, log, before, after, expect, outcome, power in self.CASES:
            with self.subTest(status=status, expect_controllers=expect):
                v = su.judge(status, log, before, after, CFG, expect)
                self.assertEqual(v["outcome"], outcome)
                self.assertEqual(v["failed"], outcome == "failed")
                self.assertEqual(v["power_cycle"], power)
                if v["failed"]:
                    self.assertTrue(v["reasons"], "a failure must say why")

    def test_signal_and_unknown_status_say_so(self):
        self.assertIn("signal 9", su.judge(-9, [], OLD, OLD, CFG)["reasons"][0])
        self.assertIn("status 6", su.judge(6, [], NEW, NEW, CFG)["reasons"][0])


class LogLines(unittest.TestCase):
    def test_failure_line_fails_whatever_the_status(self):
        # One controller flashed, the other failed: the old rule "status of the last
        # controller" reads 1, the log tells the truth.
        log = SUCCESS_LOG + ["match: \t\tERROR: Firmware Download Failed!",
                             "./sasburn ended with exit status 1", "Firmware upgrade failed"]
        half = [NEW[0], OLD[1]]
        for status in (0, 1, 2):
            with self.subTest(status=status):
                v = su.judge(status, log, OLD, half, CFG)
                self.assertEqual(v["outcome"], "failed")
                self.assertIn("match: \t\tERROR: Firmware Download Failed!", v["reasons"])
                self.assertIn("./sasburn ended with exit status 1", v["reasons"])
        # The controller that was flashed still needs the power cycle.
        self.assertTrue(v["power_cycle"])
        self.assertEqual([r["outcome"] for r in v["controllers"]], ["updated", "failed"])

    def test_success_lines_are_not_failures(self):
        self.assertEqual(su.failure_lines(SUCCESS_LOG + [
            "No Devices updated. Firmware versions are matching",
            "As part of the reboot process, you must power cycle the server"]), [])
        self.assertEqual(len(su.failure_lines([
            "./sasburn was ended by signal 15", "process open failed",
            "./sasburn could not be waited for"])), 3)


class CheckAfter(unittest.TestCase):
    def test_image_holding_another_version(self):
        after = [ctl("Q520", "13.50.00.00"), NEW[1]]
        v = su.judge(1, SUCCESS_LOG, OLD, after, CFG)
        self.assertEqual(v["outcome"], "failed")
        self.assertIn("controller 00 (Q520): firmware.cfg says 14.00.00.00, the controller "
                      "runs 13.50.00.00", v["reasons"])
        self.assertEqual(v["controllers"][0]["before"], "13.00.01.00")
        self.assertTrue(v["power_cycle"], "a flash happened; the new image runs after a cycle")

    def test_controller_vanishing_fails(self):
        v = su.judge(1, SUCCESS_LOG, OLD, NEW[:1], CFG)
        self.assertEqual(v["outcome"], "failed")
        self.assertIn("2 configured controllers before the update and 1 after", v["reasons"][0])

    def test_status_two_with_old_version_fails(self):
        # updater says current, yet the controller runs something else afterwards.
        v = su.judge(2, [], OLD, OLD, CFG)
        self.assertEqual(v["outcome"], "failed")
        self.assertEqual(len(v["reasons"]), 2)


class CheckMode(unittest.TestCase):
    def test_reports_what_would_be_updated(self):
        v = su.judge(None, [], [OLD[0], NEW[1]], None, CFG, check_mode=True)
        self.assertEqual((v["outcome"], v["changed"], v["power_cycle"]),
                         ("would_update", True, False))
        self.assertEqual([r["outcome"] for r in v["controllers"]], ["would_update", "unchanged"])
        v = su.judge(None, [], NEW, None, CFG, check_mode=True)
        self.assertEqual((v["outcome"], v["changed"]), ("unchanged", False))

    def test_no_controller_as_in_a_real_run(self):
        for expect, outcome in ((False, "warning"), (True, "failed")):
            v = su.judge(None, [], [], None, CFG, expect, check_mode=True, look_status=3)
            self.assertEqual(v["outcome"], outcome)


class Readers(unittest.TestCase):
    def test_firmware_cfg_as_updater_reads_it(self):
        text = ("# model, version, image\n"
                "  # indented comment\n"
                " Q520 ,\t14.00.00.00 , q520.bin, extra\n"
                "Q520, 99.00.00.00, other.bin\n"
                "Q510i,12.00.03.00,q510i.bin\r\n"
                "Q521\n"
                "\n")
        self.assertEqual(su.parse_firmware_cfg(text), {
            "Q520": ("14.00.00.00", "q520.bin"),
            "Q510i": ("12.00.03.00", "q510i.bin\r"),
            "Q521": ("", "")})

    def test_discovery_documents_in_order(self):
        doc = ('<?xml version="1.0" encoding="UTF-8"?>\n<qx_rom_discovery version="2.0.0.0">\n'
               '<alt_name value="Firmware Flash for Norvane controllers"/>\n<devices>\n'
               '<Ctlr value="%s"/>\n<fw_item>\n<fw_version value="%s"/>\n</fw_item>\n'
               '</devices>\n</qx_rom_discovery>\n')
        text = doc % ("Q520", "13.00.01.00") + doc % ("Q5&amp;x", "1&lt;2")
        self.assertEqual(su.parse_discovery(text),
                         [ctl("Q520", "13.00.01.00"), ctl("Q5&x", "1<2")])
        self.assertEqual(su.parse_discovery(""), [])

    def test_only_this_runs_log_lines(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "Component.log")
            self.assertEqual(su.read_appended(path, 0), [])
            with open(path, "w") as log:
                log.write("Firmware upgrade failed\n\n")
            offset = su.file_size(path)
            with open(path, "a") as log:
                log.write("Update from 1 to 2\n\nSuccessfully updated.\n")
            self.assertEqual(su.read_appended(path, offset),
                             ["Update from 1 to 2", "Successfully updated."])
            with open(path, "w") as log:  # rotated meanwhile: everything is this run's
                log.write("new\n")
            self.assertEqual(su.read_appended(path, offset), ["new"])


class Rehearsal(unittest.TestCase):
    def test_command_starts_from_saved_state(self):
        with tempfile.TemporaryDirectory() as tmp:
            state = os.path.join(tmp, "state.json")
            r = su.Runner(tmp, "/x/fmxsim", "/r", "/s/scenario.json", state)
            self.assertEqual(r.command(["/c", "/s"], True),
                             ["/x/fmxsim", "--root", "/r", "--save-state", state,
                              "/s/scenario.json", "--", "./updater", "/c", "/s"])
            open(state, "w").close()
            self.assertEqual(r.command(["/c", "/d", "f"], False),
                             ["/x/fmxsim", "--root", "/r", state, "--", "./updater", "/c",
                              "/d", "f"])
            self.assertEqual(su.Runner(tmp).command(["/c"], False), ["./updater", "/c"])

    def test_updater_outlives_the_modules_process_group(self):
        # Ansible's async limit kills the module's process group; a flash must go on.
        with tempfile.TemporaryDirectory() as tmp:
            fake = os.path.join(tmp, "updater")
            with open(fake, "w") as f:
                f.write("#!/usr/bin/python3\nimport os\nprint(os.getsid(0), os.getpgid(0))\n")
            os.chmod(fake, stat.S_IRWXU)
            status, out, _ = su.Runner(tmp).run([])
            sid, pgid = (int(x) for x in out.split())
            self.assertEqual(status, 0)
            self.assertNotEqual(sid, os.getsid(0))
            self.assertNotEqual(pgid, os.getpgid(0))

    def test_emulator_failure_is_not_read_as_updater_status(self):
        # fmxsim's usage error is 2, which from updater would mean "current".
        with tempfile.TemporaryDirectory() as tmp:
            fake = os.path.join(tmp, "fmxsim")
            with open(fake, "w") as f:
                f.write("#!/bin/sh\necho 'fmxsim: s.json: bad field \"x\"' >&2\nexit 2\n")
            os.chmod(fake, stat.S_IRWXU)
            r = su.Runner(tmp, fake, tmp, os.path.join(tmp, "s.json"), os.path.join(tmp, "st"))
            with self.assertRaisesRegex(RuntimeError, "bad field"):
                r.run(["/c", "/s"], save_state=True)


if __name__ == "__main__":
    unittest.main()
