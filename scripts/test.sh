#!/usr/bin/env bash
# Set-up (scripts/setup.sh, which takes the same arguments), then every test of the build.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" "$@"
export QT_QPA_PLATFORM=offscreen
build=${KESTRAVA_BUILD_DIR:-$root/build}
# The soak runs last, in a run of their own: minutes of polling by the clock each, light on the
# processor, so two side by side do no harm, while a busy neighbour test can hold a simulator back
# past the monitor's answer window. Both runs go on after a failure; the status is the first's.
status=0
ctest --test-dir "$build" --output-on-failure -j 2 -LE soak || status=$?
ctest --test-dir "$build" --output-on-failure -j 2 -L soak || status=$((status ? status : $?))
exit "$status"
