#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian machine, and nothing
# that is already there: dpkg-query first, then one apt-get update and one
# apt-get install of the missing packages (through sudo when not root).
set -euo pipefail
packages=(
  cmake make gcc g++ gcc-multilib g++-multilib clang lld llvm libclang-rt-14-dev
  googletest python3 python3-pefile qemu-system-x86 u-boot-qemu valgrind uefitool-cli
)
missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
echo "install-deps: installing ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
