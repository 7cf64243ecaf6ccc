#pragma once

namespace kestrava_cli {

class HeadlessMonitor;

// Routes the system's requests to stop (POSIX: SIGINT and SIGTERM; Windows: Ctrl+C, Ctrl+Break
// and the console's close) to monitor.requestStop() while it runs; the platform's own file
// (StopRequestsPosix.cpp, StopRequestsWindows.cpp) is picked by CMake. One at a time.
class StopRequests {
public:
    explicit StopRequests(HeadlessMonitor& monitor);
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;
    // The requests are no longer the monitor's: it may go.
    ~StopRequests();
};

}  // namespace kestrava_cli
