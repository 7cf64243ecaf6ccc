#pragma once

#include <cstdint>
#include <mutex>

#include "rs485/Byte9Stream.h"
#include "rs485/ReceiveTimeoutException.h"
#include "zorvel_protocol/Confirmation.h"
#include "zorvel_protocol/Crc16.h"

namespace zorvel_protocol {

// The two transactions of one protocol variant: poll one address, send one command. Each runs
// whole under `Mutex`; a lost port raises rs485::DisconnectException, nothing else is raised.
template <typename Query, typename Answer, typename Command, typename Mutex>
class TProtocol {
public:
    explicit TProtocol(rs485::Byte9Stream& s) : stream(s) {}
    TProtocol(const TProtocol&) = delete;
    TProtocol& operator=(const TProtocol&) = delete;
    virtual ~TProtocol() = default;

    // The answer as read: empty, the status byte alone, or all LENGTH bytes. A full-length
    // answer is always acknowledged, with 0x00 when its check sum fails, so that the device
    // is not left waiting; `confirmed` says whether an acknowledgement went out.
    Answer query(unsigned address, bool& confirmed) {
        std::lock_guard<Mutex> lock(mutex);
        confirmed = false;
        Answer answer;
        stream << Query(address);
        stream >> answer;
        if (answer.words.size() != Answer::LENGTH) {
            return answer;
        }
        stream << Confirmation(crc16(answer.words) == 0 ? Confirmation::ANSWER_ACK
                                                        : Confirmation::ANSWER_CRC_ERROR);
        confirmed = true;
        return answer;
    }

    // True only when the device replied COMMAND_ACK; silence is a plain false.
    bool send(const Command& command) {
        std::lock_guard<Mutex> lock(mutex);
        stream << command.words;
        uint8_t reply = 0;
        try {
            stream >> reply;
        } catch (const rs485::ReceiveTimeoutException&) {
            return false;
        }
        return Confirmation(reply).isAccepted();
    }

private:
    rs485::Byte9Stream& stream;
    Mutex mutex;
};

}  // namespace zorvel_protocol
