# -*- coding: utf-8 -*-
"""Stages sasburn, updater, the images and firmware.cfg into the work folder of a server.

The checks and the checksums run on the control node. Before anything reaches the
server it refuses: options that are missing, misspelt or of the wrong type; an image that
is missing on the control node, whose SHA-256 differs from the one the inventory gives,
whose name updater could not take, that would replace a program, or that shares its file
name with another image; a firmware.cfg that updater would read otherwise than meant.

On the server two commands run as the become user (root): the first makes the work
folder when it is missing, refuses it unless it and every folder above it belong to root
and only root can write to them, and prints the SHA-1 of what the folder holds; the
second, only when something differs, unpacks the files that differ from a tar stream on
its standard input and moves them into place. The files never pass through a folder of
the login user, and no Python starts on the server for staging.
"""

from __future__ import absolute_import, division, print_function

import hashlib
import io
import os
import shlex
import tarfile

from ansible.errors import AnsibleActionFail
from ansible.plugins.action import ActionBase
from ansible_collections.sasburn.fleet.plugins.module_utils import firmware_cfg

__metaclass__ = type

ARGUMENT_SPEC = dict(
    work_dir=dict(type="path", required=True),
    arch=dict(type="str", default=""),
    programs_dirs=dict(type="dict", required=True),
    images=dict(type="list", elements="dict", options=dict(
        image=dict(type="str", required=True),
        sha256=dict(type="str", required=True))),
    image_dir=dict(type="path"),
    firmware=dict(type="list", elements="dict", options=dict(
        model=dict(type="str", required=True),
        version=dict(type="str", required=True),
        image=dict(type="str", required=True),
        sha256=dict(type="str", required=True))),
    firmware_cfg=dict(type="path"),
)
MUTUALLY_EXCLUSIVE = [("firmware", "firmware_cfg"), ("firmware", "images")]
REQUIRED_ONE_OF = [("firmware", "firmware_cfg")]
REQUIRED_TOGETHER = [("firmware_cfg", "images")]

# The work folder, checked as root before anything is sent: every folder of its path (and
# of the path it resolves to) must belong to root and be writable by nobody else. A
# folder with the sticky bit that belongs to root (/tmp, /var/tmp) is accepted above it:
# there only root can rename or remove what root made. Exit status 3 says it is unsafe.
WORK_DIR_CHECK = r"""
umask 022
w=$1
case $w in /*) ;; *) echo "the work folder $w is not an absolute path" >&2; exit 3 ;; esac
unsafe() { echo "the work folder $w is refused: $1" >&2; exit 3; }
one() {
  [ -n "$missing_ok" ] && [ ! -e "$1" ] && [ ! -L "$1" ] && return 0
  st=$(stat -c '%u %f' -- "$1") || unsafe "$1 cannot be looked at"
  uid=${st% *} mode=$((0x${st#* }))
  [ "$uid" = 0 ] || unsafe "$1 belongs to user $uid, not root"
  [ $((mode & 0170000)) -ne $((0120000)) ] || return 0
  [ $((mode & 0170000)) -eq $((0040000)) ] || unsafe "$1 is not a folder"
  [ $((mode & 022)) -eq 0 ] || { [ "$2" = above ] && [ $((mode & 01000)) -ne 0 ]; } ||
    unsafe "$1 can be written by others than root (mode $(printf %o $((mode & 07777))))"
}
walk() {
  one / above
  rest=${1#/} sofar=
  while [ -n "$rest" ]; do
    part=${rest%%/*}
    case $rest in */*) rest=${rest#*/} ;; *) rest= ;; esac
    [ -n "$part" ] || continue
    sofar=$sofar/$part
    if [ -n "$rest" ]; then one "$sofar" above; else one "$sofar" leaf; fi
  done
}
# What exists of it is checked before anything is made, and all of it afterwards.
missing_ok=1
walk "$w"
walk "$(readlink -m -- "$w")"
missing_ok=
[ -d "$w" ] || mkdir -p -- "$w" || unsafe "it cannot be made"
walk "$w"
real=$(readlink -f -- "$w") || unsafe "its path cannot be resolved"
walk "$real"
cd -- "$w" && rm -f -- .*.sasburn-new
"""


def _digest(path, algorithm):
    digest = hashlib.new(algorithm)
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def image_path(name, image_dir):
    return name if os.path.isabs(name) else os.path.join(image_dir, name)


def image_problems(images, image_dir):
    """Why the images cannot be staged; empty when they can."""
    problems = []
    first_with = {}
    for item in images:
        name = str(item.get("image", ""))
        path = image_path(name, image_dir)
        base = os.path.basename(name)
        why = firmware_cfg.image_name_problem(base)
        if why:
            problems.append("image %s: %s" % (name, why))
            continue
        if base in first_with and first_with[base] != path:
            problems.append("images %s and %s: both would be %s in the work folder"
                            % (first_with[base], path, base))
            continue
        first_with[base] = path
        if not os.path.isfile(path):
            problems.append("image %s: no such file on the control node" % path)
            continue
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
            if any(c in str(line[key]) for c in ",\n\r#"):
                raise AnsibleActionFail("firmware line %r: %s holds a comma, # or line end"
                                        % (line, key))
        text += "%s, %s, %s\n" % (line["model"], line["version"],
                                  os.path.basename(str(line["image"])))
    return text


def given_firmware_cfg(path, image_names):
    """The bytes of a ready firmware.cfg, refused when updater would misread it."""
    try:
        with open(path, "rb") as src:
            data = src.read()
    except OSError as error:
        raise AnsibleActionFail("firmware.cfg %s cannot be read: %s" % (path, error.strerror))
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise AnsibleActionFail("firmware.cfg %s is not UTF-8 text" % path)
    problems = firmware_cfg.problems(text, image_names)
    if problems:
        raise AnsibleActionFail("%s: %s" % (path, "; ".join(problems)))
    return data


def tar_stream(files):
    """files: [(name, source path or bytes, mode)] -> a tar of .NAME.sasburn-new files."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name, source, mode in files:
            info = tarfile.TarInfo(".%s.sasburn-new" % name)
            info.mode = mode
            if isinstance(source, bytes):
                info.size = len(source)
                tar.addfile(info, io.BytesIO(source))
                continue
            info.size = os.path.getsize(source)
            with open(source, "rb") as src:
                tar.addfile(info, src)
    return out.getvalue()


class ActionModule(ActionBase):
    TRANSFERS_FILES = False  # the files travel on a command's standard input

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        try:
            _, args = self.validate_argument_spec(
                ARGUMENT_SPEC, mutually_exclusive=MUTUALLY_EXCLUSIVE,
                required_one_of=REQUIRED_ONE_OF, required_together=REQUIRED_TOGETHER)
            return self._run(result, args)
        except AnsibleActionFail as error:
            result.update(failed=True, msg=str(error))
            return result

    def _run(self, result, args):
        work_dir = args["work_dir"]
        image_dir = args["image_dir"] or "."
        images = args["firmware"] or args["images"]
        if not args["firmware_cfg"] and not images:
            raise AnsibleActionFail("firmware names no image: give each model's line of "
                                    "firmware.cfg in sasburn_firmware")
        problems = image_problems(images, image_dir)
        programs = None
        if args["arch"]:  # else the server's own, which the first command reports
            try:
                programs = self._programs(args["programs_dirs"], args["arch"])
            except AnsibleActionFail as error:
                problems.append(str(error))
        if problems:
            raise AnsibleActionFail("; ".join(problems))
        names = [os.path.basename(str(i["image"])) for i in images]
        if args["firmware_cfg"]:
            cfg = given_firmware_cfg(args["firmware_cfg"], names)
        else:
            text = firmware_cfg_text(images)
            problems = firmware_cfg.problems(text, names)
            if problems:
                raise AnsibleActionFail("; ".join(problems))
            cfg = text.encode("utf-8")
        files = {name: (image_path(str(item["image"]), image_dir), 0o644)
                 for item, name in zip(images, names)}
        return self._stage(result, work_dir, files, cfg, programs, args["programs_dirs"])

    @staticmethod
    def _programs(programs_dirs, arch):
        """{name: (path, mode)} of sasburn and updater of the server's width."""
        arch = "i386" if arch in ("i486", "i586", "i686") else arch
        folder = programs_dirs.get(arch, "")
        if not folder:
            raise AnsibleActionFail("sasburn_bin_dirs names no folder for this server's "
                                    "architecture %r" % arch)
        missing = [os.path.join(folder, n) for n in ("sasburn", "updater")
                   if not os.access(os.path.join(folder, n), os.X_OK)]
        if missing:
            raise AnsibleActionFail("; ".join("%s: no such program on the control node" % m
                                              for m in missing))
        return {n: (os.path.join(folder, n), 0o755) for n in ("sasburn", "updater")}

    def _shell(self, command, in_data=None):
        res = self._low_level_execute_command(command, in_data=in_data)
        if res["rc"] != 0:
            # Over SSH with a terminal the server's standard error arrives on standard out.
            lines = (res["stdout"] + "\n" + res["stderr"]).replace("\r", "").splitlines()
            message = "; ".join(line for line in lines if line.strip() and
                                not line.startswith("Shared connection to "))
            if res["rc"] == 3:
                raise AnsibleActionFail(message)
            raise AnsibleActionFail("on the server, staging failed: %s" % message)
        return res["stdout"]

    def _stage(self, result, work_dir, files, cfg, programs, programs_dirs):
        quoted = shlex.quote(work_dir)
        names = sorted(list(files) + ["sasburn", "updater", "firmware.cfg"])
        listing = self._shell("sh -c %s sasburn-stage %s && cd %s && uname -m && "
                              "{ sha1sum -- %s 2>/dev/null || true; }"
                              % (shlex.quote(WORK_DIR_CHECK), quoted, quoted,
                                 " ".join(shlex.quote(n) for n in names)))
        server_arch, _, listing = listing.lstrip().partition("\n")
        files.update(programs or self._programs(programs_dirs, server_arch.strip()))
        wanted = {name: (os.path.realpath(path), mode)
                  for name, (path, mode) in files.items()}
        wanted["firmware.cfg"] = (cfg, 0o644)
        digests = {name: hashlib.sha1(source).hexdigest() if isinstance(source, bytes)
                   else _digest(source, "sha1") for name, (source, _) in wanted.items()}
        present = {}
        for line in listing.splitlines():
            digest, _, name = line.partition("  ")
            present[name.strip()] = digest.strip()
        send = sorted(n for n in wanted if present.get(n) != digests[n])
        if send:
            moves = " && ".join("mv -f -- %s %s" % (shlex.quote(".%s.sasburn-new" % n),
                                                    shlex.quote(n)) for n in send)
            self._shell("cd %s && tar -x --no-same-owner -f - && %s" % (quoted, moves),
                        in_data=tar_stream([(n,) + wanted[n] for n in send]))
        result.update(changed=bool(send), sent=send, kept=sorted(set(wanted) - set(send)))
        return result
