#!/usr/bin/env bash
# make bench: every bench/<name>/run.sh prints its own table of figures.
set -euo pipefail
cd "$(dirname "$0")/.."
for script in bench/*/run.sh; do
  bash "$script"
  echo
done
