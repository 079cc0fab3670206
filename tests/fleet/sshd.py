"""An SSH server on this machine for the fleet test: Debian's sshd on a free local port,
with a host key of its own, and a login user without privileges who may run anything as
root with sudo and no password.

Nothing of the machine changes: sshd runs in a mount namespace of its own, where copies
of /etc/passwd, /etc/group and /etc/shadow with the user added, and a sudoers.d folder
with the user's line, stand over the machine's files. Every session, and every sudo in
one, runs in that namespace. stop() ends sshd and every process it started, by pid.
"""

import os
import shutil
import signal
import socket
import subprocess
import time

SSHD = "/usr/sbin/sshd"
USER = "fleet-ssh"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_uid():
    with open("/etc/passwd") as f:
        taken = {int(line.split(":")[2]) for line in f if line.count(":") >= 6}
    return next(uid for uid in range(61000, 65000) if uid not in taken)


def missing():
    """What this machine lacks for the SSH server; empty when it has everything."""
    return [path for path in (SSHD, "/usr/bin/ssh", "/usr/bin/ssh-keygen", "/usr/bin/sudo",
                              "/usr/bin/unshare") if not os.access(path, os.X_OK)]


def descendants(pid):
    """Every live process whose parent chain leads to pid."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


class Server:
    def __init__(self, folder):
        self.folder = folder
        self.port = free_port()
        self.uid = free_uid()
        self.home = os.path.join(folder, "home")
        self.key = os.path.join(folder, "client_key")
        self.known_hosts = os.path.join(folder, "known_hosts")
        self.proc = None

    def _etc(self):
        etc = os.path.join(self.folder, "etc")
        os.makedirs(os.path.join(etc, "sudoers.d"))
        lines = {"passwd": "%s:x:%d:%d::%s:/bin/sh\n" % (USER, self.uid, self.uid, self.home),
                 "group": "%s:x:%d:\n" % (USER, self.uid),
                 "shadow": "%s:*:19000:0:99999:7:::\n" % USER}
        for name, line in lines.items():
            shutil.copy2("/etc/" + name, os.path.join(etc, name))
            with open(os.path.join(etc, name), "a") as f:
                f.write(line)
        sudoers = os.path.join(etc, "sudoers.d", USER)
        with open(sudoers, "w") as f:
            f.write("%s ALL=(ALL:ALL) NOPASSWD: ALL\n" % USER)
        os.chmod(sudoers, 0o440)
        return etc

    def start(self):
        os.makedirs(self.home)
        os.chown(self.home, self.uid, self.uid)
        host_key = os.path.join(self.folder, "host_key")
        for path in (host_key, self.key):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "fleet-test",
                            "-f", path], check=True)
        with open(host_key + ".pub") as f:
            host_public = f.read().split()[:2]
        with open(self.known_hosts, "w") as f:
            f.write("[127.0.0.1]:%d %s\n" % (self.port, " ".join(host_public)))
        keys = os.path.join(self.folder, "authorized_keys")
        shutil.copy(self.key + ".pub", keys)
        config = os.path.join(self.folder, "sshd_config")
        with open(config, "w") as f:
            f.write("\n".join([
                "Port %d" % self.port, "ListenAddress 127.0.0.1", "HostKey " + host_key,
                "PidFile " + os.path.join(self.folder, "sshd.pid"),
                "AuthorizedKeysFile " + keys, "PasswordAuthentication no",
                "KbdInteractiveAuthentication no", "UsePAM no", "PermitRootLogin no",
                # The test's folders lie under /tmp; the keys are the test's own.
                "StrictModes no", "MaxSessions 50", "MaxStartups 100:30:200",
                "AllowUsers " + USER, "LogLevel ERROR", ""]))
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)  # sshd's privilege separation
        etc = self._etc()
        mounts = " && ".join("mount --bind %s/%s /etc/%s" % (etc, name, name)
                             for name in ("passwd", "group", "shadow", "sudoers.d"))
        self.log = open(os.path.join(self.folder, "sshd.log"), "w")
        self.proc = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             mounts + ' && exec "$0" -D -e -f "$1"', SSHD, config],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("sshd ended at once: see " + self.log.name)
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return self
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("sshd does not listen on port %d" % self.port)

    def host_vars(self):
        """The inventory variables that reach this server as USER, with become."""
        return {
            "ansible_connection": "ssh", "ansible_host": "127.0.0.1",
            "ansible_port": self.port, "ansible_user": USER,
            "ansible_ssh_private_key_file": self.key,
            "ansible_ssh_common_args": "-o UserKnownHostsFile=%s -o StrictHostKeyChecking=yes"
                                       % self.known_hosts,
            "ansible_become": True,
        }

    def stop(self):
        if self.proc is None:
            return
        for pid in [self.proc.pid] + descendants(self.proc.pid):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        self.proc = None
