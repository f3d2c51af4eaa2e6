#!/bin/bash
# The Octave peer against the module on the same data: a realistic day and
# cases that never settle.
#   bench/peer_ratio.sh [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
count="${1:-1000}"
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
for kind in day never; do
  echo "=== $kind, $count cases"
  build/linux/bench/write_cases "$data/$kind.bin" "$count" "$kind"
  octave-cli --no-gui --norc bench/peer_sweep.m "$data/$kind.bin" "$count" build/linux/octave
done
