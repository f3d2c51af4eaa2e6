#!/bin/bash
# Octave under a memory limit that leaves room for the inputs but not for
# what the call needs next: an output's storage (the oct-file's own, or
# Octave's creation of a MEX array), or, in a MEX module, Octave's
# conversion of a complex input into separate parts. Each must give
# feedersweep:outOfMemory, and the session must go on. Then, with room for
# two outputs but not three, a call of three outputs fails and a call of one
# must still fit (Octave copies a MEX module's output once it returns, so
# one output takes the room of two there): the failed call kept none of the
# outputs it had made.
#   out_of_memory.sh OCTAVE_CLI MODULE_FOLDER
set -euo pipefail
octave="$1"
module="$2"
cases=1000000      # inputs of 0.28 GB (real) or 0.56 GB (complex); outputs of 1.66 GB
room_kib=300000    # more than the module's own working state, less than one output or a converted input
output_kib=546875  # one output of 35 x 1e6 complex values
call() {
  "$octave" --no-history --no-init-file --eval "
    addpath('$module');
    n = $cases;
    if strcmp('$1', 'complex'), loads = complex(1e4 * ones(35, n), 1e3); else, loads = 1e4 * ones(35, n); end
    status = fileread('/proc/self/status');
    if strcmp('$2', 'probe')
      printf('%s\n', regexp(status, 'VmSize:\s*(\d+)', 'tokens', 'once'){1});
      exit(0);
    end
    Z = complex(0.3 * ones(34, 1), 0.2);
    V0 = 12660 * ones(35, 1);
    try
      if strcmp('$2', 'three then one')
        [S, V, I] = feedersweep(Z, [], loads, V0, n);
      else
        S = feedersweep(Z, [], loads, V0, n);
      end
      printf('no failure\n');
    catch failure
      printf('%s\n', failure.identifier);
    end
    if strcmp('$2', 'three then one')
      S = feedersweep(Z, [], loads, V0, n);
      printf('then one output: %d x %d\n', size(S));
    end
    x = ones(10); printf('session goes on\n');"
}
failed=0
for kind in real complex; do
  size_kib="$(call "$kind" probe | tail -1)"
  got="$( (ulimit -v $((size_kib + room_kib)); call "$kind" run) 2>&1 | tail -2 | tr '\n' ' ')"
  echo "$kind inputs, limit $((size_kib + room_kib)) KiB: $got"
  [[ "$got" == "feedersweep:outOfMemory session goes on " ]] || failed=1
done
size_kib="$(call real probe | tail -1)"
limit=$((size_kib + 2 * output_kib + room_kib))
got="$( (ulimit -v $limit; call real "three then one") 2>&1 | tail -3 | tr '\n' ' ')"
echo "real inputs, three outputs then one, limit $limit KiB: $got"
[[ "$got" == "feedersweep:outOfMemory then one output: 35 x $cases session goes on " ]] || failed=1
exit $failed
