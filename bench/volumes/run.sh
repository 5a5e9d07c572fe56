#!/usr/bin/env bash
# Byte sizes of the FFS files and firmware volumes the firmware preset wrote,
# beside the images they carry (make bench builds it first).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec /usr/bin/python3 - "${FIRMWARE_BUILD:-build/firmware}" <<'PY'
import pathlib, sys
sys.path.insert(0, "packaging")
sys.path.insert(0, "bench")
import modules, pifv, table
root = pathlib.Path(sys.argv[1])
t = table.Table("FFS files and firmware volumes", f"bytes in {root}: each FFS file beside the image it "
                "carries, each volume's bytes in files and free")
for m in modules.MODULES:
    ffs, efi = root / m.ffs, root / m.image
    if not ffs.exists():
        t.failed(m.ffs, "not built")
        continue
    size, image = ffs.stat().st_size, efi.stat().st_size
    t.row(m.ffs, size, "B", compare=f"image {image} B, overhead {size - image} B")
for v in modules.VOLUMES:
    path = root / v.file_name
    if not path.exists():
        t.failed(v.file_name, "not built")
        continue
    data = path.read_bytes()
    files = pifv.read_volume(data)
    end = pifv.align(files[-1].offset + files[-1].size, pifv.FFS_ALIGNMENT)
    t.row(v.file_name, len(data), "B", compare=f"{sum(f.size for f in files)} B in files, {len(data) - end} B free")
t.print()
PY
