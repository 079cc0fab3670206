#!/usr/bin/python3
"""The fleet rollout end to end: the sasburn_update role on twenty emulated servers.

  fleet_test.py SOURCE_DIR NATIVE_BUILD [I386_BUILD] [--only-32bit | --bench]

Every server is a host of the inventory with ansible_connection local, a scenario of its
own and its own folders (fmxsim --root), so twenty of them run side by side on this
machine. The runs, in order, each asserted from the fleet report the report tool writes:

  1. the rollout: each server's outcome, power cycles, log lines of the failures;
  2. check mode: what would be updated, and every saved state left as it was;
  3. the rollout again: nothing changes, the failing servers still fail; then one server
     outside rehearsal mode (ansible-playbook itself under fmxsim --root), and a check
     with --limit of two servers;
  4. the example playbook's canary batches: the play stops at the first batch with a
     failure, and the report lists the servers never tried;
then ansible-lint on the role and the playbook. The 32-bit server needs I386_BUILD (the
programs and an fmxsim of that width); without it that server is left out, with a
message; --only-32bit runs that server alone (runs 1 to 3). --bench instead times the
first run (4 MiB images) at forks 5 and 10 and prints a table. Needs root (mount
namespaces); exits 77 (skipped) without it. The last line counts the checks:
"N passed, N failed".
"""

import hashlib
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE, NATIVE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
I386 = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] else ""
ONLY_32BIT = "--only-32bit" in sys.argv[3:]
BENCH = "--bench" in sys.argv[3:]
if len(sys.argv) > 3 and sys.argv[3].startswith("--"):
    I386 = ""
IMAGE_SIZE = ["--size", str(4 << 20)] if BENCH else []
ANSIBLE_DIR = os.path.join(SOURCE, "deploy", "ansible")
PYTHON = "/usr/bin/python3"  # the interpreter Debian's ansible-core runs on

passed = failed = 0


def check(condition, what, detail=""):
    global passed, failed
    if condition:
        passed += 1
        print("ok    " + what)
    else:
        failed += 1
        print("FAIL  " + what + (": " + str(detail) if detail != "" else ""))
    return condition


def finish(code=None):
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(code if code is not None else (1 if failed else 0))


def program(build, name):
    path = os.path.join(build, {"sasburn": "flasher", "updater": "updater"}.get(name, "sim"), name)
    return path if os.access(path, os.X_OK) else ""


# ------------------------------------------------------------------------------ the fleet
CURRENT = {"Q520": "14.00.00.00", "Q510i": "12.00.03.00"}
OLD = {"Q520": "13.00.01.00", "Q510i": "12.00.02.00"}


def scenarios(images):
    """name -> (scenario, expected outcome of the first run and of the second)."""
    page0 = {"chip_name": "FMX2108", "chip_revision": "B2", "board_assembly": "QA-522-01",
             "tracer_number": "TR5220000001", "board_name": "Q522"}
    current = {"controllers": [
        {"based_on": 0, "regions": {"firmware": {"file": images["Q520"]}}},
        {"based_on": 1, "regions": {"firmware": {"file": images["Q510i"]}}}]}
    download_fails = {"controllers": [
        {"based_on": 0, "faults": {"requests": [{"function": "0x09", "driver_error": True}]}},
        {"based_on": 1}]}
    twelve = {"controllers": [{"based_on": i % 2} for i in range(12)]}
    return {
        "default": ({}, "updated", "unchanged"),
        "current": (current, "unchanged", "unchanged"),
        "download-fails": (download_fails, "failed", "failed"),
        "no-controller": ({"nodes": []}, "warning", "warning"),
        "unnamed-model": ({"controllers": [{"based_on": 0, "manufacturing_page0": page0}]},
                          "unchanged", "unchanged"),
        "wrong-image": ({}, "failed", "failed"),
        "twelve": (twelve, "updated", "unchanged"),
    }


# Twenty servers. The canary batches of the example playbook (1, 5, then a fifth) pass,
# and the third batch holds a failure, so its run stops there and stays short.
FLEET = (["default"] * 6 + ["download-fails", "current", "default", "default", "current",
                            "no-controller", "unnamed-model", "wrong-image", "download-fails",
                            "twelve", "default", "default", "default", "default32"])
if ONLY_32BIT:
    FLEET = ["default32"]


def fwimage(dest, *args):
    subprocess.run([program(NATIVE, "fwimage"), dest] + list(args) + IMAGE_SIZE, check=True)
    with open(dest, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def make_fleet(work):
    images_dir = os.path.join(work, "images")
    os.makedirs(images_dir)
    firmware = [
        {"model": "Q520", "version": "14.00.00.00", "image": "q520_14.bin",
         "sha256": fwimage(os.path.join(images_dir, "q520_14.bin"), "--version", "14.00.00.00",
                           "--nvdata", "product=Q520")},
        {"model": "Q510i", "version": "12.00.03.00", "image": "q510i_12_3.bin",
         "sha256": fwimage(os.path.join(images_dir, "q510i_12_3.bin"), "--version",
                           "12.00.03.00", "--kind", "it", "--device", "0x70", "--nvdata",
                           "product=Q510i,device=0x70")},
    ]
    # An image that holds 13.50.00.00 under the name and line of 14.00.00.00.
    wrong = dict(firmware[0], image="q520_14_wrong.bin",
                 sha256=fwimage(os.path.join(images_dir, "q520_14_wrong.bin"), "--version",
                                "13.50.00.00", "--nvdata", "product=Q520"))
    table = scenarios({"Q520": os.path.join(images_dir, "q520_14.bin"),
                       "Q510i": os.path.join(images_dir, "q510i_12_3.bin")})

    bins = {}
    for arch, build in (("x86_64", NATIVE), ("i386", I386)):
        if not build:
            continue
        folder = os.path.join(work, "bin", arch)
        os.makedirs(folder)
        for name in ("sasburn", "updater"):
            os.symlink(program(build, name), os.path.join(folder, name))
        bins[arch] = folder
    fmxsim = {"x86_64": program(NATIVE, "fmxsim"), "i386": program(I386, "fmxsim") if I386 else ""}

    hosts, expected = {}, {}
    os.makedirs(os.path.join(work, "scenarios"))
    for number, kind in enumerate(FLEET, 1):
        arch = "i386" if kind.endswith("32") else "x86_64"
        kind = kind[:-2] if kind.endswith("32") else kind
        name = "srv%02d-%s%s" % (number, kind, "-32bit" if arch == "i386" else "")
        if arch not in bins:
            print("note: %s left out: no i386 build given (the 32-bit server needs the i386 "
                  "sasburn, updater and fmxsim)" % name)
            continue
        scenario, first, second = table[kind]
        path = os.path.join(work, "scenarios", name + ".json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        home = os.path.join(work, "servers", name)
        hosts[name] = {
            "sasburn_arch": arch, "sasburn_fmxsim": fmxsim[arch], "sasburn_scenario": path,
            "sasburn_rehearsal_root": os.path.join(home, "root"),
            "sasburn_work_dir": os.path.join(home, "work"),
        }
        if kind == "no-controller":
            hosts[name]["sasburn_expect_controllers"] = False
        if kind == "wrong-image":
            hosts[name]["sasburn_firmware"] = [wrong, firmware[1]]
        expected[name] = (kind, first, second)
    inventory = {"all": {"children": {"sasburn_fleet": {
        "hosts": hosts,
        "vars": {
            "ansible_connection": "local", "ansible_python_interpreter": PYTHON,
            "sasburn_rehearsal": True, "sasburn_expect_controllers": True,
            "sasburn_bin_dirs": bins, "sasburn_firmware": firmware,
            "sasburn_image_dir": images_dir, "sasburn_poll_interval": 1,
        }}}}}
    path = os.path.join(work, "inventory.yml")
    with open(path, "w") as f:
        json.dump(inventory, f, indent=1)
    return path, expected


# ------------------------------------------------------------------------------ the runs
WHOLE_FLEET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "whole_fleet.yml")
ROLLOUT = os.path.join(ANSIBLE_DIR, "rollout.yml")


def playbook(work, inventory, results, book, *extra, prefix=()):
    env = dict(os.environ, ANSIBLE_CONFIG=os.path.join(ANSIBLE_DIR, "ansible.cfg"),
               ANSIBLE_LOCAL_TEMP=os.path.join(work, "ansible-tmp"),
               ANSIBLE_ASYNC_DIR=os.path.join(work, "ansible-async"),
               ANSIBLE_ROLES_PATH=os.path.join(ANSIBLE_DIR, "roles"),
               ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0")
    cmd = list(prefix) + ["ansible-playbook", "-i", inventory, book,
           "-e", "sasburn_results_dir=" + results] + list(extra)
    started = time.monotonic()
    proc = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, cwd=ANSIBLE_DIR)
    seconds = time.monotonic() - started
    with open(results + ".log", "w") as f:
        f.write(proc.stdout + proc.stderr)
    report_dir = results + "-report"
    rep = subprocess.run([PYTHON, os.path.join(ANSIBLE_DIR, "report", "fleet_report.py"),
                          "--results", results, "--inventory", inventory, "--out", report_dir],
                         capture_output=True, text=True)
    report = None
    if rep.returncode == 0:
        with open(os.path.join(report_dir, "fleet-report.json")) as f:
            report = json.load(f)
    else:
        print(rep.stdout + rep.stderr)
    print("   (%s: ansible-playbook status %d, %.1f s)" % (os.path.basename(results),
                                                          proc.returncode, seconds))
    return proc, report, report_dir


def outcomes(report):
    return {h["host"]: h["outcome"] for h in report["hosts"]} if report else {}


def states(work):
    digests = {}
    servers = os.path.join(work, "servers")
    for dirpath, _, files in os.walk(servers):
        for name in files:
            if name.startswith("state"):
                with open(os.path.join(dirpath, name), "rb") as f:
                    digests[os.path.join(dirpath, name)] = hashlib.sha256(f.read()).hexdigest()
    return digests


def main():
    if os.geteuid() != 0:
        print("SKIPPED: the emulated servers need mount namespaces (root)")
        sys.exit(77)
    for tool in ("ansible-playbook", "ansible-inventory"):
        if not shutil.which(tool):
            print("FAIL  %s is not installed (scripts/install-deps.sh installs ansible-core)"
                  % tool)
            finish(1)
    if NATIVE and not program(NATIVE, "fwimage"):
        print("SKIPPED: %s holds no 64-bit build (fwimage)" % NATIVE)
        sys.exit(77)
    if not I386:
        print("note: no i386 build given: the 32-bit server is left out of the fleet")
    elif not (program(I386, "sasburn") and program(I386, "updater") and program(I386, "fmxsim")):
        print("note: %s holds no i386 sasburn, updater and fmxsim: the 32-bit server is "
              "left out" % I386)
        globals()["I386"] = ""
    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="fleet-")
    try:
        bench(work) if BENCH else run_all(work)
    finally:
        if os.environ.get("FMX_KEEP_TEMP"):
            print("kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("fleet test: %.0f s" % (time.monotonic() - started))
    finish()


def bench(work):
    """The first run of the whole fleet at forks 5 and 10, each from fresh servers."""
    inventory, expected = make_fleet(work)
    rows = []
    for forks in (5, 10):
        for repeat in range(2):
            shutil.rmtree(os.path.join(work, "servers"), ignore_errors=True)
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            started = time.monotonic()
            results = os.path.join(work, "bench-%d-%d" % (forks, repeat))
            proc, report, _ = playbook(work, inventory, results, WHOLE_FLEET, "-f", str(forks))
            wall = time.monotonic() - started
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
            hosts = report["hosts"] if report else []
            upd_wall = sum(float(h.get("updater_seconds") or 0) for h in hosts)
            upd_cpu = sum(float(h.get("updater_cpu_seconds") or 0) for h in hosts)
            rows.append((forks, len(hosts), wall, 60 * len(hosts) / wall, cpu, upd_cpu, upd_wall,
                         (cpu - upd_cpu) / max(1, len(hosts))))
            check(outcomes(report) == {n: expected[n][1] for n in expected},
                  "bench forks %d: each server's outcome" % forks)
    # The update module runs detached (async), so its CPU time and that of the updater
    # runs under it are not in this process's children: "Ansible" is what is.
    print("| forks | servers | wall s | servers/min | Ansible CPU s | updater CPU s "
          "| updater share of CPU | Ansible CPU s per server | updater wall s (sum) |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for forks, n, wall, rate, cpu, upd_cpu, upd_wall, _ in rows:
        print("| %d | %d | %.1f | %.1f | %.1f | %.1f | %.0f%% | %.2f | %.1f |"
              % (forks, n, wall, rate, cpu, upd_cpu, 100 * upd_cpu / (cpu + upd_cpu),
                 cpu / max(1, n), upd_wall))


def real_server(work):
    """The role outside rehearsal mode: ansible-playbook itself runs under fmxsim --root,
    so the emulated controllers and /var are those of the machine the role works on."""
    root = os.path.join(work, "real", "root")
    os.makedirs(root)
    with open(os.path.join(work, "inventory.yml")) as f:
        fleet = json.load(f)["all"]["children"]["sasburn_fleet"]["vars"]
    inventory = os.path.join(work, "real", "inventory.yml")
    with open(inventory, "w") as f:
        json.dump({"sasburn_fleet": {"hosts": {"server": {}}, "vars": dict(
            {k: fleet[k] for k in ("ansible_connection", "ansible_python_interpreter",
                                   "sasburn_bin_dirs", "sasburn_firmware", "sasburn_image_dir",
                                   "sasburn_poll_interval")},
            sasburn_arch="x86_64", sasburn_expect_controllers=True,
            sasburn_work_dir=os.path.join(work, "real", "work"))}}, f)
    proc, report, _ = playbook(work, inventory, os.path.join(work, "real", "results"),
                               WHOLE_FLEET, prefix=(program(NATIVE, "fmxsim"), "--root", root,
                                                    "--"))
    host = report["hosts"][0] if report else {}
    check(proc.returncode == 0 and host.get("outcome") == "updated" and
          host.get("updater_status") == 1 and "Successfully updated." in host.get("log", []) and
          os.path.isfile(os.path.join(root, "var", "qxc", "Component.log")),
          "a real server (no rehearsal): updated, its log read from /var/qxc, which the role "
          "made", (proc.returncode, host))


def run_all(work):
    inventory, expected = make_fleet(work)
    names = sorted(expected)
    check(len(names) == len(FLEET) - (0 if I386 else 1), "the fleet has its servers",
          len(names))
    if not names:
        return

    # 1. The rollout.
    proc, report, report_dir = playbook(work, inventory, os.path.join(work, "run1"),
                                        WHOLE_FLEET)
    got = outcomes(report)
    want = {n: expected[n][1] for n in names}
    check(got == want, "first run: each server's outcome",
          {n: (got.get(n), want[n]) for n in names if got.get(n) != want[n]})
    any_fail = any(o == "failed" for o in want.values())
    check(proc.returncode == (2 if any_fail else 0),
          "first run: ansible-playbook's status (2 when a server failed)", proc.returncode)
    if report:
        cycle = sorted(report["power_cycle"])
        # A failed download on the first controller leaves the second one flashed.
        check(cycle == sorted(n for n in names if want[n] == "updated" or
                              expected[n][0] in ("wrong-image", "download-fails")),
              "first run: the servers that need a power cycle", cycle)
        by = {h["host"]: h for h in report["hosts"]}
        fails = [n for n in names if expected[n][0] == "download-fails"]
        wrong = [n for n in names if expected[n][0] == "wrong-image"]
        twelve = [n for n in names if expected[n][0] == "twelve"]
        fails and check(all(by[n]["updater_status"] == 7 and
                             any("ERROR" in line or "ended with exit status" in line
                                 for line in by[n]["log"]) for n in fails),
              "first run: a failed download: status 7 and the log lines that say why",
              [(by[n]["updater_status"], by[n]["log"]) for n in fails])
        # Refused before anything is flashed: the log line names both versions.
        wrong and check(all(any("holds version 13.50.00.00, but firmware.cfg names 14.00.00.00" in r
                      for r in by[n]["reasons"]) for n in wrong),
              "first run: an image holding another version fails with both versions",
              [by[n]["reasons"] for n in wrong])
        twelve and check(all(len(by[n]["controllers"]) == 12 and
                  all(c["after"] == CURRENT[c["model"]] for c in by[n]["controllers"])
                  for n in twelve), "first run: all twelve controllers of one server updated")
        for name in ("fleet-report.json", "fleet-report.csv", "fleet-report.html"):
            check(os.path.getsize(os.path.join(report_dir, name)) > 0, "report: " + name)
        with open(os.path.join(report_dir, "fleet-report.csv")) as f:
            rows = f.read().splitlines()
        check(len(rows) == 1 + sum(max(1, len(h["controllers"])) for h in report["hosts"]),
              "report: one CSV row per controller (per server without one)", len(rows))

    # 2. Check mode: what would change, nothing flashed, no saved state touched.
    before = states(work)
    proc, report, _ = playbook(work, inventory, os.path.join(work, "check"),
                               WHOLE_FLEET, "--check")
    got = outcomes(report)
    want = {n: ("would_update" if expected[n][0] in ("download-fails", "wrong-image")
                else expected[n][2]) for n in names}
    check(got == want, "check mode: would_update exactly where the controllers are behind",
          {n: (got.get(n), want[n]) for n in names if got.get(n) != want[n]})
    check(proc.returncode == 0, "check mode: ansible-playbook succeeds", proc.returncode)
    after = states(work)
    check(before and before == after, "check mode: every saved state unchanged",
          [p for p in after if before.get(p) != after[p]])

    # 3. The rollout again: nothing changes, the failing servers still fail.
    proc, report, _ = playbook(work, inventory, os.path.join(work, "run2"),
                               WHOLE_FLEET)
    got = outcomes(report)
    want = {n: expected[n][2] for n in names}
    check(got == want, "second run: each server's outcome",
          {n: (got.get(n), want[n]) for n in names if got.get(n) != want[n]})
    if report:
        changed = [h["host"] for h in report["hosts"] if h["outcome"] == "updated"]
        check(not changed, "second run: nothing updated", changed)

    if ONLY_32BIT:
        return
    real_server(work)

    # --limit: two servers in check mode; the rest of the inventory is not in the run.
    picked = [names[0], next(n for n in names if expected[n][0] == "download-fails")]
    proc, report, _ = playbook(work, inventory, os.path.join(work, "limit"), ROLLOUT,
                               "--check", "--limit", ",".join(picked))
    got = outcomes(report)
    check(got.get(picked[0]) == "unchanged" and got.get(picked[1]) == "would_update" and
          all(got.get(n) == "not_in_run" for n in names if n not in picked),
          "--limit: the servers named have their outcomes, the others are not in the run",
          got)

    # 4. The example playbook: canary batches of 1, 5 and a fifth of the fleet, stopped
    # when more than 10% of a batch fails; the report lists the servers never tried.
    proc, report, _ = playbook(work, inventory, os.path.join(work, "rollout"), ROLLOUT)
    got = outcomes(report)
    batches = report["batches"] if report else []
    tried = [h for b in batches for h in b["hosts"]]
    never = names[len(tried):]
    check(proc.returncode != 0 and batches and never and
          any(got.get(h) == "failed" for h in batches[-1]["hosts"]) and
          tried == names[:len(tried)] and
          sorted(report["never_attempted"]) == never and
          all(got[n] == "not_attempted" for n in never),
          "canary rollout: the batch with a failure ends the play; the servers never tried "
          "are listed", (proc.returncode, [b["hosts"] for b in batches],
                         report and report["never_attempted"]))
    check([len(b["hosts"]) for b in batches[:3]] == [1, 5, len(names) // 5],
          "canary rollout: batches of 1, 5 and 20%", [len(b["hosts"]) for b in batches])
    check(all(got.get(n) == expected[n][2] for n in tried),
          "canary rollout: the servers tried have their outcomes")

    # ansible-lint on the role and the playbook.
    lint = subprocess.run(["ansible-lint", "--offline", "-p", "rollout.yml",
                           "roles/sasburn_update"],
                          cwd=ANSIBLE_DIR, capture_output=True, text=True,
                          env=dict(os.environ, ANSIBLE_CONFIG=os.path.join(ANSIBLE_DIR,
                                                                           "ansible.cfg")))
    check(lint.returncode == 0, "ansible-lint is clean", lint.stdout + lint.stderr)


if __name__ == "__main__":
    main()
