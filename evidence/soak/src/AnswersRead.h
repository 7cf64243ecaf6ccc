#pragma once

#include <vector>

#include "zorvel_sim/TraceEntry.h"

namespace soak {

// The answers of one device, from `fromMs` on in the simulator's trace, that the monitor can have
// read. Every write of the monitor purges what it has not read, so of the answers to one poll it
// reads one at most: the first sent after its last query of that poll. On a busy machine the
// simulator, a thread like any other, may read a query late enough that its answer comes after the
// monitor's 10 ms window; the monitor then asks the device again at once, and that answer is spent
// without being seen. A query of the same address that follows an answer from a later read, with
// no query of another address between and within `repeatMs`, is such a repeat.
std::vector<zorvel_sim::TraceEntry> answersRead(const std::vector<zorvel_sim::TraceEntry>& trace,
                                                int address, double fromMs, double repeatMs = 300);

}  // namespace soak
