#include "journal/Render.h"

#include <array>
#include <cstring>

#include "zorvel_system/SystemEvent.h"

namespace journal {

namespace {

// In the order of the devices' state codes.
const std::array<const char*, 11> kLoopStates = {
    "unknown", "normal",    "fault",   "open circuit", "short circuit", "attention",
    "fire",    "triggered", "blocked", "switching on", "disabled",
};
const std::array<const char*, 4> kLineStates = {"unknown", "normal", "fault", "triggered"};

struct Pair {
    const char* russian;
    const char* english;
};

// The device types as the model names them, in the order of their codes.
const Pair kDeviceTypes[] = {
    {"неизвестный", "unknown"},
    {"этажный", "floor"},
    {"управления", "control"},
    {"пожарной сигнализации", "fire alarm"},
    {"диспетчеризации", "dispatch"},
    {"клавиатура", "keypad"},
    {"пожарный", "fire"},
    {"технологический", "process"},
    {"охранный", "intrusion"},
    {"пульт", "console"},
};

// The kinds whose text is always the same.
const Pair kFixedTexts[] = {
    {kind::Tamper, "Tamper"},
    {kind::OutsFailure, "Monitored outputs failure"},
    {kind::BadPower, "Bad supply voltage"},
    {kind::CrcError, "Communication errors"},
    {kind::DeviceFound, "Device found"},
    {kind::DeviceLost, "Device not responding"},
    {kind::DeviceReset, "Reset received from the device"},
    {kind::Disconnect, "No connection to the USB-RS485 converter"},
    {"reconnect", "Connection to the USB-RS485 converter restored"},
};

// The program's own messages: whole texts first, then the ones that go on with a detail (a
// port, a count, a user) that is kept as written.
const Pair kMessages[] = {
    {"Сброс всех адресов", "Resetting all addresses"},
    {"Поиск приборов", "Searching for devices"},
    {"Сброс системы", "System reset"},
    {"Ни один прибор не отвечает", "No device answers"},
    {"Нет связи с преобразователем USB-RS485", "No connection to the USB-RS485 converter"},
    {"Связь с преобразователем USB-RS485 восстановлена",
     "Connection to the USB-RS485 converter restored"},
    {"Звук недоступен: нет устройства вывода звука, вместо него звонок",
     "Sound unavailable: there is no audio output device, the bell rings instead"},
};
const Pair kMessagePrefixes[] = {
    {"Ожидание преобразователя USB-RS485: ", "Waiting for the USB-RS485 converter: "},
    {"Квитировано тревог: ", "Alarms acknowledged: "},
    {"Программа закрыта (", "Program closed ("},
    {"Отправка команды", "Sending a command"},
    {"Ответ: ", "Answer: "},
    {"Тип прибора - ", "Device type - "},
};

// The journal's own reports on its file ("Журнал событий PATH недоступен: ..."): a path, counts
// and SQLite's words among fixed phrases, which are put into English one by one, the longer
// first where one holds another.
const char* const kJournalReport = "Журнал событий ";
const Pair kJournalPhrases[] = {
    {". События сохраняются в памяти, повторная попытка через ",
     ". Events are kept in memory, next attempt in "},
    {" снова записывается; записано событий из памяти: ",
     " is written again; events written from memory: "},
    {"файл записан более новой версией программы (версия схемы ",
     "the file was written by a newer version of the program (schema version "},
    {"это база данных другой программы, а не журнал событий",
     "this is another program's database, not an event journal"},
    {", потеряно при переполнении памяти: ", ", lost when the memory overflowed: "},
    {"файл занят другой программой", "the file is held by another program"},
    {"новый файл тоже повреждён", "the new file is damaged too"},
    {"), файл переименован в ", "), the file was renamed to "},
    {") и не переименовывается", ") and cannot be renamed"},
    {", начат новый журнал", ", a new journal was started"},
    {"файл не открывается", "the file does not open"},
    {"ошибка ввода-вывода", "input/output error"},
    {"ошибка базы данных", "database error"},
    {"запись запрещена", "writing is not allowed"},
    {"файл повреждён (", "the file is damaged ("},
    {"диск заполнен", "the disk is full"},
    {" недоступен: ", " is unavailable: "},
    {" повреждён (", " is damaged ("},
    {"нет доступа", "no access"},
    {kJournalReport, "The event journal "},
};

std::string journalReport(std::string text) {
    for (const Pair& p : kJournalPhrases) {
        const std::size_t length = std::strlen(p.russian);
        for (std::size_t at = text.find(p.russian); at != std::string::npos;
             at = text.find(p.russian, at + std::strlen(p.english))) {
            text.replace(at, length, p.english);
        }
    }
    // The retry's seconds end the report.
    const std::string seconds = " с";
    if (text.size() >= seconds.size() &&
        text.compare(text.size() - seconds.size(), seconds.size(), seconds) == 0) {
        text.replace(text.size() - seconds.size(), seconds.size(), " s");
    }
    return text;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The English text for a known beginning, with the rest as written; none when none fits.
std::optional<std::string> byPrefix(const std::string& text) {
    for (const Pair& p : kMessagePrefixes) {
        if (startsWith(text, p.russian)) {
            return p.english + text.substr(std::strlen(p.russian));
        }
    }
    return std::nullopt;
}

std::string loopLineText(int number, int state) {
    const auto code = static_cast<std::size_t>(state);
    // Numbers 3 and 4 are the signal lines, whichever kind carries them, as the model says.
    if (number == 3 || number == 4) {
        return "Signal line " + std::to_string(number) + " - " +
               (code < kLineStates.size() ? kLineStates[code] : kLineStates[0]);
    }
    return "Loop " + std::to_string(number) + " - " +
           (code < kLoopStates.size() ? kLoopStates[code] : kLoopStates[0]);
}

std::string englishText(const Entry& e) {
    if ((e.kind == kind::Loop || e.kind == kind::Line) && e.number && e.state) {
        return loopLineText(*e.number, *e.state);
    }
    for (const Pair& p : kFixedTexts) {
        if (e.kind == p.russian) {
            return p.english;
        }
    }
    if (e.kind == kind::WrongProtocol) {
        return e.text.find("расширенный") != std::string::npos
                   ? "Protocol mismatch (the device uses the extended protocol)"
                   : "Protocol mismatch (the device uses the standard protocol)";
    }
    if (e.kind == kind::DeviceType) {
        const char* const prefix = "Тип прибора - ";
        if (startsWith(e.text, prefix)) {
            const std::string type = e.text.substr(std::strlen(prefix));
            for (const Pair& p : kDeviceTypes) {
                if (type == p.russian) {
                    return std::string("Device type - ") + p.english;
                }
            }
        }
    }
    for (const Pair& p : kMessages) {
        if (e.text == p.russian) {
            return p.english;
        }
    }
    if (startsWith(e.text, kJournalReport)) {
        return journalReport(e.text);
    }
    return byPrefix(e.text).value_or(e.text);
}

}  // namespace

std::optional<Language> languageNamed(const std::string& name) {
    if (name == "ru") {
        return Language::Russian;
    }
    if (name == "en") {
        return Language::English;
    }
    return std::nullopt;
}

const char* languageName(Language language) {
    return language == Language::English ? "en" : "ru";
}

std::string renderText(const Entry& entry, Language language) {
    return language == Language::English ? englishText(entry) : entry.text;
}

std::string renderMessage(const Entry& entry, Language language) {
    const std::string text = renderText(entry, language);
    if (!entry.address) {
        return text;
    }
    return (language == Language::English ? "Address " : "адрес ") +
           std::to_string(*entry.address) + ": " + text;
}

std::string renderLine(const Entry& entry, Language language) {
    if (language == Language::Russian) {
        return entry.line;
    }
    // The stamp as the journal's line has it, so that both languages line up in a listing.
    const auto seconds = static_cast<std::time_t>(entry.timeMs / 1000);
    return zorvel_system::SystemEvent(seconds, renderMessage(entry, language)).toString();
}

Entry rendered(const Entry& entry, Language language) {
    Entry shown = entry;
    shown.text = renderText(entry, language);
    shown.line = renderLine(entry, language);
    return shown;
}

}  // namespace journal
