// The simulator's line commands from random text, one command per input line. A refused command
// changes nothing; every device stays one that its variant's answer can carry; the `state` line
// of each device is accepted back by `set` unchanged; and the answer each device would send
// decodes in the monitor to the device's own settings.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Check.h"
#include "zorvel_protocol/newp/Answer.h"
#include "zorvel_protocol/oldp/Answer.h"
#include "zorvel_sim/AnswerEncoder.h"
#include "zorvel_sim/Bus.h"
#include "zorvel_sim/DeviceState.h"
#include "zorvel_system/StateChangeInfo.h"

namespace {

using zorvel_sim::Bus;
using zorvel_sim::DeviceState;
using zorvel_sim::Variant;

constexpr std::size_t kMaxLines = 32;
constexpr std::size_t kMaxLineLength = 256;

std::string listing(const Bus& bus) {
    std::string text;
    for (const DeviceState& d : bus.devices()) {
        text += d.describe();
        text += '\n';
    }
    return text;
}

// The settings part of a device's description: everything before the separator.
std::string settingsOf(const DeviceState& d) {
    const std::string text = d.describe();
    const auto bar = text.find(" |");
    FUZZ_CHECK(bar != std::string::npos);
    return text.substr(0, bar);
}

template <typename Answer>
zorvel_system::StateChangeInfo decoded(const std::vector<uint8_t>& bytes) {
    Answer a;
    a.words.assign(bytes.begin(), bytes.end());
    return zorvel_system::StateChangeInfo(a);
}

// The monitor reads from the answer what the simulated device was set to.
void checkAnswer(const DeviceState& d) {
    const bool standard = d.variant == Variant::Standard;
    const std::vector<uint8_t> bytes = zorvel_sim::AnswerEncoder::full(d);
    FUZZ_CHECK(bytes.size() == (standard ? 7u : 10u));
    FUZZ_CHECK((bytes[0] & 0x02) != 0);
    FUZZ_CHECK((zorvel_sim::AnswerEncoder::status(d) & 0x02) == 0);
    const zorvel_system::StateChangeInfo info = standard
                                                    ? decoded<zorvel_protocol::oldp::Answer>(bytes)
                                                    : decoded<zorvel_protocol::newp::Answer>(bytes);
    FUZZ_CHECK(!info.noAnswer && !info.badSize && !info.crcError);
    FUZZ_CHECK(info.loop1 == static_cast<int>(d.loop1));
    FUZZ_CHECK(info.loop2 == static_cast<int>(d.loop2));
    FUZZ_CHECK(info.line3 == static_cast<int>(d.line3));
    FUZZ_CHECK(info.line4 == static_cast<int>(d.line4));
    FUZZ_CHECK(info.type.type() == static_cast<int>(d.type));
    FUZZ_CHECK(info.type.typeBit4() == d.typeBit4 && info.type.typeBit5() == d.typeBit5 &&
               info.type.typeBit7() == d.typeBit7);
    FUZZ_CHECK(info.resetReceived == d.resetReceived);
    FUZZ_CHECK(info.outsFailure == d.outputsFailure);
    // In the standard answer the outputs-failure bit hides the tamper bit.
    FUZZ_CHECK(info.tamper == (d.tamper && !(standard && d.outputsFailure)));
    FUZZ_CHECK(info.badPower == d.badSupply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(bytes), size);
    Bus bus;
    bus.setTraceCapacity(16);
    double now = 0;
    std::size_t lines = 0;
    std::size_t start = 0;
    while (start <= input.size() && lines++ < kMaxLines) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) {
            end = input.size();
        }
        const std::string line = input.substr(start, std::min(end - start, kMaxLineLength));
        start = end + 1;
        now += 1;

        const std::string before = listing(bus);
        const Bus::Reply reply = bus.execute(line, now);
        const std::vector<Bus::Effect> effects = bus.takeEffects();
        if (!reply.ok) {
            FUZZ_CHECK(!reply.text.empty());
            FUZZ_CHECK(listing(bus) == before);
            FUZZ_CHECK(effects.empty());
            continue;
        }
        for (const Bus::Effect& e : effects) {
            FUZZ_CHECK(e.kind != Bus::Effect::Kind::Write || !e.bytes.empty());
        }
        int previous = -1;
        for (const DeviceState& d : bus.devices()) {
            FUZZ_CHECK(d.address > previous);
            previous = d.address;
            FUZZ_CHECK(d.validate().empty());
        }
    }
    // The costlier checks once, on the installation the commands built.
    for (const DeviceState& d : bus.devices()) {
        checkAnswer(d);
        const std::string settings = settingsOf(d);
        FUZZ_CHECK(bus.execute("set " + settings, now).ok);
        FUZZ_CHECK(settingsOf(*bus.device(d.address)) == settings);
    }
    return 0;
}
