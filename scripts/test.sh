#!/usr/bin/env bash
# Set-up (scripts/setup.sh, which takes the same arguments), then every test of the build.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" "$@"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${KESTRAVA_BUILD_DIR:-$root/build}" --output-on-failure -j 2
