#!/usr/bin/python3
"""The fleet report: every server's result merged with the inventory.

  fleet_report.py --results DIR --inventory INVENTORY [--group GROUP] --out DIR
  fleet_report.py --results DIR --inventory-json FILE ...   (ansible-inventory --list output)

DIR is the sasburn_results_dir of one run of the role: hosts/HOST.json per server that
got as far as its result, batches/TIME.json per batch (the servers it held, and all the
servers of the play). Writes fleet-report.json, fleet-report.csv (one row per
controller) and fleet-report.html (a table and a bar of outcomes per batch) into --out,
and prints a summary. A server of the inventory without a result is listed too:
"unreachable" when its batch started (unreachable, or stopped before its result),
"not_attempted" when no batch of the run held it (the play stopped first), and
"not_in_run" when --limit left it out. Run it after every run, whatever the run's
status: it reads only what the run left behind.
"""

import argparse
import csv
import datetime
import glob
import html
import json
import os
import subprocess
import sys

OUTCOMES = ("updated", "would_update", "unchanged", "warning", "failed", "unreachable",
            "not_attempted", "not_in_run")
COLOURS = {"updated": "#2e7d32", "would_update": "#1565c0", "unchanged": "#9e9e9e",
           "warning": "#f9a825", "failed": "#c62828", "unreachable": "#6a1b9a",
           "not_attempted": "#424242", "not_in_run": "#e0e0e0"}
CSV_FIELDS = ("host", "batch", "outcome", "power_cycle", "controller", "model", "configured",
              "version_before", "version_after", "controller_outcome", "updater_status",
              "reasons", "log")


def load_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def inventory_hosts(inventory_json, group):
    """Hosts of GROUP (with its child groups) in inventory order."""
    seen, hosts = set(), []

    def walk(name):
        if name in seen:
            return
        seen.add(name)
        node = inventory_json.get(name, {})
        for host in node.get("hosts", []):
            if host not in hosts:
                hosts.append(host)
        for child in node.get("children", []):
            walk(child)
    walk(group)
    if group == "all":
        for host in inventory_json.get("_meta", {}).get("hostvars", {}):
            if host not in hosts:
                hosts.append(host)
    return hosts


def read_inventory(args):
    if args.inventory_json:
        return load_json(args.inventory_json)
    proc = subprocess.run(["ansible-inventory", "-i", args.inventory, "--list"],
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if proc.returncode != 0:
        sys.exit("fleet_report: ansible-inventory failed: " + proc.stderr.strip())
    return json.loads(proc.stdout)


def build(results_dir, inventory, group):
    batches = [load_json(p) for p in sorted(glob.glob(os.path.join(results_dir, "batches",
                                                                   "*.json")))]
    batch_of, in_play = {}, set()
    for number, batch in enumerate(batches, 1):
        in_play.update(batch.get("play_hosts", []))
        for host in batch.get("hosts", []):
            batch_of.setdefault(host, number)
    results = {}
    for path in glob.glob(os.path.join(results_dir, "hosts", "*.json")):
        data = load_json(path)
        results[data.get("host", os.path.basename(path)[:-5])] = data

    hosts = []
    names = inventory_hosts(inventory, group)
    names += sorted(h for h in set(results) | in_play if h not in names)
    for name in names:
        entry = results.get(name)
        if entry is None:
            if name in batch_of:
                outcome, why = "unreachable", "its batch started, but no result came back"
            elif not batches or name in in_play:
                outcome, why = "not_attempted", "the play stopped before its batch"
            else:
                outcome, why = "not_in_run", "left out of this run (--limit)"
            entry = {"host": name, "outcome": outcome, "power_cycle": False, "controllers": [],
                     "reasons": [why], "warnings": [], "log": [], "updater_status": None}
        entry = dict(entry, batch=batch_of.get(name))
        if entry["outcome"] not in OUTCOMES:
            entry["outcome"] = "failed"
            entry["reasons"] = entry.get("reasons", []) + ["unknown outcome in the result"]
        hosts.append(entry)

    summary = {o: sum(1 for h in hosts if h["outcome"] == o) for o in OUTCOMES}
    per_batch = []
    for number in range(1, len(batches) + 1):
        members = [h for h in hosts if h["batch"] == number]
        per_batch.append({"batch": number, "hosts": [h["host"] for h in members],
                          "outcomes": {o: sum(1 for h in members if h["outcome"] == o)
                                       for o in OUTCOMES}})
    return {
        "generated": datetime.datetime.now(datetime.timezone.utc).isoformat(),
        "check_mode": any(b.get("check_mode") for b in batches),
        "summary": summary,
        "power_cycle": [h["host"] for h in hosts if h.get("power_cycle")],
        "never_attempted": [h["host"] for h in hosts
                            if h["outcome"] in ("unreachable", "not_attempted")],
        "batches": per_batch,
        "hosts": hosts,
    }


def csv_rows(report):
    for h in report["hosts"]:
        common = {"host": h["host"], "batch": h["batch"] or "", "outcome": h["outcome"],
                  "power_cycle": "yes" if h.get("power_cycle") else "no",
                  "updater_status": "" if h.get("updater_status") is None else h["updater_status"],
                  "reasons": " | ".join(h.get("reasons", [])),
                  "log": " | ".join(h.get("log", [])[-10:])}
        if not h["controllers"]:
            yield dict(common)
        for c in h["controllers"]:
            yield dict(common, controller="%02d" % c["index"], model=c["model"],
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
           "<p>Generated %s. %s</p>" % (esc(report["generated"]), esc(", ".join(
               "%s: %d" % (o, n) for o, n in report["summary"].items() if n)))]
    out.append("<p><b>Power cycle needed:</b> %s</p>"
               % (esc(", ".join(report["power_cycle"])) or "none"))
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


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--results", required=True, help="the run's sasburn_results_dir")
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--inventory", help="the inventory (read with ansible-inventory)")
    source.add_argument("--inventory-json", help="saved output of ansible-inventory --list")
    parser.add_argument("--group", default="sasburn_fleet", help="the fleet's group")
    parser.add_argument("--out", required=True, help="folder for the three report files")
    args = parser.parse_args(argv)

    report = build(args.results, read_inventory(args), args.group)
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

    print("%d servers: %s" % (len(report["hosts"]), ", ".join(
        "%d %s" % (n, o) for o, n in report["summary"].items() if n)))
    print("power cycle: %s" % (" ".join(report["power_cycle"]) or "none"))
    if report["never_attempted"]:
        print("never attempted: %s" % " ".join(report["never_attempted"]))
    for h in report["hosts"]:
        if h["outcome"] == "failed":
            print("failed %s: %s" % (h["host"], "; ".join(h.get("reasons", []))[:300]))
    print("written: %s" % ", ".join(os.path.join(args.out, n) for n in
                                    ("fleet-report.json", "fleet-report.csv",
                                     "fleet-report.html")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
