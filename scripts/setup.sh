#!/usr/bin/env bash
# Installs the build and test dependencies on Debian 12 or Ubuntu, then configures and builds.
#   KESTRAVA_BUILD_DIR   build folder (default: build)
# Arguments are passed on to the configure step.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KESTRAVA_BUILD_DIR:-$root/build}

packages=(
    build-essential cmake ninja-build pkg-config scdoc
    libcli11-dev
    libgtest-dev libgmock-dev
    nlohmann-json3-dev
    qtbase5-dev qttranslations5-l10n fonts-dejavu-core tango-icon-theme
    qttools5-dev qttools5-dev-tools
    qtmultimedia5-dev libqt5multimedia5-plugins
    libudev-dev umockdev libumockdev-dev
    libsqlite3-dev libsqlitecpp-dev sqlite3
    libmosquitto-dev mosquitto mosquitto-clients openssl python3-jinja2
    libsystemd-dev
    clang libclang-rt-14-dev
    xvfb xauth trayer
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -G Ninja "$@"
cmake --build "$build" -j "$(nproc)"
