#!/usr/bin/env bash
# Fetches the Linux kernel and busybox the Linux runs boot, as data: Debian's
# packages are downloaded with apt-get and unpacked with dpkg-deb into OUT,
# never installed. Writes OUT/bzImage, OUT/busybox and OUT/versions.txt.
# Usage: fetch-packages.sh OUT
set -euo pipefail
out=${1:?usage: fetch-packages.sh OUT}
mkdir -p "$out/debs"
# The kernel the metapackage names (linux-image-6.1.0-N-amd64).
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-6\.1\.0-[0-9]*-amd64\)$/\1/p' | head -n 1
}
kernel=$(kernel_package)
if [[ -z "$kernel" ]]; then
  # A fresh machine may have no package lists yet.
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -q >/dev/null
  kernel=$(kernel_package)
fi
if [[ -z "$kernel" ]]; then
  echo "fetch-packages: no linux-image-6.1.0-*-amd64 known to apt (run apt-get update)" >&2
  exit 1
fi
want=("$kernel" busybox-static)
stamp="$out/versions.txt"
expect=$(for p in "${want[@]}"; do echo "$p $(apt-cache policy "$p" | sed -n 's/^ *Candidate: //p')"; done)
if [[ -f "$stamp" && -f "$out/bzImage" && -f "$out/busybox" && "$(cat "$stamp")" == "$expect" ]]; then
  exit 0
fi
(cd "$out/debs" && rm -f ./*.deb && apt-get download -q -o APT::Sandbox::User=root "${want[@]}" >/dev/null)
rm -rf "$out/root" && mkdir -p "$out/root"
for deb in "$out"/debs/*.deb; do dpkg-deb -x "$deb" "$out/root"; done
cp "$out"/root/boot/vmlinuz-* "$out/bzImage"
cp "$out/root/bin/busybox" "$out/busybox"
rm -rf "$out/root" "$out/debs"
echo "$expect" > "$stamp"
echo "fetch-packages: $(tr '\n' ' ' < "$stamp")"
