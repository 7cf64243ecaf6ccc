#!/usr/bin/env bash
# check-udev-binding.sh RULES UNIT [SYSTEMD-ANALYZE]: the udev rule and the monitor's template
# unit agree on how a converter is bound to its settings. No test can run udev's rules on a
# made-up device, so this reads them: a converter is bound by its USB serial before its kernel
# name, and the one binding name is the settings file, the /dev/kestrava link and the instance
# that opens that link with that file. Every name the rule can bind by must make a valid instance.
set -euo pipefail
rules=$1
unit=$2
analyze=${3:-}
failed=0
fail() {
    echo "$(basename "$rules"): $*" >&2
    failed=1
}
# udev's rules as lines, continuation lines joined.
joined=$(sed -e ':a' -e '/\\$/{N;s/\\\n//;ba}' "$rules" | grep -v '^#')

serial_line=$(grep -n 'ID_SERIAL_SHORT' <<<"$joined" | grep -F 'TEST==' | head -1 | cut -d: -f1 || true)
kernel_line=$(grep -nF 'TEST=="/etc/kestrava/%k.conf"' <<<"$joined" | head -1 | cut -d: -f1 || true)
[ -n "$serial_line" ] || fail "no binding by the converter's USB serial"
[ -n "$kernel_line" ] || fail "no binding by the port's kernel name"
if [ -n "$serial_line" ] && [ -n "$kernel_line" ]; then
    [ "$serial_line" -lt "$kernel_line" ] || fail "the kernel name is tried before the USB serial"
    grep -F 'TEST=="/etc/kestrava/%k.conf"' <<<"$joined" | grep -qF 'ENV{KESTRAVA_BINDING}!="?*"' ||
        fail "a port with both files gets both bindings"
fi
serial_name='usb-$env{ID_SERIAL_SHORT}-if$env{ID_USB_INTERFACE_NUM}'
grep -qF "TEST==\"/etc/kestrava/$serial_name.conf\"" <<<"$joined" &&
    grep -qF "ENV{KESTRAVA_BINDING}=\"$serial_name\"" <<<"$joined" ||
    fail "the serial's settings file and its binding name differ"
grep -qF 'ENV{KESTRAVA_BINDING}="%k"' <<<"$joined" || fail "the kernel name is not a binding name"
starts=$(grep -F 'SYSTEMD_WANTS' <<<"$joined" || true)
grep -qF 'SYMLINK+="kestrava/$env{KESTRAVA_BINDING}"' <<<"$starts" &&
    grep -qF 'ENV{SYSTEMD_WANTS}+="kestrava-monitor@$env{KESTRAVA_BINDING}.service"' <<<"$starts" &&
    grep -qF 'ENV{ID_MM_DEVICE_IGNORE}="1"' <<<"$starts" ||
    fail "the link, the instance and ModemManager's exemption are not made from the one binding"
grep -qE '^ExecStart=.* --config /etc/kestrava/%i\.conf --port /dev/kestrava/%i( |$)' "$unit" ||
    fail "$(basename "$unit") does not open /dev/kestrava/%i with /etc/kestrava/%i.conf"

# A serial the rule accepts must make a unit name, or the converter's monitor never starts.
class=$(grep -oE 'ENV\{ID_SERIAL_SHORT\}!="\*\[![^]]*\]\*"' <<<"$joined" | sed -E 's/.*\[!([^]]*)\].*/\1/' || true)
[ -n "$class" ] || fail "the serial's characters are not limited to those of a unit name"
if [ -n "$analyze" ] && [ -n "$class" ]; then
    folder=$(mktemp -d)
    trap 'rm -rf "$folder"' EXIT
    cp "$unit" "$folder/kestrava-monitor@.service"
    for name in ttyUSB0 ttyACM12 usb-A10KX3QF-if00 usb-0001-if0a "usb-AB.c_d9-if03"; do
        out=$("$analyze" verify --man=no "$folder/kestrava-monitor@$name.service" 2>&1) ||
            fail "kestrava-monitor@$name.service is refused: $out"
    done
    # Every character udev may leave in a serial (letters, digits and #+-.:=@_), with the rule's class.
    for c in '#' '+' '-' '.' ':' '=' '@' '_' A z 0; do
        accepted=yes
        case $c in [!$class]) accepted=no ;; esac
        valid=yes
        "$analyze" verify --man=no "$folder/kestrava-monitor@usb-A${c}1-if00.service" >/dev/null 2>&1 || valid=no
        [ "$accepted" = no ] || [ "$valid" = yes ] || fail "a serial with '$c' is taken but makes no unit name"
    done
fi
exit $failed
