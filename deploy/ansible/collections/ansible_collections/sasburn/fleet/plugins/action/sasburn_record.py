"""Writes one server's result, or one batch, as JSON on the control node.

Runs in Ansible's controller process only (no module is sent to the server), so keeping
results costs next to nothing. A file is written beside its final name and renamed, so
the report never reads half a result, even when the play is stopped.
"""

import json
import os
import tempfile

from ansible.plugins.action import ActionBase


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
        result = super().run(tmp, task_vars)
        path = self._task.args["path"]
        data = normalise(self._task.args["data"])
        folder = os.path.dirname(path)
        os.makedirs(folder, exist_ok=True)
        fd, temp = tempfile.mkstemp(dir=folder, prefix=".", suffix=".tmp")
        with os.fdopen(fd, "w") as out:
            json.dump(data, out, indent=1, sort_keys=True, default=str)
            out.write("\n")
        os.replace(temp, path)
        result.update(changed=False, path=path)
        return result
