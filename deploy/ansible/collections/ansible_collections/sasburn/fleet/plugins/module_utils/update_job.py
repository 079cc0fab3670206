# -*- coding: utf-8 -*-
"""One server's update: look, update in a job of its own, look again, and the record.

The work of the sasburn_update module, Python standard library only, so that it runs the
same whether Ansible starts it as a module or its action plugin sends it to the server's
python3 as a plain script (what a fleet pays per server is mostly Python starting up;
the plain script skips Ansible's module wrapper and its imports). The listing is
sasburn -listall (every controller, with the number the listing gives it); the update
is a job forked into a session of its own, which writes the server's flash record
before updater /c /s starts, runs it, looks again and completes the record with the
verdict. Whatever ends the caller (the play stopped, the module killed, the wait limit),
the job goes on and the record ends complete, for the next run to read.
"""

from __future__ import absolute_import, division, print_function

import hashlib
import json
import os
import resource
import signal
import subprocess
import sys
import time

from ansible_collections.sasburn.fleet.plugins.module_utils.flash_record import (
    apply_record, job_alive, load_record, now_text, process_start, save_record, unfinished,
    update_entry)
from ansible_collections.sasburn.fleet.plugins.module_utils.firmware_cfg import (
    parse_firmware_cfg)
from ansible_collections.sasburn.fleet.plugins.module_utils.verdict import (
    configured_rows, judge, parse_listing)

__metaclass__ = type

# The options, as the module's argument spec and the plain script's defaults.
ARGUMENT_SPEC = dict(
    work_dir=dict(type="path", required=True),
    log_file=dict(type="path", default="/var/qxc/Component.log"),
    expect_controllers=dict(type="bool", default=False),
    force=dict(type="bool", default=False),
    run_id=dict(type="str", default=""),
    record_dir=dict(type="path", default="/var/lib/sasburn"),
    wait_limit=dict(type="int", default=7200),
    poll_interval=dict(type="int", default=15),
    fmxsim=dict(type="path"),
    rehearsal_root=dict(type="path"),
    scenario=dict(type="path"),
    state=dict(type="path"),
    collect=dict(type="bool", default=False),
)

LOOK = ["./sasburn", "-listall"]


class TimeLimit(Exception):
    pass


class Runner:
    """Runs sasburn or updater in the work folder, on the server or under fmxsim."""

    def __init__(self, work_dir, fmxsim=None, root=None, scenario=None, state=None):
        self.work_dir = work_dir
        self.fmxsim, self.root, self.scenario, self.state = fmxsim, root, scenario, state

    def command(self, argv, save_state):
        if not self.fmxsim:
            return list(argv)
        start = self.state if self.state and os.path.exists(self.state) else self.scenario
        cmd = [self.fmxsim, "--root", self.root]
        if save_state:
            cmd += ["--save-state", self.state]
        if start:
            cmd.append(start)
        return cmd + ["--"] + list(argv)

    def run(self, argv, save_state=False):
        proc = subprocess.run(self.command(argv, save_state), cwd=self.work_dir,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, check=False)
        out = proc.stdout.decode("utf-8", "replace")
        err = proc.stderr.decode("utf-8", "replace")
        if self.fmxsim:
            emulator = [line for line in err.splitlines() if line.startswith("fmxsim: ")]
            if emulator:  # fmxsim's own failure: its status would read as updater's
                raise RuntimeError("the rehearsal could not run: " + "; ".join(emulator))
        return proc.returncode, out, err

    def look(self):
        status, out, err = self.run(LOOK)
        if status != 0 and "No QX RAID Adapters found" not in out:
            raise RuntimeError("listing the controllers failed: sasburn -listall ended with "
                               "status %d; %s" % (status, (out + err).strip()[-400:]))
        return parse_listing(out)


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


def sha256_of(path):
    digest = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
    except OSError:
        return None
    return digest.hexdigest()


def random_uuid():
    """A random (version 4) UUID as text, like the kernel's boot_id (no uuid module: every
    import is paid for on each server)."""
    raw = bytearray(os.urandom(16))
    raw[6] = (raw[6] & 0x0F) | 0x40
    raw[8] = (raw[8] & 0x3F) | 0x80
    text = raw.hex()
    return "-".join((text[:8], text[8:12], text[12:16], text[16:20], text[20:]))


def boot_id(rehearsal_root):
    """This boot's id; an emulated server's is the boot_id file in its own folder."""
    if not rehearsal_root:
        with open("/proc/sys/kernel/random/boot_id") as f:
            return f.read().strip()
    path = os.path.join(rehearsal_root, "boot_id")
    try:
        with open(path) as f:
            text = f.read().strip()
        if text:
            return text
    except FileNotFoundError:
        pass
    text = random_uuid()
    os.makedirs(rehearsal_root, exist_ok=True)
    with open(path, "w") as f:
        f.write(text + "\n")
    return text


class Update:
    """One server's update: the parameters, the record, and the job that does the work."""

    def __init__(self, params):
        self.p = params
        root = params["rehearsal_root"]
        self.record_dir = (os.path.join(root, "var", "lib", "sasburn") if params["fmxsim"]
                           else params["record_dir"])
        self.runner = Runner(params["work_dir"], params["fmxsim"], root, params["scenario"],
                             params["state"])
        self.run_id = params["run_id"] or "unnamed"
        self.boot = None
        self.configured = {}

    # -- waiting ------------------------------------------------------------------------
    def wait_for_other_job(self, entry):
        """An update job of an earlier run still runs: wait for it instead of flashing."""
        deadline = time.monotonic() + self.p["wait_limit"]
        while job_alive(entry, self.boot):
            if time.monotonic() >= deadline:
                return False
            time.sleep(max(0.2, min(self.p["poll_interval"], deadline - time.monotonic())))
        return True

    def wait_for_child(self, pid):
        def expire(signum, frame):
            raise TimeLimit()
        previous = signal.signal(signal.SIGALRM, expire)
        signal.alarm(max(1, self.p["wait_limit"]))
        try:
            os.waitpid(pid, 0)
            return True
        except TimeLimit:
            return False
        finally:
            signal.alarm(0)
            signal.signal(signal.SIGALRM, previous)

    # -- the job ------------------------------------------------------------------------
    def start_job(self, before):
        """Forks the job into a session of its own; returns its id and process ID."""
        key = "%s/%s/%s" % (self.run_id, now_text(), os.urandom(4).hex())
        pid = os.fork()
        if pid == 0:  # the job: it must outlive this module, the play and its signals
            try:
                os.setsid()
                signal.signal(signal.SIGHUP, signal.SIG_IGN)
                signal.signal(signal.SIGINT, signal.SIG_DFL)
                null = os.open(os.devnull, os.O_RDWR)
                for fd in (0, 1, 2):
                    os.dup2(null, fd)
                os.closerange(3, 1024)
                self.job(key, before)
            finally:
                os._exit(0)
        return key, pid

    def job(self, key, before):
        pending = [c["number"] for c in configured_rows(before, self.configured)
                   if self.p["force"] or c["version"] != self.configured[c["model"]][0]]
        entries = load_record(self.record_dir)
        update_entry(self.record_dir, key, {
            "run_id": self.run_id, "state": "started", "started": now_text(),
            "boot_id": self.boot, "pid": os.getpid(), "pid_start": process_start(os.getpid()),
            "force": self.p["force"], "before": before, "pending": pending,
            "images": self.images(before)})
        log_file = self.p["log_file"]
        os.makedirs(os.path.dirname(log_file), exist_ok=True)
        offset = file_size(log_file)
        started = time.monotonic()
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        changes = {"state": "finished"}
        updater_ran = False
        try:
            argv = ["./updater", "/c", "/s"] + (["/f"] if self.p["force"] else [])
            status, out, err = self.runner.run(argv, save_state=bool(self.p["fmxsim"]))
            updater_ran = True
            log_lines = read_appended(log_file, offset)
            changes.update(updater_status=status, log=log_lines,
                           updater_output=(out + err).splitlines()[-30:])
            after = self.runner.look()
            verdict = judge(status, log_lines, before, after, self.configured,
                            self.p["expect_controllers"])
            changes.update(after=after)
        except (OSError, RuntimeError) as error:
            # Once updater ran, nobody knows what the controllers it was to flash hold:
            # they count as flashed and unverified, so the server stays listed for its
            # power cycle and is never taken as current before a look says so.
            unknown = pending if updater_ran else []
            verdict = {"outcome": "failed", "failed": True, "changed": bool(unknown),
                       "power_cycle": bool(unknown), "reasons": [str(error)], "warnings": [],
                       "controllers": [{"controller": n, "outcome": "failed"} for n in unknown]}
        done = resource.getrusage(resource.RUSAGE_CHILDREN)
        flashed = verdict["changed"]
        unverified = apply_record(verdict, entries, self.boot, self.run_id)
        changes.update(
            finished=now_text(), power_cycle=flashed, result=verdict, unverified=unverified,
            verified=not verdict["failed"],
            unverified_why="; ".join(verdict["reasons"])[:300] if unverified else "",
            updater_seconds=round(time.monotonic() - started, 3),
            updater_cpu_seconds=round((done.ru_utime - usage.ru_utime) +
                                      (done.ru_stime - usage.ru_stime), 3))
        update_entry(self.record_dir, key, changes)

    def images(self, before):
        """Model, version, image and the image's SHA-256 of each model to flash."""
        found = []
        for model in sorted({c["model"] for c in configured_rows(before, self.configured)}):
            version, image = self.configured[model]
            found.append({"model": model, "version": version, "image": image,
                          "sha256": sha256_of(os.path.join(self.p["work_dir"], image))})
        return found

    # -- the record of earlier runs ---------------------------------------------------------
    def settle_earlier(self, check_mode):
        """Waits for a job still running; marks jobs that ended unfinished as lost."""
        entries = load_record(self.record_dir)
        running, lost = unfinished(entries, self.boot)
        if running and not self.wait_for_other_job(running[-1]):
            return entries, running[-1]
        if running:
            entries = load_record(self.record_dir)
            running, lost = unfinished(entries, self.boot)
        for entry in lost:
            previous = [e for e in entries if e is not entry and e.get("state") != "started"]
            carried = previous[-1].get("unverified", []) if previous else []
            entry.update(state="lost", unverified=sorted(set(carried) | set(entry.get(
                "pending", []))), unverified_why="the update job of run %s ended before it "
                "finished (the server was rebooted or the job was killed)" % entry.get("run_id"))
        if lost and not check_mode:
            save_record(self.record_dir, entries)
        return entries, None

    # -- the whole --------------------------------------------------------------------------
    def collect(self):
        """Only the record: what the update jobs of run_id did (waiting for one still
        running), nothing looked at, nothing flashed."""
        self.boot = boot_id(self.p["rehearsal_root"] if self.p["fmxsim"] else None)
        entries, still_running = self.settle_earlier(False)
        mine = [e for e in entries if e.get("run_id") == self.run_id]
        result = {"outcome": "collected", "failed": False, "changed": False,
                  "power_cycle": False, "reasons": [], "warnings": [], "controllers": [],
                  "updater_status": None, "log": [], "boot_id": self.boot, "earlier": mine}
        if still_running:
            result["warnings"].append("the update job of run %s still runs" % self.run_id)
        elif not mine:
            result["warnings"].append("the server's record holds nothing of run %s: its "
                                      "update never started" % self.run_id)
        return result

    def run(self, check_mode):
        if self.p.get("collect"):
            return self.collect()
        with open(os.path.join(self.p["work_dir"], "firmware.cfg"), encoding="utf-8",
                  errors="replace") as cfg:
            self.configured = parse_firmware_cfg(cfg.read())
        if not self.configured:
            raise RuntimeError("firmware.cfg names no model: updater would look at nothing")
        self.boot = boot_id(self.p["rehearsal_root"] if self.p["fmxsim"] else None)
        entries, still_running = self.settle_earlier(check_mode)
        result = {"updater_status": None, "log": [], "boot_id": self.boot,
                  "earlier": [e for e in entries if e.get("run_id") != self.run_id][-5:]}
        if still_running:
            return dict(result, **interrupted(
                "an update job of run %s (started %s) is still running after %d s; it goes "
                "on, and a later run reads its result from the server's record"
                % (still_running.get("run_id"), still_running.get("started"),
                   self.p["wait_limit"])))

        before = self.runner.look()
        if check_mode or not configured_rows(before, self.configured):
            # Nothing for updater to do (or only a look asked for): no job, no entry.
            verdict = judge(None, [], before, None, self.configured,
                            self.p["expect_controllers"], check_mode=check_mode)
            result["unverified"] = apply_record(verdict, entries, self.boot, self.run_id)
            result.update(verdict)
            return result

        key, pid = self.start_job(before)
        if not self.wait_for_child(pid):
            return dict(result, **interrupted(
                "the update was still running after %d s (sasburn_async_limit); it goes on "
                "on the server, and a later run reads its result from the server's record"
                % self.p["wait_limit"]))
        entry = next((e for e in load_record(self.record_dir) if e.get("id") == key), {})
        if entry.get("state") != "finished":
            return dict(result, **interrupted("the update job ended without completing the "
                                              "server's record"))
        result.update(entry["result"])
        for name in ("updater_status", "log", "updater_output", "updater_seconds",
                     "updater_cpu_seconds", "unverified"):
            result[name] = entry.get(name)
        result["job"] = key
        return result


def interrupted(why):
    return {"outcome": "interrupted", "failed": True, "changed": False, "power_cycle": False,
            "reasons": ["interrupted, result unknown: " + why], "warnings": [],
            "controllers": []}


def run(params, check_mode):
    """The whole update with params (ARGUMENT_SPEC's options); the module's result."""
    started = time.monotonic()
    try:
        result = Update(params).run(check_mode)
    except (OSError, RuntimeError) as error:
        result = {"outcome": "failed", "failed": True, "changed": False, "power_cycle": False,
                  "reasons": [str(error)], "warnings": [], "controllers": [],
                  "updater_status": None, "log": []}
    result["module_seconds"] = round(time.monotonic() - started, 3)
    # The action plugin reads "failed" from "outcome"; the module reports, it does not fail.
    result["failed"] = False
    result["msg"] = summary(result)
    return result


def summary(result):
    outcome = result["outcome"]
    if outcome in ("failed", "interrupted"):
        return "; ".join(result["reasons"])
    return {"updated": "updated; power cycle the server to run the new firmware",
            "would_update": "would update %d controller(s)" % sum(
                1 for r in result["controllers"] if r.get("outcome") == "would_update"),
            "unchanged": "every configured controller is current",
            "warning": "; ".join(result["warnings"])}.get(outcome, outcome)


def script_main(request):
    """As a plain script: request is {"params": ..., "check_mode": ...}; the result goes
    to standard output as JSON."""
    params = {name: spec.get("default") for name, spec in ARGUMENT_SPEC.items()}
    params.update(request["params"])
    result = run(params, bool(request.get("check_mode")))
    sys.stdout.write(json.dumps(result))
    sys.stdout.flush()
