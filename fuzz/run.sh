#!/bin/bash
# Runs the fuzzer on the checked-in seeds and a working corpus of its own.
#   fuzz/run.sh FUZZER WORKDIR [--fresh] [libFuzzer flags...]
# WORKDIR keeps the inputs found (corpus/) and any crash or violation
# (crash-*, with the call printed on stderr); --fresh starts from the seeds.
set -euo pipefail
fuzzer="$1" work="$2"
shift 2
seeds="$(cd "$(dirname "$0")" && pwd)/corpus"
if [ "${1:-}" = "--fresh" ]; then
  shift
  rm -rf "$work"
fi
mkdir -p "$work/corpus"
# Huge requests must fail like an exhausted host, not stop the run; the module
# throws through its own frames on purpose.
export ASAN_OPTIONS="${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$fuzzer" -artifact_prefix="$work/" -timeout=60 -print_final_stats=1 "$@" "$work/corpus" "$seeds"
