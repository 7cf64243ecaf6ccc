/*
 * Models what is known of one address and returns the log texts that each poll or command must
 * cause, in logging order. answer() compares a device with the remembered state, stores what
 * differs and reports it; badCrc(), noAnswer() and resetCommand() cover the other outcomes. The
 * state carries over from call to call, so the calls must come in the order of the real polls and
 * commands.
 */
#include "ExpectedDevice.h"

namespace soak {

namespace {

using zorvel_sim::DeviceState;
using zorvel_sim::Variant;

constexpr int kNorm = 1;

// Indexed by the numeric value of the loop state, as are the two tables below by theirs, so the
// order of entries must follow the enum values.
const char* const kLoopTexts[] = {
    "неизвестно", "норма",    "неисправность", "обрыв",     "короткое замыкание", "внимание",
    "пожар",      "сработал", "блокировка",    "включение", "отключён",
};
const char* const kLineTexts[] = {"неизвестно", "норма", "неисправность", "сработала"};
const char* const kTypeTexts[] = {
    "неизвестный",     "этажный",    "управления", "пожарной сигнализации",
    "диспетчеризации", "клавиатура", "пожарный",   "технологический",
    "охранный",        "пульт",
};

}  // namespace

std::string ExpectedDevice::loopText(int state) {
    return state >= 0 && state <= 10 ? kLoopTexts[state] : kLoopTexts[0];
}

std::string ExpectedDevice::lineText(int state) {
    return state >= 0 && state <= 3 ? kLineTexts[state] : kLineTexts[0];
}

void ExpectedDevice::setStates(int loop, int line) {
    loops_[0] = loops_[1] = loop;
    lines_[0] = lines_[1] = line;
}

// The remembered states become norm, so a device found with loop 1 on fire yields this text and
// then the loop's, while loops in norm add nothing.
void ExpectedDevice::found(std::vector<std::string>& texts) {
    present_ = true;
    wrongProtocolReported_ = false;
    tamper_ = outsFailure_ = badPower_ = false;
    setStates(kNorm, kNorm);
    texts.push_back("Обнаружен прибор");
}

std::vector<std::string> ExpectedDevice::answer(const DeviceState& device, bool extendedPolling) {
    std::vector<std::string> texts;
    const bool extended = device.variant == Variant::Extended;
    // An answer of the other variant counts as presence, but its states are not looked at. The
    // mismatch is logged once, until a find, a loss or a reset clears the flag.
    if (extended != extendedPolling) {
        if (!present_) {
            found(texts);
        }
        if (!wrongProtocolReported_) {
            wrongProtocolReported_ = true;
            texts.push_back(std::string("Несоответствие протокола ") +
                            (extended ? "(прибор использует расширенный протокол)"
                                      : "(прибор использует стандартный протокол)"));
        }
        return texts;
    }
    if (!present_) {
        found(texts);
    }
    const int type = static_cast<int>(device.type);
    // Packs the bits into one number for the comparison below: bits 4 and 7 set give 1 | 4 = 5. A
    // change of flags alone logs the type text again.
    const int flags = extended ? 0
                               : (device.typeBit4 ? 1 : 0) | (device.typeBit5 ? 2 : 0) |
                                     (device.typeBit7 ? 4 : 0);
    if (type != type_ || flags != typeFlags_) {
        type_ = type;
        typeFlags_ = flags;
        texts.push_back(std::string("Тип прибора - ") + kTypeTexts[type]);
    }
    // Must come before the comparisons below: they then measure this same answer against norm, so
    // a fire that outlasts the reset is logged again.
    if (device.resetReceived) {
        wrongProtocolReported_ = false;
        tamper_ = outsFailure_ = badPower_ = false;
        setStates(kNorm, kNorm);
        texts.push_back("Получен сброс от прибора");
    }
    // The standard answer's bit 0 means the tamper switch only while the outputs are sound.
    const bool tamper = extended ? device.tamper : device.tamper && !device.outputsFailure;
    // The three conditions latch: an answer without them clears nothing, so a tamper that ends and
    // returns is logged once until a reset or a new find.
    if (!tamper_ && tamper) {
        tamper_ = true;
        texts.push_back("Тампер");
    }
    if (!outsFailure_ && device.outputsFailure) {
        outsFailure_ = true;
        texts.push_back("Неисправность выходов с контролем");
    }
    if (!badPower_ && extended && device.badSupply) {
        badPower_ = true;
        texts.push_back("Плохое напряжение питания");
    }
    const int loops[2] = {static_cast<int>(device.loop1), static_cast<int>(device.loop2)};
    for (int i = 0; i < 2; ++i) {
        // A state of 0 is neither logged nor stored. Loop values 6, 0, 6 in turn therefore log the
        // fire once.
        if (loops[i] != 0 && loops[i] != loops_[i]) {
            loops_[i] = loops[i];
            texts.push_back("Шлейф " + std::to_string(i + 1) + " - " + kLoopTexts[loops[i]]);
        }
    }
    const int lines[2] = {static_cast<int>(device.line3), static_cast<int>(device.line4)};
    for (int i = 0; i < 2; ++i) {
        if (lines[i] != 0 && lines[i] != lines_[i]) {
            lines_[i] = lines[i];
            texts.push_back("Линия сигнализации " + std::to_string(i + 3) + " - " +
                            kLineTexts[lines[i]]);
        }
    }
    return texts;
}

// Keeps no memory of its own, so each bad answer of a present device logs the text again.
std::vector<std::string> ExpectedDevice::badCrc() {
    if (present_ && !wrongProtocolReported_) {
        return {"Ошибки связи"};
    }
    return {};
}

std::vector<std::string> ExpectedDevice::noAnswer() {
    if (!present_) {
        return {};
    }
    // The model forgets everything but the supply latch, which a later find clears anyway.
    present_ = false;
    wrongProtocolReported_ = false;
    tamper_ = outsFailure_ = false;
    setStates(0, 0);
    type_ = 0;
    typeFlags_ = 0;
    return {"Прибор не отвечает"};
}

// An unconfirmed command leaves the state alone. A confirmed one proves the device present, and
// the text of the find follows that of the command. The type is kept, so the next answer with the
// same type and flags does not log it.
std::vector<std::string> ExpectedDevice::resetCommand(bool confirmed) {
    std::vector<std::string> texts = {confirmed ? "Отправка команды - OK" : "Отправка команды"};
    if (!confirmed) {
        return texts;
    }
    const bool wasPresent = present_;
    present_ = true;
    wrongProtocolReported_ = false;
    tamper_ = outsFailure_ = badPower_ = false;
    setStates(kNorm, kNorm);
    if (!wasPresent) {
        texts.push_back("Обнаружен прибор");
    }
    return texts;
}

}  // namespace soak
