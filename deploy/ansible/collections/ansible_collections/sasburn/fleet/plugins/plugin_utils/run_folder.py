# -*- coding: utf-8 -*-
"""The results of one run on the control node: RESULTS/RUN_ID/, written by the action plugins.

  run.json             when the run started, and whether it is a check
  batches/NNNN.json    per batch: its servers, all the servers of the play
  started/HOST.json    a server whose update started (written before it starts)
  hosts/HOST.json      a server's result
  stop.json            why the rollout stopped before its end (the failure budget)

Each run gets a folder of its own, so two runs into one results folder never mix. Files
are written beside their final name and renamed: a stopped play leaves whole files only.
"""

from __future__ import absolute_import, division, print_function

import datetime
import json
import os
import tempfile
from urllib.parse import quote

__metaclass__ = type

FAILING_OUTCOMES = ("failed", "unreachable", "interrupted")


def _process_start(pid):
    """When process pid started (UTC), from /proc; None where /proc cannot tell."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            ticks = int(f.read().rsplit(")", 1)[1].split()[19])
        with open("/proc/stat") as f:
            boot = next(int(line.split()[1]) for line in f if line.startswith("btime "))
    except (OSError, ValueError, IndexError, StopIteration):
        return None
    return datetime.datetime.fromtimestamp(boot + ticks / os.sysconf("SC_CLK_TCK"),
                                           datetime.timezone.utc)


def run_id(given=""):
    """The id of this run: given (sasburn_run_id), or made from ansible-playbook's process.

    Every task of a run is carried out by a worker process that ansible-playbook forked,
    so its parent's process ID and start time name the run, the same in every batch.
    """
    if given:
        if "/" in given or given in (".", ".."):
            raise ValueError("sasburn_run_id %r cannot name a folder" % given)
        return given
    main = os.getppid()
    started = _process_start(main) or datetime.datetime.now(datetime.timezone.utc)
    return "%s-%d" % (started.strftime("%Y%m%dT%H%M%SZ"), main)


def host_file(folder, kind, host):
    """RUN/KIND/HOST.json; any host name maps to one file name inside the folder, and
    none to a hidden one (the report passes over those: they are files half written)."""
    name = quote(host, safe="")
    if name.startswith("."):
        name = "%2E" + name[1:]
    return os.path.join(folder, kind, name + ".json")


def write_json(path, data):
    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".", suffix=".tmp")
    try:
        with os.fdopen(fd, "w") as out:
            json.dump(data, out, indent=1, sort_keys=True, default=str)
            out.write("\n")
        os.replace(temp, path)
    finally:
        if os.path.exists(temp):
            os.unlink(temp)


def read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def now_text():
    return datetime.datetime.now(datetime.timezone.utc).isoformat()


def failures(folder):
    """The servers of this run whose result counts against the failure budget."""
    found = []
    hosts = os.path.join(folder, "hosts")
    for name in sorted(os.listdir(hosts)) if os.path.isdir(hosts) else ():
        data = read_json(os.path.join(hosts, name))
        if data and data.get("outcome") in FAILING_OUTCOMES:
            found.append(data.get("host", name))
    return found


def over_budget(failed, play_size, max_failures, max_percent):
    """Why the failures so far stop the rollout, or None. A negative limit is no limit."""
    if max_failures is not None and max_failures >= 0 and failed > max_failures:
        return "%d servers failed, more than the %d that sasburn_max_failures allows" % (
            failed, max_failures)
    if max_percent is not None and max_percent >= 0 and play_size and \
            100.0 * failed / play_size > max_percent:
        return ("%d of the play's %d servers failed (%.1f%%), more than the %s%% that "
                "sasburn_max_failure_percent allows" % (failed, play_size,
                                                        100.0 * failed / play_size, max_percent))
    return None
