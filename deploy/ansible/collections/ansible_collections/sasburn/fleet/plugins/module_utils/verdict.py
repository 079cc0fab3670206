# -*- coding: utf-8 -*-
"""What the fleet role decides about one server.

Plain functions, the Python standard library only, used by the sasburn_update module (on
the server) and its unit tests: the listing as sasburn prints it, updater's exit
statuses, the lines updater appends to its log for each controller it handles, and the
verdict on a server.
"""

from __future__ import absolute_import, division, print_function

import re

__metaclass__ = type

# updater's exit statuses (docs/updater.md).
ST_NOTHING_CONFIGURED = 0
ST_UPDATED = 1
ST_CURRENT = 2
ST_NO_CONTROLLER = 3

STATUS_TEXT = {
    4: "the console gave no answer (updater was not run with /s)",
    5: "the operator did not answer yes",
    7: "a controller's flash failed",
    8: "the discovery report could not be written",
    255: "updater rejected its command line",
}

# The board names updater takes from the listing (a board name that begins with one).
SUPPORTED_MODELS = ("Q520", "Q521", "Q522", "Q510i", "Q520i")

# Lines updater logs that say a flash did not work, whatever else the segment holds.
_FAILED = (
    re.compile(r"\bupgrade failed\b"),
    re.compile(r"\bended with exit status \d+"),
    re.compile(r"\bwas ended by signal \d+"),
    re.compile(r"\bcould not be waited for\b"),
    re.compile(r"\bprocess open failed\b"),
    # a controller refused before anything was flashed (an unreadable version, an image
    # in flash that fails its checksum and has no entry, an image of another version)
    re.compile(r"\bnot updated$"),
)
_MATCH = re.compile(r"^match: ")
_SUCCESS = "Successfully updated."
# Each controller updater handles starts its part of the log with one of these.
_SEGMENT_START = re.compile(
    r"^(Update from |No Devices updated\.|Firmware version of controller |Firmware image )")


_ROW = re.compile(r"^\s*(\d{2,})\s+(\S+)\s*(\S*)")


def parse_listing(text):
    """The controller rows of sasburn -listall: [{"number", "model", "version"}], in order.

    "number" is the controller number as the listing prints it (what an operator types
    after -c); a board or version the listing could not read is a row of dashes.
    """
    rows = []
    for line in text.splitlines():
        if "ERROR" in line:
            # the error line of the row above (an unreadable or damaged image); the
            # rows after it are still controllers of this server
            continue
        match = _ROW.match(line)
        if match and not set(match.group(2)) <= {"-"}:
            rows.append({"number": match.group(1), "model": match.group(2),
                         "version": match.group(3)})
    return rows


def is_supported(model):
    return any(model.startswith(name) for name in SUPPORTED_MODELS)


def configured_rows(listing, configured):
    """The controllers updater handles, in its order: supported, and named in firmware.cfg."""
    return [c for c in listing if is_supported(c["model"]) and c["model"] in configured]


def describe_status(status):
    if status is None:
        return "updater did not run"
    if status < 0:
        return "updater was ended by signal %d" % -status
    text = STATUS_TEXT.get(status)
    if text:
        return "updater ended with status %d: %s" % (status, text)
    return "updater ended with status %d, which it never returns for a finished run" % status


def log_segments(log_lines):
    """This run's log, one part per controller updater handled, each judged on its own.

    Returns (segments, stray): a segment is {"kind": flash|current|unreadable, "ok": bool,
    "failures": [lines]}; stray are failure lines outside any segment. In a flash's part,
    "match: ... ERROR" lines before the success line are NVDATA entries passed over on the
    way; after it, or without it, they say the flash failed.
    """
    segments, stray, current = [], [], None
    for line in log_lines:
        if _SEGMENT_START.match(line):
            kind = ("flash" if line.startswith("Update from ") else
                    "current" if line.startswith("No Devices") else "unreadable")
            current = {"kind": kind, "lines": [line]}
            segments.append(current)
        elif current is not None:
            current["lines"].append(line)
        elif _MATCH.match(line) or any(m.search(line) for m in _FAILED):
            stray.append(line)
    for seg in segments:
        lines = seg.pop("lines")
        success = lines.index(_SUCCESS) if _SUCCESS in lines else None
        failures = [line for n, line in enumerate(lines)
                    if any(m.search(line) for m in _FAILED) or
                    (_MATCH.match(line) and (success is None or n > success))]
        if seg["kind"] == "unreadable":
            failures = failures or lines[:1]
        elif seg["kind"] == "flash" and success is None and not failures:
            failures = ["the log ends before the flash of %s did" % lines[0][len("Update from "):]]
        seg["failures"] = failures
        seg["ok"] = not failures
    return segments, stray


def _no_controller_named(listing, configured, expect_controllers, reasons, warnings):
    """updater's status 0 or 3: nothing on this server was looked at. Say why."""
    supported = [c for c in listing if is_supported(c["model"])]
    if not supported:
        text = "updater found no supported controller on this server"
    else:
        text = ("firmware.cfg names %s, which no controller of this server is; its "
                "controllers: %s" % (", ".join(sorted(configured)), ", ".join(
                    "%s %s" % (c["number"], c["model"]) for c in supported)))
    if expect_controllers:
        reasons.append(text + "; the inventory says it has controllers to update")
        return True
    warnings.append(text)
    return False


def judge(status, log_lines, before, after, configured, expect_controllers=False,
          check_mode=False):
    """The verdict on one server.

    status: exit status of updater /c /s (negative: ended by that signal; None when it did
    not run: check mode, or nothing configured). log_lines: what that run appended to the
    log. before, after: the listings (parse_listing) before and after (after is None when
    updater did not run). configured: the parse of firmware.cfg. Returns outcome, failed,
    changed, power_cycle, reasons, warnings and one row per controller updater handles,
    with the controller number the listing gives it.
    """
    reasons, warnings = [], []
    handled = configured_rows(before, configured)
    after_by_number = {c["number"]: c["version"] for c in after or []}
    rows = [{"controller": c["number"], "model": c["model"],
             "configured": configured[c["model"]][0], "before": c["version"],
             "after": after_by_number.get(c["number"]) if after is not None else None}
            for c in handled]

    failed = False
    if not handled:
        failed = _no_controller_named(before, configured, expect_controllers, reasons, warnings)

    if check_mode or status is None:
        for row in rows:
            row["outcome"] = "unchanged" if row["before"] == row["configured"] else "would_update"
        pending = check_mode and any(r["outcome"] == "would_update" for r in rows)
        outcome = ("failed" if failed else "would_update" if pending else
                   "warning" if warnings else "unchanged")
        return {"outcome": outcome, "failed": failed, "changed": pending,
                "power_cycle": False, "reasons": reasons, "warnings": warnings,
                "controllers": rows}

    if status not in (ST_NOTHING_CONFIGURED, ST_UPDATED, ST_CURRENT, ST_NO_CONTROLLER):
        reasons.append(describe_status(status))
        failed = True
    segments, stray = log_segments(log_lines)
    if stray:
        failed = True
        reasons.extend(stray)
    by_row = len(segments) == len(rows)
    if not by_row and any(not s["ok"] for s in segments):
        failed = True
        reasons.extend(line for s in segments for line in s["failures"])

    if after is not None and len(configured_rows(after, configured)) != len(handled):
        failed = True
        reasons.append("updater saw %d configured controllers before the update and %d after"
                       % (len(handled), len(configured_rows(after, configured))))
    flashed = False
    for n, row in enumerate(rows):
        segment = segments[n] if by_row else None
        where = "controller %s (%s)" % (row["controller"], row["model"])
        if segment and not segment["ok"]:
            row["outcome"] = "failed"
            reasons.append("%s: %s" % (where, "; ".join(segment["failures"])))
        elif row["after"] is not None and row["after"] != row["configured"]:
            row["outcome"] = "failed"
            reasons.append("%s: firmware.cfg says %s, the controller runs %s"
                           % (where, row["configured"], row["after"]))
        elif (segment and segment["kind"] == "flash") or (
                not segment and row["before"] != row["configured"]):
            row["outcome"] = "updated"
        else:
            row["outcome"] = "unchanged"
        failed = failed or row["outcome"] == "failed"
        # Flashed: the new image runs after a power cycle (also when the controller
        # reports another version than firmware.cfg names: an image of another version).
        flashed = flashed or row["outcome"] == "updated" or (
            row["outcome"] == "failed" and segment is not None and segment["ok"])
        if not segment and row["outcome"] == "failed" and row["after"] != row["before"]:
            flashed = True
    if status == ST_UPDATED and not rows:
        flashed = True

    outcome = ("failed" if failed else "updated" if flashed else
               "warning" if warnings else "unchanged")
    return {"outcome": outcome, "failed": failed, "changed": flashed, "power_cycle": flashed,
            "reasons": reasons, "warnings": warnings, "controllers": rows}
