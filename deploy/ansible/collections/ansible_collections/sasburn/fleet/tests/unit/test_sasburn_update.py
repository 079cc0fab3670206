"""Unit tests of the verdict on one server and of the readers the module uses.

Run: /usr/bin/python3 -m unittest discover -s tests/unit (in the collection)
"""

import os
import stat
import tempfile
import unittest

import _collection

_collection.install()

from ansible_collections.sasburn.fleet.plugins.module_utils import verdict as v  # noqa: E402
from ansible_collections.sasburn.fleet.plugins.module_utils import update_job as su  # noqa: E402
from ansible_collections.sasburn.fleet.plugins.module_utils.firmware_cfg import parse_firmware_cfg  # noqa: E402

CFG = {"Q520": ("14.00.00.00", "q520_14.bin"), "Q510i": ("12.00.03.00", "q510i.bin")}


def ctl(number, model, version):
    return {"number": number, "model": model, "version": version}


OLD = [ctl("00", "Q520", "13.00.01.00"), ctl("01", "Q510i", "12.00.02.00")]
NEW = [ctl("00", "Q520", "14.00.00.00"), ctl("01", "Q510i", "12.00.03.00")]
UNNAMED = [ctl("00", "Q522", "13.00.01.00")]
FLASH_OK = ["Update from 13.00.01.00 to 14.00.00.00", "Successfully updated.",
            "As part of the reboot process, you must power cycle the server"]
CURRENT = ["No Devices updated. Firmware versions are matching"]


class StatusTable(unittest.TestCase):
    """Each exit status of updater, with the listings a real run of that status leaves."""

    CASES = [
        # status, log, before, after, expect_controllers -> outcome, power_cycle
        (1, FLASH_OK + ["Update from 12.00.02.00 to 12.00.03.00", "Successfully updated."],
         OLD, NEW, False, "updated", True),
        (2, CURRENT + CURRENT, NEW, NEW, False, "unchanged", False),
        (0, [], UNNAMED, UNNAMED, False, "warning", False),
        (0, [], UNNAMED, UNNAMED, True, "failed", False),
        (3, [], [], [], False, "warning", False),
        (3, [], [], [], True, "failed", False),
        (4, [], OLD, OLD, False, "failed", False),
        (5, [], OLD, OLD, False, "failed", False),
        (7, ["Update from 13.00.01.00 to 14.00.00.00", "Firmware upgrade failed"] + CURRENT,
         [OLD[0], NEW[1]], [OLD[0], NEW[1]], False, "failed", False),
        (8, [], OLD, OLD, False, "failed", False),
        (255, [], OLD, OLD, False, "failed", False),
        (-9, [], OLD, OLD, False, "failed", False),
        (6, [], NEW, NEW, False, "failed", False),
    ]

    def test_statuses(self):
        for status, log, before, after, expect, outcome, power in self.CASES:
            with self.subTest(status=status, expect_controllers=expect):
                got = v.judge(status, log, before, after, CFG, expect)
                self.assertEqual(got["outcome"], outcome, got)
                self.assertEqual(got["failed"], outcome == "failed")
                self.assertEqual(got["power_cycle"], power)
                if got["failed"]:
                    self.assertTrue(got["reasons"], "a failure must say why")
                if outcome == "warning":
                    self.assertTrue(got["warnings"], "a warning must say what")

    def test_signal_and_unknown_status_say_so(self):
        self.assertIn("signal 9", v.judge(-9, [], OLD, OLD, CFG)["reasons"][0])
        self.assertIn("status 6", v.judge(6, [], NEW, NEW, CFG)["reasons"][0])


class PerController(unittest.TestCase):
    """What each controller's part of the log says, against its listing rows."""

    def test_segments(self):
        passed_over = "match: \t\tERROR: NVDATA Image does not match Controller Device ID! "
        corrupt = "match: \t\tERROR: Downloaded Image corrupt."
        one = [OLD[0]]
        cases = [
            # name, status, log, after -> host outcome, row outcome, power cycle
            ("NVDATA entries passed over, then success", 1,
             ["Update from 13.00.01.00 to 14.00.00.00", passed_over] + FLASH_OK[1:],
             [NEW[0]], "updated", "updated", True),
            ("an ERROR after the success line", 7,
             FLASH_OK[:2] + [corrupt, "Firmware upgrade failed"], [NEW[0]],
             "failed", "failed", False),
            # The read-back failed, yet the listing reads the new version: still failed.
            ("read-back did not verify", 7,
             ["Update from 13.00.01.00 to 14.00.00.00", corrupt, "Firmware upgrade failed"],
             [NEW[0]], "failed", "failed", False),
            ("sasburn failed without an ERROR line", 7,
             ["Update from 13.00.01.00 to 14.00.00.00", "./sasburn ended with exit status 1",
              "Firmware upgrade failed"], one, "failed", "failed", False),
            ("version unreadable", 7,
             ["Firmware version of controller 00 (Q520) could not be read; not updated",
              "Firmware upgrade failed"], one, "failed", "failed", False),
            ("log ends in the middle of a flash", 1,
             ["Update from 13.00.01.00 to 14.00.00.00"], [NEW[0]], "failed", "failed", False),
            ("an image of another version", 1, FLASH_OK, [ctl("00", "Q520", "13.50.00.00")],
             "failed", "failed", True),
        ]
        for name, status, log, after, outcome, row, power in cases:
            with self.subTest(name):
                got = v.judge(status, log, one, after, CFG)
                self.assertEqual((got["outcome"], got["controllers"][0]["outcome"],
                                  got["power_cycle"]), (outcome, row, power), got)
                if outcome == "failed":
                    self.assertTrue(any(r.startswith("controller 00 (Q520): ")
                                        for r in got["reasons"]), got["reasons"])

    def test_rows_carry_the_listings_numbers(self):
        # An unlisted board first: the Q520 is controller 01, not the first row.
        before = [ctl("00", "X900", "01.00.00.00"), ctl("01", "Q520", "13.00.01.00")]
        after = [before[0], ctl("01", "Q520", "13.50.00.00")]
        got = v.judge(1, FLASH_OK, before, after, CFG)
        self.assertEqual([r["controller"] for r in got["controllers"]], ["01"])
        self.assertIn("controller 01 (Q520): firmware.cfg says 14.00.00.00, the controller "
                      "runs 13.50.00.00", got["reasons"])

    def test_one_of_two_flashed(self):
        log = FLASH_OK + ["Update from 12.00.02.00 to 12.00.03.00",
                          "match: \t\tERROR: Firmware Download Failed!",
                          "Firmware upgrade failed"]
        got = v.judge(7, log, OLD, [NEW[0], OLD[1]], CFG)
        self.assertEqual([r["outcome"] for r in got["controllers"]], ["updated", "failed"])
        self.assertEqual((got["outcome"], got["power_cycle"]), ("failed", True))

    def test_controller_vanishing_fails(self):
        got = v.judge(1, FLASH_OK, OLD, NEW[:1], CFG)
        self.assertEqual(got["outcome"], "failed")
        self.assertIn("2 configured controllers before the update and 1 after",
                      " ".join(got["reasons"]))

    def test_model_typo_names_the_models(self):
        typo = {"Q52O": ("14.00.00.00", "q520_14.bin")}
        for check in (False, True):
            with self.subTest(check_mode=check):
                got = v.judge(None if check else 0, [], OLD, None if check else OLD, typo,
                              check_mode=check)
                self.assertEqual(got["outcome"], "warning")
                self.assertIn("firmware.cfg names Q52O, which no controller of this server "
                              "is; its controllers: 00 Q520, 01 Q510i", got["warnings"])
                got = v.judge(None if check else 0, [], OLD, None if check else OLD, typo,
                              expect_controllers=True, check_mode=check)
                self.assertEqual(got["outcome"], "failed")


class CheckMode(unittest.TestCase):
    def test_reports_what_would_be_updated(self):
        got = v.judge(None, [], [OLD[0], NEW[1]], None, CFG, check_mode=True)
        self.assertEqual((got["outcome"], got["changed"], got["power_cycle"]),
                         ("would_update", True, False))
        self.assertEqual([r["outcome"] for r in got["controllers"]],
                         ["would_update", "unchanged"])
        got = v.judge(None, [], NEW, None, CFG, check_mode=True)
        self.assertEqual((got["outcome"], got["changed"]), ("unchanged", False))


class Readers(unittest.TestCase):
    def test_listing(self):
        text = ("Qexton SAS2 RAID Mode Flash Utility\nVersion 0.06.00.00 (2012.08.30) \n\n"
                "\tNum   Board Name         Firmware Version\n\t" + "-" * 41 + "\n"
                "\t00    Q520               13.00.01.00\n"
                "\t01    ------------       --.--.--.--\n"
                "\t02    Q520               --.--.--.--\n"
                "ERROR: Firmware image in flash of controller 02 fails its checksum (0x1).\n"
                "\t10    Q510i              12.00.02.00\n\n"
                "\tFinished Processing Commands Successfully.\n")
        self.assertEqual(v.parse_listing(text), [ctl("00", "Q520", "13.00.01.00"),
                                                 ctl("02", "Q520", "--.--.--.--"),
                                                 ctl("10", "Q510i", "12.00.02.00")])

    def test_firmware_cfg_as_updater_reads_it(self):
        text = ("# model, version, image\n"
                "  # indented comment\n"
                " Q520 ,\t14.00.00.00 , q520.bin, extra\n"
                "Q520, 99.00.00.00, other.bin\n"
                "Q510i,12.00.03.00,q510i.bin\r\n"
                "Q521\n"
                "\n")
        self.assertEqual(parse_firmware_cfg(text), {
            "Q520": ("14.00.00.00", "q520.bin"),
            "Q510i": ("12.00.03.00", "q510i.bin\r"),
            "Q521": ("", "")})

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
            self.assertEqual(r.command(["./updater", "/c", "/s"], True),
                             ["/x/fmxsim", "--root", "/r", "--save-state", state,
                              "/s/scenario.json", "--", "./updater", "/c", "/s"])
            open(state, "w").close()
            self.assertEqual(r.command(su.LOOK, False),
                             ["/x/fmxsim", "--root", "/r", state, "--", "./sasburn", "-listall"])
            self.assertEqual(su.Runner(tmp).command(["./updater", "/c"], False),
                             ["./updater", "/c"])

    def test_emulator_failure_is_not_read_as_updater_status(self):
        # fmxsim's usage error is 2, which from updater would mean "current".
        with tempfile.TemporaryDirectory() as tmp:
            fake = os.path.join(tmp, "fmxsim")
            with open(fake, "w") as f:
                f.write("#!/bin/sh\necho 'fmxsim: s.json: bad field \"x\"' >&2\nexit 2\n")
            os.chmod(fake, stat.S_IRWXU)
            r = su.Runner(tmp, fake, tmp, os.path.join(tmp, "s.json"), os.path.join(tmp, "st"))
            with self.assertRaisesRegex(RuntimeError, "bad field"):
                r.run(["./updater", "/c", "/s"], save_state=True)


if __name__ == "__main__":
    unittest.main()
