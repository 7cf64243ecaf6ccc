#!/bin/sh
# Runs a test on a virtual X display with a system tray on it, as on an operator's desktop.
# Without a session bus Qt draws its own notifications, which a test can find and click.
set -eu
exec env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
        trayer --SetDockType true >/dev/null 2>&1 &
        tray=$!
        status=0
        "$@" || status=$?
        kill "$tray" 2>/dev/null || true
        exit "$status"' run-with-tray "$@"
