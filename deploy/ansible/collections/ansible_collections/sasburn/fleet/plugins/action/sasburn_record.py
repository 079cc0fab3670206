"""Writes one server's result, or one batch, as JSON on the control node.

Runs in Ansible's controller process only (no module is sent to the server), so keeping
results costs next to nothing. A file is written beside its final name and renamed, so
the report never reads half a result, even when the play is stopped.
"""

from __future__ import absolute_import, division, print_function

import json
import os
import tempfile

from ansible.errors import AnsibleActionFail
from ansible.plugins.action import ActionBase

__metaclass__ = type

ARGUMENT_SPEC = dict(
    path=dict(type="path"),
    dir=dict(type="path"),
    name=dict(type="str"),
    data=dict(type="raw", required=True),
)
MUTUALLY_EXCLUSIVE = [("path", "dir"), ("path", "name")]
REQUIRED_TOGETHER = [("dir", "name")]
REQUIRED_ONE_OF = [("path", "dir")]


def file_name(name):
    """NAME.json for a name that may hold anything an inventory host name can: a name that
    would leave the folder, hide from the report (a leading dot) or not fit is written
    with those characters escaped as %XX, so it stays one file of the folder."""
    safe = "".join("%%%02X" % ord(c) if c in "/%\0" or (c == "." and i == 0) else c
                   for i, c in enumerate(name))
    if not safe or len(safe.encode("utf-8")) > 240:
        raise AnsibleActionFail("%r cannot name a file in the results folder" % name)
    return safe + ".json"


def _number(value, kind):
    """Ansible hands templated numbers over as text; the record keeps them as numbers."""
    if value is None or value == "" or str(value) == "None":
        return None
    try:
        return kind(value)
    except (TypeError, ValueError):
        return value


def normalise(data):
    if not isinstance(data, dict):
        return data
    data = dict(data)
    for key in list(data):
        if key == "updater_status":
            data[key] = _number(data[key], int)
        elif key.endswith("_seconds"):
            data[key] = _number(data[key], float)
    return data


class ActionModule(ActionBase):
    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        try:
            _, args = self.validate_argument_spec(
                ARGUMENT_SPEC, mutually_exclusive=MUTUALLY_EXCLUSIVE,
                required_together=REQUIRED_TOGETHER, required_one_of=REQUIRED_ONE_OF)
            path = args["path"] or os.path.join(args["dir"], file_name(args["name"]))
        except AnsibleActionFail as error:
            result.update(failed=True, msg=str(error))
            return result
        data = normalise(args["data"])
        folder = os.path.dirname(path)
        os.makedirs(folder, exist_ok=True)
        fd, temp = tempfile.mkstemp(dir=folder, prefix=".", suffix=".tmp")
        with os.fdopen(fd, "w") as out:
            json.dump(data, out, indent=1, sort_keys=True, default=str)
            out.write("\n")
        os.replace(temp, path)
        result.update(changed=False, path=path)
        return result
