#!/usr/bin/python3
# -*- coding: utf-8 -*-
"""Runs updater on one server, and judges what it did.

Everything the role decides about a server is decided here, in plain functions that the
unit tests in deploy/ansible/tests/ call directly: which controllers the configuration
names, what updater's exit status means, which lines of this run's log say a flash
failed, and whether every configured controller runs the configured version afterwards.
Python standard library only (and AnsibleModule to talk to Ansible).
"""

from __future__ import absolute_import, division, print_function

import html
import os
import re
import resource
import subprocess
import time

from ansible.module_utils.basic import AnsibleModule

__metaclass__ = type

DOCUMENTATION = r"""
module: sasburn_update
short_description: Look at, update and check the controllers of one server with updater
description:
  - Runs C(./updater /c /d FILE) in I(work_dir) to read each configured controller's
    model and firmware version, then C(./updater /c /s) with standard input from
    /dev/null, then looks again and checks that every configured controller runs the
    version that C(firmware.cfg) names.
  - The exit status, the lines this run appended to the log and both looks are judged
    together; a log line that says a flash failed fails the server whatever the status.
  - In check mode only the first look runs, and controllers that would be updated are
    reported as changed.
  - With I(fmxsim) set, every updater run happens under that emulator with the server's
    own root folder and saved controller state (a rehearsal).
options:
  work_dir: {description: Folder holding sasburn, updater, firmware.cfg and the images., type: path, required: true}
  log_file: {description: updater's log as this module sees it., type: path, default: /var/qxc/Component.log}
  expect_controllers: {description: A server without a supported controller fails instead of warning., type: bool, default: false}
  fmxsim: {description: The emulator to rehearse under; empty for a real server., type: path}
  rehearsal_root: {description: fmxsim --root folder (its var/ and run/ stand over /var and /run)., type: path}
  scenario: {description: Scenario of the first rehearsal on this server., type: path}
  state: {description: Saved controller state; later rehearsals start from it., type: path}
author: sasburn developers
"""

RETURN = r"""
outcome: {description: "updated, unchanged, warning, failed or would_update (check mode)", type: str, returned: always}
power_cycle: {description: The server runs new firmware only after a power cycle., type: bool, returned: always}
updater_status: {description: Exit status of updater /c /s (null in check mode)., type: int, returned: always}
controllers: {description: "Per configured controller: index, model, configured, before, after, outcome.", type: list, returned: always}
log: {description: The lines this run appended to updater's log., type: list, returned: always}
reasons: {description: Why the server failed or warns., type: list, returned: always}
"""

# updater's exit statuses (docs/updater.md).
ST_NOTHING_CONFIGURED = 0
ST_UPDATED = 1
ST_CURRENT = 2
ST_NO_CONTROLLER = 3

STATUS_TEXT = {
    4: "the console gave no answer (updater was not run with /s)",
    5: "the operator did not answer yes",
    7: "the flash failed",
    8: "the discovery report could not be written",
    255: "updater rejected its command line",
}

# Log lines of updater that say a flash did not work.
FAILURE_MARKERS = (
    re.compile(r"^match: "),
    re.compile(r"\bupgrade failed\b"),
    re.compile(r"\bended with exit status \d+"),
    re.compile(r"\bwas ended by signal \d+"),
    re.compile(r"\bcould not be waited for\b"),
    re.compile(r"\bprocess open failed\b"),
    # a controller refused before anything was flashed (unreadable version, damaged
    # image without an entry, an image holding another version than its line)
    re.compile(r"\bnot updated$"),
)


def trim(text):
    """updater's trim: spaces at both ends, then tabs (a carriage return stays)."""
    return text.strip(" ").strip("\t")


def parse_firmware_cfg(text):
    """firmware.cfg as updater reads it: {model: (version, image)}; the first line wins."""
    entries = {}
    for raw in text.split("\n"):
        line = trim(raw)
        if line.startswith("#"):
            continue
        fields = [trim(f) for f in line.split(",")] + ["", ""]
        model, version, image = fields[0], fields[1], fields[2]
        if model and model not in entries:
            entries[model] = (version, image)
    return entries


_CTLR = re.compile(r'<Ctlr value="([^"]*)"\s*/>')
_VERSION = re.compile(r'<fw_version value="([^"]*)"\s*/>')


def parse_discovery(text):
    """The documents updater /c /d appended, in order: [{"model", "version"}]."""
    found = []
    for doc in text.split("<?xml")[1:]:
        ctlr, version = _CTLR.search(doc), _VERSION.search(doc)
        if ctlr:
            found.append({"model": html.unescape(ctlr.group(1)),
                          "version": html.unescape(version.group(1)) if version else ""})
    return found


def failure_lines(log_lines):
    return [line for line in log_lines if any(m.search(line) for m in FAILURE_MARKERS)]


def describe_status(status):
    if status is None:
        return "updater did not run"
    if status < 0:
        return "updater was ended by signal %d" % -status
    text = STATUS_TEXT.get(status)
    if text:
        return "updater ended with status %d: %s" % (status, text)
    return "updater ended with status %d, which it never returns for a finished run" % status


def judge(status, log_lines, before, after, configured, expect_controllers=False,
          check_mode=False, look_status=None):
    """The verdict on one server.

    status: exit status of updater /c /s (negative: ended by that signal); None in check
    mode, when look_status (that of updater /c /d) stands in for it. log_lines: what this run appended to the log. before, after: the looks, lists of
    {"model", "version"} in listing order (after is None in check mode). configured: the
    parse of firmware.cfg. Returns a dict with outcome, failed, changed, power_cycle,
    reasons, warnings and one row per configured controller.
    """
    reasons, warnings = [], []
    rows = []
    for index, ctl in enumerate(before):
        want = configured.get(ctl["model"], ("", ""))[0]
        row = {"index": index, "model": ctl["model"], "configured": want,
               "before": ctl["version"], "after": None}
        if after is not None and index < len(after):
            row["after"] = after[index]["version"]
        rows.append(row)

    if check_mode:
        for row in rows:
            row["outcome"] = "unchanged" if row["before"] == row["configured"] else "would_update"
        pending = any(r["outcome"] == "would_update" for r in rows)
        outcome = "would_update" if pending else "unchanged"
        if look_status == ST_NO_CONTROLLER and not rows:
            text = "updater found no supported controller on this server"
            if expect_controllers:
                reasons.append(text + ", but the inventory says it has some")
                outcome = "failed"
            else:
                warnings.append(text)
                outcome = "warning"
        elif not rows:
            warnings.append("no controller of this server is named in firmware.cfg")
        return {"outcome": outcome, "failed": outcome == "failed", "changed": pending,
                "power_cycle": False, "reasons": reasons, "warnings": warnings,
                "controllers": rows}

    failed = False
    if status == ST_NO_CONTROLLER:
        text = "updater found no supported controller on this server"
        if expect_controllers:
            reasons.append(text + ", but the inventory says it has some")
            failed = True
        else:
            warnings.append(text)
    elif status not in (ST_NOTHING_CONFIGURED, ST_UPDATED, ST_CURRENT):
        reasons.append(describe_status(status))
        failed = True

    bad_lines = failure_lines(log_lines)
    if bad_lines:
        failed = True
        if status in (ST_NOTHING_CONFIGURED, ST_UPDATED, ST_CURRENT, ST_NO_CONTROLLER):
            reasons.append("updater ended with status %d, but its log says a flash failed" % status)
        reasons.extend(bad_lines)

    if after is not None and len(after) != len(before):
        failed = True
        reasons.append("updater saw %d configured controllers before the update and %d after"
                       % (len(before), len(after)))
    for row in rows:
        if row["after"] is not None and row["after"] != row["configured"]:
            failed = True
            row["outcome"] = "failed"
            reasons.append("controller %02d (%s): firmware.cfg says %s, the controller runs %s"
                           % (row["index"], row["model"], row["configured"], row["after"]))
        elif row["before"] == row["configured"]:
            row["outcome"] = "unchanged"
        else:
            row["outcome"] = "updated"

    updated = status == ST_UPDATED or any(r["outcome"] == "updated" for r in rows)
    if failed:
        outcome = "failed"
    elif updated:
        outcome = "updated"
    elif warnings:
        outcome = "warning"
    else:
        outcome = "unchanged"
    if status == ST_NOTHING_CONFIGURED and not failed:
        warnings.append("no controller of this server is named in firmware.cfg")
    return {"outcome": outcome, "failed": failed, "changed": updated, "power_cycle": updated,
            "reasons": reasons, "warnings": warnings, "controllers": rows}


def read_appended(path, offset):
    """The lines appended to path since it was offset bytes long."""
    try:
        with open(path, "rb") as log:
            log.seek(0, os.SEEK_END)
            if log.tell() < offset:  # rotated or truncated meanwhile: all of it is new
                offset = 0
            log.seek(offset)
            data = log.read()
    except FileNotFoundError:
        return []
    return [line for line in data.decode("utf-8", "replace").splitlines() if line.strip()]


def file_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


class Runner:
    """Runs updater in the work folder, on the server or under fmxsim."""

    def __init__(self, work_dir, fmxsim=None, root=None, scenario=None, state=None):
        self.work_dir = work_dir
        self.fmxsim, self.root, self.scenario, self.state = fmxsim, root, scenario, state
        self.seconds = 0.0
        self.cpu_seconds = 0.0

    def command(self, args, save_state):
        if not self.fmxsim:
            return ["./updater"] + args
        start = self.state if self.state and os.path.exists(self.state) else self.scenario
        cmd = [self.fmxsim, "--root", self.root]
        if save_state:
            cmd += ["--save-state", self.state]
        if start:
            cmd.append(start)
        return cmd + ["--", "./updater"] + args

    def run(self, args, save_state=False):
        started = time.monotonic()
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        # A session of its own: should Ansible's async limit strike, it kills the module's
        # process group, and a flash in progress must not die with it.
        proc = subprocess.run(self.command(args, save_state), cwd=self.work_dir,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, start_new_session=True, check=False)
        self.seconds += time.monotonic() - started
        done = resource.getrusage(resource.RUSAGE_CHILDREN)
        self.cpu_seconds += (done.ru_utime - usage.ru_utime) + (done.ru_stime - usage.ru_stime)
        out = proc.stdout.decode("utf-8", "replace")
        err = proc.stderr.decode("utf-8", "replace")
        if self.fmxsim:
            emulator = [l for l in err.splitlines() if l.startswith("fmxsim: ")]
            if emulator:  # fmxsim's own failure: its status would read as updater's
                raise RuntimeError("the rehearsal could not run: " + "; ".join(emulator))
        return proc.returncode, out, err


def look(runner, check_mode_label):
    """updater /c /d into a fresh file: the configured controllers and their versions."""
    name = ".sasburn-look-%d-%s.xml" % (os.getpid(), check_mode_label)
    path = os.path.join(runner.work_dir, name)
    if os.path.exists(path):
        os.unlink(path)
    try:
        status, out, err = runner.run(["/c", "/d", name])
        try:
            with open(path, encoding="utf-8", errors="replace") as xml:
                text = xml.read()
        except FileNotFoundError:
            text = ""
    finally:
        if os.path.exists(path):
            os.unlink(path)
    if status not in (ST_NOTHING_CONFIGURED, ST_NO_CONTROLLER):
        raise RuntimeError("looking at the controllers failed: updater /c /d %s; %s"
                           % (describe_status(status), (out + err).strip()[-400:]))
    return parse_discovery(text), status


def tail(text, lines=30):
    return text.splitlines()[-lines:]


def run_module():
    module = AnsibleModule(
        argument_spec=dict(
            work_dir=dict(type="path", required=True),
            log_file=dict(type="path", default="/var/qxc/Component.log"),
            expect_controllers=dict(type="bool", default=False),
            fmxsim=dict(type="path"),
            rehearsal_root=dict(type="path"),
            scenario=dict(type="path"),
            state=dict(type="path"),
        ),
        required_by={"fmxsim": ("rehearsal_root", "state")},
        supports_check_mode=True,
    )
    p = module.params
    started = time.monotonic()
    if p["fmxsim"]:
        if not p["rehearsal_root"] or not p["state"]:
            module.fail_json(msg="a rehearsal needs the server's own folder (rehearsal_root) "
                                 "and a state file", outcome="failed")
        for sub in ("var", "run/lock"):
            os.makedirs(os.path.join(p["rehearsal_root"], sub), exist_ok=True)
    runner = Runner(p["work_dir"], p["fmxsim"], p["rehearsal_root"], p["scenario"], p["state"])
    result = {"changed": False, "updater_status": None, "log": [], "updater_output": []}
    try:
        with open(os.path.join(p["work_dir"], "firmware.cfg"), encoding="utf-8",
                  errors="replace") as cfg:
            configured = parse_firmware_cfg(cfg.read())
        before, look_status = look(runner, "before")
        if module.check_mode:
            verdict = judge(None, [], before, None, configured, p["expect_controllers"],
                            check_mode=True, look_status=look_status)
        else:
            log_dir = os.path.dirname(p["log_file"])
            os.makedirs(log_dir, exist_ok=True)
            offset = file_size(p["log_file"])
            status, out, err = runner.run(["/c", "/s"], save_state=bool(p["fmxsim"]))
            result["updater_status"] = status
            result["updater_output"] = tail(out + err)
            log_lines = read_appended(p["log_file"], offset)
            result["log"] = log_lines
            after, _ = look(runner, "after")
            verdict = judge(status, log_lines, before, after, configured,
                            p["expect_controllers"])
    except (OSError, RuntimeError) as error:
        # A flash that went through still needs its power cycle, even when
        # the look after it could not be made.
        result.update(outcome="failed",
                      power_cycle=result.get("updater_status") == ST_UPDATED, controllers=[],
                      reasons=[str(error)], warnings=[], updater_seconds=runner.seconds,
                      module_seconds=time.monotonic() - started)
        module.fail_json(msg=str(error), **result)

    result.update(verdict)
    result["updater_seconds"] = round(runner.seconds, 3)
    result["updater_cpu_seconds"] = round(runner.cpu_seconds, 3)
    result["module_seconds"] = round(time.monotonic() - started, 3)
    failed = result.pop("failed")
    for warning in result["warnings"]:
        module.warn(warning)
    if failed:
        module.fail_json(msg="; ".join(result["reasons"]), **result)
    msg = {"updated": "updated; power cycle the server to run the new firmware",
           "would_update": "would update %d controller(s)" % sum(
               1 for r in result["controllers"] if r["outcome"] == "would_update"),
           "unchanged": "every configured controller is current",
           "warning": "; ".join(result["warnings"])}[result["outcome"]]
    module.exit_json(msg=msg, **result)


def main():
    run_module()


if __name__ == "__main__":
    main()
