#!/usr/bin/env bash
# minimal-debian-check.sh HEADLESS.deb WINDOW.deb: makes a minimal Debian (debootstrap, variant
# minbase, from the archive this machine uses), counts the packages each of the two pulls in,
# installs the headless one there and runs its programs as an administrator would: the monitor
# on a simulated installation, the journal reader on its journal; then an upgrade, which must
# restart the running monitors, and a purge, which must keep the journal, the settings and the
# user. Nothing is kept between runs. Needs root (or sudo), debootstrap and the network.
set -euo pipefail
headless=$(realpath "$1")
window=$(realpath "$2")
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
started=$SECONDS

fail() {
    echo "minimal Debian: $*" >&2
    exit 1
}

# The suite and the mirror of the machine's own Debian archive.
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $3 == "'"$suite"'" {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

target=$(mktemp -d /var/tmp/kestrava-minimal-XXXXXX)
cleanup() {
    for mount in "$target/dev/pts" "$target/proc"; do
        if mountpoint -q "$mount"; then "${sudo[@]}" umount -l "$mount"; fi
    done
    "${sudo[@]}" rm -rf --one-file-system "$target"
}
trap cleanup EXIT

echo "--- a minimal Debian $suite from $mirror"
"${sudo[@]}" debootstrap --variant=minbase "$suite" "$target" "$mirror" >"$target.log" 2>&1 || {
    tail -n 20 "$target.log"
    fail "debootstrap failed"
}
rm -f "$target.log"
made=$((SECONDS - started))
inside() { "${sudo[@]}" chroot "$target" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
"${sudo[@]}" mount -t proc proc "$target/proc"
# The simulator's pseudo-terminals, from a devpts of the chroot's own.
"${sudo[@]}" mkdir -p "$target/dev/pts"
"${sudo[@]}" mount -t devpts -o newinstance,ptmxmode=0666 devpts "$target/dev/pts"
"${sudo[@]}" ln -sf pts/ptmx "$target/dev/ptmx"
"${sudo[@]}" cp "$headless" "$target/tmp/kestrava-headless.deb"
"${sudo[@]}" cp "$window" "$target/tmp/kestrava.deb"
inside apt-get update -qq

count() {
    inside apt-get install --simulate "$@" | grep -c '^Inst ' || true
}
headless_alone=$(count --no-install-recommends /tmp/kestrava-headless.deb)
headless_recommends=$(count /tmp/kestrava-headless.deb)
window_alone=$(count --no-install-recommends /tmp/kestrava-headless.deb /tmp/kestrava.deb)
window_recommends=$(count /tmp/kestrava-headless.deb /tmp/kestrava.deb)
echo "packages installed on a minimal Debian (the package itself included):"
echo "  kestrava-headless: $headless_alone ($headless_recommends with recommends)"
echo "  kestrava (window): $window_alone ($window_recommends with recommends)"

echo "--- installing kestrava-headless"
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    /tmp/kestrava-headless.deb >/dev/null
pulled=$(inside dpkg-query -W -f='${Package}\n' | grep -E '^lib(qt|x11|xcb|gl|gtk|gstreamer)' || true)
[ -z "$pulled" ] || fail "kestrava-headless pulled in the desktop: $pulled"

version=$(dpkg-deb -f "$headless" Version)
for program in kestrava-cli kestrava-sim kestrava-journal; do
    said=$(inside "$program" --version)
    [ "$said" = "$program ${version%-*}" ] || fail "$program --version says '$said'"
    inside "$program" --help >/dev/null || fail "$program --help fails"
done

# The monitor polls a simulated installation for a few seconds and journals what it saw.
# The simulator's input stays open (a FIFO held by this shell) until it is stopped.
inside sh -c 'mkfifo /tmp/sim.in
          kestrava-sim --link /tmp/ttyZORVEL \
              --scenario /usr/share/doc/kestrava-headless/examples/scenarios/standard-demo.json \
              </tmp/sim.in >/tmp/sim.out 2>&1 &
          sim=$!
          exec 3>/tmp/sim.in
          for i in $(seq 50); do [ -e /tmp/ttyZORVEL ] && break; sleep 0.1; done
          kestrava-cli --port /tmp/ttyZORVEL --duration 3 --journal /tmp/journal.sqlite \
              </dev/null >/tmp/cli.out 2>/tmp/cli.err
          status=$?
          kill $sim
          exit $status' ||
    fail "kestrava-cli on the simulator: $(inside cat /tmp/cli.err)"
inside grep -q "адрес 3: Обнаружен прибор" /tmp/cli.out || fail "kestrava-cli found no device: $(inside cat /tmp/cli.out /tmp/cli.err)"
inside kestrava-journal /tmp/journal.sqlite | grep -q "Обнаружен прибор" ||
    fail "kestrava-journal does not show the monitor's events"
echo "kestrava-cli polled kestrava-sim and kestrava-journal read its journal"

echo "--- upgrading: the running monitors are restarted"
# No systemd runs in the chroot: a stand-in records what the maintainer scripts ask of it.
inside mkdir -p /run/systemd/system
inside sh -c 'printf "#!/bin/sh\necho \"\$*\" >> /tmp/systemctl.log\n" > /usr/bin/systemctl && chmod 755 /usr/bin/systemctl'
# Nor udev: the monitors open the rule's /dev/kestrava links, which converters already plugged in
# get only when udev goes over them again.
inside mkdir -p /run/udev
inside sh -c 'printf "#!/bin/sh\necho \"\$*\" >> /tmp/udevadm.log\n" > /usr/bin/udevadm && chmod 755 /usr/bin/udevadm'
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall /tmp/kestrava-headless.deb >/dev/null
inside grep -qx "\-\-system try-restart kestrava-monitor@\*.service" /tmp/systemctl.log ||
    fail "an upgrade does not restart the running monitors: $(inside cat /tmp/systemctl.log)"
inside grep -q "^trigger --action=change --subsystem-match=tty" /tmp/udevadm.log ||
    fail "an upgrade leaves the plugged-in converters without their links: $(inside cat /tmp/udevadm.log)"
inside rm -f /usr/bin/udevadm
echo "an upgrade runs: udevadm trigger on the ports, systemctl --system try-restart 'kestrava-monitor@*.service'"

echo "--- purging: the journal, the settings and the user stay"
inside mkdir -p /var/lib/kestrava
inside cp /tmp/journal.sqlite /var/lib/kestrava/journal.sqlite
inside sh -c 'echo "protocol = standard" > /etc/kestrava/ttyUSB0.conf'
said=$(inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kestrava-headless 2>&1)
grep -q "/var/lib/kestrava" <<<"$said" || fail "purge does not say where the journal stays: $said"
inside test -f /var/lib/kestrava/journal.sqlite || fail "purge deleted the journal"
inside test -f /etc/kestrava/ttyUSB0.conf || fail "purge deleted the administrator's settings"
inside getent passwd kestrava >/dev/null || fail "purge deleted the user who owns the journal"
inside test ! -e /usr/bin/kestrava-cli || fail "purge left /usr/bin/kestrava-cli"
echo "purge kept the journal, the settings and the user, and said so"

echo "minimal Debian made in ${made} s; its whole check took $((SECONDS - started)) s"
