#!/usr/bin/python3
"""The fleet rollout end to end: the sasburn_update role on twenty emulated servers.

  fleet_test.py SOURCE_DIR NATIVE_BUILD [I386_BUILD] [--only-32bit | --bench]

Every server is a host of the inventory with a scenario of its own and its own folders
(fmxsim --root), so twenty of them run side by side on this machine. Most are reached
with ansible_connection local; three (SSH_NUMBERS) over real SSH as an ordinary user with
become, through an sshd the test starts on a port of its own (sshd.py). The runs, in
order, each asserted from the fleet report the report tool writes:

  1. the rollout: each server's outcome, power cycles, log lines of the failures; the
     SSH servers' work folders hold root's files only, and a work folder made by nobody
     is refused over SSH before anything is put in it; a ready firmware.cfg is used,
     one with CRLF line ends refused on the control node; then four servers of fresh
     folders through ansible-runner (the collection built and installed into the
     runner's project): the report from the job's artifacts alone is that of the
     results folder, and the report merged from two slices of the job equals it;
  2. check mode: what would be updated, and every saved state left as it was;
  3. the rollout again: nothing changes, the failing servers still fail; then one server
     outside rehearsal mode (ansible-playbook itself under fmxsim --root), and a check
     with --limit of two servers;
  4. the example playbook's canary batches: the play stops at the first batch with a
     failure, and the report lists the servers never tried;
then ansible-lint on the role and the playbook. The 32-bit server needs I386_BUILD (the
programs and an fmxsim of that width); without it that server is left out, with a
message; --only-32bit runs that server alone (runs 1 to 3). --bench instead times the
first run of N servers (FMX_BENCH_SIZES, default 20 and 150; one controller and a 4 MiB
image each) against the floor (the same programs in a shell loop), the whole process tree
measured (detached jobs too: the test becomes their subreaper), then the Python starts
per server and a run with ansible-mitogen's strategy, and prints a table. Needs root (mount
namespaces); exits 77 (skipped) without it. The last line counts the checks:
"N passed, N failed".
"""

import ctypes
import hashlib
import json
import os
import resource
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import time

import sshd
from fleet_checks import check, finish, run_in_folder

SOURCE, NATIVE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
I386 = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] else ""
ONLY_32BIT = "--only-32bit" in sys.argv[3:]
BENCH = "--bench" in sys.argv[3:]
if len(sys.argv) > 3 and sys.argv[3].startswith("--"):
    I386 = ""
IMAGE_SIZE = ["--size", str(4 << 20)] if BENCH else []
ANSIBLE_DIR = os.path.join(SOURCE, "deploy", "ansible")
COLLECTION = "collections/ansible_collections/sasburn/fleet"  # within ANSIBLE_DIR
PYTHON = "/usr/bin/python3"  # the interpreter Debian's ansible-core runs on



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
    # The read-back of the Q520's download differs: "Downloaded Image corrupt", although
    # the listing then reads the new version.
    verify_fails = {"controllers": [
        {"based_on": 0, "faults": {"readback": [{"region": "backup", "changed_byte": 100,
                                                 "after_download": True}]}},
        {"based_on": 1}]}
    slow = {"controllers": [{"based_on": 0, "latency": {"function_ms": {"0x09": 3000}}},
                            {"based_on": 1}]}
    return {
        "default": ({}, "updated", "unchanged"),
        "current": (current, "unchanged", "unchanged"),
        "download-fails": (download_fails, "failed", "failed"),
        "no-controller": ({"nodes": []}, "warning", "warning"),
        "unnamed-model": ({"controllers": [{"based_on": 0, "manufacturing_page0": page0}]},
                          "warning", "warning"),
        "wrong-image": ({}, "failed", "failed"),
        "twelve": (twelve, "updated", "unchanged"),
        "two-nvdata": ({}, "updated", "unchanged"),
        "verify-fails": (verify_fails, "failed", "failed"),
        "typo": ({}, "failed", "failed"),
        "slow": (slow, "updated", "unchanged"),
    }


# Twenty-three servers. The canary batches of the example playbook (1, 5, then a fifth)
# pass, and the third batch holds a failure, so its run stops there and stays short.
FLEET = (["default"] * 6 + ["download-fails", "current", "default", "default", "current",
                            "no-controller", "unnamed-model", "wrong-image", "download-fails",
                            "twelve", "default", "default", "default", "default32",
                            "two-nvdata", "verify-fails", "typo"])
if ONLY_32BIT:
    FLEET = ["default32"]
# The servers reached over real SSH, as an ordinary user with become (sshd.py): the first
# canary, a failing one and a current one.
SSH_NUMBERS = () if ONLY_32BIT else (1, 7, 8)


def fwimage(dest, *args):
    subprocess.run([program(NATIVE, "fwimage"), dest] + list(args) + IMAGE_SIZE, check=True)
    with open(dest, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def make_images(work):
    """The images and programs every inventory of the test shares."""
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
    # An image with two NVDATA entries: sasburn passes over the Q510i's on the way.
    two = dict(firmware[0], image="q520_14_two.bin",
               sha256=fwimage(os.path.join(images_dir, "q520_14_two.bin"), "--version",
                              "14.00.00.00", "--nvdata", "product=Q510i,device=0x70",
                              "--nvdata", "product=Q520"))
    per_kind = {"wrong-image": [wrong, firmware[1]], "two-nvdata": [two, firmware[1]],
                "typo": [dict(firmware[0], model="Q52O")]}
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
    os.makedirs(os.path.join(work, "scenarios"))
    return {"dir": images_dir, "firmware": firmware, "per_kind": per_kind, "table": table,
            "bins": bins, "fmxsim": fmxsim}


def make_fleet(work, fleet=None, prefix="srv", inventory_name="inventory.yml", hosts_extra=None,
               ssh=None):
    """An inventory of emulated servers, one per kind of fleet (FLEET by default)."""
    shared = globals().get("SHARED") or globals().setdefault("SHARED", make_images(work))
    hosts, expected = {}, {}
    for number, kind in enumerate(FLEET if fleet is None else fleet, 1):
        arch = "i386" if kind.endswith("32") else "x86_64"
        kind = kind[:-2] if kind.endswith("32") else kind
        name = "%s%02d-%s%s" % (prefix, number, kind, "-32bit" if arch == "i386" else "")
        if arch not in shared["bins"]:
            print("note: %s left out: no i386 build given (the 32-bit server needs the i386 "
                  "sasburn, updater and fmxsim)" % name)
            continue
        if kind == "unreachable":  # SSH to a port nothing listens on
            hosts[name] = {"ansible_connection": "ssh", "ansible_host": "127.0.0.1",
                           "ansible_port": closed_port(), "ansible_user": "nobody",
                           "ansible_ssh_common_args": "-o BatchMode=yes -o ConnectTimeout=5",
                           "sasburn_arch": arch}
            expected[name] = (kind, "unreachable", "unreachable")
            continue
        scenario, first, second = shared["table"][kind]
        path = os.path.join(work, "scenarios", name + ".json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        home = os.path.join(work, "servers", name)
        hosts[name] = {
            "sasburn_arch": arch, "sasburn_fmxsim": shared["fmxsim"][arch],
            "sasburn_scenario": path, "sasburn_rehearsal_root": os.path.join(home, "root"),
            "sasburn_work_dir": os.path.join(home, "work"),
        }
        if ssh and number in SSH_NUMBERS:
            hosts[name].update(ssh.host_vars())
        if kind in ("no-controller", "unnamed-model"):
            hosts[name]["sasburn_expect_controllers"] = False
        if kind in shared["per_kind"]:
            hosts[name]["sasburn_firmware"] = shared["per_kind"][kind]
        expected[name] = (kind, first, second)
    hosts.update(hosts_extra or {})
    inventory = {"all": {"children": {"sasburn_fleet": {
        "hosts": hosts,
        "vars": {
            "ansible_connection": "local", "ansible_python_interpreter": PYTHON,
            "sasburn_rehearsal": True, "sasburn_expect_controllers": True,
            "sasburn_bin_dirs": shared["bins"], "sasburn_firmware": shared["firmware"],
            "sasburn_image_dir": shared["dir"], "sasburn_poll_interval": 1,
        }}}}}
    path = os.path.join(work, inventory_name)
    with open(path, "w") as f:
        json.dump(inventory, f, indent=1)
    return path, expected


def closed_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def record(work, host):
    """The flash record of an emulated server."""
    path = os.path.join(work, "servers", host, "root", "var", "lib", "sasburn", "flashes.json")
    try:
        with open(path) as f:
            return json.load(f)["entries"]
    except (OSError, ValueError):
        return []


def power_cycle(work, host):
    """An emulated server's power cycle: a new boot id in its own folder."""
    with open("/proc/sys/kernel/random/uuid") as src, \
            open(os.path.join(work, "servers", host, "root", "boot_id"), "w") as dst:
        dst.write(src.read())


# ------------------------------------------------------------------------------ the runs
WHOLE_FLEET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "whole_fleet.yml")
ROLLOUT = os.path.join(ANSIBLE_DIR, "rollout.yml")
# The canary batches without a failure percentage per batch: only the budget stops it.
BUDGET_ROLLOUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "budget_rollout.yml")


def playbook_env(work):
    return dict(os.environ, ANSIBLE_CONFIG=os.path.join(ANSIBLE_DIR, "ansible.cfg"),
                ANSIBLE_LOCAL_TEMP=os.path.join(work, "ansible-tmp"),
                ANSIBLE_ROLES_PATH=os.path.join(ANSIBLE_DIR, "roles"),
                ANSIBLE_SSH_CONTROL_PATH_DIR=os.path.join(work, "ssh-cp"),
                ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0")


def playbook(work, inventory, results, book, *extra, prefix=(), cut_off=None, log=None):
    """Runs a playbook into the results folder, then the report tool on its latest run.

    cut_off: (signal, ready): once ready() says so, the signal goes to the play's whole
    process group, as Ctrl-C or a kill would.
    """
    cmd = list(prefix) + ["ansible-playbook", "-i", inventory, book,
                          "-e", "sasburn_results_dir=" + results] + list(extra)
    started = time.monotonic()
    log = log or results + ".log"
    with open(log, "w") as out:
        proc = subprocess.Popen(cmd, env=playbook_env(work), stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.STDOUT, text=True,
                                cwd=ANSIBLE_DIR, start_new_session=True,
                                # Ctrl-C must reach it even when this test was started
                                # with SIGINT ignored (a background job of a shell).
                                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        if cut_off:
            sig, ready = cut_off
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and proc.poll() is None and not ready():
                time.sleep(0.1)
            if proc.poll() is None:
                os.killpg(proc.pid, sig)
        proc.wait()
    seconds = time.monotonic() - started
    with open(log) as f:
        proc.stdout = f.read()
    proc.stderr = ""
    report, report_dir = make_report(results, inventory)
    print("   (%s: ansible-playbook status %d, %.1f s)" % (os.path.basename(log)[:-4],
                                                          proc.returncode, seconds))
    return proc, report, report_dir


def make_report(results, inventory, *extra, env=None):
    report_dir = results + "-report" + "".join("-" + os.path.basename(e) for e in extra)
    rep = subprocess.run([PYTHON, os.path.join(ANSIBLE_DIR, "report", "fleet_report.py"),
                          "--results", results, "--inventory", inventory, "--out", report_dir]
                         + list(extra), capture_output=True, text=True, env=env)
    report = None
    if rep.returncode == 0:
        with open(os.path.join(report_dir, "fleet-report.json")) as f:
            report = json.load(f)
        report["printed"] = rep.stdout
    else:
        print(rep.stdout + rep.stderr)
    return report, report_dir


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
    run_in_folder("fleet-", "fleet test", bench if BENCH else run_all)


# ------------------------------------------------------------------------------ the bench
BENCH_SIZES = [int(n) for n in os.environ.get("FMX_BENCH_SIZES", "20,150").split(",")]
PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Orphans of our descendants (the jobs Ansible's workers and modules detach) become our
    children, so that reap() can wait for them and their CPU time is counted."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def reap():
    """Waits for every process left to us, detached ones included."""
    while True:
        try:
            os.waitpid(-1, 0)
        except ChildProcessError:
            return


def measured(run):
    """(wall s, CPU s of the whole process tree, run's value) of run() and all it left."""
    reap()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    value = run()
    reap()
    wall = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), value


def floor_run(work, inventory):
    """The least the fleet's updates cost: for each server in turn, the programs the module
    runs (listing, update, listing again) under fmxsim, from a shell loop."""
    with open(inventory) as f:
        fleet = json.load(f)["all"]["children"]["sasburn_fleet"]
    shared = globals()["SHARED"]
    image = shared["firmware"][0]
    lines = ["set -e"]
    for name, host in sorted(fleet["hosts"].items()):
        home = os.path.join(work, "floor", name)
        os.makedirs(os.path.join(home, "work"))
        os.makedirs(os.path.join(home, "root", "var"))
        os.makedirs(os.path.join(home, "root", "run", "lock"))
        for prog in ("sasburn", "updater"):
            shutil.copy(os.path.join(shared["bins"]["x86_64"], prog), os.path.join(home, "work"))
        shutil.copy(os.path.join(shared["dir"], image["image"]), os.path.join(home, "work"))
        with open(os.path.join(home, "work", "firmware.cfg"), "w") as f:
            f.write("%s, %s, %s\n" % (image["model"], image["version"], image["image"]))
        fmx, root, state = host["sasburn_fmxsim"], os.path.join(home, "root"), \
            os.path.join(home, "state.json")
        q = shlex.quote
        lines += ["cd %s" % q(os.path.join(home, "work")),
                  "%s --root %s %s -- ./sasburn -listall >/dev/null" % (q(fmx), q(root), q(host["sasburn_scenario"])),
                  "%s --root %s --save-state %s %s -- ./updater /c /s >/dev/null || [ $? = 1 ]"
                  % (q(fmx), q(root), q(state), q(host["sasburn_scenario"])),
                  "%s --root %s %s -- ./sasburn -listall | grep -q 14.00.00.00" % (q(fmx), q(root), q(state))]
    return subprocess.run(["bash", "-c", "\n".join(lines)], stdin=subprocess.DEVNULL).returncode


def bench_fleet(work, size):
    shared = globals().get("SHARED") or globals().setdefault("SHARED", make_images(work))
    shared["table"]["one"] = ({"controllers": [{"based_on": 0}]}, "updated", "unchanged")
    return make_fleet(work, ["one"] * size, prefix="n%d-" % size,
                      inventory_name="bench-%d.yml" % size)


def bench_run(work, inventory, expected, label, env=None):
    shutil.rmtree(os.path.join(work, "servers"), ignore_errors=True)
    results = os.path.join(work, "bench-" + label)
    saved = dict(os.environ)
    os.environ.update(env or {})
    try:
        wall, cpu, (proc, report, _) = measured(
            lambda: playbook(work, inventory, results, WHOLE_FLEET))
    finally:
        os.environ.clear()
        os.environ.update(saved)
    hosts = report["hosts"] if report else []
    ok = check(outcomes(report) == {n: expected[n][1] for n in expected},
               "bench %s: every server updated" % label,
               proc.stdout[-3000:] if proc.returncode else "")
    upd = sum(float(h.get("updater_cpu_seconds") or 0) for h in hosts)
    return {"label": label, "n": len(expected), "wall": wall, "cpu": cpu, "updater": upd,
            "ok": ok}


def python_starts(work, inventory, expected):
    """One more run at the smallest size with the interpreter wrapped: how many Python
    processes start on the server per server, and the CPU time they and what they waited
    for take (the bash of the wrapper adds a few ms per start)."""
    log = os.path.join(work, "python-starts.log")
    wrapper = os.path.join(work, "python-wrapper")
    with open(wrapper, "w") as f:
        # times prints the shell's own times, then those of its children: the interpreter.
        f.write("#!/bin/bash\n%s \"$@\"\nrc=$?\ntimes >>%s\nexit $rc\n"
                % (PYTHON, shlex.quote(log)))
    os.chmod(wrapper, 0o755)
    with open(inventory) as f:
        data = json.load(f)
    data["all"]["children"]["sasburn_fleet"]["vars"]["ansible_python_interpreter"] = wrapper
    wrapped = inventory[:-4] + "-wrapped.yml"
    with open(wrapped, "w") as f:
        json.dump(data, f)
    row = bench_run(work, wrapped, expected, "wrapped-%d" % len(expected))
    starts, seconds = 0, 0.0
    with open(log) as f:
        for line in f.read().splitlines()[1::2]:
            user, system = (float(t.split("m")[0]) * 60 + float(t.split("m")[1].rstrip("s"))
                            for t in line.split())
            starts += 1
            seconds += user + system
    return dict(row, starts=starts / max(1, len(expected)), python_cpu=seconds)


def task_cost(work, inventory, tasks=5):
    """CPU s of one task on one server that runs nothing on it (set_fact): what Ansible's
    controller spends per task and server whatever the task does."""
    book = os.path.join(work, "empty_tasks.yml")
    with open(book, "w") as f:
        f.write("- name: Tasks that run nothing on the server\n  hosts: sasburn_fleet\n"
                "  gather_facts: false\n  tasks:\n" + "".join(
                    "    - name: Task %d\n      ansible.builtin.set_fact: {x%d: 1}\n" % (i, i)
                    for i in range(tasks)))
    with open(inventory) as f:
        size = len(json.load(f)["all"]["children"]["sasburn_fleet"]["hosts"])
    _, cpu, _ = measured(lambda: subprocess.run(
        ["ansible-playbook", "-i", inventory, book], env=playbook_env(work),
        stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL, cwd=ANSIBLE_DIR))
    return cpu / (size * tasks)


def bench(work):
    """The first run of a fleet of N servers (one controller, 4 MiB image each) against the
    floor, the whole process tree measured; then the interpreter starts, and mitogen."""
    become_subreaper()
    rows, floors, extra = [], {}, []
    for size in BENCH_SIZES:
        inventory, expected = bench_fleet(work, size)
        shutil.rmtree(os.path.join(work, "floor"), ignore_errors=True)
        wall, cpu, status = measured(lambda: floor_run(work, inventory))
        check(status == 0, "bench floor %d: every server updated" % size, status)
        floors[size] = (wall, cpu)
        rows.append(bench_run(work, inventory, expected, "role-%d" % size))
    inventory, expected = bench_fleet(work, BENCH_SIZES[0])
    per_task = task_cost(work, inventory)
    extra.append(python_starts(work, inventory, expected))
    mitogen = "/usr/lib/python3/dist-packages/ansible_mitogen/plugins/strategy"
    if os.path.isdir(mitogen):
        extra.append(bench_run(work, inventory, expected, "mitogen-%d" % BENCH_SIZES[0],
                               {"ANSIBLE_STRATEGY_PLUGINS": mitogen,
                                "ANSIBLE_STRATEGY": "mitogen_linear"}))
    else:
        print("note: ansible-mitogen is not installed; no mitogen run")

    print("| run | servers | wall s | CPU s (whole tree) | floor CPU s | CPU s per server "
          "| floor per server | beyond floor per server | updater CPU s per server |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for row in rows + extra:
        fwall, fcpu = floors[row["n"]]
        n = max(1, row["n"])
        print("| %s%s | %d | %.1f | %.1f | %.1f | %.2f | %.2f | %.2f | %.2f |"
              % (row["label"], "" if row["ok"] else " (FAILED)", row["n"], row["wall"],
                 row["cpu"], fcpu, row["cpu"] / n, fcpu / n, (row["cpu"] - fcpu) / n,
                 row["updater"] / n))
    print("A task that runs nothing on the server (set_fact): %.3f s CPU per server"
          % per_task)
    for row in extra:
        if "starts" in row:
            print("Python starts on the server per server: %.1f; their CPU time (with what "
                  "they waited for) per server: %.2f s"
                  % (row["starts"], row["python_cpu"] / max(1, row["n"])))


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


def cut_off_runs(work):
    """A play cut off while servers flash (Ctrl-C, SIGKILL, the wait limit), then the next
    run into the same results folder: nothing lost, nothing flashed twice."""
    for how, sig, extra in (("sigint", signal.SIGINT, ()), ("sigkill", signal.SIGKILL, ()),
                            ("limit", None, ("-e", "sasburn_async_limit=1"))):
        inventory, expected = make_fleet(work, ["slow", "slow", "default"], prefix=how,
                                         inventory_name=how + ".yml")
        slow = sorted(n for n in expected if expected[n][0] == "slow")
        results = os.path.join(work, how)
        proc, report, _ = playbook(work, inventory, results, WHOLE_FLEET, *extra,
                                   cut_off=(sig, lambda: all(
                                       record(work, n) for n in slow)) if sig else None,
                                   log=results + "-1.log")
        report = report or {"hosts": [], "never_attempted": None}
        by = {h["host"]: h for h in report["hosts"]}
        check(all(by.get(n, {}).get("outcome") == "interrupted" and
                  "result unknown" in " ".join(by[n]["reasons"]) for n in slow) and
              report["never_attempted"] == [],
              "%s: the cut-off run reports its flashing servers interrupted, result unknown "
              "(never 'never attempted')" % how, [by.get(n) for n in slow])
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not all(
                record(work, n) and record(work, n)[-1]["state"] == "finished" for n in slow):
            time.sleep(0.2)
        check(all(record(work, n) and record(work, n)[-1].get("verified") for n in slow),
              "%s: each server's own record completes after the play ended" % how,
              [record(work, n)[-1:] for n in slow])
        cut_run = report.get("run")
        if how == "sigkill":  # the report tool reads the servers' records itself
            collected, _ = make_report(results, inventory, "--collect",
                                       env=playbook_env(work))
            got = outcomes(collected)
            check(collected and all(got.get(n) == "updated" and n in collected["power_cycle"]
                                    for n in slow) and not any(
                                        "result unknown" in " ".join(h["reasons"])
                                        for h in collected["hosts"]),
                  "%s: the report tool given the inventory collects what the servers did"
                  % how, got)
        proc, report, _ = playbook(work, inventory, results, WHOLE_FLEET, log=results + "-2.log")
        by = {h["host"]: h for h in (report or {"hosts": []})["hosts"]}
        check(all(by.get(n, {}).get("outcome") == "unchanged" and by[n]["power_cycle"] and
                  by[n]["updater_status"] == 2 and
                  sum(1 for e in record(work, n) if e.get("power_cycle")) == 1 for n in slow),
              "%s: the next run: unchanged, listed for a power cycle, not flashed again" % how,
              [by.get(n) for n in slow])
        earlier, _ = make_report(results, inventory, "--run", cut_run or "none")
        got = outcomes(earlier)
        check(earlier and all(got.get(n) == "updated" and n in earlier["power_cycle"]
                              for n in slow),
              "%s: the cut-off run's own report, once collected: updated, power cycle"
              % how, got)


def canary_and_budget(work):
    """An unreachable server in the second canary batch stops the rollout; the failure
    budget over the whole rollout stops it too; runs into one folder never mix."""
    inventory, expected = make_fleet(work, ["default", "default", "unreachable"] +
                                     ["default"] * 5, prefix="canary",
                                     inventory_name="canary.yml")
    names = sorted(expected)
    results = os.path.join(work, "canary")
    proc, report, _ = playbook(work, inventory, results, ROLLOUT, log=results + "-a.log")
    report = report or {"hosts": [], "batches": [], "stopped": None}
    got = outcomes(report)
    check(proc.returncode != 0 and [len(b["hosts"]) for b in report["batches"]] == [1, 5] and
          got.get(names[2]) == "unreachable" and
          [got.get(n) for n in names[6:]] == ["not_attempted"] * 2 and
          "after batch 2" in (report["stopped"] or ""),
          "canary: an unreachable server in batch 2 stops the rollout there",
          (proc.returncode, got, report["stopped"]))

    proc, report, _ = playbook(work, inventory, results, BUDGET_ROLLOUT, "-e",
                               "sasburn_max_failures=0", log=results + "-b.log")
    report = report or {"hosts": [], "batches": [], "stopped": None}
    got = outcomes(report)
    check([len(b["hosts"]) for b in report["batches"]] == [1, 5] and
          "more than the 0 that sasburn_max_failures allows" in (report["stopped"] or "") and
          "stopped: " in report.get("printed", ""),
          "budget: the failures of the whole rollout stop it, with the reason",
          (report["batches"], report["stopped"]))
    check([got.get(n) for n in names[:6]] == ["unchanged", "unchanged", "unreachable",
                                              "unchanged", "unchanged", "unchanged"] and
          [got.get(n) for n in names[6:]] == ["not_attempted"] * 2,
          "one folder, two runs: the report is of the second run only", got)

    proc, report, _ = playbook(work, inventory, results, ROLLOUT, "--check", "--limit",
                               names[6], log=results + "-c.log")
    got = outcomes(report)
    check(report and report["check_mode"] and got.get(names[6]) == "would_update" and
          all(got.get(n) == "not_in_run" for n in names if n != names[6]),
          "one folder, a check after real runs: the report is of the check only", got)


def start_ssh(work):
    """The SSH server of the servers in SSH_NUMBERS; None (and a failed check) without it."""
    if not SSH_NUMBERS:
        return None
    lacking = sshd.missing()
    if not check(not lacking, "the SSH server's programs are installed "
                 "(scripts/install-deps.sh installs openssh-server and sudo)", lacking):
        return None
    os.chmod(work, 0o755)  # the login user's home is in it
    return sshd.Server(os.path.join(work, "ssh")).start()


def staged_as_root(work, names):
    """Every file of these servers' work folders belongs to root; no half-sent file."""
    found = {}
    for name in names:
        folder = os.path.join(work, "servers", name, "work")
        for entry in os.listdir(folder):
            st = os.lstat(os.path.join(folder, entry))
            if st.st_uid != 0 or entry.endswith(".sasburn-new"):
                found[os.path.join(name, entry)] = st.st_uid
    return found


def unsafe_work_folder(work, ssh, inventory):
    """A work folder made beforehand by nobody, writable by all: refused over SSH before
    anything is copied or run."""
    with open(inventory) as f:
        fleet = json.load(f)["all"]["children"]["sasburn_fleet"]
    host = dict(next(iter(fleet["hosts"].values())), **ssh.host_vars())
    folder = os.path.join(work, "unsafe", "sasburn")
    os.makedirs(folder)
    os.chown(folder, 65534, 65534)
    os.chmod(folder, 0o777)
    host.update(sasburn_work_dir=folder,
                sasburn_rehearsal_root=os.path.join(work, "unsafe", "root"))
    path = os.path.join(work, "unsafe", "inventory.yml")
    with open(path, "w") as f:
        json.dump({"sasburn_fleet": {"hosts": {"unsafe": host}, "vars": fleet["vars"]}}, f)
    proc, report, _ = playbook(work, path, os.path.join(work, "unsafe", "results"), WHOLE_FLEET)
    reasons = report["hosts"][0]["reasons"] if report else []
    check(proc.returncode == 2 and
          any("the work folder %s is refused: %s belongs to user 65534, not root"
              % (folder, folder) in r for r in reasons) and not os.listdir(folder),
          "over SSH: a work folder that is not root's alone is refused, nothing put in it",
          (proc.returncode, reasons, os.listdir(folder)))


def ready_firmware_cfg(work, inventory):
    """sasburn_firmware_cfg with sasburn_images: a file as updater reads it is staged and
    used; one saved with CRLF line ends is refused before anything reaches the server."""
    with open(inventory) as f:
        fleet = json.load(f)["all"]["children"]["sasburn_fleet"]
    local = next(h for h in fleet["hosts"].values() if not h.get("ansible_connection"))
    base = os.path.join(work, "given-cfg")
    os.makedirs(base)
    firmware = fleet["vars"]["sasburn_firmware"]
    text = "# model, version, image\n" + "".join(
        "%s, %s, %s\n" % (f["model"], f["version"], f["image"]) for f in firmware)
    hosts = {}
    for name, content in (("lf", text), ("crlf", text.replace("\n", "\r\n"))):
        with open(os.path.join(base, name + ".cfg"), "w", newline="") as f:
            f.write(content)
        hosts[name] = dict(local, sasburn_firmware_cfg=os.path.join(base, name + ".cfg"),
                           sasburn_images=[{"image": f["image"], "sha256": f["sha256"]}
                                           for f in firmware],
                           sasburn_rehearsal_root=os.path.join(base, name, "root"),
                           sasburn_work_dir=os.path.join(base, name, "work"))
    path = os.path.join(base, "inventory.yml")
    with open(path, "w") as f:
        json.dump({"sasburn_fleet": {"hosts": hosts, "vars": fleet["vars"]}}, f)
    proc, report, _ = playbook(work, path, os.path.join(base, "results"), WHOLE_FLEET)
    by = {h["host"]: h for h in report["hosts"]} if report else {}
    crlf = by.get("crlf", {})
    check(by.get("lf", {}).get("outcome") == "updated" and crlf.get("outcome") == "failed" and
          any("carriage returns (CRLF line ends)" in r for r in crlf.get("reasons", [])) and
          not os.path.exists(os.path.join(base, "crlf", "work")),
          "a ready firmware.cfg: used as it is; with CRLF line ends refused before the "
          "server is touched", {n: (h.get("outcome"), h.get("reasons")) for n, h in by.items()})


# The servers of the ansible-runner rehearsal: a small fleet with each kind of outcome.
RUNNER_KINDS = ("default", "download-fails", "current", "no-controller")


def comparable(report):
    """A report without what differs between runs of the same servers from the same
    start: times, run ids, batch numbers."""
    keep = ("host", "outcome", "power_cycle", "updater_status", "reasons")
    hosts = {h["host"]: dict({k: h.get(k) for k in keep}, controllers=[
        {k: c.get(k) for k in ("model", "configured", "before", "after", "outcome")}
        for c in h.get("controllers") or []]) for h in report["hosts"]}
    return {"hosts": hosts, "summary": report["summary"],
            "power_cycle": sorted(report["power_cycle"]),
            "never_attempted": sorted(report["never_attempted"])}


def runner_rehearsal(work, inventory, expected):
    """The rehearsal as AWX runs it: ansible-runner with a private data folder whose
    project has the collection installed from its built artifact; the report made from
    the job's artifacts alone, and from two slices of the job (each from the same fresh
    servers), merged, which must equal the whole job's."""
    if not check(shutil.which("ansible-runner"), "ansible-runner is installed "
                 "(scripts/install-deps.sh installs python3-ansible-runner)"):
        return
    base = os.path.join(work, "runner")
    private, project = os.path.join(base, "private"), os.path.join(base, "private", "project")
    os.makedirs(os.path.join(private, "inventory"))
    os.makedirs(os.path.join(private, "env"))
    build = subprocess.run(["ansible-galaxy", "collection", "build", "--output-path", base,
                            os.path.join(ANSIBLE_DIR, COLLECTION)], capture_output=True, text=True)
    tarballs = [n for n in os.listdir(base) if n.endswith(".tar.gz")]
    install = subprocess.run(["ansible-galaxy", "collection", "install", "--offline", "-p",
                              os.path.join(project, "collections")] +
                             [os.path.join(base, n) for n in tarballs],
                             capture_output=True, text=True)
    if not check(build.returncode == 0 and install.returncode == 0 and len(tarballs) == 1,
                 "the collection builds and installs into the runner's project",
                 build.stdout + build.stderr + install.stdout + install.stderr):
        return
    shutil.copy(os.path.join(ANSIBLE_DIR, "ansible.cfg"), project)
    with open(os.path.join(project, "whole_fleet.yml"), "w") as f:
        f.write("- name: Every server at once\n  hosts: sasburn_fleet\n  gather_facts: false\n"
                "  roles:\n    - role: sasburn.fleet.sasburn_update\n")
    with open(inventory) as f:
        fleet = json.load(f)["all"]["children"]["sasburn_fleet"]
    names = [next(n for n in sorted(expected) if expected[n][0] == kind and
                  not fleet["hosts"][n].get("ansible_connection")) for kind in RUNNER_KINDS]
    # No sasburn_arch here: staging takes the server's own.
    hosts = {n: dict({k: v for k, v in fleet["hosts"][n].items() if k != "sasburn_arch"},
                     sasburn_rehearsal_root=os.path.join(base, "servers", n, "root"),
                     sasburn_work_dir=os.path.join(base, "servers", n, "work")) for n in names}
    runner_inventory = os.path.join(private, "inventory", "hosts.json")
    with open(runner_inventory, "w") as f:
        json.dump({"all": {"children": {"sasburn_fleet": {"hosts": hosts,
                                                          "vars": fleet["vars"]}}}}, f)
    with open(os.path.join(private, "env", "envvars"), "w") as f:
        json.dump({"ANSIBLE_LOCAL_TEMP": os.path.join(work, "ansible-tmp")}, f)

    def job(ident, limit=None):
        cmd = ["ansible-runner", "run", private, "-p", "whole_fleet.yml", "--ident", ident,
               "--cmdline", "-e sasburn_results_dir=" + os.path.join(base, "results-" + ident)]
        started = time.monotonic()
        proc = subprocess.run(cmd + (["--limit", ",".join(limit)] if limit else []),
                              capture_output=True, text=True, stdin=subprocess.DEVNULL)
        print("   (runner %s: status %d, %.1f s)" % (ident, proc.returncode,
                                                     time.monotonic() - started))
        return proc

    def report(ident, *args):
        out = os.path.join(base, "report-" + ident)
        proc = subprocess.run([PYTHON, os.path.join(ANSIBLE_DIR, "report", "fleet_report.py"),
                               "--inventory", runner_inventory, "--out", out] + list(args),
                              capture_output=True, text=True)
        if proc.returncode != 0:
            print(proc.stdout + proc.stderr)
            return None
        with open(os.path.join(out, "fleet-report.json")) as f:
            return json.load(f)

    whole = job("whole")
    artifacts = os.path.join(private, "artifacts")
    from_artifacts = report("whole", "--artifacts", os.path.join(artifacts, "whole"))
    from_results = report("whole-results", "--results", os.path.join(base, "results-whole"))
    want = {n: expected[n][1] for n in names}
    check(from_artifacts and outcomes(from_artifacts) == want and
          comparable(from_artifacts) == comparable(from_results),
          "ansible-runner: the report from the job's artifacts alone is the run's report",
          (whole.returncode, outcomes(from_artifacts), want, whole.stdout[-2000:]))
    shutil.rmtree(os.path.join(base, "servers"))
    for number, part in enumerate((names[0::2], names[1::2]), 1):
        job("slice%d" % number, part)
    merged = report("slices", "--artifacts", os.path.join(artifacts, "slice1"),
                    "--artifacts", os.path.join(artifacts, "slice2"))
    check(merged and from_artifacts and comparable(merged) == comparable(from_artifacts),
          "ansible-runner: the report merged from two slices equals the unsliced one",
          merged and from_artifacts and [
              (k, comparable(merged)[k], comparable(from_artifacts)[k])
              for k in comparable(merged) if comparable(merged)[k] != comparable(from_artifacts)[k]])


def run_all(work):
    ssh = start_ssh(work)
    try:
        run_fleet(work, ssh)
    finally:
        if ssh:
            ssh.stop()


def run_fleet(work, ssh):
    inventory, expected = make_fleet(work, ssh=ssh)
    names = sorted(expected)
    check(len(names) == len(FLEET) - (0 if I386 else 1), "the fleet has its servers",
          len(names))
    if not names:
        return
    over_ssh = [n for n in names if ssh and int(n[3:5]) in SSH_NUMBERS]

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
    first_cycle = []
    if report:
        cycle = sorted(report["power_cycle"])
        # A failed download on the first controller leaves the second one flashed.
        check(cycle == sorted(n for n in names if want[n] == "updated" or
                              expected[n][0] in ("wrong-image", "download-fails",
                                                 "verify-fails")),
              "first run: the servers that need a power cycle", cycle)
        by = {h["host"]: h for h in report["hosts"]}
        first_cycle = cycle
        kinds = {expected[n][0]: n for n in names}
        # What each kind of server's result must say, beyond its outcome.
        for kind, what, holds in (
                ("two-nvdata", "the NVDATA entry passed over is logged, and the flash is "
                 "no failure", lambda h: any("match:" in l and "NVDATA" in l for l in h["log"])),
                ("verify-fails", "a read-back that did not verify fails its controller's "
                 "row", lambda h: h["controllers"][0]["outcome"] == "failed" and
                 any("Downloaded Image corrupt" in r for r in h["reasons"])),
                ("typo", "a model no controller has is named",
                 lambda h: any("firmware.cfg names Q52O, which no controller" in r
                               for r in h["reasons"])),
                ("unnamed-model", "a server none of whose controllers is named warns, in the "
                 "summary too", lambda h: any("firmware.cfg names Q510i, Q520" in w
                                              for w in h["warnings"]) and
                 ("warning %s: firmware.cfg names" % h["host"]) in report["printed"]),
                ("twelve", "rows carry the listing's controller numbers",
                 lambda h: [c["controller"] for c in h["controllers"]] ==
                 ["%02d" % i for i in range(12)])):
            if kind in kinds:
                check(holds(by[kinds[kind]]), "first run: %s: %s" % (kind, what),
                      by[kinds[kind]])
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
        if over_ssh:
            check(not staged_as_root(work, over_ssh), "over SSH as %s with become (%s): "
                  "the work folders hold root's files only, none half sent"
                  % (sshd.USER, ", ".join(over_ssh)), staged_as_root(work, over_ssh))
            unsafe_work_folder(work, ssh, inventory)
        if not ONLY_32BIT:  # the rehearsal through ansible-runner needs the whole fleet
            ready_firmware_cfg(work, inventory)
            runner_rehearsal(work, inventory, expected)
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
    check(proc.returncode == (2 if "failed" in want.values() else 0),
          "check mode: ansible-playbook's status", proc.returncode)
    after = states(work)
    check(before and before == after, "check mode: every saved state unchanged",
          [p for p in after if before.get(p) != after[p]])

    # 3. The rollout again: nothing changes, the failing servers still fail, and every
    # server flashed before is still listed for its power cycle, but the one that had it.
    cycled = next(n for n in names if expected[n][1] == "updated")
    power_cycle(work, cycled)
    proc, report, _ = playbook(work, inventory, os.path.join(work, "run2"),
                               WHOLE_FLEET)
    got = outcomes(report)
    want = {n: expected[n][2] for n in names}
    check(got == want, "second run: each server's outcome",
          {n: (got.get(n), want[n]) for n in names if got.get(n) != want[n]})
    if report:
        changed = [h["host"] for h in report["hosts"] if h["outcome"] == "updated"]
        check(not changed, "second run: nothing updated", changed)
        check(sorted(report["power_cycle"]) == [n for n in first_cycle if n != cycled],
              "second run: the servers flashed before still need their power cycle; the "
              "one power cycled since does not", report["power_cycle"])
        flashes = {n: sum(1 for e in record(work, n) if e.get("power_cycle")) for n in names
                   if expected[n][1] == "updated"}
        check(set(flashes.values()) == {1}, "second run: no server flashed twice", flashes)
        by = {h["host"]: h for h in report["hosts"]}
        unverified = [n for n in names if expected[n][0] == "verify-fails"]
        unverified and check(all(any("never verified" in r and "sasburn_force" in r
                                     for r in by[n]["reasons"]) for n in unverified),
                             "second run: a flash that never verified is not unchanged",
                             [by[n]["reasons"] for n in unverified])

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

    cut_off_runs(work)
    canary_and_budget(work)

    # ansible-lint on the role and the playbook.
    lint = subprocess.run(["ansible-lint", "--offline", "-p", "rollout.yml",
                           "roles/sasburn_update", COLLECTION + "/roles/sasburn_update",
                           COLLECTION + "/playbooks"],
                          cwd=ANSIBLE_DIR, capture_output=True, text=True,
                          env=dict(os.environ, ANSIBLE_CONFIG=os.path.join(ANSIBLE_DIR,
                                                                           "ansible.cfg")))
    check(lint.returncode == 0, "ansible-lint is clean", lint.stdout + lint.stderr)


if __name__ == "__main__":
    main()
