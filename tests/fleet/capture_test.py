#!/usr/bin/python3
"""The capture playbook end to end: sasburn.fleet.capture on three emulated servers.

  capture_test.py SOURCE_DIR NATIVE_BUILD

Three servers of an inventory (ansible_connection local, each with a scenario of its own
and its own fmxsim --root folder): the default controllers, a board the firmware list
does not name, and one whose firmware cannot be read. The capture playbook captures them
into a folder and writes twins.yml; then
  1. each server's folder holds its scenario and region files, and twins.yml names the
     three servers with their scenarios and the update's variables of the inventory;
  2. sasburn -listall prints the same table on each twin as on its server;
  3. the rollout rehearsed on the twins ends for each server as on the servers
     themselves, and the servers' controllers are left as they were by the capture;
then ansible-lint on the role and the playbook. Needs root (mount namespaces); exits 77
(skipped) without it. The last line counts the checks: "N passed, N failed".
"""

import glob
import hashlib
import json
import os
import subprocess
import sys
import time

from fleet_checks import check, run_in_folder

SOURCE, NATIVE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
ANSIBLE_DIR = os.path.join(SOURCE, "deploy", "ansible")
COLLECTION = "collections/ansible_collections/sasburn/fleet"  # within ANSIBLE_DIR
PYTHON = "/usr/bin/python3"  # the interpreter Debian's ansible-core runs on
PROGRAMS = {"sasburn": "flasher", "updater": "updater", "sasburn-capture": "capture",
            "fmxsim": "sim", "fwimage": "sim"}



def program(name):
    return os.path.join(NATIVE, PROGRAMS[name], name)


SERVERS = {
    "rack1-a": {},
    "rack1-b": {"controllers": [
        {"based_on": 0, "manufacturing_page0": {"board_name": "Q522", "tracer_number": "TR522"}},
        {"based_on": 1}]},
    "rack1-c": {"controllers": [
        {"based_on": 0, "faults": {"requests": [
            {"function": "0x12", "image_type": "0x01", "count": 0, "ioc_status": "0x0004"}]}},
        {"based_on": 1}]},
}


def make_fleet(work):
    images = os.path.join(work, "images")
    os.makedirs(images)
    image = os.path.join(images, "q520_14.bin")
    subprocess.run([program("fwimage"), image, "--version", "14.00.00.00", "--nvdata",
                    "product=Q520"], check=True)
    with open(image, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    bins = os.path.join(work, "bin")
    os.makedirs(bins)
    for name in ("sasburn", "updater", "sasburn-capture"):
        os.symlink(program(name), os.path.join(bins, name))
    hosts = {}
    for name, scenario in SERVERS.items():
        path = os.path.join(work, "scenarios", name + ".json")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            json.dump(scenario, f)
        home = os.path.join(work, "servers", name)
        hosts[name] = {"sasburn_scenario": path,
                       "sasburn_rehearsal_root": os.path.join(home, "root"),
                       "sasburn_work_dir": os.path.join(home, "work")}
    inventory = os.path.join(work, "inventory.yml")
    with open(inventory, "w") as f:
        json.dump({"sasburn_fleet": {"hosts": hosts, "vars": {
            "ansible_connection": "local", "ansible_python_interpreter": PYTHON,
            "sasburn_rehearsal": True, "sasburn_fmxsim": program("fmxsim"),
            "sasburn_arch": "x86_64", "sasburn_bin_dirs": {"x86_64": bins},
            "sasburn_image_dir": images, "sasburn_poll_interval": 1,
            "sasburn_firmware": [{"model": "Q520", "version": "14.00.00.00",
                                  "image": "q520_14.bin", "sha256": digest}]}}}, f, indent=1)
    return inventory, bins


def playbook(work, inventory, book, *extra):
    env = dict(os.environ, ANSIBLE_CONFIG=os.path.join(ANSIBLE_DIR, "ansible.cfg"),
               ANSIBLE_LOCAL_TEMP=os.path.join(work, "ansible-tmp"),
               ANSIBLE_ASYNC_DIR=os.path.join(work, "ansible-async"),
               ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0")
    started = time.monotonic()
    proc = subprocess.run(["ansible-playbook", "-i", inventory, book] + list(extra), env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          cwd=ANSIBLE_DIR)
    print("   (%s: ansible-playbook status %d, %.1f s)" % (os.path.basename(book),
                                                          proc.returncode,
                                                          time.monotonic() - started))
    return proc


def rollout_outcomes(work, inventory, results):
    playbook(work, inventory, "rollout.yml", "-e", "sasburn_results_dir=" + results)
    found = {}
    # Each run writes into a folder of its own (its run id) under the results folder;
    # this one holds a single run.
    runs = sorted(glob.glob(os.path.join(results, "*", "hosts")))
    hosts = runs[-1] if runs else ""
    for name in sorted(os.listdir(hosts)) if hosts else []:
        with open(os.path.join(hosts, name)) as f:
            result = json.load(f)
        found[result["host"]] = (result["outcome"], result["updater_status"],
                                 [(c.get("model"), c.get("before"), c.get("after"))
                                  for c in result["controllers"]])
    return found


def listing(scenario):
    proc = subprocess.run([program("fmxsim"), scenario, "--", program("sasburn"), "-listall"],
                          capture_output=True, text=True)
    return proc.stdout


def digest_tree(folder):
    digests = {}
    for dirpath, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(dirpath, name), "rb") as f:
                digests[os.path.join(dirpath, name)] = hashlib.sha256(f.read()).hexdigest()
    return digests


def run_all(work):
    inventory, bins = make_fleet(work)
    captures = os.path.join(work, "capture")
    before = digest_tree(os.path.join(work, "scenarios"))
    proc = playbook(work, inventory, "capture.yml", "-e", "sasburn_capture_dir=" + captures,
                    "-e", "sasburn_twin_bin_dir=" + bins, "-e",
                    "sasburn_twin_fmxsim=" + program("fmxsim"))
    check(proc.returncode == 0, "capture: ansible-playbook succeeds", proc.stdout[-3000:])
    check("firmware region: the size query failed" in proc.stdout,
          "capture: what could not be read is shown", proc.stdout[-3000:])

    # 1. The folders and the inventory of the twins.
    for name in SERVERS:
        files = sorted(os.listdir(os.path.join(captures, name)))
        want = [name + ".c0.backup.bin", name + ".c0.boot.bin", name + ".c1.backup.bin",
                name + ".c1.boot.bin", name + ".c1.firmware.bin", name + ".json"]
        if name != "rack1-c":
            want.insert(2, name + ".c0.firmware.bin")
        check(files == sorted(want), "capture: %s's scenario and region files" % name, files)
    listed = subprocess.run(["ansible-inventory", "-i", os.path.join(captures, "twins.yml"),
                             "--list"], capture_output=True, text=True)
    twins = json.loads(listed.stdout)["_meta"]["hostvars"] if listed.returncode == 0 else {}
    check(sorted(twins) == sorted(SERVERS) and
          all(twins[n]["sasburn_scenario"] == os.path.join(captures, n, n + ".json") and
              twins[n]["sasburn_rehearsal"] and twins[n]["sasburn_firmware"][0]["model"] == "Q520"
              and twins[n]["sasburn_bin_dirs"] == {"x86_64": bins} for n in twins),
          "twins.yml: the servers under their names, each with its scenario and the update",
          listed.stdout + listed.stderr)

    # 2. The listing of each twin is that of its server.
    for name in SERVERS:
        server = listing(os.path.join(work, "scenarios", name + ".json"))
        twin = listing(os.path.join(captures, name, name + ".json"))
        check(server and twin == server, "%s: the twin lists as the server" % name,
              (server, twin))

    # 3. The rollout on the twins ends as on the servers; the capture changed nothing.
    check(digest_tree(os.path.join(work, "scenarios")) == before and
          not any(os.path.exists(os.path.join(work, "servers", n, "root", "state.json"))
                  for n in SERVERS),
          "capture: the servers' controllers are as they were (no state saved)")
    on_twins = rollout_outcomes(work, os.path.join(captures, "twins.yml"),
                                os.path.join(work, "twin-results"))
    on_servers = rollout_outcomes(work, inventory, os.path.join(work, "server-results"))
    check(on_servers and on_twins == on_servers,
          "rollout: each twin ends as its server (outcome, updater status, versions)",
          {"servers": on_servers, "twins": on_twins})
    check(on_servers.get("rack1-a", ("",))[0] == "updated",
          "rollout: the default server is updated", on_servers)

    lint = subprocess.run(["ansible-lint", "--offline", "-p", "capture.yml",
                           COLLECTION + "/roles/sasburn_capture",
                           COLLECTION + "/playbooks/capture.yml"],
                          cwd=ANSIBLE_DIR, capture_output=True, text=True,
                          env=dict(os.environ, ANSIBLE_CONFIG=os.path.join(ANSIBLE_DIR,
                                                                           "ansible.cfg")))
    check(lint.returncode == 0, "ansible-lint is clean", lint.stdout + lint.stderr)


def main():
    if os.geteuid() != 0:
        print("SKIPPED: the emulated servers need mount namespaces (root)")
        sys.exit(77)
    if not all(os.access(program(p), os.X_OK) for p in PROGRAMS):
        print("SKIPPED: %s lacks one of %s" % (NATIVE, ", ".join(PROGRAMS)))
        sys.exit(77)
    run_in_folder("capture-fleet-", "capture fleet test", run_all)


if __name__ == "__main__":
    main()
