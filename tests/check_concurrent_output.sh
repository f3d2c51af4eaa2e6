#!/bin/bash
# Two runs saving one 'Output' at once, as a slice resubmitted while its first
# run still goes: slices 1 and 2 of one study, each keeping its outputs so
# that saving takes a while, held at their last chunk until both are there
# (a file each writes and waits for), so that their saves overlap. Each run
# must end well; once both have, the file must be one run's whole result,
# equal to what that run returned: exactly one of the two finds its own
# result there (the one that renamed last), never a mix or an unloadable
# file, and nothing else may be left in the folder. Three trials.
#
# Usage: check_concurrent_output.sh MODULE_FOLDER
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export CHECK_MODULE="$(realpath "$1")"
work="$(mktemp -d "${TMPDIR:-/tmp}/feedersweep-concurrent.XXXXXX")"
runs=()
stop() {
  local status=$?
  for pid in "${runs[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
  exit $status
}
trap stop EXIT
export CHECK_WORK="$work"
mkdir "$work/helpers"
# The loads of the fixture feeder, holding the run at its last chunk until
# the other run has reached its own.
cat > "$work/helpers/held_loads.m" <<'EOF'
function loads = held_loads(feeder, first, count, last, mine, other)
if first + count - 1 == last && count > 1
    fclose(fopen(mine, 'w'));
    for waited = 1:600
        if exist(other, 'file')
            break
        end
        pause(0.05);
    end
end
loads = feeder.peakLoad * (0.6 + 0.3 * sin(first:first + count - 1));
end
EOF
n=120000   # two slices of 60,000 cases, with S, V and I kept: some 100 MB to save each
run() {
  local trial="$1" k="$2" other=$((3 - $2))
  exec octave-cli --no-history --no-init-file --eval "
    addpath(getenv('CHECK_MODULE'), '$root/tests/octave', fullfile(getenv('CHECK_WORK'), 'helpers'));
    feeder = fixture_feeder();
    folder = fullfile(getenv('CHECK_WORK'), 'trial-$trial');
    file = fullfile(folder, 'r.mat');
    last = $k * $n / 2;
    loadsOf = @(first, count) held_loads(feeder, first, count, last, fullfile(folder, 'at-end-$k'), ...
                                         fullfile(folder, 'at-end-$other'));
    try
      r = feedersweep_study(feeder.Z, loadsOf, feeder.sourceVoltage * ones(35, 1), $n, 'Slice', [$k 2], ...
                            'ChunkSize', 20000, 'Keep', {'S', 'V', 'I'}, 'Output', file);
    catch failure
      r = [];
      disp(failure.message);
    end
    fclose(fopen(fullfile(folder, 'returned-$k'), 'w'));
    for waited = 1:1200
      if exist(fullfile(folder, 'returned-$other'), 'file')
        break
      end
      pause(0.05);
    end
    if isempty(r)
      disp('failed');
      exit(1);
    end
    saved = load(file);
    if isequal(saved.r, r)
      disp('mine');
    else
      fprintf('other: cases %d..%d\n', saved.r.cases);
    end" </dev/null > "$work/trial-$trial/run-$k.out" 2>&1
}
failures=0
for trial in 1 2 3; do
  mkdir "$work/trial-$trial"
  run "$trial" 1 & runs=("$!")
  run "$trial" 2 & runs+=("$!")
  status=0
  wait "${runs[0]}" || status=1
  wait "${runs[1]}" || status=1
  runs=()
  outcome="$(tail -qn 1 "$work/trial-$trial"/run-*.out | sort | tr '\n' ' ')"
  left="$(cd "$work/trial-$trial" && ls -A | grep -Ev '^(r\.mat|at-end-[12]|returned-[12]|run-[12]\.out)$' || true)"
  if [ "$status" -ne 0 ] || ! [[ "$outcome" =~ ^mine\ other:\ cases\ [0-9]+\.\.[0-9]+\ $ ]] || [ -n "$left" ]; then
    echo "FAIL trial $trial: ${outcome}left: ${left:-nothing}"
    tail -n 4 "$work/trial-$trial"/run-[12].out
    failures=$((failures + 1))
  else
    echo "ok   trial $trial: $outcome"
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "PASS: concurrent runs on one Output leave one whole run's result"
