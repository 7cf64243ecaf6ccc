#!/bin/sh
# A Wine prefix of the registry test's own, with the keys that the FTDI driver and Windows
# keep for USB-RS485 converters. Usage: registry-setup.sh PREFIX win32|win64 [WINE COMMAND...]
set -eu
prefix=$1
export WINEPREFIX="$prefix" WINEARCH="$2" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
shift 2
wine=${*:-wine}
unset DISPLAY
[ ! -e "$prefix" ] || { wineserver -k 2>/dev/null || true; rm -rf "$prefix"; }
# Wine's helper processes (services.exe ...) inherit the output of the program that started
# them and keep it open: every wine command here writes to /dev/null or to a file.
$wine wineboot -i >/dev/null 2>&1
bus='HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS'
converter() {  # converter ID PORT (no PORT: the driver gave none)
    key="$bus\\$1\\0000\\Device Parameters"
    if [ $# -gt 1 ]; then
        $wine reg add "$key" /v PortName /t REG_SZ /d "$2" /f >/dev/null 2>&1
    else
        $wine reg add "$key" /v LatencyTimer /t REG_DWORD /d 16 /f >/dev/null 2>&1
    fi
}
converter 'VID_0403+PID_6001+A1B2C3D4A' COM2
converter 'VID_0403+PID_6001+B2C3D4E5A' COM10
converter 'VID_0403+PID_6015+C3D4E5F6A' COM7
converter 'VID_0403+PID_6015+C3D4E5F6B' COM7
converter 'VID_0403+PID_6001+D4E5F6A7A'
# Ports mapped as a user maps them; the serial-port map is written from these at the next start.
for port in COM5 COM9 COM10; do
    $wine reg add 'HKLM\Software\Wine\Ports' /v "$port" /t REG_SZ /d /dev/null /f >/dev/null 2>&1
done
wineserver -k
# The tests then start with the keys in place and keep this server between them.
wineserver -p >/dev/null 2>&1
$wine reg query "$bus" /s >"$prefix/ftdibus.txt" 2>/dev/null
# Checked here, as reg.exe's exit status would not tell a missing wine from a missing key.
test "$(grep -c PortName "$prefix/ftdibus.txt")" -eq 4
