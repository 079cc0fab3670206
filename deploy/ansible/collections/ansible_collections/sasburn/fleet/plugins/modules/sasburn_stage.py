#!/usr/bin/python3
# The work of sasburn_stage is done by its action plugin (plugins/action/sasburn_stage.py)
# on the control node; this file carries its documentation.

DOCUMENTATION = r"""
module: sasburn_stage
short_description: Stage sasburn, updater, the images and firmware.cfg, sending only what changed
description:
  - Checks the images on the control node (present, SHA-256 as the inventory says, a name
    updater can take), asks the server once for the SHA-1 of the work folder, and sends
    only the files that differ.
options:
  work_dir: {description: Work folder on the server., type: str, required: true}
  arch: {description: The server's architecture (i386 or x86_64)., type: str, required: true}
  programs_dirs: {description: Per architecture the folder with sasburn and updater., type: dict, required: true}
  images: {description: "Images: image and sha256 each.", type: list, elements: dict, default: []}
  image_dir: {description: Folder of relative image paths., type: str}
  firmware: {description: "Lines of firmware.cfg: model, version, image.", type: list, elements: dict, default: []}
  firmware_cfg: {description: A ready firmware.cfg on the control node instead., type: str}
author: sasburn developers
"""
