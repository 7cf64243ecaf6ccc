#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace soak {

// Expected and seen log texts compared address by address, each list in its own order.
class EventComparison {
public:
    struct Totals {
        std::size_t expected = 0;
        std::size_t seen = 0;
        std::size_t missing = 0;     // expected, never seen
        std::size_t extra = 0;       // seen, never expected
        std::size_t outOfOrder = 0;  // expected and seen, but not in the expected order
    };

    using PerAddress = std::map<int, std::vector<std::string>>;

    EventComparison(const PerAddress& expected, const PerAddress& seen);

    const Totals& totals() const { return totals_; }
    bool clean() const {
        return totals_.missing == 0 && totals_.extra == 0 && totals_.outOfOrder == 0;
    }
    // One line per difference ("адрес 5: missing 'Тампер'"), at most `limit` of them.
    std::vector<std::string> differences(std::size_t limit = 20) const {
        return {differences_.begin(),
                differences_.begin() + static_cast<long>(std::min(limit, differences_.size()))};
    }

    // Per address that differs, the index of its first expected event that was not seen there.
    const std::map<int, std::size_t>& firstDifferences() const { return firstDifferences_; }

private:
    void compare(int address, const std::vector<std::string>& expected,
                 const std::vector<std::string>& seen);

    Totals totals_;
    std::vector<std::string> differences_;
    std::map<int, std::size_t> firstDifferences_;
};

}  // namespace soak
