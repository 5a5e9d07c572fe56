#!/usr/bin/env python3
"""Writes the FFS file of every module (from its .efi image) and the firmware
volumes Pei.fv and Dxe.fv, plus the test bed's own volumes with --test-volumes.
The PEIMs of a volume run in place once the volume is mapped at --fv-base: each
PE32 image lies there in its memory layout, aligned to its section alignment
(the file's data alignment attribute says so), rebased to its own address.

Usage: build-volumes.py IMAGES_DIR OUT_DIR [--fv-base ADDRESS] [--test-volumes DIR]"""
import argparse
import pathlib
import sys

import in_place
import modules
import pifv

# A volume built for another address than the one it is mapped at (1 MiB
# above, or below when above would pass 4 GiB): the test bed's in-place
# dispatch must refuse its PEIMs, its copying dispatch runs them.
OTHER_BASE_STEP = 0x100000


def ffs_of(module, image, address=None):
    """The module's FFS file; a PEIM's image rebased for a file whose header
    lies at address (None: at 0, to learn the file's size)."""
    pei = module.file_type == pifv.FV_FILETYPE_PEIM
    if not pei:
        body = pifv.module_sections(image, module.name, module.version, module.build, module.depex, pei)
        return pifv.ffs_file(module.guid, module.file_type, body)
    laid = in_place.memory_layout(image)
    alignment = in_place.section_alignment(laid)
    body_offset = pifv.FFS_HEADER_SIZE + pifv.pe32_body_offset(module.depex, alignment)
    laid = in_place.rebase(laid, (address or 0) + body_offset)
    body = pifv.module_sections(laid, module.name, module.version, module.build, module.depex, pei, alignment)
    attributes = pifv.FFS_ATTRIB_CHECKSUM | pifv.data_alignment_attribute(alignment)
    return pifv.ffs_file(module.guid, module.file_type, body, attributes)


def build_volume(names, images, base):
    """The volume of the named modules, each PEIM rebased to where it lies
    once the volume is mapped at base."""
    chosen = [modules.BY_NAME[name] for name in names]
    sizes_only = [ffs_of(m, images[m.name]) for m in chosen]
    offsets = pifv.file_offsets(sizes_only)
    files = [ffs_of(m, images[m.name], base + at) for m, at in zip(chosen, offsets)]
    assert pifv.file_offsets(files) == offsets
    return files, pifv.volume(files)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("images", type=pathlib.Path)
    parser.add_argument("out", type=pathlib.Path)
    parser.add_argument("--fv-base", type=lambda text: int(text, 0), default=0x00C00000)
    parser.add_argument("--test-volumes", type=pathlib.Path)
    args = parser.parse_args()
    images = {m.name: (args.images / m.image).read_bytes() for m in modules.MODULES}
    for volume in modules.VOLUMES:
        files, data = build_volume(volume.modules, images, args.fv_base)
        (args.out / volume.file_name).write_bytes(data)
        for name, file in zip(volume.modules, files):
            (args.out / (name + ".ffs")).write_bytes(file)
    if args.test_volumes:
        args.test_volumes.mkdir(parents=True, exist_ok=True)
        for volume in modules.TEST_VOLUMES:
            _, data = build_volume(volume.modules, images, args.fv_base)
            (args.test_volumes / volume.file_name).write_bytes(data)
        other = args.fv_base + OTHER_BASE_STEP
        if other + len(data) > 1 << 32:
            other = args.fv_base - OTHER_BASE_STEP
        _, data = build_volume(modules.VOLUMES[0].modules, images, other)
        (args.test_volumes / modules.OTHER_BASE_VOLUME).write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
