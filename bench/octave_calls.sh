#!/bin/bash
# The ordinary call [S, V, I] = feedersweep(Z, spare, loads, V0, n, threads)
# on the day's cases, threads = 1 and 0, in one run: through the stand-in
# host (host_calls) and in Octave, by the oct-file (build/linux/octave) and
# by the Linux MEX deliverable through the forwarding libraries
# (build/linux/octave-mexa64), on the same inputs (write_cases). Each
# contender runs in a process of its own, ROUNDS calls each, and the
# contenders take PASSES turns, so that a busy minute falls on all of them;
# printed: the lowest call of all passes, the median of the passes' medians,
# and the lowest against the stand-in host's. The stand-in host runs with its
# arrays in fresh memory, as a first call finds them (bench_data.h), and
# with freed memory reused; Octave with glibc's defaults, and with every
# block of 128 KiB or more fresh, as the stand-in host's. Then the peak
# memory of one call of a million cases in Octave against its inputs and
# outputs.
#   bench/octave_calls.sh [ROUNDS [PASSES [COUNT ...]]]   defaults: 5 rounds, 5 passes; 8760 100000
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-5}"
passes="${2:-5}"
shift $(($# < 2 ? $# : 2))
counts=(8760 100000)
[ $# -eq 0 ] || counts=("$@")
for needed in build/linux/bench/host_calls build/linux/bench/write_cases build/linux/octave/feedersweep.oct \
              build/linux/octave-mexa64/feedersweep.mex; do
  [ -e "$needed" ] || { echo "no $needed: build the preset linux first" >&2; exit 1; }
done
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
octave() { octave-cli --no-history --no-init-file bench/octave_calls.m "$@" </dev/null; }
fresh='glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=1073741824'
echo "$(date -u +%F), $(nproc) hardware threads, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)," \
     "load average $(cut -d' ' -f1-3 /proc/loadavg)"
for count in "${counts[@]}"; do
  build/linux/bench/write_cases "$data/day.bin" "$count" day
  for pass in $(seq "$passes"); do
    build/linux/bench/host_calls "$count" "$rounds"
    FEEDERSWEEP_BENCH_MEMORY=reused build/linux/bench/host_calls "$count" "$rounds"
    octave "$data/day.bin" "$count" "$rounds" build/linux/octave "oct-file"
    GLIBC_TUNABLES="$fresh" octave "$data/day.bin" "$count" "$rounds" build/linux/octave "oct-file (fresh)"
    LD_LIBRARY_PATH=build/linux/octave-mexa64 octave "$data/day.bin" "$count" "$rounds" build/linux/octave-mexa64 \
      "MEX (.mexa64)"
  done | awk '
    { name = substr($0, 1, 28); sub(/ +$/, "", name); match($0, /threads=[0-9]+/); t = substr($0, RSTART + 8, RLENGTH - 8)
      match($0, /lowest +[0-9.]+/); split(substr($0, RSTART, RLENGTH), f, " ")
      match($0, /median +[0-9.]+/); split(substr($0, RSTART, RLENGTH), g, " ")
      key = name SUBSEP t
      if (!(key in low)) { order[++n] = key; low[key] = f[2] } else if (f[2] + 0 < low[key] + 0) low[key] = f[2]
      medians[key] = medians[key] " " g[2] }
    function median(list,    v, m, i, j, x) {
      m = split(list, v, " ")
      for (i = 2; i <= m; i++) { x = v[i] + 0; for (j = i - 1; j >= 1 && v[j] + 0 > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
      return v[int((m + 1) / 2)] }
    END { for (t = 1; t >= 0; t--) for (i = 1; i <= n; i++) { split(order[i], parts, SUBSEP); if (parts[2] != t) continue
            printf "%-24s %7s  threads=%d  lowest %8.2f ms  median %8.2f ms  %5.2fx\n", parts[1], count, t, low[order[i]],
                   median(medians[order[i]]), low[order[i]] / low["stand-in host" SUBSEP t] } }' count="$count"
done
echo "one call of a million cases, real loads, one start for every case, threads = 0:"
octave peak 1000000 1 build/linux/octave "oct-file"
LD_LIBRARY_PATH=build/linux/octave-mexa64 octave peak 1000000 1 build/linux/octave-mexa64 "MEX (.mexa64)"
