#pragma once

#include <mutex>

#include "rs485/Byte9Stream.h"
#include "zorvel_protocol/NoMutex.h"
#include "zorvel_protocol/TAddressRange.h"
#include "zorvel_protocol/TProtocol.h"
#include "zorvel_protocol/TQuery.h"
#include "zorvel_protocol/newp/Answer.h"
#include "zorvel_protocol/newp/Command.h"
#include "zorvel_protocol/oldp/Answer.h"
#include "zorvel_protocol/oldp/Command.h"

namespace zorvel_protocol {

using StandardRange = TAddressRange<0, 63>;
using ExtendedRange = TAddressRange<0, 127>;
using StandardQuery = TQuery<StandardRange>;
using ExtendedQuery = TQuery<ExtendedRange>;
using StandardProtocol = TProtocol<StandardQuery, oldp::Answer, oldp::Command, NoMutex>;
using ExtendedProtocol = TProtocol<ExtendedQuery, newp::Answer, newp::Command, NoMutex>;

// All bus traffic of the system, both variants over one stream. Each call is one indivisible
// exchange under one lock, so a command never lands inside a poll. Polls read the answer in
// pieces so that a valid answer of the other variant is recognised: the device is acknowledged
// and WrongProtocolException raised. rs485::DisconnectException passes through; the lock is
// released on every way out.
class DualProtocol {
public:
    explicit DualProtocol(rs485::Byte9Stream& stream);
    DualProtocol(const DualProtocol&) = delete;
    DualProtocol& operator=(const DualProtocol&) = delete;
    virtual ~DualProtocol();

    // `confirmed`: ANSWER_ACK went out (also just before WrongProtocolException).
    oldp::Answer queryOld(unsigned address, bool& confirmed);
    // Above 63 no standard device can answer, so the plain transaction serves; there
    // `confirmed` is also true after the 0x00 sent for a full answer with a bad check sum.
    newp::Answer queryNew(unsigned address, bool& confirmed);

    bool send(const oldp::Command& command);
    bool send(const newp::Command& command);

private:
    void acknowledge(bool& confirmed);

    rs485::Byte9Stream* stream;
    StandardProtocol oldVariant;
    ExtendedProtocol newVariant;
    std::mutex mutex;
};

}  // namespace zorvel_protocol
