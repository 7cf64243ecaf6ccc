/*
 * Turns each change found during polling into an event with a log text and a message id, and
 * passes it to the listener of the SystemControl. Device calls the methods while it compares
 * states; commands and answers come in through command() and answer(). Without a listener no event
 * is built. Events are local objects, so a listener that wants to keep one must copy it before it
 * returns.
 */
#include "zorvel_system/EventCreator.h"

#include "zorvel_protocol/newp/Command.h"
#include "zorvel_protocol/oldp/Command.h"
#include "zorvel_system/CommandEvent.h"
#include "zorvel_system/DeviceEvent.h"
#include "zorvel_system/DeviceType.h"
#include "zorvel_system/Loop.h"
#include "zorvel_system/LoopLineEvent.h"
#include "zorvel_system/MessageId.h"
#include "zorvel_system/SignalLine.h"
#include "zorvel_system/SystemControl.h"
#include "zorvel_system/SystemEvent.h"
#include "zorvel_system/SystemEventListener.h"

namespace zorvel_system {

// The time is taken once here, so all events from one creator carry the same time however long the
// work takes. The control is kept by pointer and must outlive the creator.
EventCreator::EventCreator(SystemControl& control, int address)
    : control(&control), time_(std::time(nullptr)), address_(address) {}

EventCreator::~EventCreator() = default;

// Asked for on each call and not stored, so a listener changed in the control takes effect with
// the next event.
SystemEventListener* EventCreator::listener() const {
    return control->listener();
}

void EventCreator::message(const char* id, const std::string& text) {
    if (SystemEventListener* l = listener()) {
        SystemEvent event(time_, text);
        event.setMessage(id);
        l->onSystemMessage(event);
    }
}

void EventCreator::disconnect() {
    if (SystemEventListener* l = listener()) {
        SystemEvent event(time_, "Нет связи с преобразователем USB-RS485");
        // Before :: the name message means the scope of the ids; the method message() is not
        // considered there.
        event.setMessage(message::ConverterLost);
        l->onDisconnect(event);
    }
}

void EventCreator::command(const zorvel_protocol::newp::Command& command, bool confirmed) {
    // The parameter hides the method of the same name, so this-> is needed to reach the overload
    // that takes words.
    this->command(static_cast<int>(command.address()), command.isReset(), command.words, confirmed);
}

void EventCreator::command(const zorvel_protocol::oldp::Command& command, bool confirmed) {
    this->command(static_cast<int>(command.address()), command.isReset(), command.words, confirmed);
}

// The address comes from the command and not from address_, so the event names the device the
// command was sent to.
void EventCreator::command(int address, bool reset, const std::vector<uint16_t>& words,
                           bool confirmed) {
    if (SystemEventListener* l = listener()) {
        // Stays empty when command printing is off, and that alone picks the id below: the ids
        // with bytes take the text as an argument, the others take none.
        const std::string bytes = control->isPrintCommands() ? bytesText(words) : std::string();
        CommandEvent event(time_, address, reset, confirmed, bytes);
        if (bytes.empty()) {
            event.setMessage(confirmed ? message::CommandConfirmed : message::Command);
        } else {
            event.setMessage(confirmed ? message::CommandBytesConfirmed : message::CommandBytes,
                             {bytes});
        }
        l->onCommand(event);
    }
}

void EventCreator::answer(const std::string& bytes, bool acknowledged) {
    if (SystemEventListener* l = listener()) {
        // An acknowledged answer shows the acknowledgement byte behind its own bytes, as in
        // "Ответ: 00 - 70".
        DeviceEvent event(time_, "Ответ: " + bytes + (acknowledged ? " - 70" : ""), address_);
        event.setMessage(acknowledged ? message::AnswerAcknowledged : message::Answer, {bytes});
        l->onAnswer(event);
    }
}

void EventCreator::deviceFound() {
    if (SystemEventListener* l = listener()) {
        DeviceEvent event(time_, "Обнаружен прибор", address_);
        event.setMessage(message::DeviceFound);
        l->onDeviceFound(event);
    }
}

void EventCreator::deviceLost() {
    if (SystemEventListener* l = listener()) {
        DeviceEvent event(time_, "Прибор не отвечает", address_);
        event.setMessage(message::DeviceLost);
        l->onDeviceLost(event);
    }
}

void EventCreator::wrongProtocol(bool extendedUsed) {
    if (SystemEventListener* l = listener()) {
        // The flag tells which variant the device uses, not the one the monitor expects; text and
        // id must follow the same choice.
        const char* which = extendedUsed ? "(прибор использует расширенный протокол)"
                                         : "(прибор использует стандартный протокол)";
        DeviceEvent event(time_, std::string("Несоответствие протокола ") + which, address_);
        event.setMessage(extendedUsed ? message::WrongProtocolExtended
                                      : message::WrongProtocolStandard);
        l->onWrongProtocol(event);
    }
}

void EventCreator::crcError() {
    if (SystemEventListener* l = listener()) {
        DeviceEvent event(time_, "Ошибки связи", address_);
        event.setMessage(message::CrcError);
        l->onCrcError(event);
    }
}

void EventCreator::deviceReset() {
    if (SystemEventListener* l = listener()) {
        DeviceEvent event(time_, "Получен сброс от прибора", address_);
        event.setMessage(message::DeviceReset);
        l->onDeviceReset(event);
    }
}

void EventCreator::tamper() {
    if (SystemEventListener* l = listener()) {
        DeviceEvent event(time_, "Тампер", address_);
        event.setMessage(message::Tamper);
        l->onTamper(event);
    }
}

void EventCreator::outsFailure() {
    if (SystemEventListener* l = listener()) {
        DeviceEvent event(time_, "Неисправность выходов с контролем", address_);
        event.setMessage(message::OutsFailure);
        l->onOutsFailure(event);
    }
}

void EventCreator::badPower() {
    if (SystemEventListener* l = listener()) {
        DeviceEvent event(time_, "Плохое напряжение питания", address_);
        event.setMessage(message::BadPower);
        l->onBadPower(event);
    }
}

void EventCreator::loopChanged(const Loop& loop) {
    if (SystemEventListener* l = listener()) {
        // The event is a temporary that lives until the listener's call returns. Number and state
        // are read now, so the loop must already hold its new state.
        l->onLoopChanged(LoopLineEvent(time_, address_, loop.number(), loop.state()));
    }
}

void EventCreator::lineChanged(const SignalLine& line) {
    if (SystemEventListener* l = listener()) {
        l->onLineChanged(LoopLineEvent(time_, address_, line.number(), line.state()));
    }
}

void EventCreator::deviceTypeChanged(const DeviceType& type) {
    if (SystemEventListener* l = listener()) {
        DeviceEvent event(time_, "Тип прибора - " + type.text(), address_);
        // The argument is the code and not its name. A change in a flag alone gives an event with
        // the same text and code as before.
        event.setMessage(message::DeviceType, {std::to_string(type.type())});
        l->onDeviceType(event);
    }
}

// Writes the low eight bits of each word as two digits, so the ninth bit does not show: 0x1C5,
// 0x001 becomes "C5 01". No words give an empty text.
std::string EventCreator::bytesText(const std::vector<uint16_t>& words) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Two digits and a space for each word, one character more than needed because no space
    // follows the last.
    text.reserve(words.size() * 3);
    for (uint16_t w : words) {
        if (!text.empty()) {
            text += ' ';
        }
        text += kDigits[(w >> 4) & 0x0F];
        text += kDigits[w & 0x0F];
    }
    return text;
}

}  // namespace zorvel_system
