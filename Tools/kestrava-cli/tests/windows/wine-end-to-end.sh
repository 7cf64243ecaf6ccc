#!/bin/sh
# kestrava-sim on a Linux pseudo-terminal, a Wine COM port mapped to it, and kestrava-cli.exe
# polling it: its log must match the Linux kestrava-cli's on the same scenario, line for line
# apart from the times.
# Usage: wine-end-to-end.sh WORKDIR LINUX_BUILD kestrava-cli.exe SCENARIO WINE COMMAND...
set -eu
work=$1 linux=$2 exe=$3 scenario=$4
shift 4
wine="$*"
seconds=19
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
mkdir -p "$work"
link=$work/ttyZORVEL

sim_pid=
stop_sim() {
    [ -z "$sim_pid" ] || { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
    sim_pid=
}
trap 'stop_sim; wineserver -k 2>/dev/null || true' EXIT
start_sim() {
    "$linux/Tools/kestrava-sim/kestrava-sim" --scenario "$scenario" --link "$link" \
        >"$work/sim.txt" 2>&1 </dev/null &
    sim_pid=$!
    i=0
    until [ -L "$link" ]; do
        i=$((i + 1))
        [ $i -lt 100 ] || { echo "kestrava-sim did not start"; cat "$work/sim.txt"; exit 1; }
        sleep 0.05
    done
}

# COM5 and above: Wine maps COM1 and COM2 itself. The mapping is read when the server starts.
if [ ! -d "$WINEPREFIX" ]; then
    $wine wineboot -i >/dev/null 2>&1
fi
$wine reg add 'HKLM\Software\Wine\Ports' /v COM7 /t REG_SZ /d "$link" /f >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -p >/dev/null 2>&1 || true
# Wine's helper processes keep the output of whatever starts them: started here, not by the test.
$wine wineboot >/dev/null 2>&1

start_sim
"$linux/Tools/kestrava-cli/kestrava-cli" --port "$link" --duration $seconds --no-journal \
    >"$work/linux.txt" 2>"$work/linux.err" </dev/null || { cat "$work/linux.err"; exit 1; }
stop_sim

start_sim
# No --no-journal: the Windows build keeps none of itself.
$wine "$exe" --port COM7 --duration $seconds >"$work/windows.txt" 2>"$work/windows.err" </dev/null ||
    { cat "$work/windows.err"; exit 1; }
stop_sim

# The times differ, and so does their form (the C library's "%c"); a Windows program's text
# output ends its lines with CR LF.
untimed() { sed 's/^\[[^]]*\] //' "$1" | tr -d '\r'; }
untimed "$work/linux.txt" >"$work/linux.untimed"
untimed "$work/windows.txt" >"$work/windows.untimed"
echo "Linux kestrava-cli: $(wc -l <"$work/linux.txt") lines; kestrava-cli.exe under Wine: $(wc -l <"$work/windows.txt") lines"
# Wine runs a program it cannot start as a success that prints nothing: the log must have the
# devices and the changes in it.
for a in 1 2 5 6; do
    grep -q "^адрес $a: " "$work/windows.untimed" ||
        { echo "device $a is missing from the Windows log:"; cat "$work/windows.txt"; exit 1; }
done
grep -q "^адрес 1: Шлейф 1 - пожар$" "$work/windows.untimed" ||
    { echo "the fire on device 1 is missing from the Windows log:"; cat "$work/windows.txt"; exit 1; }
diff -u "$work/linux.untimed" "$work/windows.untimed"
echo "the same $(wc -l <"$work/windows.untimed") lines"
