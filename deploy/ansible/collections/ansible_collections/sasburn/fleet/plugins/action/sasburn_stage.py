"""Stages sasburn, updater, the images and firmware.cfg into the work folder of a server.

The checks and the checksums run on the control node; the server is asked once for the
SHA-1 of what its work folder holds (sha1sum, no Python started there), only the files
that differ are sent, and one more command puts them in place. A fleet pays a few
commands per server for staging instead of a module run per file.

It refuses, before anything reaches the server, an image that is missing on the control
node, whose SHA-256 differs from the one the inventory gives, or whose name updater
could not take from firmware.cfg (blanks, tabs, commas, #).
"""

import hashlib
import os
import shlex
import tempfile

from ansible.errors import AnsibleActionFail
from ansible.plugins.action import ActionBase

def _digest(path, algorithm):
    digest = hashlib.new(algorithm)
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def image_problems(images, image_dir):
    """Why the images cannot be staged; empty when they can."""
    problems = []
    for item in images:
        name = str(item.get("image", ""))
        path = name if os.path.isabs(name) else os.path.join(image_dir, name)
        base = os.path.basename(name)
        if not base or any(c in base for c in " \t,#"):
            problems.append("image %r: updater cannot name it in firmware.cfg (blank, tab, "
                            "comma or #)" % name)
        elif not os.path.isfile(path):
            problems.append("image %s: no such file on the control node" % path)
        else:
            want = str(item.get("sha256", "")).strip().lower()
            have = _digest(path, "sha256")
            if want != have:
                problems.append("image %s: its sha256 is %s, the inventory says %s"
                                % (path, have, want or "nothing"))
    return problems


def firmware_cfg_text(lines):
    text = "# model, firmware version, image file (made by the sasburn_update role)\n"
    for line in lines:
        for key in ("model", "version"):
            if any(c in str(line[key]) for c in ",\n#"):
                raise AnsibleActionFail("firmware line %r: %s holds a comma, # or line feed"
                                        % (line, key))
        text += "%s, %s, %s\n" % (line["model"], line["version"],
                                  os.path.basename(str(line["image"])))
    return text


class ActionModule(ActionBase):
    TRANSFERS_FILES = True

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        try:
            return self._run(result)
        except AnsibleActionFail as error:
            result.update(failed=True, msg=str(error))
            return result

    def _run(self, result):
        args = self._task.args
        work_dir = args["work_dir"]
        image_dir = args.get("image_dir") or "."
        images = args.get("images") or []
        problems = image_problems(images, image_dir)
        arch = str(args.get("arch") or "")
        arch = "i386" if arch in ("i486", "i586", "i686") else arch
        programs = (args.get("programs_dirs") or {}).get(arch, "")
        if not programs:
            problems.append("sasburn_bin_dirs names no folder for this server's "
                            "architecture %r" % arch)
        for name in ("sasburn", "updater") if programs else ():
            if not os.access(os.path.join(programs, name), os.X_OK):
                problems.append("%s: no such program on the control node"
                                % os.path.join(programs, name))
        if problems:
            raise AnsibleActionFail("; ".join(problems))

        local_tmp = tempfile.mkdtemp(prefix="sasburn-stage-")
        try:
            cfg = os.path.join(local_tmp, "firmware.cfg")
            if args.get("firmware_cfg"):
                with open(args["firmware_cfg"], "rb") as src, open(cfg, "wb") as dst:
                    dst.write(src.read())
            else:
                with open(cfg, "w", encoding="utf-8") as dst:
                    dst.write(firmware_cfg_text(args.get("firmware") or []))
            files = [(os.path.join(programs, "sasburn"), "0755"),
                     (os.path.join(programs, "updater"), "0755"), (cfg, "0644")]
            files += [(name if os.path.isabs(name) else os.path.join(image_dir, name), "0644")
                      for name in (str(i["image"]) for i in images)]
            return self._stage(result, work_dir, files)
        finally:
            for name in os.listdir(local_tmp):
                os.unlink(os.path.join(local_tmp, name))
            os.rmdir(local_tmp)

    def _shell(self, command):
        res = self._low_level_execute_command(command)
        if res["rc"] != 0:
            raise AnsibleActionFail("on the server, %s failed: %s"
                                    % (command, (res["stderr"] or res["stdout"]).strip()))
        return res["stdout"]

    def _stage(self, result, work_dir, files):
        wanted = {}
        for path, mode in files:
            wanted[os.path.basename(path)] = (os.path.realpath(path), mode,
                                              _digest(os.path.realpath(path), "sha1"))
        qdir = shlex.quote(work_dir)
        names = " ".join(shlex.quote(n) for n in sorted(wanted))
        listing = self._shell("mkdir -p %s && cd %s && { sha1sum -- %s 2>/dev/null || true; }"
                              % (qdir, qdir, names))
        present = {}
        for line in listing.splitlines():
            digest, _, name = line.partition("  ")
            present[name.strip()] = digest.strip()
        send = sorted(n for n, (_, _, digest) in wanted.items() if present.get(n) != digest)
        if send:
            moves = []
            for name in send:
                path, mode, _ = wanted[name]
                temp = "%s/.%s.sasburn-new" % (work_dir, name)
                self._transfer_file(path, temp)
                moves.append("chmod %s %s && mv -f %s %s" % (
                    mode, shlex.quote(temp), shlex.quote(temp),
                    shlex.quote(work_dir + "/" + name)))
            self._shell(" && ".join(moves))
        result.update(changed=bool(send), sent=send, kept=sorted(set(wanted) - set(send)))
        return result
