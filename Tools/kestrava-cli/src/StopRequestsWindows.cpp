/*
 * Turns console control events into a stop request for the one monitor whose address is held in an
 * atomic pointer, set before the handler is registered and cleared before it is removed.
 */
#include <windows.h>

#include <atomic>

#include "HeadlessMonitor.h"
#include "StopRequests.h"

namespace kestrava_cli {

namespace {

std::atomic<HeadlessMonitor*> running{nullptr};

// Runs on a thread of its own that Windows starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (HeadlessMonitor* monitor = running.load()) {
                monitor->requestStop();
                return TRUE;
            }
            // With no monitor set, FALSE passes the event on to the next handler.
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

StopRequests::StopRequests(HeadlessMonitor& monitor) {
    running = &monitor;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopRequests::~StopRequests() {
    running = nullptr;
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

}  // namespace kestrava_cli
