#include "zorvel_protocol/DualProtocol.h"

#include <vector>

#include "rs485/ReceiveTimeoutException.h"
#include "zorvel_protocol/Confirmation.h"
#include "zorvel_protocol/Crc16.h"
#include "zorvel_protocol/WrongProtocolException.h"

namespace zorvel_protocol {

namespace {

constexpr std::size_t kExtraBytes = newp::Answer::LENGTH - oldp::Answer::LENGTH;

// Reads exactly words.size() more bytes; false when the line went quiet first.
bool readAll(rs485::Byte9Stream& stream, std::vector<uint16_t>& words) {
    try {
        stream >> words;
        return true;
    } catch (const rs485::ReceiveTimeoutException&) {
        return false;
    }
}

}  // namespace

DualProtocol::DualProtocol(rs485::Byte9Stream& s) : stream(&s), oldVariant(s), newVariant(s) {}

DualProtocol::~DualProtocol() = default;

oldp::Answer DualProtocol::queryOld(unsigned address, bool& confirmed) {
    std::lock_guard<std::mutex> lock(mutex);
    confirmed = false;
    oldp::Answer answer;
    *stream << StandardQuery(address);
    *stream >> answer;
    if (answer.words.size() != oldp::Answer::LENGTH) {
        return answer;
    }
    const uint16_t crc = crc16(answer.words);
    if (crc == 0) {
        acknowledge(confirmed);
        return answer;
    }
    // An extended device is still sending its last three bytes; they are already on the way,
    // so looking for them costs nothing when they come.
    std::vector<uint16_t> rest(kExtraBytes);
    if (!readAll(*stream, rest) || crc16(rest, crc) != 0) {
        return answer;
    }
    acknowledge(confirmed);
    throw WrongProtocolException();
}

newp::Answer DualProtocol::queryNew(unsigned address, bool& confirmed) {
    std::lock_guard<std::mutex> lock(mutex);
    confirmed = false;
    if (!StandardRange::contains(address)) {
        return newVariant.query(address, confirmed);
    }
    newp::Answer answer;
    *stream << ExtendedQuery(address);
    std::vector<uint16_t> status(1);
    if (!readAll(*stream, status)) {
        return answer;
    }
    answer.words = status;
    if ((status[0] & newp::Answer::LONG_ANSWER_MASK) == 0) {
        return answer;
    }
    // Read up to the length of a standard answer first, so that a standard device can be
    // recognised by its check sum when nothing more follows.
    std::vector<uint16_t> body(oldp::Answer::LENGTH - 1);
    if (!readAll(*stream, body)) {
        answer.words.clear();
        return answer;
    }
    answer.words.insert(answer.words.end(), body.begin(), body.end());
    const uint16_t crc = crc16(answer.words);
    std::vector<uint16_t> rest(kExtraBytes);
    if (!readAll(*stream, rest)) {
        answer.words.clear();
        if (crc != 0) {
            return answer;
        }
        acknowledge(confirmed);
        throw WrongProtocolException();
    }
    answer.words.insert(answer.words.end(), rest.begin(), rest.end());
    if (crc16(rest, crc) == 0) {
        acknowledge(confirmed);
    }
    return answer;
}

bool DualProtocol::send(const oldp::Command& command) {
    std::lock_guard<std::mutex> lock(mutex);
    return oldVariant.send(command);
}

bool DualProtocol::send(const newp::Command& command) {
    std::lock_guard<std::mutex> lock(mutex);
    return newVariant.send(command);
}

void DualProtocol::acknowledge(bool& confirmed) {
    *stream << Confirmation(Confirmation::ANSWER_ACK);
    confirmed = true;
}

}  // namespace zorvel_protocol
