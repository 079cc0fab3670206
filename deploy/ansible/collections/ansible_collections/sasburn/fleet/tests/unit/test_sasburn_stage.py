"""Unit tests of the staging checks: what stops a server before anything is copied."""

import hashlib
import importlib.util
import os
import tempfile
import unittest

from ansible.errors import AnsibleActionFail

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("sasburn_stage", os.path.join(
    HERE, "..", "..", "plugins", "action", "sasburn_stage.py"))
stage = importlib.util.module_from_spec(spec)
spec.loader.exec_module(stage)


class ImageChecks(unittest.TestCase):
    def test_images_that_are_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "q520.bin"), "wb") as f:
                f.write(b"image")
            good = hashlib.sha256(b"image").hexdigest()
            cases = [
                ({"image": "q520.bin", "sha256": good.upper()}, None),
                ({"image": os.path.join(tmp, "q520.bin"), "sha256": good}, None),
                ({"image": "missing.bin", "sha256": good}, "no such file"),
                ({"image": "q520.bin", "sha256": "0" * 64}, "the inventory says " + "0" * 64),
                ({"image": "q520.bin", "sha256": ""}, "the inventory says nothing"),
                ({"image": "my image.bin", "sha256": good}, "cannot name it"),
                ({"image": "a,b.bin", "sha256": good}, "cannot name it"),
            ]
            for item, problem in cases:
                with self.subTest(item=item):
                    found = stage.image_problems([item], tmp)
                    if problem is None:
                        self.assertEqual(found, [])
                    else:
                        self.assertEqual(len(found), 1)
                        self.assertIn(problem, found[0])

    def test_firmware_cfg_lines(self):
        text = stage.firmware_cfg_text([
            {"model": "Q520", "version": "14.00.00.00", "image": "/srv/fw/q520_14.bin"}])
        self.assertEqual(text.splitlines()[1:], ["Q520, 14.00.00.00, q520_14.bin"])
        with self.assertRaises(AnsibleActionFail):
            stage.firmware_cfg_text([{"model": "Q520", "version": "14,0", "image": "x.bin"}])


if __name__ == "__main__":
    unittest.main()
