#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace zorvel_protocol {
namespace newp {
class Command;
}
namespace oldp {
class Command;
}
}  // namespace zorvel_protocol

namespace zorvel_system {

class DeviceType;
class Loop;
class SignalLine;
class SystemControl;
class SystemEventListener;

// The one place where reports of the model and the control become events for the listener.
// One creator serves one poll, one command or one message, so all its events carry the same
// time stamp (taken at construction) and address. Without a listener the events go nowhere.
class EventCreator {
public:
    EventCreator(SystemControl& control, int address);
    EventCreator(const EventCreator&) = delete;
    EventCreator& operator=(const EventCreator&) = delete;
    virtual ~EventCreator();

    std::time_t time() const { return time_; }
    int address() const { return address_; }

    // `id` is one of message:: (MessageId.h) and `text` its Russian words.
    void message(const char* id, const std::string& text);
    void disconnect();
    void command(const zorvel_protocol::newp::Command& command, bool confirmed);
    void command(const zorvel_protocol::oldp::Command& command, bool confirmed);
    void answer(const std::string& bytes, bool acknowledged);
    void deviceFound();
    void deviceLost();
    void wrongProtocol(bool extendedUsed);
    void crcError();
    void deviceReset();
    void tamper();
    void outsFailure();
    void badPower();
    void loopChanged(const Loop& loop);
    void lineChanged(const SignalLine& line);
    void deviceTypeChanged(const DeviceType& type);

    // "A5 03 7F": the low eight bits of each character, upper-case hexadecimal, single blanks.
    static std::string bytesText(const std::vector<uint16_t>& words);

private:
    SystemEventListener* listener() const;
    void command(int address, bool reset, const std::vector<uint16_t>& words, bool confirmed);

    SystemControl* control;
    std::time_t time_;
    int address_;
};

}  // namespace zorvel_system
