#!/usr/bin/env bash
# Set-up (scripts/setup.sh), then the monitor on the built-in simulated installation.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KESTRAVA_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<MSG
There is no display here, so the operator's window cannot open.
  - Watch the simulated installation with the headless monitor instead:
      $build/Tools/kestrava-sim/kestrava-sim --scenario $root/scenarios/standard-demo.json --link /tmp/kestrava-demo &
      $build/Tools/kestrava-cli/kestrava-cli --port /tmp/kestrava-demo
  - Or run the window on a virtual display:
      xvfb-run -a $build/Src/kestrava --demo
MSG
    exit 1
fi
exec "$build/Src/kestrava" --demo "$@"
