# -*- coding: utf-8 -*-
"""The record of flashes that each server keeps, so that a run that is cut off loses nothing.

The update job on the server writes an entry before updater starts and completes it once
the controllers have been looked at again; it runs in a session of its own, so neither a
stopped play nor a killed module ends it. Every later look reads the record: a flash since
the last boot keeps the server listed for a power cycle, and a flash that never verified
keeps it failed. Python standard library only.
"""

from __future__ import absolute_import, division, print_function

import json
import os
import time

__metaclass__ = type

RECORD_NAME = "flashes.json"
RECORD_KEEP = 50  # entries kept; enough for every run since any plausible last boot


def now_text():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def check_folder(folder):
    """The record's folder must be the running user's own (root's on a server) and shut
    to everyone else: a record planted by another user must not steer the verdict."""
    try:
        st = os.stat(folder)
    except FileNotFoundError:
        return
    if st.st_uid != os.geteuid():
        raise RuntimeError("the flash record's folder %s belongs to user %d, not to the user "
                           "the update runs as (%d); it is not used" % (folder, st.st_uid,
                                                                       os.geteuid()))
    if st.st_mode & 0o077:
        os.chmod(folder, 0o700)


def load_record(folder):
    check_folder(folder)
    try:
        with open(os.path.join(folder, RECORD_NAME), encoding="utf-8") as f:
            data = json.load(f)
    except FileNotFoundError:
        return []
    except ValueError:
        # A record that cannot be read must not read as "nothing flashed".
        raise RuntimeError("the flash record %s cannot be read; move it aside after "
                           "checking the controllers" % os.path.join(folder, RECORD_NAME))
    return data.get("entries", [])


def save_record(folder, entries):
    """Written beside and renamed, synced: a power cut leaves the old or the new record."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    check_folder(folder)
    temp = os.path.join(folder, ".flashes.%d.%s.tmp" % (os.getpid(), os.urandom(4).hex()))
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as out:
            json.dump({"entries": entries[-RECORD_KEEP:]}, out, indent=1, sort_keys=True)
            out.write("\n")
            out.flush()
            os.fsync(out.fileno())
        os.chmod(temp, 0o600)
        os.replace(temp, os.path.join(folder, RECORD_NAME))
        dir_fd = os.open(folder, os.O_RDONLY)
        try:
            os.fsync(dir_fd)
        finally:
            os.close(dir_fd)
    finally:
        if os.path.exists(temp):
            os.unlink(temp)


def update_entry(folder, key, changes):
    """Sets changes on the entry whose "id" is key (appended when there is none)."""
    entries = load_record(folder)
    for entry in entries:
        if entry.get("id") == key:
            entry.update(changes)
            break
    else:
        entries.append(dict(changes, id=key))
    save_record(folder, entries)
    return entries


def process_start(pid):
    """The start time of a process in clock ticks since boot, or None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError, ValueError):
        return None


def job_alive(entry, boot_id):
    return (entry.get("state") == "started" and entry.get("boot_id") == boot_id and
            entry.get("pid") and process_start(entry["pid"]) == entry.get("pid_start"))


def unfinished(entries, boot_id):
    """Entries of update jobs that are running now, and those that ended unfinished."""
    running = [e for e in entries if job_alive(e, boot_id)]
    lost = [e for e in entries if e.get("state") == "started" and e not in running]
    return running, lost


def carry_unverified(previous, verdict):
    """Controller numbers whose last flash did not verify, after this run's verdict."""
    rows = {r["controller"]: r["outcome"] for r in verdict["controllers"]}
    left = [n for n in previous if rows.get(n) != "updated"]
    left += [n for n, outcome in rows.items() if outcome == "failed" and n not in left]
    return sorted(left)


def apply_record(verdict, entries, boot_id, run_id):
    """What the record adds to this run's verdict.

    A flash of an earlier run since this boot keeps the server listed for a power cycle;
    a flash that began and never verified (cut off, or its read-back failed) keeps it
    failed while those controllers read as current, until a later flash of them verifies
    (sasburn_force flashes them again). Returns the numbers of the controllers still unverified.
    """
    earlier = [e for e in entries if e.get("run_id") != run_id]
    cycle = [e for e in earlier if e.get("boot_id") == boot_id and e.get("power_cycle")]
    if cycle and not verdict["power_cycle"]:
        verdict["power_cycle"] = True
        last = cycle[-1]
        verdict["warnings"].append(
            "power cycle pending: run %s flashed this server at %s, and it has not been "
            "rebooted since" % (last.get("run_id"), last.get("finished") or last.get("started")))
    previous = earlier[-1].get("unverified", []) if earlier else []
    unverified = carry_unverified(previous, verdict)
    # Only a controller that now reads as current would pass unnoticed: one behind is
    # flashed again anyway (or would be, in check mode).
    rows = {r["controller"]: r["outcome"] for r in verdict["controllers"]}
    still = [n for n in previous if rows.get(n) == "unchanged"]
    if still and verdict["outcome"] != "failed":
        last = next(e for e in reversed(earlier) if e.get("unverified"))
        why = last.get("unverified_why") or "its read-back did not verify"
        verdict["reasons"].append(
            "controller %s: the flash of run %s (%s) never verified (%s); its image is "
            "unchecked: run again with sasburn_force: true" % (
                ", ".join(still), last.get("run_id"), last.get("started"), why))
        verdict["outcome"], verdict["failed"] = "failed", True
    return unverified
