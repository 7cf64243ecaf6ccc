// Time of one poll through the dual protocol against the simulated installation over a
// pseudo-terminal, next to what the link's fixed waits add up to at 19200 baud: each write
// sleeps size * 11000 / 19200 + 10 ms (truncated), each read that times out waits the 10 ms
// read window, and a read whose bytes are already there costs nothing. The ratio shows how much
// the machine, the pseudo-terminal and the simulator add on top.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "command_line/CommandLine.h"
#include "rs485/Byte9Stream.h"
#include "rs485/RS485Connection.h"
#include "zorvel_protocol/DualProtocol.h"
#include "zorvel_protocol/WrongProtocolException.h"
#include "zorvel_sim/Simulator.h"

using namespace zorvel_protocol;
using Clock = std::chrono::steady_clock;

namespace {

// Used both to open the port and to work out the expected sleeps, so the two can't drift apart.
constexpr unsigned kBaud = 19200;
constexpr unsigned kReadWindowMs = 10;

// One character: 11000 / 19200 is 0.57, plus 10 is 10.57, cut to 10 ms. The cast has to cut and
// not round, as the model of the link's sleep does.
unsigned writeSleepMs(unsigned size) {
    return static_cast<unsigned>(static_cast<float>(size) * (11000.0f / kBaud) + 10.0f);
}

// Chooses the query method in run; the simulator has a Variant of its own, which main names in
// full.
enum class Variant { Standard, Extended };

struct Case {
    const char* name;
    Variant polledAs;
    unsigned address;
    // With readTimeouts this gives the expected time: 2 writes and no timeout make 20 ms, 1 write
    // and 1 timeout also 20, and 2 writes with 1 timeout 30.
    unsigned writes;        // one-character writes: the query, and the acknowledgement if any
    unsigned readTimeouts;  // reads that end empty
};

struct Result {
    double meanMs;
    double minMs;
    double maxMs;
    int wrongProtocol;
    int confirmed;
};

// Polls one address over and over, timing each call on its own. The division at the end needs at
// least one poll, which main ensures.
Result run(DualProtocol& protocol, const Case& c, int polls) {
    // The huge starting minimum is replaced by the first poll.
    Result r{0, 1e9, 0, 0, 0};
    double total = 0;
    for (int i = 0; i < polls; ++i) {
        bool confirmed = false;
        const auto start = Clock::now();
        try {
            if (c.polledAs == Variant::Standard) {
                protocol.queryOld(c.address, confirmed);
            } else {
                protocol.queryNew(c.address, confirmed);
            }
        } catch (const WrongProtocolException&) {
            // An answer of the wrong protocol is an expected outcome in some cases: it is counted,
            // and the poll's time goes into the figures like any other.
            ++r.wrongProtocol;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        total += ms;
        r.minMs = std::min(r.minMs, ms);
        r.maxMs = std::max(r.maxMs, ms);
        r.confirmed += confirmed ? 1 : 0;
    }
    r.meanMs = total / polls;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int polls = 200;
    command_line::CommandLine line(
        "protocol_bench",
        "Time of one poll through the dual protocol against the simulated\n"
        "installation, next to the link's fixed waits.",
        2);
    line.app().add_option("--polls", polls, "polls per case (200)")->type_name("N");
    if (const std::optional<int> status = line.parse(argc, argv)) {
        return *status;
    }
    // Zero or a negative number becomes one poll, so the mean can be worked out.
    polls = std::max(1, polls);

    zorvel_sim::SimulatorOptions options;
    options.traceCapacity = 0;
    zorvel_sim::Simulator sim(options);
    // Devices stand at 5, 6 and 100. Addresses 7 and 101 in the cases are left empty on purpose,
    // and the cases for absent devices depend on that.
    zorvel_sim::DeviceState standard = zorvel_sim::DeviceState::make(5);
    standard.variant = zorvel_sim::Variant::Standard;
    zorvel_sim::DeviceState extended = zorvel_sim::DeviceState::make(6);
    extended.variant = zorvel_sim::Variant::Extended;
    const zorvel_sim::DeviceState high = zorvel_sim::DeviceState::make(100);
    for (const auto& d : {standard, extended, high}) {
        const std::string error = sim.setDevice(d);
        if (!error.empty()) {
            std::fprintf(stderr, "simulator: %s\n", error.c_str());
            return 1;
        }
    }
    std::string error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    rs485::RS485Connection connection;
    // The same constant goes into the expected time, so a change of the window changes both sides
    // of the ratio.
    connection.setTimeout(kReadWindowMs);
    if (!connection.open(sim.portPath(), kBaud)) {
        std::fprintf(stderr, "cannot open %s\n", sim.portPath().c_str());
        return 1;
    }
    rs485::Byte9Stream stream(connection);
    DualProtocol protocol(stream);

    // Each row holds the name, the way of polling, the address, the writes and the reads that time
    // out. The last two have to follow what the protocol does in that situation, or the ratio
    // loses its meaning.
    const Case cases[] = {
        {"standard: present device", Variant::Standard, 5, 2, 0},
        {"standard: absent device", Variant::Standard, 7, 1, 1},
        {"standard: extended device", Variant::Standard, 6, 2, 0},
        {"extended: present device", Variant::Extended, 6, 2, 0},
        {"extended: absent device", Variant::Extended, 7, 1, 1},
        {"extended: standard device", Variant::Extended, 5, 2, 1},
        {"extended: present at 100", Variant::Extended, 100, 2, 0},
        {"extended: absent at 101", Variant::Extended, 101, 1, 1},
    };

    std::printf("%d polls per case, 19200 baud, %u ms read window\n\n", polls, kReadWindowMs);
    std::printf("%-28s %9s %9s %7s %9s %9s %9s %9s\n", "case", "mean ms", "waits ms", "ratio",
                "min ms", "max ms", "acked", "wrong");
    for (const Case& c : cases) {
        // A ratio near 1 means the fixed waits explain the poll; 22 ms measured against 20 gives
        // 1.1.
        const double expected = c.writes * writeSleepMs(1) + c.readTimeouts * kReadWindowMs;
        const Result r = run(protocol, c, polls);
        std::printf("%-28s %9.2f %9.0f %7.3f %9.2f %9.2f %9d %9d\n", c.name, r.meanMs, expected,
                    r.meanMs / expected, r.minMs, r.maxMs, r.confirmed, r.wrongProtocol);
    }
    // The port is closed while the simulator still holds the other end.
    connection.close();
    sim.stop();
    return 0;
}
