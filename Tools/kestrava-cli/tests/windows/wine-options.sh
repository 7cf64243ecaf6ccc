#!/bin/sh
# kestrava-cli.exe under Wine: the options of what the Windows build leaves out are refused in
# one line that says so (also from a configuration file, and before a value's own check would
# speak), and --help and --version say what is left out.
# Usage: wine-options.sh WORKDIR kestrava-cli.exe WINE COMMAND...
set -eu
work=$1 exe=$2
shift 2
wine="$*"
mkdir -p "$work"
failures=0

# ARGUMENTS (one word each, as the shell splits them) | the first line on stderr
printf '# the site\nmqtt = mqtt://127.0.0.1\n' >"$work/kestrava.conf"
while IFS='|' read -r args expected; do
    args=$(echo "$args" | sed "s|CONFIG|$work/kestrava.conf|")
    expected=$(echo "$expected" | sed "s|CONFIG|$work/kestrava.conf|")
    status=0
    # shellcheck disable=SC2086
    $wine "$exe" --port COM9 $args >"$work/out.txt" 2>"$work/err.txt" </dev/null || status=$?
    got=$(head -n 1 "$work/err.txt" | tr -d '\r')
    if [ "$status" -ne 1 ] || [ "$got" != "$expected" ]; then
        echo "kestrava-cli --port COM9 $args: status $status (1 expected), said:"
        cat "$work/err.txt"
        echo "expected: $expected"
        failures=$((failures + 1))
    fi
done <<'CASES'
--journal j.sqlite|kestrava-cli: --journal: not in this build: the event journal (SQLite)
--journal-days 30|kestrava-cli: --journal-days: not in this build: the event journal (SQLite)
--no-journal --journal-megabytes 5|kestrava-cli: --journal-megabytes: not in this build: the event journal (SQLite)
--mqtt mqtt://127.0.0.1|kestrava-cli: --mqtt: not in this build: MQTT (libmosquitto)
--mqtt no-url-at-all|kestrava-cli: --mqtt: not in this build: MQTT (libmosquitto)
--site hall|kestrava-cli: --site: not in this build: MQTT (libmosquitto)
--mqtt-commands|kestrava-cli: --mqtt-commands: not in this build: MQTT (libmosquitto)
--alert-command notify.exe|kestrava-cli: --alert-command: not in this build: the alert program
--alert-timeout 5|kestrava-cli: --alert-timeout: not in this build: the alert program
--config CONFIG|kestrava-cli: CONFIG:2: --mqtt: not in this build: MQTT (libmosquitto)
CASES

# What --version and --help say, and that Wine ran the program at all (it exits 0 with no output
# when it cannot).
$wine "$exe" --version >"$work/version.txt" 2>&1
if ! grep -q "^kestrava-cli [0-9]" "$work/version.txt" ||
    ! grep -q "^This build leaves out the event journal (SQLite), MQTT (libmosquitto) and the alert program" \
        "$work/version.txt"; then
    echo "--version does not say what the build leaves out:"
    cat "$work/version.txt"
    failures=$((failures + 1))
fi
$wine "$exe" --help >"$work/help.txt" 2>&1
for option in --journal --mqtt --alert-command; do
    if ! grep -q -- "^  $option .*(not in this build)" "$work/help.txt"; then
        echo "--help does not mark $option as not in this build:"
        cat "$work/help.txt"
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] || exit 1
echo "every option left out is refused; --help and --version say so"
