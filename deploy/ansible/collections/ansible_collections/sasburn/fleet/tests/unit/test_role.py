"""The role's argument spec against what its tasks read and its defaults give."""

import os
import re
import unittest

import yaml

ROLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "roles",
                    "sasburn_update")


def load(*parts):
    with open(os.path.join(ROLE, *parts), encoding="utf-8") as f:
        return f.read()


class ArgumentSpec(unittest.TestCase):
    def setUp(self):
        self.spec = yaml.safe_load(load("meta", "argument_specs.yml"))[
            "argument_specs"]["main"]["options"]
        self.defaults = yaml.safe_load(load("defaults", "main.yml"))
        self.tasks = load("tasks", "main.yml")

    def test_every_variable_the_tasks_read_is_specified(self):
        registered = set(re.findall(r"register:\s*(\w+)", self.tasks))
        modules = set(re.findall(r"sasburn\.fleet\.(\w+):", self.tasks))
        read = set(re.findall(r"\b(sasburn_\w+)", self.tasks)) - registered - modules
        self.assertEqual(sorted(read - set(self.spec)), [])
        self.assertEqual(sorted(set(self.spec) - read), [], "specified but never read")

    def test_defaults_and_spec_agree(self):
        for name, option in self.spec.items():
            with self.subTest(variable=name):
                if option.get("required"):
                    # A default would satisfy "required" whatever the inventory says.
                    self.assertNotIn(name, self.defaults)
                else:
                    self.assertIn(name, self.defaults)
                if "default" in option:
                    self.assertEqual(option["default"], self.defaults[name])
        self.assertEqual(sorted(set(self.defaults) - set(self.spec)), [])


if __name__ == "__main__":
    unittest.main()
