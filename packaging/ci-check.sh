#!/usr/bin/env bash
# ci-check.sh [BUILD]: makes the Debian package from a configured build folder (default: build),
# runs lintian, installs the package on this machine, checks what it installed and purges it.
# Needs root or sudo, dpkg-dev, lintian and man-db; systemd-analyze where systemd is installed.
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

echo "--- building the package"
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/kestrava_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/kestrava_"$version"-*_*.deb)
echo "$deb"

echo "--- lintian"
report=$(lintian --fail-on error "$deb" 2>/dev/null) || {
    echo "$report"
    fail "lintian reports errors"
}
[ -z "$report" ] || echo "$report"
unexplained=$(grep '^W: ' <<<"$report" | awk '{print $3}' | sort -u |
    grep -vxF -f <(printf '%s\n' "${explained_warnings[@]}") || true)
[ -z "$unexplained" ] || fail "lintian warnings the README does not explain: $unexplained"

echo "--- installing"
if dpkg-query -W -f='${Status}' kestrava 2>/dev/null | grep -q "install ok installed"; then
    fail "kestrava is installed already; this check installs and purges its own package"
fi
purge() {
    "${sudo[@]}" dpkg --purge kestrava >/dev/null
}
if ! "${sudo[@]}" dpkg -i "$deb"; then
    # A fresh machine may lack a library the package depends on.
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
[ -d /etc/kestrava ] || fail "/etc/kestrava was not made"
echo "user kestrava in dialout, /etc/kestrava made"

unit=/usr/lib/systemd/system/kestrava-monitor@.service
grep -qx 'ExecStart=/usr/bin/kestrava-cli --config /etc/kestrava/%i.conf --port /dev/%i' "$unit" ||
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
    /usr/lib/udev/rules.d/70-kestrava.rules /usr/share/doc/kestrava /etc/kestrava /var/lib/kestrava; do
    [ ! -e "$gone" ] || fail "$gone is left after the purge"
done
! getent passwd kestrava >/dev/null || fail "the user kestrava is left after the purge"
! getent group kestrava >/dev/null || fail "the group kestrava is left after the purge"
echo "purged cleanly; the package check took $((SECONDS - started)) s"
