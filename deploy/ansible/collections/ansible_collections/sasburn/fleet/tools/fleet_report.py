"""The fleet report: the servers' results of one run merged with the inventory.

  fleet_report.py --results DIR --inventory INVENTORY [--run RUN_ID] [--group GROUP] --out DIR
  fleet_report.py --results DIR --inventory-json FILE ...   (ansible-inventory --list output)
  fleet_report.py --artifacts PATH [--artifacts PATH...] --inventory INVENTORY --out DIR

DIR is the role's sasburn_results_dir. Each run writes into a folder of its own in it,
DIR/RUN_ID (run.json; batches/N.json per batch; started/HOST.json per server whose update
started; hosts/HOST.json per result; stop.json when the failure budget stopped the run).
The report is of one run: the latest by default, or --run; DIR may also be a run's own
folder. Writes fleet-report.json, fleet-report.csv (one row per controller) and
fleet-report.html into --out and prints a summary. A server of the inventory without a
result is listed too: "interrupted" when its batch started but the run ended before its
result came back (its update may have gone on: the next run collects what the server
did into this run's folder, and this report then shows it), "not_attempted" when no
batch of the run held it (the play stopped first), "not_in_run" when --limit left it
out. Run it after every run, whatever the run's status: it reads only what the run left
behind.

Under ansible-runner (and AWX, whose jobs it runs) the report is made from the job's
artifacts instead: --artifacts takes ansible-runner's private data folder (all its jobs)
or one job's artifact folder (PRIVATE/artifacts/IDENT), whose job events hold every
result the role kept. Given several, for the slices of a sliced job, it reports them as
one run, their batches one after the other.
"""

import argparse
import csv
import datetime
import html
import json
import os
import shutil
import subprocess
import sys
import tempfile
from urllib.parse import unquote

OUTCOMES = ("updated", "would_update", "unchanged", "warning", "failed", "interrupted",
            "unreachable", "not_attempted", "not_in_run")
COLOURS = {"updated": "#2e7d32", "would_update": "#1565c0", "unchanged": "#9e9e9e",
           "warning": "#f9a825", "failed": "#c62828", "interrupted": "#ef6c00",
           "unreachable": "#6a1b9a", "not_attempted": "#424242", "not_in_run": "#e0e0e0"}
CSV_FIELDS = ("host", "batch", "outcome", "power_cycle", "controller", "model", "configured",
              "version_before", "version_after", "controller_outcome", "updater_status",
              "reasons", "warnings", "log")
INTERRUPTED_UPDATE = ("interrupted, result unknown: the run ended while this server's "
                      "update ran, and the update goes on on the server; the next run "
                      "reads what it did from the server's record")
INTERRUPTED_BEFORE = ("interrupted: the run ended before this server's update started; "
                      "nothing was flashed")


class ReportError(Exception):
    pass


def load_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def inventory_hosts(inventory_json, group):
    """Hosts of GROUP (with its child groups) in inventory order."""
    seen_groups, seen, hosts = set(), set(), []

    def add(host):
        if host not in seen:
            seen.add(host)
            hosts.append(host)

    def walk(name):
        if name in seen_groups:
            return
        seen_groups.add(name)
        node = inventory_json.get(name, {})
        for host in node.get("hosts", []):
            add(host)
        for child in node.get("children", []):
            walk(child)
    walk(group)
    if group == "all":
        for host in inventory_json.get("_meta", {}).get("hostvars", {}):
            add(host)
    return hosts


def read_inventory(args):
    if args.inventory_json:
        return load_json(args.inventory_json)
    proc = subprocess.run(["ansible-inventory", "-i", args.inventory, "--list"],
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if proc.returncode != 0:
        raise ReportError("ansible-inventory failed: " + proc.stderr.strip())
    return json.loads(proc.stdout)


def is_run(folder):
    return any(os.path.exists(os.path.join(folder, name))
               for name in ("run.json", "batches", "hosts"))


def find_run(results_dir, run=None):
    """The folder of the run to report: --run, or the latest in results_dir."""
    if not os.path.isdir(results_dir):
        raise ReportError("%s: no such folder (give the run's sasburn_results_dir)"
                          % results_dir)
    if run:
        folder = os.path.join(results_dir, run)
        if not os.path.isdir(folder):
            raise ReportError("%s holds no run %s" % (results_dir, run))
        return folder
    runs = [n for n in os.listdir(results_dir)
            if os.path.isdir(os.path.join(results_dir, n)) and n not in ("batches", "hosts",
                                                                       "started")
            and is_run(os.path.join(results_dir, n))]
    if runs:
        def started(name):
            info = os.path.join(results_dir, name, "run.json")
            try:
                return load_json(info).get("started") or ""
            except (OSError, ValueError):
                return ""
        return os.path.join(results_dir, max(runs, key=lambda n: (started(n), n)))
    if is_run(results_dir):  # a run's own folder, or the layout before run folders
        return results_dir
    raise ReportError("%s holds no run of the role (no run folder, batches or results)"
                      % results_dir)


def read_folder(folder, kind):
    """{host: data} of RUN/KIND/*.json."""
    found = {}
    path = os.path.join(folder, kind)
    for name in sorted(os.listdir(path)) if os.path.isdir(path) else ():
        if name.endswith(".json") and not name.startswith("."):
            data = load_json(os.path.join(path, name))
            found[data.get("host", unquote(name[:-5]))] = data
    return found


# ---------------------------------------------------------------- ansible-runner artifacts
def runner_jobs(path):
    """The job folders (holding job_events/) of a private data folder, an artifacts
    folder or one job's folder."""
    if os.path.isdir(os.path.join(path, "job_events")):
        return [path]
    base = os.path.join(path, "artifacts") if os.path.isdir(os.path.join(path, "artifacts")) \
        else path
    if not os.path.isdir(base):
        raise ReportError("%s: no such folder (give ansible-runner's private data folder or "
                          "a job's artifact folder)" % path)
    return sorted(os.path.join(base, n) for n in os.listdir(base)
                  if os.path.isdir(os.path.join(base, n, "job_events")))


def job_events(job):
    folder = os.path.join(job, "job_events")
    events = [load_json(os.path.join(folder, n)) for n in os.listdir(folder)
              if n.endswith(".json")]
    return sorted(events, key=lambda e: e.get("counter", 0))


def run_from_artifacts(paths, folder):
    """Writes into folder the run that the job events of these artifacts describe, as the
    role writes it on the control node: run.json, batches/, started/, hosts/, stop.json."""
    batches, hosts, started, runs, stops = [], {}, set(), [], []
    jobs = [job for path in paths for job in runner_jobs(path)]
    if not jobs:
        raise ReportError("no ansible-runner job in %s" % ", ".join(paths))
    for job in jobs:
        for event in job_events(job):
            data = event.get("event_data") or {}
            action = str(data.get("resolved_action") or data.get("task_action") or "")
            if event.get("event") == "runner_on_start" and action.endswith("sasburn_update"):
                started.add(data.get("host"))
            if event.get("event") not in ("runner_on_ok", "runner_on_failed"):
                continue
            record = (data.get("res") or {}).get("sasburn_record")
            if not isinstance(record, dict):
                continue
            body = record.get("data") or {}
            if record.get("kind") == "batch":
                batches.append(dict(body, batch=len(batches) + 1))
                runs.append(record.get("run") or {})
            elif record.get("kind") == "host":
                hosts[body.get("host")] = body
            elif record.get("kind") == "stop":
                stops.append(body)
    if not batches and not hosts:
        raise ReportError("the job events of %s hold no run of the role" % ", ".join(jobs))
    ids = list(dict.fromkeys(str(r.get("run_id")) for r in runs if r.get("run_id")))

    def write(path, data):
        with open(path, "w", encoding="utf-8") as f:
            json.dump(data, f)

    for sub in ("batches", "hosts", "started"):
        os.makedirs(os.path.join(folder, sub))
    write(os.path.join(folder, "run.json"), dict(runs[0] if runs else {}, run_id="+".join(ids)))
    for batch in batches:
        write(os.path.join(folder, "batches", "%04d.json" % batch["batch"]), batch)
    for number, (host, body) in enumerate(sorted(hosts.items(), key=lambda h: str(h[0]))):
        write(os.path.join(folder, "hosts", "%06d.json" % number), body)
    check_mode = any(b.get("check_mode") for b in batches)
    for number, host in enumerate(sorted(h for h in started if h and not check_mode)):
        write(os.path.join(folder, "started", "%06d.json" % number), {"host": host})
    if stops:
        write(os.path.join(folder, "stop.json"), dict(stops[0], reason="; ".join(
            s.get("reason", "") for s in stops), failed=[h for s in stops
                                                        for h in s.get("failed", [])]))
    return "+".join(ids) or "artifacts"


def build_from_artifacts(paths, inventory, group):
    scratch = tempfile.mkdtemp(prefix="fleet-report-")
    try:
        run = run_from_artifacts(paths, os.path.join(scratch, "run"))
        return dict(build(os.path.join(scratch, "run"), inventory, group), run=run)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def build(results_dir, inventory, group, run=None):
    folder = find_run(results_dir, run)
    batches = [load_json(os.path.join(folder, "batches", n)) for n in
               sorted(os.listdir(os.path.join(folder, "batches")))
               if n.endswith(".json") and not n.startswith(".")] \
        if os.path.isdir(os.path.join(folder, "batches")) else []
    results = read_folder(folder, "hosts")
    started = read_folder(folder, "started")
    modes = {bool(b.get("check_mode")) for b in batches}
    modes |= {bool(r.get("check_mode")) for r in results.values()}
    if len(modes) > 1:
        raise ReportError("%s mixes check-mode and real results; a report covers one run "
                          "of one kind" % folder)
    stop = load_json(os.path.join(folder, "stop.json")) \
        if os.path.exists(os.path.join(folder, "stop.json")) else None

    batch_of, in_play = {}, set()
    for number, batch in enumerate(batches, 1):
        in_play.update(batch.get("play_hosts", []))
        for host in batch.get("hosts", []):
            batch_of.setdefault(host, number)

    names = inventory_hosts(inventory, group)
    known = set(names)
    names += sorted(h for h in set(results) | in_play if h not in known)
    hosts = []
    for name in names:
        entry = results.get(name)
        if entry is None:
            if name in batch_of:
                outcome = "interrupted"
                why = INTERRUPTED_UPDATE if name in started else INTERRUPTED_BEFORE
            elif not batches or name in in_play:
                outcome, why = "not_attempted", "the play stopped before its batch"
            else:
                outcome, why = "not_in_run", "left out of this run (--limit)"
            entry = {"host": name, "outcome": outcome, "power_cycle": False, "controllers": [],
                     "reasons": [why], "warnings": [], "log": [], "updater_status": None}
        entry = dict(entry, batch=batch_of.get(name))
        entry["warnings"] = list(dict.fromkeys(entry.get("warnings") or []))
        if entry["outcome"] not in OUTCOMES:
            entry["outcome"] = "failed"
            entry["reasons"] = entry.get("reasons", []) + ["unknown outcome in the result"]
        hosts.append(entry)

    summary = dict.fromkeys(OUTCOMES, 0)
    per_batch = [{"batch": n, "hosts": [], "outcomes": dict.fromkeys(OUTCOMES, 0)}
                 for n in range(1, len(batches) + 1)]
    for h in hosts:
        summary[h["outcome"]] += 1
        if h["batch"]:
            per_batch[h["batch"] - 1]["hosts"].append(h["host"])
            per_batch[h["batch"] - 1]["outcomes"][h["outcome"]] += 1
    return {
        "generated": datetime.datetime.now(datetime.timezone.utc).isoformat(),
        "run": os.path.basename(os.path.normpath(folder)),
        "check_mode": modes == {True},
        "summary": summary,
        "stopped": stop_reason(stop, per_batch, summary),
        "power_cycle": [h["host"] for h in hosts if h.get("power_cycle")],
        "interrupted": [h["host"] for h in hosts if h["outcome"] == "interrupted"],
        "never_attempted": [h["host"] for h in hosts if h["outcome"] == "not_attempted"],
        "batches": per_batch,
        "hosts": hosts,
    }


def stop_reason(stop, per_batch, summary):
    """Why the rollout ended before every server of the play was tried, if it did."""
    if stop:
        return stop.get("reason")
    if summary["not_attempted"] and per_batch:
        last = per_batch[-1]
        bad = sum(last["outcomes"][o] for o in ("failed", "unreachable", "interrupted"))
        if bad:
            return ("the rollout stopped after batch %d: %d of its %d servers failed"
                    % (last["batch"], bad, len(last["hosts"])))
        return "the rollout stopped after batch %d" % last["batch"]
    return None


def csv_rows(report):
    for h in report["hosts"]:
        common = {"host": h["host"], "batch": h["batch"] or "", "outcome": h["outcome"],
                  "power_cycle": "yes" if h.get("power_cycle") else "no",
                  "updater_status": "" if h.get("updater_status") is None else h["updater_status"],
                  "reasons": " | ".join(h.get("reasons") or []),
                  "warnings": " | ".join(h.get("warnings") or []),
                  "log": " | ".join((h.get("log") or [])[-10:])}
        if not h.get("controllers"):
            yield dict(common)
        for c in h.get("controllers") or []:
            number = c.get("controller")
            if number is None:  # results of the role before it kept the listing's numbers
                number = "%02d" % c.get("index", 0)
            yield dict(common, controller=number, model=c["model"],
                       configured=c["configured"], version_before=c["before"],
                       version_after=c.get("after") or "",
                       controller_outcome=c.get("outcome", ""))


def write_html(report, path):
    esc = html.escape
    out = ["<!DOCTYPE html>", "<html><head><meta charset=\"utf-8\"><title>Fleet report</title>",
           "<style>body{font-family:sans-serif}table{border-collapse:collapse}"
           "td,th{border:1px solid #ccc;padding:2px 6px;vertical-align:top}"
           ".bar{display:flex;width:40em;height:1.2em;margin:2px 0}"
           ".bar div{height:100%}</style></head><body>",
           "<h1>Fleet report%s</h1>" % (" (check mode)" if report["check_mode"] else ""),
           "<p>Run %s, generated %s. %s</p>" % (esc(report["run"]), esc(report["generated"]),
                                               esc(", ".join("%s: %d" % (o, n) for o, n in
                                                             report["summary"].items() if n)))]
    if report["stopped"]:
        out.append("<p><b>Stopped:</b> %s</p>" % esc(report["stopped"]))
    out.append("<p><b>Power cycle needed:</b> %s</p>"
               % (esc(", ".join(report["power_cycle"])) or "none"))
    if report["interrupted"]:
        out.append("<p><b>Interrupted, result unknown:</b> %s</p>"
                   % esc(", ".join(report["interrupted"])))
    if report["never_attempted"]:
        out.append("<p><b>Never attempted:</b> %s</p>" % esc(", ".join(report["never_attempted"])))
    out.append("<h2>Batches</h2>")
    for b in report["batches"]:
        total = max(1, len(b["hosts"]))
        parts = "".join('<div style="width:%.1f%%;background:%s" title="%s: %d"></div>'
                        % (100.0 * n / total, COLOURS[o], o, n)
                        for o, n in b["outcomes"].items() if n)
        out.append("<div>batch %d (%d servers)<div class=\"bar\">%s</div></div>"
                   % (b["batch"], len(b["hosts"]), parts))
    out.append("<p>%s</p>" % " ".join('<span style="color:%s">&#9632;</span> %s' % (c, o)
                                      for o, c in COLOURS.items()))
    out.append("<h2>Servers</h2><table><tr>%s</tr>"
               % "".join("<th>%s</th>" % f for f in CSV_FIELDS))
    for row in csv_rows(report):
        colour = COLOURS.get(row["outcome"], "#fff")
        out.append("<tr>%s</tr>" % "".join(
            '<td%s>%s</td>' % (' style="color:%s"' % colour if f == "outcome" else "",
                               esc(str(row.get(f, "")))) for f in CSV_FIELDS))
    out.append("</table></body></html>")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def print_summary(report, out):
    print("run %s%s" % (report["run"], " (check mode)" if report["check_mode"] else ""))
    print("%d servers: %s" % (len(report["hosts"]), ", ".join(
        "%d %s" % (n, o) for o, n in report["summary"].items() if n)))
    if report["stopped"]:
        print("stopped: %s" % report["stopped"])
    print("power cycle: %s" % (" ".join(report["power_cycle"]) or "none"))
    if report["interrupted"]:
        by = {h["host"]: " ".join(h.get("reasons") or []) for h in report["hosts"]}
        unknown = [n for n in report["interrupted"] if "nothing was flashed" not in by[n]]
        nothing = [n for n in report["interrupted"] if n not in unknown]
        if unknown:
            print("interrupted, result unknown: %s" % " ".join(unknown))
        if nothing:
            print("interrupted before the update began, nothing flashed: %s"
                  % " ".join(nothing))
    if report["never_attempted"]:
        print("never attempted: %s" % " ".join(report["never_attempted"]))
    for h in report["hosts"]:
        if h["outcome"] in ("failed", "unreachable"):
            print("%s %s: %s" % (h["outcome"], h["host"], "; ".join(h.get("reasons") or [])[:300]))
        for warning in h["warnings"]:
            print("warning %s: %s" % (h["host"], warning[:300]))
    print("written: %s" % ", ".join(os.path.join(out, n) for n in
                                    ("fleet-report.json", "fleet-report.csv",
                                     "fleet-report.html")))


def collect(args, report):
    """Runs the collection's collect playbook on the run's interrupted servers: each
    server's record says what its update did, into the run's folder."""
    if not args.inventory:
        raise ReportError("--collect reaches the servers: it needs --inventory")
    folder = find_run(args.results, report["run"])
    if os.path.basename(os.path.normpath(folder)) != report["run"]:
        raise ReportError("--collect needs a results folder with run folders in it")
    collections = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                               *[".."] * 4))
    env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=os.pathsep.join(
        p for p in (collections, os.environ.get("ANSIBLE_COLLECTIONS_PATH")) if p))
    proc = subprocess.run(
        ["ansible-playbook", "-i", args.inventory, os.path.join(
            collections, "ansible_collections", "sasburn", "fleet", "playbooks", "collect.yml"),
         "--limit", ",".join(report["interrupted"]),
         "-e", "sasburn_results_dir=" + os.path.abspath(os.path.dirname(
             os.path.normpath(folder))), "-e", "sasburn_run_id=" + report["run"]],
        env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if proc.returncode != 0:
        print("\n".join(proc.stdout.splitlines()[-15:]), file=sys.stderr)
        print("fleet_report: collecting from the servers' records failed (ansible-playbook "
              "status %d); servers not collected stay interrupted: %s"
              % (proc.returncode, " ".join(report["interrupted"])), file=sys.stderr)
        return False
    print("collected from the servers' records: %s" % " ".join(report["interrupted"]))
    return True


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    runs = parser.add_mutually_exclusive_group(required=True)
    runs.add_argument("--results", help="the role's sasburn_results_dir")
    runs.add_argument("--artifacts", action="append",
                      help="ansible-runner's private data folder or a job's artifact folder "
                           "(again for each slice of a sliced job)")
    parser.add_argument("--run", help="the run to report (default: the latest)")
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--inventory", help="the inventory (read with ansible-inventory)")
    source.add_argument("--inventory-json", help="saved output of ansible-inventory --list")
    parser.add_argument("--group", default="sasburn_fleet", help="the fleet's group")
    parser.add_argument("--out", required=True, help="folder for the three report files")
    parser.add_argument("--collect", action="store_true",
                        help="first read what the run's interrupted servers did from their "
                             "own records (ansible-playbook sasburn.fleet.collect)")
    args = parser.parse_args(argv)

    collected = True
    try:
        if args.artifacts:
            report = build_from_artifacts(args.artifacts, read_inventory(args), args.group)
        else:
            inventory = read_inventory(args)
            report = build(args.results, inventory, args.group, args.run)
            if args.collect and report["interrupted"]:
                collected = collect(args, report)
                report = build(args.results, inventory, args.group, report["run"])
    except (ReportError, OSError, ValueError) as error:
        print("fleet_report: %s" % error, file=sys.stderr)
        return 2
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "fleet-report.json"), "w", encoding="utf-8") as f:
        json.dump(report, f, indent=1)
        f.write("\n")
    with open(os.path.join(args.out, "fleet-report.csv"), "w", newline="",
              encoding="utf-8") as f:
        writer = csv.DictWriter(f, CSV_FIELDS)
        writer.writeheader()
        writer.writerows(csv_rows(report))
    write_html(report, os.path.join(args.out, "fleet-report.html"))
    print_summary(report, args.out)
    # The report is written either way; 1 says that collecting failed.
    return 0 if collected else 1


if __name__ == "__main__":
    sys.exit(main())
