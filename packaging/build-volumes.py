#!/usr/bin/env python3
"""Writes the FFS file of every module (from its .efi image) and the firmware
volumes Pei.fv and Dxe.fv, plus the test bed's own volumes with --test-volumes.

Usage: build-volumes.py IMAGES_DIR OUT_DIR [--test-volumes DIR]"""
import argparse
import pathlib
import sys

import modules
import pifv


def ffs_of(module, images):
    image = (images / module.image).read_bytes()
    pei = module.file_type == pifv.FV_FILETYPE_PEIM
    body = pifv.module_sections(image, module.name, module.version, module.build, module.depex, pei)
    return pifv.ffs_file(module.guid, module.file_type, body)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("images", type=pathlib.Path)
    parser.add_argument("out", type=pathlib.Path)
    parser.add_argument("--test-volumes", type=pathlib.Path)
    args = parser.parse_args()
    files = {m.name: ffs_of(m, args.images) for m in modules.MODULES}
    for name, data in files.items():
        (args.out / (name + ".ffs")).write_bytes(data)
    for volume in modules.VOLUMES:
        (args.out / volume.file_name).write_bytes(pifv.volume([files[n] for n in volume.modules]))
    if args.test_volumes:
        args.test_volumes.mkdir(parents=True, exist_ok=True)
        for volume in modules.TEST_VOLUMES:
            (args.test_volumes / volume.file_name).write_bytes(
                pifv.volume([files[n] for n in volume.modules]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
