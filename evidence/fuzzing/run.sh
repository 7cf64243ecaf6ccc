#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build folder of their own and runs each for a bounded
# time, starting from its committed seed corpus (evidence/fuzzing/corpus/<target>, never written to; what the
# run adds goes to <build>/corpus/<target>). Fails when any target crashes, hangs, leaks or breaks
# one of its properties; the input that did it is kept in <build>/artifacts/.
#   KESTRAVA_FUZZ_BUILD    build folder (default: build-fuzz in the repository)
#   KESTRAVA_FUZZ_SECONDS  seconds per target (default: 8)
#   KESTRAVA_FUZZ_JOBS     parallel build jobs, and targets run at once (default: 2)
# Arguments name the targets to run (default: all of them).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${KESTRAVA_FUZZ_BUILD:-$root/build-fuzz}
seconds=${KESTRAVA_FUZZ_SECONDS:-8}
jobs=${KESTRAVA_FUZZ_JOBS:-2}

all=(fuzz_answer_reader fuzz_state_change fuzz_device fuzz_dual_protocol
     fuzz_sim_commands fuzz_sim_scenario fuzz_command_frame)
if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=("${all[@]}")
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRAVA_FUZZ=ON \
    -DKESTRAVA_GUI=OFF -DKESTRAVA_TESTS=OFF -DKESTRAVA_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "$jobs"

mkdir -p "$build/artifacts" "$build/logs"

# One target: its log, and one line for the summary in <build>/logs/<target>.line.
fuzz_one() {
    local t=$1
    local corpus=$build/corpus/$t
    local log=$build/logs/$t.log
    local line=$build/logs/$t.line
    mkdir -p "$corpus"
    if ! "$build/evidence/fuzzing/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
        "$corpus" "$root/evidence/fuzzing/corpus/$t" >"$log" 2>&1; then
        printf '%-20s FAILED, see %s\n' "$t" "$log" >"$line"
        return 1
    fi
    # The last status line has the coverage; the final statistics the executions and the time.
    local status runs time cov ft corp seeds
    status=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")
    corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9A-Za-z]*\).*/\1/p' <<<"$status")
    seeds=$(find "$root/evidence/fuzzing/corpus/$t" -type f | wc -l)
    printf '%-20s %10s %6s s %6s %7s %6s %12s\n' "$t" "$runs" "$time" "$cov" "$ft" "$seeds" \
        "$corp" >"$line"
}

# Each target runs on one core: as many at once as there are build jobs.
failed=()
summary=()
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
    batch=("${targets[@]:i:jobs}")
    pids=()
    for t in "${batch[@]}"; do
        echo "== $t (${seconds} s)"
        fuzz_one "$t" &
        pids+=($!)
    done
    for k in "${!batch[@]}"; do
        t=${batch[$k]}
        if ! wait "${pids[$k]}"; then
            failed+=("$t")
            tail -n 40 "$build/logs/$t.log"
        fi
        summary+=("$(cat "$build/logs/$t.line")")
    done
done

echo
printf '%-20s %10s %8s %6s %7s %6s %12s\n' target executions time cov ft seeds corpus
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
    echo "Failed: ${failed[*]}" >&2
    exit 1
fi
