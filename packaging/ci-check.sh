#!/usr/bin/env bash
# ci-check.sh [BUILD]: makes the two Debian packages from a configured build folder (default:
# build), runs lintian, installs them on this machine, checks what they installed and purges
# them; then installs the headless one into a minimal Debian made with debootstrap, runs its
# programs there, upgrades and purges it, and counts the packages each one pulls in.
# Needs root or sudo, dpkg-dev, lintian, man-db and debootstrap (and the network, for the
# minimal Debian); systemd-analyze where systemd is installed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
started=$SECONDS

fail() {
    echo "packaging: $*" >&2
    exit 1
}

# The lintian warnings the README explains under "Installing as a package"; any other fails.
explained_warnings=(initial-upload-closes-no-bugs maintainer-script-calls-systemctl)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

echo "--- building the packages"
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/kestrava_*.deb "$build"/kestrava-headless_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
headless=$(ls "$build"/kestrava-headless_"$version"-*_*.deb)
window=$(ls "$build"/kestrava_"$version"-*_*.deb)
echo "$headless"
echo "$window"

# The headless package must not need Qt or X, directly or through another library.
depends=$(dpkg-deb -f "$headless" Depends)
echo "kestrava-headless depends on: $depends"
! grep -Eq 'libqt|libx11|libgl|libxcb' <<<"$depends" || fail "kestrava-headless needs Qt or X: $depends"
dpkg-deb -c "$headless" | grep -q '/usr/lib/kestrava/' && fail "the window is in kestrava-headless"
dpkg-deb -f "$window" Depends | grep -q "kestrava-headless (= $version-" ||
    fail "kestrava does not depend on its own kestrava-headless"

# The service's settings that no test can run: the unit keeps trying (item of the unit's own
# comments), and the udev rule keeps ModemManager off a configured converter.
unit_source=$root/packaging/kestrava-monitor@.service.in
grep -q '^ExecStart=.* --reconnect$' "$unit_source" || fail "the unit does not run the monitor with --reconnect"
grep -qx 'StartLimitIntervalSec=0' "$unit_source" || fail "the unit's starts are rate-limited"
! grep -q '^BindsTo=' "$unit_source" || fail "the unit is bound to the port's device"
grep -q 'ENV{ID_MM_DEVICE_IGNORE}="1", SYMLINK+="kestrava/$env{KESTRAVA_BINDING}"' "$root/packaging/70-kestrava.rules" ||
    fail "the udev rule lets ModemManager probe a configured converter"

echo "--- lintian"
for deb in "$headless" "$window"; do
    report=$(lintian --fail-on error "$deb" 2>/dev/null) || {
        echo "$report"
        fail "lintian reports errors on $deb"
    }
    [ -z "$report" ] || echo "$report"
    unexplained=$(grep '^W: ' <<<"$report" | awk '{print $3}' | sort -u |
        grep -vxF -f <(printf '%s\n' "${explained_warnings[@]}") || true)
    [ -z "$unexplained" ] || fail "lintian warnings the README does not explain: $unexplained"
done

echo "--- installing"
for package in kestrava kestrava-headless; do
    if dpkg-query -W -f='${Status}' $package 2>/dev/null | grep -q "install ok installed"; then
        fail "$package is installed already; this check installs and purges its own packages"
    fi
done
purge() {
    "${sudo[@]}" dpkg --purge kestrava kestrava-headless >/dev/null
}
if ! "${sudo[@]}" dpkg -i "$headless" "$window"; then
    # A fresh machine may lack a library the packages depend on.
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -f -y -qq --no-install-recommends
fi
trap purge EXIT

for program in kestrava kestrava-cli kestrava-sim kestrava-journal; do
    path=/usr/bin/$program
    [ -x "$path" ] || fail "$path is missing"
    said=$(QT_QPA_PLATFORM=offscreen "$path" --version 2>/dev/null)
    [ "$said" = "$program $version" ] || fail "$path --version says '$said', not '$program $version'"
    page=/usr/share/man/man1/$program.1.gz
    [ -f "$page" ] || fail "$page is missing"
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man -l $page: $warnings"
    [ -n "$(MANWIDTH=80 man -l "$page" 2>/dev/null)" ] || fail "man -l $page renders nothing"
    echo "$program $version, man page rendered"
done

id -nG kestrava | grep -qw dialout || fail "the user kestrava is not in the group dialout"
[ "$(getent passwd kestrava | cut -d: -f7)" = /usr/sbin/nologin ] ||
    fail "the user kestrava can log in"
[ "$(dpkg-query -S /etc/kestrava 2>/dev/null)" = "kestrava-headless: /etc/kestrava" ] ||
    fail "/etc/kestrava is not kestrava-headless's own folder"
[ -f /usr/share/doc/kestrava-headless/README.Debian ] || fail "README.Debian is not installed"
echo "user kestrava in dialout, /etc/kestrava the package's"

unit=/usr/lib/systemd/system/kestrava-monitor@.service
grep -qx 'ExecStart=/usr/bin/kestrava-cli --config /etc/kestrava/%i.conf --port /dev/kestrava/%i --reconnect' "$unit" ||
    fail "$unit does not start /usr/bin/kestrava-cli"
if command -v systemd-analyze >/dev/null; then
    # A clean unit prints nothing; the instance is checked as the udev rule would start it.
    said=$(systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $said"
    [ -z "$said" ] || fail "systemd-analyze verify: $said"
    echo "systemd-analyze verify accepts $unit"
else
    echo "no systemd here: the unit is not verified"
fi

echo "--- purging"
trap - EXIT
purge
for gone in /usr/bin/kestrava /usr/bin/kestrava-cli /usr/lib/kestrava "$unit" \
    /usr/lib/udev/rules.d/70-kestrava.rules /usr/share/doc/kestrava /usr/share/doc/kestrava-headless \
    /etc/kestrava; do
    [ ! -e "$gone" ] || fail "$gone is left after the purge"
done
echo "purged cleanly; $((SECONDS - started)) s so far"

bash "$root/packaging/minimal-debian-check.sh" "$headless" "$window"
echo "the package check took $((SECONDS - started)) s"
