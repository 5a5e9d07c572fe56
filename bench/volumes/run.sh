#!/usr/bin/env bash
# Byte sizes of the FFS files and firmware volumes the firmware preset wrote,
# beside the images they carry (make bench builds it first).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec /usr/bin/python3 - "${FIRMWARE_BUILD:-build/firmware}" <<'PY'
import pathlib, sys
sys.path.insert(0, "packaging")
import modules, pifv
root = pathlib.Path(sys.argv[1])
print("FFS files and firmware volumes: bytes")
print(f"{'file':<18}{'bytes':>8}{'image':>8}{'overhead':>10}")
for m in modules.MODULES:
    ffs, efi = root / m.ffs, root / m.image
    if not ffs.exists():
        print(f"{m.ffs:<18}{'-':>8}  not built")
        continue
    size, image = ffs.stat().st_size, efi.stat().st_size
    print(f"{m.ffs:<18}{size:>8}{image:>8}{size - image:>10}")
print(f"{'volume':<18}{'bytes':>8}{'files':>8}{'free':>10}")
for v in modules.VOLUMES:
    path = root / v.file_name
    if not path.exists():
        print(f"{v.file_name:<18}{'-':>8}  not built")
        continue
    data = path.read_bytes()
    files = pifv.read_volume(data)
    end = pifv.align(files[-1].offset + files[-1].size, pifv.FFS_ALIGNMENT)
    print(f"{v.file_name:<18}{len(data):>8}{sum(f.size for f in files):>8}{len(data) - end:>10}")
PY
