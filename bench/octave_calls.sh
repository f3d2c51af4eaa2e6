#!/bin/bash
# The ordinary call [S, V, I] = feedersweep(Z, spare, loads, V0, n, threads)
# on the day's cases, threads = 1 and 0, in one run: through the stand-in
# host (host_calls) and in Octave, by the oct-file (build/linux/octave) and
# by the Linux MEX deliverable through the forwarding libraries
# (build/linux/octave-mexa64), on the same inputs (write_cases). Each
# contender runs in a process of its own, in turns, the lowest and the median
# of ROUNDS calls each; the last column is each lowest against the stand-in
# host's. The stand-in host runs with its arrays in fresh memory, as a first
# call finds them (bench_data.h), and with freed memory reused; Octave with
# glibc's defaults, and with every block of 128 KiB or more fresh, as the
# stand-in host's. Then the peak memory of one call of a million cases in
# Octave against its inputs and outputs.
#   bench/octave_calls.sh [ROUNDS [COUNT ...]]     defaults: 15 rounds; 8760 100000
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-15}"
shift || true
counts=("${@:-8760}")
[ $# -gt 0 ] || counts=(8760 100000)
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
  {
    build/linux/bench/host_calls "$count" "$rounds"
    FEEDERSWEEP_BENCH_MEMORY=reused build/linux/bench/host_calls "$count" "$rounds"
    octave "$data/day.bin" "$count" "$rounds" build/linux/octave "oct-file"
    GLIBC_TUNABLES="$fresh" octave "$data/day.bin" "$count" "$rounds" build/linux/octave "oct-file (fresh)"
    LD_LIBRARY_PATH=build/linux/octave-mexa64 octave "$data/day.bin" "$count" "$rounds" build/linux/octave-mexa64 \
      "MEX (.mexa64)"
  } | awk '{ line[NR] = $0; match($0, /threads=[0-9]+/); key = substr($0, RSTART, RLENGTH);
             match($0, /lowest +[0-9.]+/); split(substr($0, RSTART, RLENGTH), f, " "); low[NR] = f[2]; k[NR] = key;
             if (!(key in host)) host[key] = f[2] }
           END { for (t = 1; t >= 0; t--) for (i = 1; i <= NR; i++) if (k[i] == "threads=" t)
                   printf "%s  %5.2fx\n", line[i], low[i] / host[k[i]] }'
done
echo "one call of a million cases, real loads, one start for every case, threads = 0:"
octave peak 1000000 1 build/linux/octave "oct-file"
LD_LIBRARY_PATH=build/linux/octave-mexa64 octave peak 1000000 1 build/linux/octave-mexa64 "MEX (.mexa64)"
