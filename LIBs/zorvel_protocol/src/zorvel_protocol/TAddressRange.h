#pragma once

namespace zorvel_protocol {

// The addresses one protocol variant can reach. The address is compared as unsigned, so a
// negative address converted by the caller lands far outside.
template <unsigned lo, unsigned hi>
struct TAddressRange {
    static constexpr unsigned LOW = lo;
    static constexpr unsigned HIGH = hi;

    static constexpr bool contains(unsigned address) { return lo <= address && address <= hi; }
};

}  // namespace zorvel_protocol
