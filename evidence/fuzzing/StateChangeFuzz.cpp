// Decoding of answers of both variants from random bytes, against a decoder written here from the
// bit tables of the protocol, independent of the answer classes' position constants. Most inputs
// get their check sum made right, so that the bit decoding is reached at all.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "Check.h"
#include "zorvel_protocol/Crc16.h"
#include "zorvel_protocol/newp/Answer.h"
#include "zorvel_protocol/oldp/Answer.h"
#include "zorvel_system/StateChangeInfo.h"
#include "zorvel_system/States.h"

namespace {

using zorvel_system::DeviceTypeCode;
using zorvel_system::LineState;
using zorvel_system::LoopState;
using zorvel_system::StateChangeInfo;

// Position of one flag in an answer: an index into its words and a bit number counted from the
// least significant, so {3, 6} is mask 0x40 of word 3.
struct Bit {
    int byte;
    int bit;
};

template <typename State>
struct Rule {
    Bit at;
    State state;
};

// Does no bounds check, so the word vector must already have the full answer length; decodeOne
// calls the reference decoders only after it has tested that.
bool isSet(const std::vector<uint16_t>& w, Bit b) {
    return ((w[static_cast<std::size_t>(b.byte)] >> b.bit) & 1u) != 0;
}

// The first rule whose bit is set; none gives Unknown (0).
template <typename State, std::size_t N>
int first(const std::vector<uint16_t>& w, const Rule<State> (&rules)[N]) {
    for (const auto& r : rules) {
        if (isSet(w, r.at)) {
            return static_cast<int>(r.state);
        }
    }
    return 0;
}

// What an answer should decode to, with states as plain ints where 0 is Unknown. Fields a variant
// doesn't carry keep their defaults and are still compared: power stays false for the standard
// variant, the three flags for the extended one.
struct Decoded {
    bool reset = false, tamper = false, outs = false, power = false;
    int loop1 = 0, loop2 = 0, line3 = 0, line4 = 0;
    int type = 0;
    bool flag4 = false, flag5 = false, flag7 = false;
};

Decoded referenceStandard(const std::vector<uint16_t>& w) {
    using L = LoopState;
    using S = LineState;
    // Norm stands last, so it shows only when no other bit of the loop is set. Word 1 = 0x05 sets
    // both Attention (bit 0) and Fire (bit 2) and gives Fire.
    const Rule<L> loop1[] = {
        {{1, 2}, L::Fire},     {{1, 0}, L::Attention},    {{2, 0}, L::Triggered},
        {{2, 6}, L::Disabled}, {{2, 2}, L::Blocked},      {{2, 3}, L::SwitchingOn},
        {{1, 4}, L::Break},    {{1, 6}, L::ShortCircuit}, {{3, 2}, L::Norm}};
    // Not simply loop 1 moved up by one bit: Blocked and SwitchingOn sit two bits higher, at 4 and
    // 5 against 2 and 3.
    const Rule<L> loop2[] = {
        {{1, 3}, L::Fire},     {{1, 1}, L::Attention},    {{2, 1}, L::Triggered},
        {{2, 7}, L::Disabled}, {{2, 4}, L::Blocked},      {{2, 5}, L::SwitchingOn},
        {{1, 5}, L::Break},    {{1, 7}, L::ShortCircuit}, {{3, 3}, L::Norm}};
    const Rule<S> line3[] = {{{3, 6}, S::Triggered}, {{3, 0}, S::Fault}, {{3, 4}, S::Norm}};
    const Rule<S> line4[] = {{{3, 7}, S::Triggered}, {{3, 1}, S::Fault}, {{3, 5}, S::Norm}};
    const Rule<DeviceTypeCode> type[] = {{{4, 0}, DeviceTypeCode::Floor},
                                         {{4, 1}, DeviceTypeCode::Control},
                                         {{4, 2}, DeviceTypeCode::FireAlarm},
                                         {{4, 3}, DeviceTypeCode::Dispatch},
                                         {{4, 6}, DeviceTypeCode::Keyboard}};
    Decoded d;
    d.reset = isSet(w, {0, 2});
    d.outs = isSet(w, {0, 3});
    // An output failure hides the tamper flag in this variant: word 0 = 0x01 gives tamper, 0x09
    // gives only outs.
    d.tamper = !d.outs && isSet(w, {0, 0});
    d.loop1 = first(w, loop1);
    d.loop2 = first(w, loop2);
    d.line3 = first(w, line3);
    d.line4 = first(w, line4);
    // The lowest set type bit wins, while bits 4, 5 and 7 are reported separately: word 4 = 0x12
    // gives Control with flag4 set.
    d.type = first(w, type);
    d.flag4 = isSet(w, {4, 4});
    d.flag5 = isSet(w, {4, 5});
    d.flag7 = isSet(w, {4, 7});
    return d;
}

Decoded referenceExtended(const std::vector<uint16_t>& w) {
    using L = LoopState;
    using S = LineState;
    // Both loops share one layout, each in a word of its own, so the word index is the only
    // parameter.
    auto loop = [&w](int byte) {
        // Disabled ranks below Blocked and SwitchingOn here, unlike in the standard tables: 0x50
        // (bits 4 and 6) gives Blocked.
        const Rule<L> rules[] = {{{byte, 3}, L::Fire},        {{byte, 2}, L::Attention},
                                 {{byte, 7}, L::Triggered},   {{byte, 4}, L::Blocked},
                                 {{byte, 5}, L::SwitchingOn}, {{byte, 6}, L::Disabled},
                                 {{byte, 1}, L::Fault},       {{byte, 0}, L::Norm}};
        return first(w, rules);
    };
    const Rule<S> line3[] = {{{4, 6}, S::Triggered}, {{4, 4}, S::Fault}, {{4, 2}, S::Norm}};
    const Rule<S> line4[] = {{{4, 7}, S::Triggered}, {{4, 5}, S::Fault}, {{4, 3}, S::Norm}};
    static const DeviceTypeCode kTypes[8] = {
        DeviceTypeCode::Floor,    DeviceTypeCode::Fire,    DeviceTypeCode::Technological,
        DeviceTypeCode::Security, DeviceTypeCode::Console, DeviceTypeCode::Unknown,
        DeviceTypeCode::Unknown,  DeviceTypeCode::Unknown};
    Decoded d;
    d.reset = isSet(w, {0, 2});
    d.tamper = isSet(w, {4, 0});
    // Independent of tamper in this variant: both may be set together.
    d.outs = isSet(w, {4, 1});
    d.power = isSet(w, {6, 7});
    d.loop1 = loop(2);
    d.loop2 = loop(3);
    d.line3 = first(w, line3);
    d.line4 = first(w, line4);
    // The type is a three-bit number in bits 3 to 5 of word 0, not one bit per type: 0x18 gives
    // index 3, Security. The mask keeps the index within the eight entries, and 5 to 7 give
    // Unknown.
    d.type = static_cast<int>(kTypes[(w[0] >> 3) & 7]);
    return d;
}

// Holds only for an answer of the right length with a matching check sum, hence the first check
// that no error flag is set.
void checkSame(const StateChangeInfo& info, const Decoded& d) {
    FUZZ_CHECK(!info.noAnswer && !info.badSize && !info.crcError);
    FUZZ_CHECK(info.resetReceived == d.reset);
    FUZZ_CHECK(info.tamper == d.tamper);
    FUZZ_CHECK(info.outsFailure == d.outs);
    FUZZ_CHECK(info.badPower == d.power);
    FUZZ_CHECK(info.loop1 == d.loop1 && info.loop2 == d.loop2);
    FUZZ_CHECK(info.line3 == d.line3 && info.line4 == d.line4);
    FUZZ_CHECK(info.type.type() == d.type);
    FUZZ_CHECK(info.type.typeBit4() == d.flag4 && info.type.typeBit5() == d.flag5 &&
               info.type.typeBit7() == d.flag7);
}

template <typename Answer>
Answer answerOf(const std::vector<uint16_t>& words) {
    Answer a;
    a.words = words;
    return a;
}

template <typename Answer>
void decodeOne(FuzzedDataProvider& data, bool extended) {
    // Picks the kind of input: below 0x10 (1 in 16 values) a random length, 0x10 to 0x2F the right
    // length with the check sum left random, from 0x30 up the right length with the check sum
    // corrected.
    const uint8_t shape = data.ConsumeIntegral<uint8_t>();
    std::vector<uint16_t> words;
    if (shape < 0x10) {
        // Any length at all, the ninth bit included: nothing but a whole, sound answer decodes.
        const std::size_t n = data.ConsumeIntegralInRange<std::size_t>(0, 12);
        for (std::size_t i = 0; i < n && data.remaining_bytes() > 0; ++i) {
            words.push_back(data.ConsumeIntegral<uint16_t>() & 0x1FF);
        }
    } else {
        for (std::size_t i = 0; i < Answer::LENGTH; ++i) {
            // Once the input runs out this yields zeros, so the answer still reaches its full
            // length.
            words.push_back(data.ConsumeIntegral<uint8_t>());
        }
    }
    const bool fixCrc = shape >= 0x30 && words.size() == Answer::LENGTH;
    if (fixCrc) {
        // Computed over everything but the last two words, which then receive it, low and high
        // byte at their own positions.
        const uint16_t crc = zorvel_protocol::crc16(words.begin(), words.end() - 2);
        words[Answer::CRC_LOW_BYTE] = crc & 0xFF;
        words[Answer::CRC_HIGH_BYTE] = crc >> 8;
    }

    const StateChangeInfo info(answerOf<Answer>(words));
    if (words.empty()) {
        // An empty answer counts as a wrong size as well as no answer.
        FUZZ_CHECK(info.noAnswer && info.badSize);
        return;
    }
    FUZZ_CHECK(!info.noAnswer);
    if (words.size() != Answer::LENGTH) {
        // A wrong length is reported as such alone, without a check sum error on top.
        FUZZ_CHECK(info.badSize && !info.crcError);
        FUZZ_CHECK(info.loop1 == 0 && info.line3 == 0 && !info.tamper && !info.resetReceived);
        return;
    }
    FUZZ_CHECK(!info.badSize);
    // Run over the whole answer, its own check sum included, the sum comes to 0 when they match.
    const bool sound = zorvel_protocol::crc16(words) == 0;
    // Also tests crc16 against itself: a sum just written in must verify.
    FUZZ_CHECK(!fixCrc || sound);
    FUZZ_CHECK(info.crcError == !sound);
    if (!sound) {
        // A wrong check sum decodes nothing.
        FUZZ_CHECK(!info.resetReceived && !info.tamper && !info.outsFailure && !info.badPower);
        FUZZ_CHECK(info.loop1 == 0 && info.loop2 == 0 && info.line3 == 0 && info.line4 == 0);
        FUZZ_CHECK(info.type == zorvel_system::DeviceType());
        return;
    }
    checkSame(info, extended ? referenceExtended(words) : referenceStandard(words));
    // Any one bit changed on the way, the check sum bytes included, must be caught.
    const std::size_t byte = data.ConsumeIntegralInRange<std::size_t>(0, Answer::LENGTH - 1);
    const unsigned bit = data.ConsumeIntegralInRange<unsigned>(0, 7);
    // Changes the words in place, so it has to follow the comparison above. The check sum is
    // deliberately not recomputed: a CRC detects every single-bit error, so crcError is certain to
    // be expected.
    words[byte] ^= static_cast<uint16_t>(1u << bit);
    const StateChangeInfo corrupted(answerOf<Answer>(words));
    FUZZ_CHECK(corrupted.crcError && !corrupted.badSize && !corrupted.noAnswer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    // One input holds a series of answers. Each round takes at least the byte for the choice of
    // variant, so the loop ends.
    while (data.remaining_bytes() > 0) {
        if (data.ConsumeBool()) {
            // The flag selects the reference decoder and must agree with the answer type, or sound
            // answers would be compared with the wrong bit tables.
            decodeOne<zorvel_protocol::newp::Answer>(data, true);
        } else {
            decodeOne<zorvel_protocol::oldp::Answer>(data, false);
        }
    }
    return 0;
}
