/*
 * Runs the monitor unless parsing already gives an exit status; stopRequests is declared after
 * monitor, so it is destroyed first, while the monitor still exists.
 */
#include <cstdio>
#include <iostream>
#include <optional>

#include "CliOptions.h"
#include "HeadlessMonitor.h"
#include "StopRequests.h"

int main(int argc, char** argv) {
    kestrava_cli::CliOptions options;
    if (const std::optional<int> status = options.parse(argc, argv, std::cout, std::cerr)) {
        return *status;
    }

    kestrava_cli::HeadlessMonitor monitor(options, 0, stdout, stderr);
    const kestrava_cli::StopRequests stopRequests(monitor);
    return monitor.run();
}
