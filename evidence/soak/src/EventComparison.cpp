/*
 * Compares expected and seen texts for each address and sorts the differences into missing, extra
 * and out of order. The constructor does all the work by calling compare() for each address of
 * either map. There the equal ends are trimmed, the middle is matched by a longest common
 * subsequence, and what is left over is paired by text. Totals and difference lines add up over
 * the addresses in ascending order.
 */
#include "EventComparison.h"

#include <algorithm>
#include <set>

namespace soak {

namespace {

// The longest common subsequence of the two ranges, as flags of which elements belong to it.
void commonSubsequence(const std::vector<std::string>& a, const std::vector<std::string>& b,
                       std::vector<bool>& inA, std::vector<bool>& inB) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    // len[i][j] is the length of the common subsequence of a from i on and b from j on. The extra
    // row and column of zeros stand for an exhausted list, and filling backwards has the needed
    // neighbours ready.
    std::vector<std::vector<unsigned>> len(n + 1, std::vector<unsigned>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            len[i][j] =
                a[i] == b[j] ? len[i + 1][j + 1] + 1 : std::max(len[i + 1][j], len[i][j + 1]);
        }
    }
    // Walks the table from the start, and on a tie skips an element of a. For a = {x, y} and b =
    // {y, x} both neighbours hold 1, so x of a is passed over and y becomes the common element.
    for (std::size_t i = 0, j = 0; i < n && j < m;) {
        if (a[i] == b[j]) {
            inA[i++] = true;
            inB[j++] = true;
        } else if (len[i + 1][j] >= len[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
}

}  // namespace

EventComparison::EventComparison(const PerAddress& expected, const PerAddress& seen) {
    std::set<int> addresses;
    for (const auto& entry : expected) {
        addresses.insert(entry.first);
    }
    for (const auto& entry : seen) {
        addresses.insert(entry.first);
    }
    // Stands in for the list of an address that only one of the maps has, so all its texts come
    // out as missing or extra.
    static const std::vector<std::string> kNone;
    for (int address : addresses) {
        const auto e = expected.find(address);
        const auto s = seen.find(address);
        compare(address, e == expected.end() ? kNone : e->second,
                s == seen.end() ? kNone : s->second);
    }
}

void EventComparison::compare(int address, const std::vector<std::string>& expected,
                              const std::vector<std::string>& seen) {
    totals_.expected += expected.size();
    totals_.seen += seen.size();
    if (expected == seen) {
        return;
    }
    // Only the differing middle goes through the quadratic comparison.
    std::size_t head = 0;
    while (head < expected.size() && head < seen.size() && expected[head] == seen[head]) {
        ++head;
    }
    // When one list is the beginning of the other, this is the length of the shorter: expected {A}
    // against seen {A, B} gives 1, one past the last expected event.
    firstDifferences_[address] = head;
    std::size_t tail = 0;
    // The head is subtracted so that no element is trimmed twice. With expected {A} and seen {A,
    // A} the head takes the one expected A, the tail stays 0 and the second A is left as extra.
    while (tail < expected.size() - head && tail < seen.size() - head &&
           expected[expected.size() - 1 - tail] == seen[seen.size() - 1 - tail]) {
        ++tail;
    }
    const std::vector<std::string> e(expected.begin() + static_cast<long>(head),
                                     expected.end() - static_cast<long>(tail));
    const std::vector<std::string> s(seen.begin() + static_cast<long>(head),
                                     seen.end() - static_cast<long>(tail));
    std::vector<bool> inE(e.size(), false);
    std::vector<bool> inS(s.size(), false);
    // Above the limit, as with 5000 by 5000 texts, the flags stay false. The middle is then paired
    // by text alone, and texts found on both sides count as out of order.
    if (e.size() * s.size() <= 20'000'000) {
        commonSubsequence(e, s, inE, inS);
    }
    std::multiset<std::string> unmatchedSeen;
    for (std::size_t j = 0; j < s.size(); ++j) {
        if (!inS[j]) {
            unmatchedSeen.insert(s[j]);
        }
    }
    const std::string where = "адрес " + std::to_string(address) + ": ";
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (inE[i]) {
            continue;
        }
        const auto match = unmatchedSeen.find(e[i]);
        if (match != unmatchedSeen.end()) {
            // Erasing by iterator removes one copy; erasing by value would drop every equal text
            // and hide repeats.
            unmatchedSeen.erase(match);
            ++totals_.outOfOrder;
            differences_.push_back(where + "out of order '" + e[i] + "' (expected event " +
                                   std::to_string(head + i + 1) + ")");
        } else {
            ++totals_.missing;
            differences_.push_back(where + "missing '" + e[i] + "' (expected event " +
                                   std::to_string(head + i + 1) + ")");
        }
    }
    for (const std::string& text : unmatchedSeen) {
        ++totals_.extra;
        differences_.push_back(where + "extra '" + text + "'");
    }
}

}  // namespace soak
