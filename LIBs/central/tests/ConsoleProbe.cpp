// A console with nothing but its journal, for the tests that kill it: it prints "connected"
// once the broker has it, then one line per site event it records ("event <site> <id>"), and
// stops cleanly on SIGTERM.
#include <csignal>
#include <cstdio>
#include <thread>

#include "central/Console.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onTerm(int) {
    stopRequested = 1;
}

struct Printer : central::ConsoleObserver {
    void brokerStateChanged(central::BrokerState s) override {
        if (s == central::BrokerState::Connected) {
            std::printf("connected\n");
            std::fflush(stdout);
        }
    }
    void recorded(const journal::Entry& e) override {
        if (e.siteEventId) {
            std::printf("event %s %lld\n", e.site.c_str(), static_cast<long long>(*e.siteEventId));
            std::fflush(stdout);
        }
    }
};

}  // namespace

// kestrava-central-probe URL JOURNAL CLIENT-ID
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL JOURNAL CLIENT-ID\n", argv[0]);
        return 2;
    }
    std::signal(SIGTERM, onTerm);
    central::ConsoleOptions options;
    options.broker.url = argv[1];
    journal::JournalOptions journal;
    journal.path = argv[2];
    journal.retentionDays = 0;
    options.journal = journal;
    options.clientId = argv[3];
    Printer printer;
    central::Console console(options, printer);
    console.start();
    while (stopRequested == 0) {
        console.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    console.stop();
    return 0;
}
