#include "zorvel_system/EventCreator.h"

#include "zorvel_protocol/newp/Command.h"
#include "zorvel_protocol/oldp/Command.h"
#include "zorvel_system/CommandEvent.h"
#include "zorvel_system/DeviceEvent.h"
#include "zorvel_system/DeviceType.h"
#include "zorvel_system/Loop.h"
#include "zorvel_system/LoopLineEvent.h"
#include "zorvel_system/SignalLine.h"
#include "zorvel_system/SystemControl.h"
#include "zorvel_system/SystemEvent.h"
#include "zorvel_system/SystemEventListener.h"

namespace zorvel_system {

EventCreator::EventCreator(SystemControl& control, int address)
    : control(&control), time_(std::time(nullptr)), address_(address) {}

EventCreator::~EventCreator() = default;

SystemEventListener* EventCreator::listener() const {
    return control->listener();
}

void EventCreator::message(const std::string& text) {
    if (SystemEventListener* l = listener()) {
        l->onSystemMessage(SystemEvent(time_, text));
    }
}

void EventCreator::disconnect() {
    if (SystemEventListener* l = listener()) {
        l->onDisconnect(SystemEvent(time_, "Нет связи с преобразователем USB-RS485"));
    }
}

void EventCreator::command(const zorvel_protocol::newp::Command& command, bool confirmed) {
    this->command(static_cast<int>(command.address()), command.isReset(), command.words, confirmed);
}

void EventCreator::command(const zorvel_protocol::oldp::Command& command, bool confirmed) {
    this->command(static_cast<int>(command.address()), command.isReset(), command.words, confirmed);
}

void EventCreator::command(int address, bool reset, const std::vector<uint16_t>& words,
                           bool confirmed) {
    if (SystemEventListener* l = listener()) {
        const std::string bytes = control->isPrintCommands() ? bytesText(words) : std::string();
        l->onCommand(CommandEvent(time_, address, reset, confirmed, bytes));
    }
}

void EventCreator::answer(const std::string& bytes, bool acknowledged) {
    if (SystemEventListener* l = listener()) {
        l->onAnswer(
            DeviceEvent(time_, "Ответ: " + bytes + (acknowledged ? " - 70" : ""), address_));
    }
}

void EventCreator::deviceFound() {
    if (SystemEventListener* l = listener()) {
        l->onDeviceFound(DeviceEvent(time_, "Обнаружен прибор", address_));
    }
}

void EventCreator::deviceLost() {
    if (SystemEventListener* l = listener()) {
        l->onDeviceLost(DeviceEvent(time_, "Прибор не отвечает", address_));
    }
}

void EventCreator::wrongProtocol(bool extendedUsed) {
    if (SystemEventListener* l = listener()) {
        const char* which = extendedUsed ? "(прибор использует расширенный протокол)"
                                         : "(прибор использует стандартный протокол)";
        l->onWrongProtocol(
            DeviceEvent(time_, std::string("Несоответствие протокола ") + which, address_));
    }
}

void EventCreator::crcError() {
    if (SystemEventListener* l = listener()) {
        l->onCrcError(DeviceEvent(time_, "Ошибки связи", address_));
    }
}

void EventCreator::deviceReset() {
    if (SystemEventListener* l = listener()) {
        l->onDeviceReset(DeviceEvent(time_, "Получен сброс от прибора", address_));
    }
}

void EventCreator::tamper() {
    if (SystemEventListener* l = listener()) {
        l->onTamper(DeviceEvent(time_, "Тампер", address_));
    }
}

void EventCreator::outsFailure() {
    if (SystemEventListener* l = listener()) {
        l->onOutsFailure(DeviceEvent(time_, "Неисправность выходов с контролем", address_));
    }
}

void EventCreator::badPower() {
    if (SystemEventListener* l = listener()) {
        l->onBadPower(DeviceEvent(time_, "Плохое напряжение питания", address_));
    }
}

void EventCreator::loopChanged(const Loop& loop) {
    if (SystemEventListener* l = listener()) {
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
        l->onDeviceType(DeviceEvent(time_, "Тип прибора - " + type.text(), address_));
    }
}

std::string EventCreator::bytesText(const std::vector<uint16_t>& words) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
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
