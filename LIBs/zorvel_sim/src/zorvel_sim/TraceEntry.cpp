/*
 * Renders a trace entry as one line of text: the time in milliseconds, right-aligned, then a
 * layout chosen by kind. Received characters and notes return early; the four sent kinds share the
 * remaining code.
 */
#include "zorvel_sim/TraceEntry.h"

#include <cstdio>

namespace zorvel_sim {

namespace {

const char* sentName(TraceEntry::Kind kind) {
    switch (kind) {
        case TraceEntry::Kind::Answer:
            return "answer";
        case TraceEntry::Kind::StatusAnswer:
            return "status";
        case TraceEntry::Kind::Reply:
            return "reply";
        case TraceEntry::Kind::Noise:
            return "noise";
        // Received and Note would land here, but format() returns for both before it asks for a
        // name.
        default:
            return "?";
    }
}

}  // namespace

std::string TraceEntry::format() const {
    char head[32];
    std::snprintf(head, sizeof head, "%10.3f ", timeMs);
    std::string line = head;
    char hex[4];
    if (kind == Kind::Received) {
        // An entry without a byte prints as 00, so the empty vector is not indexed.
        std::snprintf(hex, sizeof hex, "%02X", bytes.empty() ? 0u : bytes[0]);
        line += std::string("rx ") + hex + (ninthBit ? " mark" : " space");
        if (!text.empty()) {
            line += " " + text;
        }
        return line;
    }
    if (kind == Kind::Note) {
        return line + "-- " + text;
    }
    line += std::string("tx ") + sentName(kind);
    if (address >= 0) {
        line += " " + std::to_string(address);
    }
    line += ":";
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += std::string(" ") + hex;
    }
    if (!text.empty()) {
        line += " (" + text + ")";
    }
    return line;
}

}  // namespace zorvel_sim
