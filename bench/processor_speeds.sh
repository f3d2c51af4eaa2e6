#!/bin/bash
# The kernel on one processor at a time: the time of the same 1,000-case day
# on each processor the process may use. In a virtual machine the processors
# need not be equal (some share a physical core with other work), and a batch
# on all of them can go at most as fast as their speeds added up; this prints
# that sum, in units of the fastest, beside the count.
#   bench/processor_speeds.sh [BENCH]
set -euo pipefail
cd "$(dirname "$0")/.."
bench="${1:-build/linux/bench/solver_bench}"
filter='BM_KernelSideBySide/in_lanes_day/cases:1000/threads:1/'
times=()
for cpu in $(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' | while IFS=- read -r a b; do seq "$a" "${b:-$a}"; done); do
  ns=$(taskset -c "$cpu" "$bench" --benchmark_filter="$filter" --benchmark_repetitions=3 2>/dev/null |
    awk '/_min /{print $2}')
  awk -v cpu="$cpu" -v ns="$ns" 'BEGIN { printf "processor %2d: %6.3f ms\n", cpu, ns / 1e6 }'
  times+=("$ns")
done
printf '%s\n' "${times[@]}" | awk '
  NR == 1 || $1 < best { best = $1 } { t[NR] = $1 }
  END { for (i in t) sum += best / t[i]; printf "%d processors, together worth %.1f of the fastest\n", NR, sum }'
