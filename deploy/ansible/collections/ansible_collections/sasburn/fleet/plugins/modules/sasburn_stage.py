#!/usr/bin/python
# -*- coding: utf-8 -*-
# The work of sasburn_stage is done by its action plugin (plugins/action/sasburn_stage.py)
# on the control node; this file carries its documentation.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: sasburn_stage
short_description: Stage sasburn, updater, the images and firmware.cfg, sending only what changed
version_added: 0.6.0
description:
  - Checks everything on the control node first and refuses, before anything reaches the
    server, an image that is missing, whose SHA-256 differs from the inventory's, whose
    file name updater cannot take (only letters, digits and C(. _ + -), not beginning
    with a dot), that would replace C(sasburn), C(updater) or C(firmware.cfg), or that
    shares its file name with another image; and a C(firmware.cfg) that updater would
    read otherwise than meant (carriage returns, a version not written as the listing
    writes it, an image it names that is not staged with it, a model configured twice).
  - On the server, as the become user (root), makes the work folder when it is missing
    and refuses it unless it and every folder above it belong to root and can be written
    by root alone (a root-owned folder with the sticky bit, such as C(/var/tmp), is
    accepted above the work folder). Then it asks once for the SHA-1 of what the folder
    holds and sends only the files that differ, as a tar stream on a command's standard
    input, so that nothing passes through a folder of the login user.
  - Runs no Python on the server; needs C(sh), C(stat), C(sha1sum) and C(tar) there.
options:
  work_dir:
    description: Work folder on the server (an absolute path).
    type: path
    required: true
  arch:
    description:
      - The server's architecture, C(i386) (or C(i486) to C(i686)) or C(x86_64).
      - Empty to take the server's own (C(uname -m)), which the first command on the
        server reports anyway; no fact gathering is needed.
    type: str
    default: ""
  programs_dirs:
    description: Per architecture, the folder on the control node with C(sasburn) and C(updater).
    type: dict
    required: true
  firmware:
    description:
      - The lines of C(firmware.cfg) to make; each image is staged too.
      - Exactly one of I(firmware) and I(firmware_cfg) is given.
    type: list
    elements: dict
    suboptions:
      model: {description: Board name as the listing shows it., type: str, required: true}
      version: {description: Version as the listing writes it (14.00.00.00)., type: str, required: true}
      image: {description: Image file; relative to I(image_dir) or absolute., type: str, required: true}
      sha256: {description: SHA-256 of the image., type: str, required: true}
  firmware_cfg:
    description: A ready C(firmware.cfg) on the control node, staged after it is checked.
    type: path
  images:
    description: With I(firmware_cfg), the images it names.
    type: list
    elements: dict
    suboptions:
      image: {description: Image file; relative to I(image_dir) or absolute., type: str, required: true}
      sha256: {description: SHA-256 of the image., type: str, required: true}
  image_dir:
    description: Folder on the control node for image paths that are not absolute.
    type: path
attributes:
  check_mode:
    support: none
    description: Stages in check mode too (the role sets C(check_mode=false)), since looking needs the programs.
seealso:
  - module: sasburn.fleet.sasburn_update
author:
  - sasburn developers (@sasburn)
"""

EXAMPLES = r"""
- name: Stage the programs, the image and the firmware.cfg made from the lines
  sasburn.fleet.sasburn_stage:
    work_dir: /var/tmp/sasburn
    arch: x86_64
    programs_dirs: {x86_64: /opt/sasburn/bin, i386: /opt/sasburn-i386/bin}
    image_dir: /srv/firmware
    firmware:
      - {model: Q520, version: 14.00.00.00, image: q520_14.bin, sha256: "{{ q520_sha256 }}"}

- name: Stage a ready firmware.cfg and the images it names
  sasburn.fleet.sasburn_stage:
    work_dir: /var/tmp/sasburn
    arch: "{{ ansible_facts.architecture }}"
    programs_dirs: {x86_64: /opt/sasburn/bin}
    firmware_cfg: /srv/firmware/firmware.cfg
    images:
      - {image: /srv/firmware/q520_14.bin, sha256: "{{ q520_sha256 }}"}
"""

RETURN = r"""
sent:
  description: The files that were sent (they differed or were missing on the server).
  type: list
  elements: str
  returned: success
  sample: [firmware.cfg, q520_14.bin]
kept:
  description: The files the server already held as they are.
  type: list
  elements: str
  returned: success
  sample: [sasburn, updater]
"""
