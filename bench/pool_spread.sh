#!/bin/bash
# bench/pool_spread.cpp beside BUSY busy processes (default 8: shell loops
# that never sleep), each ended by its own id when the program is done.
#   bench/pool_spread.sh [BUSY [pool_spread arguments ...]]
set -euo pipefail
busy="${1:-8}"
shift || true
program="$(dirname "$0")/../build/linux/bench/pool_spread"
loops=()
trap 'for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT
for ((i = 0; i < busy; ++i)); do
  sh -c 'while :; do :; done' &
  loops+=("$!")
done
echo "beside $busy busy processes; load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$program" "$@"
