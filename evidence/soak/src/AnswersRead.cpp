#include "AnswersRead.h"

#include <optional>

namespace soak {

using zorvel_sim::TraceEntry;

std::vector<TraceEntry> answersRead(const std::vector<TraceEntry>& trace, int address,
                                    double fromMs, double repeatMs) {
    std::vector<TraceEntry> read;
    // The last answer whose fate the monitor's next step decides.
    std::optional<TraceEntry> candidate;
    auto keep = [&] {
        if (candidate) {
            read.push_back(*candidate);
            candidate.reset();
        }
    };
    for (const TraceEntry& e : trace) {
        if (e.timeMs < fromMs) {
            continue;
        }
        if (e.kind == TraceEntry::Kind::Answer || e.kind == TraceEntry::Kind::StatusAnswer) {
            if (e.address != address) {
                continue;
            }
            // Characters read together are answered together, after the last of them was
            // written: the monitor reads the first answer and purges the rest.
            if (candidate && candidate->timeMs == e.timeMs) {
                continue;
            }
            keep();
            candidate = e;
        } else if (e.kind == TraceEntry::Kind::Received && candidate) {
            const bool query = e.text.rfind("query ", 0) == 0;
            const bool acknowledgement =
                e.text.rfind("ack ", 0) == 0 || e.text.rfind("nack ", 0) == 0;
            if (acknowledgement) {
                keep();
            } else if (query && e.address != address) {
                keep();
            } else if (query && e.timeMs != candidate->timeMs) {
                if (e.timeMs - candidate->timeMs <= repeatMs) {
                    candidate.reset();
                } else {
                    keep();
                }
            }
        }
    }
    keep();
    return read;
}

}  // namespace soak
