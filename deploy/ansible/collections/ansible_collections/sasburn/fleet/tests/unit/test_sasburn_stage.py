"""Unit tests of the staging checks: what stops a server before anything is copied."""

import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock

import _collection

_collection.install()

from ansible.errors import AnsibleActionFail
from ansible_collections.sasburn.fleet.plugins.action import sasburn_stage as stage
from ansible_collections.sasburn.fleet.plugins.module_utils import firmware_cfg

GOOD = hashlib.sha256(b"image").hexdigest()


def run_action(args):
    """The plugin's result for these task arguments, with nothing reachable behind it."""
    task = mock.MagicMock(args=args, async_val=0, check_mode=False, diff=False)
    action = stage.ActionModule(task, mock.MagicMock(), mock.MagicMock(), loader=None,
                                templar=None, shared_loader_obj=None)
    action._load_name = "sasburn.fleet.sasburn_stage"
    action._low_level_execute_command = mock.Mock(side_effect=AssertionError("reached the server"))
    return action.run(task_vars={})


class Arguments(unittest.TestCase):
    def test_bad_arguments_fail_clearly_before_the_server(self):
        good = {"work_dir": "/var/tmp/sasburn", "arch": "x86_64",
                "programs_dirs": {"x86_64": "/nonexistent"},
                "firmware": [{"model": "Q520", "version": "14.00.00.00", "image": "a.bin",
                              "sha256": GOOD}]}
        cases = [
            (dict(good, firmwre=[]), "Unsupported parameters"),
            ({k: v for k, v in good.items() if k != "work_dir"}, "missing required arguments: work_dir"),
            (dict(good, firmware=[{"model": "Q520", "image": "a.bin", "sha256": GOOD}]),
             "missing required arguments: version"),
            (dict(good, firmware_cfg="/x/firmware.cfg"), "mutually exclusive"),
            ({k: v for k, v in good.items() if k != "firmware"}, "one of the following is required"),
            (dict(good, firmware=[]), "names no image"),
            (dict(good, programs_dirs={"i386": "/x"}), "no folder for this server's architecture"),
        ]
        for args, message in cases:
            with self.subTest(message=message):
                result = run_action(args)
                self.assertTrue(result.get("failed"), result)
                self.assertIn(message, result["msg"])


class ImageChecks(unittest.TestCase):
    def test_images_that_are_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name in ("q520.bin", "other/q520.bin"):
                os.makedirs(os.path.dirname(os.path.join(tmp, name)), exist_ok=True)
                with open(os.path.join(tmp, name), "wb") as f:
                    f.write(b"image")
            cases = [
                ([{"image": "q520.bin", "sha256": GOOD.upper()}], None),
                ([{"image": os.path.join(tmp, "q520.bin"), "sha256": GOOD}], None),
                ([{"image": "missing.bin", "sha256": GOOD}], "no such file"),
                ([{"image": "q520.bin", "sha256": "0" * 64}], "the inventory says " + "0" * 64),
                ([{"image": "q520.bin", "sha256": ""}], "the inventory says nothing"),
                ([{"image": "my image.bin", "sha256": GOOD}], "passes it to the shell"),
                ([{"image": "a;reboot", "sha256": GOOD}], "passes it to the shell"),
                ([{"image": ".hidden.bin", "sha256": GOOD}], "not beginning with a dot"),
                ([{"image": "updater", "sha256": GOOD}], "would replace updater"),
                ([{"image": "q520.bin", "sha256": GOOD}, {"image": "other/q520.bin", "sha256": GOOD}],
                 "both would be q520.bin"),
                ([{"image": "q520.bin", "sha256": GOOD}, {"image": "q520.bin", "sha256": GOOD}], None),
            ]
            for images, problem in cases:
                with self.subTest(images=images):
                    found = stage.image_problems(images, tmp)
                    if problem is None:
                        self.assertEqual(found, [])
                    else:
                        self.assertEqual(len(found), 1, found)
                        self.assertIn(problem, found[0])


class FirmwareCfg(unittest.TestCase):
    def test_made_lines(self):
        text = stage.firmware_cfg_text([
            {"model": "Q520", "version": "14.00.00.00", "image": "/srv/fw/q520_14.bin"}])
        self.assertEqual(text.splitlines()[1:], ["Q520, 14.00.00.00, q520_14.bin"])
        with self.assertRaises(AnsibleActionFail):
            stage.firmware_cfg_text([{"model": "Q520", "version": "14,0", "image": "x.bin"}])

    def test_a_given_file_as_updater_reads_it(self):
        staged = ["q520.bin", "q510i.bin"]
        good = "# models\n Q520 ,\t14.00.00.00 , q520.bin\n\nQ510i,12.00.03.00,q510i.bin\n"
        cases = [
            (good, []),
            (good + "Q520, 14.00.00.00, q520.bin\n", []),  # the same line again
            (good.replace("\n", "\r\n"), ["carriage returns (CRLF line ends) on line 2, 3, 4:"]),
            ("Q520, 14.0.0.0, q520.bin\n", ["version '14.0.0.0' is not written as"]),
            ("Q520, 14.00.00.00\n", ["it names no image"]),
            ("Q520, 14.00.00.00, q999.bin\n", ["image q999.bin is not among the images"]),
            ("Q520, 14.00.00.00, $(reboot)\n", ["passes it to the shell"]),
            (", 14.00.00.00, q520.bin\n", ["line 1 names no model"]),
            (good + "Q520, 15.00.00.00, q520.bin\n",
             ["line 5: model Q520 is configured again, differently, on line 2"]),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                found = firmware_cfg.problems(text, staged)
                self.assertEqual(len(found), len(want), found)
                for problem, part in zip(found, want):
                    self.assertIn(part, problem)

    def test_given_file_that_cannot_be_read(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "firmware.cfg")
            with self.assertRaisesRegex(AnsibleActionFail, "cannot be read"):
                stage.given_firmware_cfg(path, [])
            with open(path, "wb") as f:
                f.write(b"Q520, 14.00.00.00, q\xe9.bin\n")
            with self.assertRaisesRegex(AnsibleActionFail, "not UTF-8"):
                stage.given_firmware_cfg(path, [])


@unittest.skipUnless(os.geteuid() == 0, "the work folder check needs root (chown)")
class WorkFolder(unittest.TestCase):
    """The shell check the plugin runs on the server as root, before anything is sent."""

    def check(self, path):
        return subprocess.run(["sh", "-c", stage.WORK_DIR_CHECK, "sasburn-stage", path],
                              capture_output=True, text=True)

    def test_what_is_refused_and_not_made(self):
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp)
        os.chmod(tmp, 0o755)
        for name, mode, owner in (("open", 0o777, 0), ("sticky", 0o1777, 0),
                                  ("nobody", 0o755, 65534), ("root", 0o755, 0)):
            os.mkdir(os.path.join(tmp, name))
            os.chmod(os.path.join(tmp, name), mode)
            os.chown(os.path.join(tmp, name), owner, 0)
        os.symlink(os.path.join(tmp, "nobody"), os.path.join(tmp, "link"))
        cases = [
            ("root/work", None),
            ("root/work", None),                  # made the first time, kept the second
            ("sticky/work", None),                # only root can rename what root made there
            ("open/work", "open can be written by others than root (mode 777)"),
            ("nobody/work", "nobody belongs to user 65534, not root"),
            ("link/work", "nobody belongs to user 65534, not root"),
            ("sticky", "sticky can be written by others than root (mode 1777)"),
            ("relative", "is not an absolute path"),
        ]
        for name, refusal in cases:
            with self.subTest(folder=name):
                path = name if name == "relative" else os.path.join(tmp, name)
                proc = self.check(path)
                if refusal is None:
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    self.assertEqual(os.stat(path).st_mode & 0o7777, 0o755)
                else:
                    self.assertEqual(proc.returncode, 3)
                    self.assertIn(refusal, proc.stderr)
                    self.assertFalse(os.path.exists(os.path.join(tmp, name.split("/")[0], "work"))
                                     and name.startswith(("open", "nobody")))


if __name__ == "__main__":
    unittest.main()
