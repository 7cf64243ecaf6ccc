// The simulator's command-frame parser: random frames, frames built by the monitor's own command
// classes (which the simulator must read back field for field), and random traffic on the
// simulated bus, where a device replies 0x50 only to a sound command of its own variant.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "Check.h"
#include "zorvel_protocol/newp/Command.h"
#include "zorvel_protocol/oldp/Command.h"
#include "zorvel_sim/Bus.h"
#include "zorvel_sim/CommandFrame.h"
#include "zorvel_sim/Crc16.h"

namespace {

using zorvel_sim::Bus;
using zorvel_sim::CommandFrame;
using zorvel_sim::Variant;

// Bits count from 0 at the low end: bitOf(0x42, 6) and bitOf(0x42, 1) are true, bitOf(0x42, 0) is
// false.
bool bitOf(uint8_t byte, int bit) {
    return ((byte >> bit) & 1u) != 0;
}

// The command classes keep their characters in 16-bit words. Whatever a word holds above bit 7 is
// dropped here, so 0x1FF would become 0xFF; the parity mark reaches the bus as a separate argument
// of receive().
std::vector<uint8_t> lowBytes(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint16_t w : words) {
        bytes.push_back(static_cast<uint8_t>(w));
    }
    return bytes;
}

// Holds one decode to its bytes. A refusal must come with a reason; an accepted frame has its
// fields worked out again from the raw bytes and compared.
void checkDecode(const std::vector<uint8_t>& bytes) {
    std::string why;
    const std::optional<CommandFrame> frame = CommandFrame::decode(bytes, &why);
    if (!frame) {
        FUZZ_CHECK(!why.empty());
        return;
    }
    // The length alone tells the variants apart. This check must stay ahead of the ones below,
    // which index up to bytes[3].
    FUZZ_CHECK(bytes.size() == 4 || bytes.size() == 8);
    const bool standard = bytes.size() == 4;
    FUZZ_CHECK(frame->variant == (standard ? Variant::Standard : Variant::Extended));
    FUZZ_CHECK(CommandFrame::startsCommand(bytes[0], frame->variant));
    // The CRC runs over the whole frame, its own check sum included, and must then come to 0.
    FUZZ_CHECK(zorvel_sim::crc16(bytes.data(), bytes.size()) == 0);
    // A standard address has six bits (0..63), an extended one seven (0..127): a first byte of
    // 0x45 masks to 5 in the one and to 69 in the other.
    FUZZ_CHECK(frame->address == (bytes[0] & (standard ? 0x3F : 0x7F)));
    FUZZ_CHECK(frame->reset == bitOf(bytes[standard ? 1 : 2], 0));
    FUZZ_CHECK(!frame->describe().empty());
    if (standard) {
        FUZZ_CHECK(frame->fire == bitOf(bytes[1], 1));
        FUZZ_CHECK(frame->enableEquipment == bitOf(bytes[1], 3));
        FUZZ_CHECK(frame->enableOutputs == bitOf(bytes[1], 6));
        return;
    }
    // Cancel and output requests are honoured only with the address repeated.
    if (frame->cancelAlarm || frame->outputsOn != 0 || frame->outputsOff != 0) {
        // The rule runs one way only: a frame whose byte 3 does not repeat the address may still
        // decode, but with all three of these requests empty. Bit 7 of that byte is not part of
        // the comparison.
        FUZZ_CHECK((bytes[3] & 0x7F) == frame->address);
    }
}

// A command from the monitor must read back as what the monitor meant.
void monitorStandard(FuzzedDataProvider& data, Bus& bus, double& now) {
    // The range runs past 63 so that addresses a standard command cannot hold come up too; those
    // must read back as 0, so 65 is expected as address 0.
    const unsigned address = data.ConsumeIntegralInRange<unsigned>(0, 70);
    const bool reset = data.ConsumeBool(), fire = data.ConsumeBool();
    const bool equipment = data.ConsumeBool(), outputs = data.ConsumeBool();
    zorvel_protocol::oldp::Command c(address);
    c.setReset(reset);
    c.setFire(fire);
    c.setEnableEquipment(equipment);
    c.setEnableOutputs(outputs);
    // The check sum is computed after the last setter, so that it covers the bits just set.
    c.updateCrc();
    const std::vector<uint8_t> bytes = lowBytes(c.words);
    const std::optional<CommandFrame> frame = CommandFrame::decode(bytes, nullptr);
    // Aborts on an empty frame, which is what allows the plain dereferences from here on.
    FUZZ_CHECK(frame && frame->variant == Variant::Standard);
    FUZZ_CHECK(frame->address == static_cast<int>(address <= 63 ? address : 0));
    FUZZ_CHECK(frame->reset == reset && frame->fire == fire);
    FUZZ_CHECK(frame->enableEquipment == equipment && frame->enableOutputs == outputs);

    const auto device = bus.device(frame->address);
    // The bus and its counters live through the whole input, so only the difference made by this
    // one command can be checked.
    const uint64_t before = bus.counters().commandsApplied[frame->address];
    // As the monitor sends it: the address character with mark parity, then the data run.
    now += 200;
    // Random traffic may have gone over the bus just before. After the pause of 200 this command
    // must still be read from its first character, whatever came earlier.
    bus.receive(bytes.data(), 1, true, now);
    bus.receive(bytes.data() + 1, bytes.size() - 1, false, now + 2);
    const std::vector<Bus::Effect> effects = bus.takeEffects();
    // There may be no device at the address, it may be silent, or it may speak the other variant.
    // Address 5 has an extended device, so a standard command to it must be neither counted nor
    // answered.
    const bool replies = device && !device->silent && device->variant == Variant::Standard;
    FUZZ_CHECK(bus.counters().commandsApplied[frame->address] == before + (replies ? 1 : 0));
    FUZZ_CHECK(effects.size() == (replies ? 1u : 0u));
    if (replies) {
        FUZZ_CHECK(effects[0].bytes == std::vector<uint8_t>{0x50});
    }
}

// Same course as monitorStandard: build, read back, then send over the bus and compare the counter
// with the replies.
void monitorExtended(FuzzedDataProvider& data, Bus& bus, double& now) {
    // Addresses 128..140 do not fit in seven bits and must read back as 0.
    const unsigned address = data.ConsumeIntegralInRange<unsigned>(0, 140);
    const bool reset = data.ConsumeBool(), cancel = data.ConsumeBool();
    const bool loop1On = data.ConsumeBool(), loop1Off = data.ConsumeBool();
    const bool loop2On = data.ConsumeBool(), loop2Off = data.ConsumeBool();
    const uint8_t groups = data.ConsumeIntegral<uint8_t>();
    const uint8_t on = data.ConsumeIntegral<uint8_t>(), off = data.ConsumeIntegral<uint8_t>();
    zorvel_protocol::newp::Command c(address);
    c.setReset(reset);
    c.setDisableAutomatic(cancel);
    c.setLoop1Enable(loop1On);
    c.setLoop1Disable(loop1Off);
    c.setLoop2Enable(loop2On);
    c.setLoop2Disable(loop2Off);
    // Groups are numbered from 0 but outputs from 1, so output i + 1 belongs to bit i: on = 0x05
    // enables outputs 1 and 3.
    for (unsigned i = 0; i < 8; ++i) {
        c.setGroupCommand(i, bitOf(groups, static_cast<int>(i)));
        c.setOutputEnable(i + 1, bitOf(on, static_cast<int>(i)));
        c.setOutputDisable(i + 1, bitOf(off, static_cast<int>(i)));
    }
    c.updateCrc();
    const std::vector<uint8_t> bytes = lowBytes(c.words);
    const std::optional<CommandFrame> frame = CommandFrame::decode(bytes, nullptr);
    FUZZ_CHECK(frame && frame->variant == Variant::Extended);
    FUZZ_CHECK(frame->address == static_cast<int>(address <= 127 ? address : 0));
    FUZZ_CHECK(frame->reset == reset && frame->cancelAlarm == cancel);
    FUZZ_CHECK(frame->loop1On == loop1On && frame->loop1Off == loop1Off);
    FUZZ_CHECK(frame->loop2On == loop2On && frame->loop2Off == loop2Off);
    FUZZ_CHECK(frame->groupCommands == groups);
    // Since checkDecode allows output requests only with the address repeated in byte 3, a nonzero
    // match here also shows that the command class wrote that repeat.
    FUZZ_CHECK(frame->outputsOn == on && frame->outputsOff == off);

    // The first four characters of an extended command to 64..127 may by chance form a sound
    // standard command (one in 65536); the line cannot tell the two apart, so skip those.
    if (CommandFrame::startsCommand(bytes[0], Variant::Standard) &&
        zorvel_sim::crc16(bytes.data(), 4) == 0) {
        // The read-back has been checked in full by now; only the exchange on the bus is left out,
        // and neither the clock nor the bus has been touched.
        return;
    }
    const auto device = bus.device(frame->address);
    const uint64_t before = bus.counters().commandsApplied[frame->address];
    now += 200;
    bus.receive(bytes.data(), 1, true, now);
    bus.receive(bytes.data() + 1, bytes.size() - 1, false, now + 2);
    const std::vector<Bus::Effect> effects = bus.takeEffects();
    const bool replies = device && !device->silent && device->variant == Variant::Extended;
    FUZZ_CHECK(bus.counters().commandsApplied[frame->address] == before + (replies ? 1 : 0));
    FUZZ_CHECK(effects.size() == (replies ? 1u : 0u));
    if (replies) {
        FUZZ_CHECK(effects[0].bytes == std::vector<uint8_t>{0x50});
    }
}

// Anything on the line: the devices only ever put whole, sound answers or the command reply on it.
void randomTraffic(FuzzedDataProvider& data, Bus& bus, double& now) {
    // ConsumeBytes returns fewer bytes than asked for when the input runs out, so this can even be
    // empty.
    const std::vector<uint8_t> bytes =
        data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange<std::size_t>(1, 12));
    const bool ninthBit = data.ConsumeBool();
    now += data.ConsumeIntegralInRange<int>(0, 120);
    uint64_t appliedBefore = 0;
    // Random bytes may address any device, so the count is summed over all addresses.
    for (uint64_t n : bus.counters().commandsApplied) {
        appliedBefore += n;
    }
    bus.receive(bytes.data(), bytes.size(), ninthBit, now);
    bus.tick(now);
    uint64_t applied = 0;
    for (uint64_t n : bus.counters().commandsApplied) {
        applied += n;
    }
    uint64_t replies = 0;
    for (const Bus::Effect& e : bus.takeEffects()) {
        FUZZ_CHECK(e.kind == Bus::Effect::Kind::Write);
        // The one-byte command reply is sorted out first, as it would fail the length check meant
        // for answers.
        if (e.bytes == std::vector<uint8_t>{0x50}) {
            ++replies;
            continue;
        }
        // Seven characters make a standard answer, ten an extended one. Bit 0x02 of the status
        // byte marks a long answer; without it a reader would stop after the first character.
        FUZZ_CHECK(e.bytes.size() == 7 || e.bytes.size() == 10);
        FUZZ_CHECK((e.bytes[0] & 0x02) != 0);
        FUZZ_CHECK(zorvel_sim::crc16(e.bytes.data(), e.bytes.size()) == 0);
    }
    // Compared as totals, not as 0 or 1, since twelve bytes have room for more than one four-byte
    // command.
    FUZZ_CHECK(applied - appliedBefore == replies);
}

}  // namespace

// Each input gets a new bus, so a saved crash replays without the inputs that ran before it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    Bus bus;
    bus.setTraceCapacity(0);
    // A few devices of both variants, some of them silent.
    const uint8_t layout = data.ConsumeIntegral<uint8_t>();
    FUZZ_CHECK(bus.execute("add 0-3,7", 0).ok);
    FUZZ_CHECK(bus.execute("add 64-66,127", 0).ok);
    FUZZ_CHECK(bus.execute("add 5 variant=extended", 0).ok);
    // Silent devices stay on the bus but must not answer; the replies conditions above count on
    // that.
    if (layout & 1) {
        FUZZ_CHECK(bus.execute("silent 1,65", 0).ok);
    }
    double now = 1000;
    // Each pass takes at least the selector byte, so the loop ends with the input.
    while (data.remaining_bytes() > 0) {
        switch (data.ConsumeIntegral<uint8_t>() & 3) {
            case 0:
                // Lengths 0..9 take in both valid sizes, 4 and 8, their neighbours and the empty
                // frame.
                checkDecode(
                    data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange<std::size_t>(0, 9)));
                break;
            case 1:
                monitorStandard(data, bus, now);
                break;
            case 2:
                monitorExtended(data, bus, now);
                break;
            default:
                randomTraffic(data, bus, now);
                break;
        }
    }
    return 0;
}
