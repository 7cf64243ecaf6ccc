/*
 * Turns the raw characters of a command into a checked CommandFrame and describes one as text for
 * the trace. decode takes the variant from the length, then checks the address character and the
 * check sum before it reads a field, so a frame is returned only when all checks pass. Extended
 * commands face one more check on the repeated address. On failure the reason goes to the caller's
 * optional text.
 */
#include "zorvel_sim/CommandFrame.h"

#include <cstdio>

#include "zorvel_sim/Crc16.h"

namespace zorvel_sim {

namespace {

bool bitSet(uint8_t byte, int bit) {
    return (byte >> bit) & 1u;
}

std::string hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// The caller may pass a null pointer when it does not need the reason.
void fail(std::string* why, const std::string& text) {
    if (why) {
        *why = text;
    }
}

}  // namespace

// Both marker bits must be set for a standard command, but bit 7 is enough for an extended one. So
// 0xC5 passes as either, and 0x85 as extended only.
bool CommandFrame::startsCommand(uint8_t addressCharacter, Variant variant) {
    const uint8_t marker = variant == Variant::Standard ? 0xC0 : 0x80;
    return (addressCharacter & marker) == marker;
}

std::optional<CommandFrame> CommandFrame::decode(const std::vector<uint8_t>& bytes,
                                                 std::string* why) {
    CommandFrame frame;
    if (bytes.size() == kStandardLength) {
        frame.variant = Variant::Standard;
    } else if (bytes.size() == kExtendedLength) {
        frame.variant = Variant::Extended;
    } else {
        fail(why, "a command has 4 or 8 characters, not " + std::to_string(bytes.size()));
        return std::nullopt;
    }
    if (!startsCommand(bytes[0], frame.variant)) {
        fail(why, "not a command address character");
        return std::nullopt;
    }
    // The sum runs over the data and its trailing check sum together, which gives zero for an
    // intact frame.
    if (crc16(bytes.data(), bytes.size()) != 0) {
        fail(why, "bad check sum");
        return std::nullopt;
    }
    // For example, 0xC5 0x09 addresses device 5 with reset and equipment set, as 0x09 has bits 0
    // and 3.
    if (frame.variant == Variant::Standard) {
        frame.address = bytes[0] & 0x3F;
        frame.reset = bitSet(bytes[1], 0);
        frame.fire = bitSet(bytes[1], 1);
        frame.enableEquipment = bitSet(bytes[1], 3);
        frame.enableOutputs = bitSet(bytes[1], 6);
        return frame;
    }
    frame.address = bytes[0] & 0x7F;
    frame.groupCommands = bytes[1];
    frame.reset = bitSet(bytes[2], 0);
    frame.loop1Off = bitSet(bytes[2], 2);
    frame.loop1On = bitSet(bytes[2], 4);
    frame.loop2On = bitSet(bytes[2], 5);
    frame.loop2Off = bitSet(bytes[2], 7);
    frame.cancelAlarm = bitSet(bytes[3], 7);
    frame.outputsOn = bytes[4];
    frame.outputsOff = bytes[5];
    // Output and cancel commands repeat the address in the fourth character, so that a corrupted
    // address character cannot switch another device's outputs.
    const bool mirrored = frame.cancelAlarm || frame.outputsOn != 0 || frame.outputsOff != 0;
    const int mirror = bytes[3] & 0x7F;
    // An outputs command to 70 needs 0x46 in the low seven bits, while a plain loop or reset
    // command needs 0 there. Bit 7 is the cancel flag and is masked out of the comparison.
    if (mirror != (mirrored ? frame.address : 0)) {
        fail(why, "mirrored address " + std::to_string(mirror) + " does not match");
        return std::nullopt;
    }
    return frame;
}

std::string CommandFrame::describe() const {
    std::string text = name(variant) + " command to " + std::to_string(address) + ":";
    if (reset) {
        text += " reset";
    }
    // A standard command ends here, since decode leaves the loop, group and output fields at their
    // defaults for it.
    if (variant == Variant::Standard) {
        text += std::string(" fire=") + (fire ? "1" : "0") +
                " equipment=" + (enableEquipment ? "1" : "0") +
                " outputs=" + (enableOutputs ? "1" : "0");
        return text;
    }
    if (loop1On) {
        text += " loop1=on";
    }
    if (loop1Off) {
        text += " loop1=off";
    }
    if (loop2On) {
        text += " loop2=on";
    }
    if (loop2Off) {
        text += " loop2=off";
    }
    if (cancelAlarm) {
        text += " cancel-alarm";
    }
    text += " groups=" + hex2(groupCommands) + " outputs-on=" + hex2(outputsOn) +
            " outputs-off=" + hex2(outputsOff);
    return text;
}

}  // namespace zorvel_sim
