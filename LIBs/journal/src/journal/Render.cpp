/*
 * Words journal entries and the program's messages in Russian or English. An entry with a message
 * identifier gets that language's pattern, filled with its arguments; arguments that are device
 * type codes or reasons are first turned into words themselves. When there is no identifier, or
 * the pattern or an argument cannot be resolved, renderText falls back to the stored text: as it
 * stands for Russian, recognised by kind, whole text or beginning for English. renderMessage adds
 * the address, renderLine the time stamp, and rendered applies both to a copy of the entry. The
 * shared state is constant tables searched from the top, so the functions need no order of calls.
 */
#include "journal/Render.h"

#include <algorithm>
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
// Indexed by state code like the loops' table, but with meanings of its own: code 3 is "triggered"
// here and "open circuit" for a loop. The two tables cannot stand in for each other, and each has
// its own length to check a code against. Entry 0 doubles as the word for a code past the end.
const std::array<const char*, 4> kLineStates = {"unknown", "normal", "fault", "triggered"};

// A string to look for and the English that takes its place. The lookups compare or search byte
// for byte, so the left side has to match what was stored down to its spaces and punctuation.
struct Pair {
    // The key of the lookup. In kFixedTexts it holds an event kind rather than Russian text, and
    // englishText compares it with the entry's kind there.
    const char* russian;
    // What is shown instead of the key. In the tables of beginnings and phrases its leading and
    // trailing spaces matter, as it is joined directly to the text kept around it.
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
// byPrefix takes the first entry that fits; none of these is the beginning of another, so their
// order has no effect. "Отправка команды" has no separator at its end on purpose of matching: it
// covers both "Отправка команды - OK" and "Отправка команды (...)", and whatever follows is
// carried over.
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
// The order of the rows is part of the logic, since each phrase is replaced throughout the text
// before the next is tried. "файл повреждён (" has to come before " повреждён (": the other way
// round the shorter one would leave "файл is damaged (" and the longer one would no longer be
// found.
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

// Takes its own copy of the text and rewrites it in place, one phrase after another, leaving
// everything between the phrases untouched. For example "Журнал событий /a.db недоступен: диск
// заполнен" becomes "The event journal /a.db is unavailable: the disk is full". It also serves for
// a bare reason without the opening words, as argumentWord uses it: phrases that do not occur are
// simply passed over.
std::string journalReport(std::string text) {
    for (const Pair& p : kJournalPhrases) {
        // A length in bytes, not letters, which is what find and replace count in as well; a
        // Cyrillic letter takes more than one byte in UTF-8.
        const std::size_t length = std::strlen(p.russian);
        // The search goes on behind the English just put in, so a replacement is not scanned again
        // for the same phrase and the loop moves forward with each hit.
        for (std::size_t at = text.find(p.russian); at != std::string::npos;
             at = text.find(p.russian, at + std::strlen(p.english))) {
            text.replace(at, length, p.english);
        }
    }
    // The retry's seconds end the report.
    const std::string seconds = " с";
    // The size is compared first because the subtraction is unsigned: for a text shorter than the
    // suffix it would wrap round to a huge position, and compare would throw. The letter in the
    // suffix is the Cyrillic one, not the Latin c it looks like.
    if (text.size() >= seconds.size() &&
        text.compare(text.size() - seconds.size(), seconds.size(), seconds) == 0) {
        // Done at the end of the text and not as one more phrase of the table, because a space and
        // this letter also begin ordinary Russian words in the middle of a text.
        text.replace(text.size() - seconds.size(), seconds.size(), " s");
    }
    return text;
}

// The reasons (zorvel_system/Reason.h): a code and its data (%1, %2) in each language.
struct ReasonText {
    // Compared with the part of a stored reason before its first colon, so a code must not contain
    // a colon itself. Reasons are stored by code, which means that renaming one here leaves the
    // rows already written with the old code without a wording.
    const char* code;
    // Its highest %n is the number of data the code takes. reasonCodes counts from this column,
    // while renderReason counts from the column of the language asked for, so both columns have to
    // reach the same number.
    const char* russian;
    // May use the data in another order than the Russian text or repeat one, as long as the
    // highest %n is the same.
    const char* english;
};

// Searched from the top, and the first row with the code wins; the grouping is for the reader
// alone. A datum may appear more than once: "permission_denied" has %1 twice in each language and
// still takes a single datum, the group's name.
const ReasonText kReasons[] = {
    // The C library's errno values met in practice, and the fallback for the rest.
    {"no_such_file", "нет такого файла", "no such file"},
    {"no_access", "нет доступа", "no access"},
    {"busy", "занято другой программой", "in use by another program"},
    {"io_error", "ошибка ввода-вывода", "input/output error"},
    {"disk_full", "диск заполнен", "the disk is full"},
    {"read_only_file_system", "файловая система только для чтения", "read-only file system"},
    {"not_a_terminal", "это не терминал", "not a terminal"},
    {"no_such_device", "нет такого устройства", "no such device"},
    {"out_of_memory", "недостаточно памяти", "out of memory"},
    {"not_executable", "файл не является программой", "the file is not a program"},
    {"is_a_directory", "это папка, а не файл", "it is a folder, not a file"},
    {"connection_refused", "в подключении отказано", "connection refused"},
    {"timed_out", "время ожидания истекло", "timed out"},
    {"host_unreachable", "узел недоступен", "host unreachable"},
    {"connection_reset", "соединение разорвано", "connection reset"},
    {"system_error", "системная ошибка %1", "system error %1"},
    // The converter's port: whole sentences with what to do, as the connect dialog shows them.
    {"no_such_port",
     "Такого порта нет. Проверьте, что преобразователь USB-RS485 подключён, и обновите список "
     "портов.",
     "There is no such port. Check that the USB-RS485 converter is plugged in, and refresh the "
     "list of ports."},
    {"permission_denied",
     "Нет прав на доступ к порту. Порт принадлежит группе %1; добавьте пользователя в эту группу "
     "командой\nsudo usermod -aG %1 $USER\nи войдите в систему заново.",
     "No permission to use the port. The port belongs to the group %1; add the user to this "
     "group with\nsudo usermod -aG %1 $USER\nand log in again."},
    {"port_busy", "Порт занят: его использует другая программа. Закройте её и подключитесь снова.",
     "The port is busy: another program uses it. Close that program and connect again."},
    {"not_a_serial_port",
     "Это не последовательный порт. Выберите порт преобразователя, например ttyUSB0.",
     "This is not a serial port. Choose the converter's port, for example ttyUSB0."},
    {"parity_dropped",
     "Драйвер преобразователя не поддерживает чётность mark/space: он сбросил %1, и приборы не "
     "увидят девятый бит. Используйте преобразователь на микросхеме FTDI, CP210x (кроме CP2101), "
     "CH340 или PL2303.",
     "The converter's driver does not support mark/space parity: it dropped %1, and the devices "
     "will not see the ninth bit. Use a converter with an FTDI, CP210x (except CP2101), CH340 or "
     "PL2303 chip."},
    {"parity_not_supported",
     "Драйвер преобразователя не поддерживает чётность mark/space: он сбросил чётность, и "
     "приборы не увидят девятый бит. Используйте преобразователь на микросхеме FTDI, CP210x "
     "(кроме CP2101), CH340 или PL2303.",
     "The converter's driver does not support mark/space parity: it dropped parity, and the "
     "devices will not see the ninth bit. Use a converter with an FTDI, CP210x (except CP2101), "
     "CH340 or PL2303 chip."},
    {"port_setup_failed", "Порт не удалось настроить.", "The port could not be set up."},
    // The journal's file.
    {"file_not_opening", "файл не открывается", "the file does not open"},
    {"writing_not_allowed", "запись запрещена", "writing is not allowed"},
    {"file_locked", "файл занят другой программой", "the file is held by another program"},
    {"database_error", "ошибка базы данных (код SQLite %1)", "database error (SQLite code %1)"},
    {"file_damaged", "файл повреждён", "the file is damaged"},
    {"not_a_database", "это не база данных", "it is not a database"},
    {"damaged_not_renamed", "файл повреждён и не переименовывается",
     "the file is damaged and cannot be renamed"},
    {"new_file_damaged", "новый файл тоже повреждён", "the new file is damaged too"},
    {"newer_schema", "файл записан более новой версией программы (версия схемы %1)",
     "the file was written by a newer version of the program (schema version %1)"},
    {"foreign_database", "это база данных другой программы, а не журнал событий",
     "this is another program's database, not an event journal"},
    {"unexpected", "непредвиденная ошибка", "an unexpected error"},
    // The broker's refusals.
    {"not_authorized_credentials", "брокер отклонил имя пользователя или пароль",
     "the broker rejected the user name or password"},
    {"not_authorized",
     "брокер не разрешил подключение: неверное имя пользователя или пароль, или у пользователя "
     "нет доступа",
     "the broker did not allow the connection: wrong user name or password, or the user has no "
     "access"},
    {"broker_refused", "брокер отказал в подключении (код %1)",
     "the broker refused the connection (code %1)"},
    {"mqtt_error", "ошибка MQTT (код libmosquitto %1)", "MQTT error (libmosquitto code %1)"},
    {"tls_error", "ошибка TLS: проверьте сертификат CA и адрес брокера",
     "TLS error: check the CA certificate and the broker's address"},
    {"certificate_not_trusted",
     "сертификат брокера не заверен сертификатом CA (certificate verify failed): проверьте "
     "сертификат CA и имя брокера",
     "the broker's certificate is not signed by the CA certificate (certificate verify failed): "
     "check the CA certificate and the broker's name"},
    {"connection_lost", "соединение потеряно", "the connection was lost"},
    {"not_a_file", "это не обычный файл", "it is not a regular file"},
    // The broker's settings.
    {"broker_url_scheme", "адрес брокера должен начинаться с mqtt:// или mqtts://: %1",
     "the broker's address must begin with mqtt:// or mqtts://: %1"},
    {"broker_url_extra", "в адресе брокера только узел и порт (имя и пароль задаются отдельно): %1",
     "the broker's address holds only the host and the port (the user and the password are set "
     "apart): %1"},
    {"broker_url_ipv6", "неверный адрес IPv6 брокера: %1", "bad IPv6 address of the broker: %1"},
    {"broker_url_bad", "неверный адрес брокера: %1", "bad address of the broker: %1"},
    {"broker_url_port", "неверный порт в адресе брокера: %1",
     "bad port in the broker's address: %1"},
    {"broker_url_no_host", "в адресе брокера нет узла: %1", "the broker's address has no host: %1"},
    {"bad_site_name",
     "имя объекта может содержать только латинские буквы (a-z, A-Z), цифры, - и _: %1",
     "the site name may hold only Latin letters (a-z, A-Z), digits, - and _: %1"},
    {"password_without_user", "пароль MQTT задан без имени пользователя",
     "an MQTT password is set without a user name"},
    {"password_file_is_folder", "файл пароля MQTT — это папка, а не файл: %1",
     "the MQTT password file is a folder, not a file: %1"},
    {"password_file_unreadable", "не удаётся прочитать файл пароля MQTT: %1",
     "the MQTT password file cannot be read: %1"},
    {"ca_without_tls", "сертификат CA нужен только для mqtts://",
     "a CA certificate is for mqtts:// only"},
    {"ca_unreadable", "не удаётся прочитать сертификат CA: %1",
     "the CA certificate cannot be read: %1"},
    {"ca_rejected", "MQTT: не удаётся принять сертификат CA %1",
     "MQTT: the CA certificate %1 is not accepted"},
    {"journal_read_error", "файл журнала не читается", "the journal file cannot be read"},
    // Commands over MQTT.
    {"too_long", "команда длиннее %1 байт", "the command is longer than %1 bytes"},
    {"null_byte", "команда содержит нулевой байт", "the command contains a null byte"},
    {"bad_json", "команда не является JSON", "the command is not JSON"},
    {"not_an_object", "команда должна быть объектом JSON", "the command must be a JSON object"},
    {"repeated_field", "поле %1 задано дважды", "the field %1 is given twice"},
    {"unknown_field", "неизвестное поле %1", "unknown field %1"},
    {"no_command", "нет поля \"command\"", "there is no field \"command\""},
    {"command_not_string", "поле \"command\" должно быть строкой",
     "the field \"command\" must be a string"},
    {"ack_takes_no_address", "команда ack не принимает поле \"address\"",
     "the command ack takes no field \"address\""},
    {"unknown_command", "неизвестная команда %1", "unknown command %1"},
    {"reset_needs_address", "команде reset нужно поле \"address\"",
     "the command reset needs the field \"address\""},
    {"address_not_number", "поле \"address\" должно быть числом или \"all\"",
     "the field \"address\" must be a number or \"all\""},
    {"address_not_integer", "поле \"address\" должно быть целым числом или \"all\"",
     "the field \"address\" must be a whole number or \"all\""},
    {"address_out_of_range", "адрес %1 вне диапазона 0-%2 протокола в работе",
     "address %1 is outside the range 0-%2 of the protocol in use"},
    {"retained_command",
     "команда пришла сохранённой (retained): такие не выполняются, она удалена с брокера; "
     "публикуйте команды без флага retain",
     "the command came retained: such commands are not run, it was removed from the broker; "
     "publish commands without the retain flag"},
    {"commands_dropped", "команды пришли быстрее, чем их можно разобрать; лишние отброшены",
     "commands came faster than they can be read; the extra ones were dropped"},
    {"bad_user", "поле \"user\" должно быть именем до %1 печатных знаков",
     "the field \"user\" must be a name of at most %1 printable characters"},
    {"takes_no_commands", "объект не принимает команд (его монитор запущен без --mqtt-commands)",
     "the site takes no commands (its monitor runs without --mqtt-commands)"},
    {"broker_not_connected", "нет связи с брокером: команда не отправлена",
     "no connection to the broker: the command was not sent"},
    {"commands_waiting", "уже ждут отправки %1 команд: опрос идёт между ними; повторите позже",
     "%1 commands already wait to be sent: polling goes on between them; try again later"},
};

// Finds the row by an exact, case-sensitive comparison of the code. The pointer leads into the
// constant table, so the caller may keep it and must not free it.
const ReasonText* reasonText(const std::string& code) {
    for (const ReasonText& r : kReasons) {
        if (code == r.code) {
            return &r;
        }
    }
    // An unknown code is an ordinary outcome, for instance a reason stored as free text;
    // renderReason turns it into "no wording", and the caller falls back from there.
    return nullptr;
}

// One message of one language: the identifier stored with an entry and the pattern that fill
// completes.
struct MessageText {
    // The key that joins the two language tables; messageText searches by it, not by position.
    const char* id;
    const char* text;  // %1, %2... stand for the arguments in their order
};

// One table per language. Every identifier of message:: has its line in each, taking the same
// arguments; a test holds them to that.
const MessageText kRussianMessages[] = {
    {message::ResetAllAddresses, "Сброс всех адресов"},
    {message::DeviceSearch, "Поиск приборов"},
    {message::SystemReset, "Сброс системы"},
    {message::ConverterLost, "Нет связи с преобразователем USB-RS485"},
    {message::Command, "Отправка команды"},
    {message::CommandConfirmed, "Отправка команды - OK"},
    {message::CommandBytes, "Отправка команды (%1)"},
    {message::CommandBytesConfirmed, "Отправка команды (%1) - OK"},
    {message::Answer, "Ответ: %1"},
    {message::AnswerAcknowledged, "Ответ: %1 - 70"},
    {message::DeviceFound, "Обнаружен прибор"},
    {message::DeviceLost, "Прибор не отвечает"},
    {message::WrongProtocolExtended,
     "Несоответствие протокола (прибор использует расширенный протокол)"},
    {message::WrongProtocolStandard,
     "Несоответствие протокола (прибор использует стандартный протокол)"},
    {message::CrcError, "Ошибки связи"},
    {message::DeviceReset, "Получен сброс от прибора"},
    {message::Tamper, "Тампер"},
    {message::OutsFailure, "Неисправность выходов с контролем"},
    {message::BadPower, "Плохое напряжение питания"},
    {message::DeviceType, "Тип прибора - %1"},
    {message::NoDeviceAnswers, "Ни один прибор не отвечает"},
    {message::ConverterWaiting, "Ожидание преобразователя USB-RS485: %1"},
    {message::ConverterRestored, "Связь с преобразователем USB-RS485 восстановлена"},
    {message::PortOpenFailed, "Ошибка при открытии порта %1: %2"},
    {message::ProgramClosed, "Программа закрыта (%1)"},
    {message::AlarmsAcknowledged, "Квитировано тревог: %1 (%2)"},
    {message::SoundUnavailable, "Звук недоступен: нет устройства вывода звука, вместо него звонок"},
    {message::JournalUnavailable,
     "Журнал событий %1 недоступен: %2. События сохраняются в памяти, повторная попытка через "
     "%3 с"},
    {message::JournalBack, "Журнал событий %1 снова записывается; записано событий из памяти: %2"},
    {message::JournalBackWithLoss,
     "Журнал событий %1 снова записывается; записано событий из памяти: %2, потеряно при "
     "переполнении памяти: %3"},
    {message::JournalDamaged,
     "Журнал событий %1 повреждён (%2), файл переименован в %3, начат новый журнал"},
    {message::AlertLateAtExit, "Команда оповещения не успела до выхода: не выполнено событий - %1"},
    {message::AlertBehind, "Команда оповещения не успевает: пропущено событий - %1"},
    {message::AlertNotStarted, "Команда оповещения %1 не запущена: %2"},
    {message::AlertTimedOut, "Команда оповещения %1 не завершилась за %2 с и остановлена"},
    {message::AlertExitCode, "Команда оповещения %1 завершилась с кодом %2"},
    {message::AlertSignal, "Команда оповещения %1 завершилась по сигналу %2"},
    {message::MqttBrokerLost, "MQTT: нет связи с брокером %1: %2"},
    {message::MqttBrokerLostEventsWait,
     "MQTT: нет связи с брокером %1: %2; события ждут в журнале"},
    {message::MqttBrokerRestored, "MQTT: связь с брокером %1 восстановлена"},
    {message::MqttConnected, "MQTT: подключено к брокеру %1, объект %2"},
    {message::MqttJournalBack, "MQTT: журнал снова читается, публикация продолжается"},
    {message::MqttJournalUnavailable, "MQTT: журнал недоступен, события не публикуются: %1"},
    {message::MqttTakenOver,
     "MQTT: другой монитор объекта %1 больше не публикует его; теперь его публикует этот"},
    {message::MqttSiteTaken,
     "MQTT: объект %1 уже публикует другой монитор (узел %2); этот монитор ничего не публикует "
     "на брокере и не принимает команд. Дайте мониторам разные имена объекта (--site)"},
    {message::MqttSecondMonitor,
     "MQTT: на объекте %1 запущен второй монитор с тем же именем (узел %2); публикует только "
     "этот"},
    {message::MqttRejectionsHeld, "MQTT: ещё %1 команд отклонено за %2 с; последняя: %3"},
    {message::MqttCommandRejected, "MQTT: команда отклонена: %1"},
    {message::MqttCommandNotDone, "MQTT: команда %1 не выполнена: %2"},
    {message::CentralSiteSilent, "Объект %1: нет связи"},
    {message::CentralSiteBack, "Объект %1: связь восстановлена"},
    {message::CentralBrokerUnreachable, "Центральный пульт: нет связи с брокером %1: %2"},
    {message::CentralBrokerBack, "Центральный пульт: связь с брокером %1 восстановлена"},
    {message::CentralResetSent, "Объект %1: отправлена команда %2 (%3)"},
    {message::CentralEventsMissed, "Объект %1: пропущены события %2–%3"},
    {message::CentralEventsRecovered, "Объект %1: события %2–%3 получены от объекта"},
    {message::CentralEventsUnavailable,
     "Объект %1: события %2–%3 не получены: в журнале объекта их уже нет"},
    {message::MqttCommandReceived, "MQTT: получена команда %1"},
    {message::ReportsNotStarted, "Оповещение не запущено, мониторинг продолжается: %1"},
    {message::PortNotOpened, "Ошибка при открытии порта %1: %2"},
    {message::JournalNotWritable,
     "Журнал событий %1 недоступен: %2. События сохраняются в памяти, повторная попытка через "
     "%3 с"},
    {message::JournalDamagedRenamed,
     "Журнал событий %1 повреждён (%2), файл переименован в %3, начат новый журнал"},
    {message::AlertStartFailed, "Команда оповещения %1 не запущена: %2"},
    {message::MqttBrokerUnreachable, "MQTT: нет связи с брокером %1: %2"},
    {message::MqttBrokerUnreachableEventsWait,
     "MQTT: нет связи с брокером %1: %2; события ждут в журнале"},
    {message::MqttJournalUnreadable, "MQTT: журнал недоступен, события не публикуются: %1"},
    {message::MqttRejectionsSummed, "MQTT: ещё %1 команд отклонено за %2 с; причина последней: %3"},
    {message::MqttCommandRefused, "MQTT: команда отклонена: %1"},
    {message::MqttCommandFailed, "MQTT: команда %1 не выполнена: %2"},
    {message::ReportsStartFailed, "Оповещение не запущено, мониторинг продолжается: %1"},
};

// Rows are found by identifier, so they need not stand in the order of the Russian table. A row
// left out here would not stop the program: renderProgramMessage would give nothing for English
// alone, and the entry would fall back to its stored text. A pattern may put its arguments in
// another order than the Russian one, because the numbers and not the places decide which word
// goes where.
const MessageText kEnglishMessages[] = {
    {message::ResetAllAddresses, "Resetting all addresses"},
    {message::DeviceSearch, "Searching for devices"},
    {message::SystemReset, "System reset"},
    {message::ConverterLost, "No connection to the USB-RS485 converter"},
    {message::Command, "Sending a command"},
    {message::CommandConfirmed, "Sending a command - OK"},
    {message::CommandBytes, "Sending a command (%1)"},
    {message::CommandBytesConfirmed, "Sending a command (%1) - OK"},
    {message::Answer, "Answer: %1"},
    {message::AnswerAcknowledged, "Answer: %1 - 70"},
    {message::DeviceFound, "Device found"},
    {message::DeviceLost, "Device not responding"},
    {message::WrongProtocolExtended, "Protocol mismatch (the device uses the extended protocol)"},
    {message::WrongProtocolStandard, "Protocol mismatch (the device uses the standard protocol)"},
    {message::CrcError, "Communication errors"},
    {message::DeviceReset, "Reset received from the device"},
    {message::Tamper, "Tamper"},
    {message::OutsFailure, "Monitored outputs failure"},
    {message::BadPower, "Bad supply voltage"},
    {message::DeviceType, "Device type - %1"},
    {message::NoDeviceAnswers, "No device answers"},
    {message::ConverterWaiting, "Waiting for the USB-RS485 converter: %1"},
    {message::ConverterRestored, "Connection to the USB-RS485 converter restored"},
    {message::PortOpenFailed, "Error opening port %1: %2"},
    {message::ProgramClosed, "Program closed (%1)"},
    {message::AlarmsAcknowledged, "Alarms acknowledged: %1 (%2)"},
    {message::SoundUnavailable,
     "Sound unavailable: there is no audio output device, the bell rings instead"},
    {message::JournalUnavailable,
     "The event journal %1 is unavailable: %2. Events are kept in memory, next attempt in %3 s"},
    {message::JournalBack, "The event journal %1 is written again; events written from memory: %2"},
    {message::JournalBackWithLoss,
     "The event journal %1 is written again; events written from memory: %2, lost when the "
     "memory overflowed: %3"},
    {message::JournalDamaged,
     "The event journal %1 is damaged (%2), the file was renamed to %3, a new journal was "
     "started"},
    {message::AlertLateAtExit, "The alert program did not finish before exit: events not run - %1"},
    {message::AlertBehind, "The alert program cannot keep up: events skipped - %1"},
    {message::AlertNotStarted, "The alert program %1 did not start: %2"},
    {message::AlertTimedOut, "The alert program %1 did not finish in %2 s and was stopped"},
    {message::AlertExitCode, "The alert program %1 exited with code %2"},
    {message::AlertSignal, "The alert program %1 was ended by signal %2"},
    {message::MqttBrokerLost, "MQTT: no connection to the broker %1: %2"},
    {message::MqttBrokerLostEventsWait,
     "MQTT: no connection to the broker %1: %2; events wait in the journal"},
    {message::MqttBrokerRestored, "MQTT: connection to the broker %1 restored"},
    {message::MqttConnected, "MQTT: connected to the broker %1, site %2"},
    {message::MqttJournalBack, "MQTT: the journal is read again, publishing goes on"},
    {message::MqttJournalUnavailable,
     "MQTT: the journal is unavailable, events are not published: %1"},
    {message::MqttTakenOver,
     "MQTT: the other monitor of site %1 no longer publishes it; this one publishes it now"},
    {message::MqttSiteTaken,
     "MQTT: site %1 is already published by another monitor (host %2); this monitor publishes "
     "nothing on the broker and takes no commands. Give the monitors different site names "
     "(--site)"},
    {message::MqttSecondMonitor,
     "MQTT: a second monitor with the same name runs at site %1 (host %2); only this one "
     "publishes"},
    {message::MqttRejectionsHeld, "MQTT: %1 more commands rejected in %2 s; the last: %3"},
    {message::MqttCommandRejected, "MQTT: command rejected: %1"},
    {message::MqttCommandNotDone, "MQTT: command %1 not done: %2"},
    {message::CentralSiteSilent, "Site %1: no connection"},
    {message::CentralSiteBack, "Site %1: connection restored"},
    {message::CentralBrokerUnreachable, "Central console: no connection to the broker %1: %2"},
    {message::CentralBrokerBack, "Central console: connection to the broker %1 restored"},
    {message::CentralResetSent, "Site %1: command %2 sent (%3)"},
    {message::CentralEventsMissed, "Site %1: events %2–%3 missed"},
    {message::CentralEventsRecovered, "Site %1: events %2–%3 fetched from the site"},
    {message::CentralEventsUnavailable,
     "Site %1: events %2–%3 not fetched: the site's journal no longer holds them"},
    {message::MqttCommandReceived, "MQTT: command received: %1"},
    {message::ReportsNotStarted, "Reporting not started, monitoring goes on: %1"},
    {message::PortNotOpened, "Error opening port %1: %2"},
    {message::JournalNotWritable,
     "The event journal %1 is unavailable: %2. Events are kept in memory, next attempt in %3 s"},
    {message::JournalDamagedRenamed,
     "The event journal %1 is damaged (%2), the file was renamed to %3, a new journal was "
     "started"},
    {message::AlertStartFailed, "The alert program %1 did not start: %2"},
    {message::MqttBrokerUnreachable, "MQTT: no connection to the broker %1: %2"},
    {message::MqttBrokerUnreachableEventsWait,
     "MQTT: no connection to the broker %1: %2; events wait in the journal"},
    {message::MqttJournalUnreadable,
     "MQTT: the journal is unavailable, events are not published: %1"},
    {message::MqttRejectionsSummed,
     "MQTT: %1 more commands rejected in %2 s; the last one's reason: %3"},
    {message::MqttCommandRefused, "MQTT: command rejected: %1"},
    {message::MqttCommandFailed, "MQTT: command %1 not done: %2"},
    {message::ReportsStartFailed, "Reporting not started, monitoring goes on: %1"},
};

// Searches the table of the language asked for and does not try the other one, so a message is not
// shown in the wrong language by accident. Returns a pointer into the constant table, or null for
// an identifier the table lacks, which happens with rows written by a newer program.
const MessageText* messageText(const std::string& id, Language language) {
    if (language == Language::English) {
        for (const MessageText& m : kEnglishMessages) {
            if (id == m.id) {
                return &m;
            }
        }
    } else {
        // Every value of Language other than English ends up here, the same choice that
        // languageName and the renderers make.
        for (const MessageText& m : kRussianMessages) {
            if (id == m.id) {
                return &m;
            }
        }
    }
    return nullptr;
}

// The highest %n of a text: how many arguments it takes.
int argumentCount(const char* text) {
    // Stays 0 for a text without placeholders, which therefore accepts an empty argument list and
    // nothing else.
    int highest = 0;
    // Goes from one percent sign to the next. Starting again at at + 1 is valid even when the sign
    // is the last character, because that position holds the terminating zero.
    for (const char* at = std::strchr(text, '%'); at != nullptr; at = std::strchr(at + 1, '%')) {
        // A placeholder is a percent sign and a single digit from 1 to 9, so "%0" or a lone "%"
        // does not count, and "%12" would be read as %1 followed by a 2. fill uses the same test;
        // the two must agree, or the check of the argument count would no longer protect the
        // indexing there.
        if (at[1] >= '1' && at[1] <= '9') {
            // The highest number counts, not how many placeholders there are: a text with %1 twice
            // takes one argument, and a text with %1, %2 and %3 takes three.
            highest = std::max(highest, at[1] - '0');
        }
    }
    return highest;
}

// The text with %1, %2... replaced by the words, in one pass, so that a word holding "%2"
// stays as written.
std::string fill(const char* pattern, const std::vector<std::string>& words) {
    // The caller must pass at least argumentCount(pattern) words, as nothing is checked here. Both
    // callers compare the sizes first and give up on a mismatch.
    std::string text;
    for (const char* at = pattern; *at != '\0'; ++at) {
        if (at[0] == '%' && at[1] >= '1' && at[1] <= '9') {
            // Placeholders count from 1 and the vector from 0: '2' - '1' gives 1, the second word.
            text += words[static_cast<std::size_t>(at[1] - '1')];
            // Steps over the digit; the loop's own increment then moves past the placeholder.
            ++at;
        } else {
            text += *at;
        }
    }
    return text;
}

// Marks one argument of one message as a reason code with its data. argumentWord renders such an
// argument through renderReason instead of copying it, so a new message that carries a reason
// needs a row in the table below, or its raw code would be shown.
struct ReasonArgument {
    const char* id;
    // Counted from 0, while the patterns count from 1: index 1 of PortNotOpened is the %2 of
    // "Error opening port %1: %2".
    std::size_t index;
};

// The arguments that are reasons (zorvel_system/Reason.h).
const ReasonArgument kReasonArguments[] = {
    {message::PortNotOpened, 1},         {message::JournalNotWritable, 1},
    {message::JournalDamagedRenamed, 1}, {message::AlertStartFailed, 1},
    {message::MqttBrokerUnreachable, 1}, {message::MqttBrokerUnreachableEventsWait, 1},
    {message::MqttJournalUnreadable, 0}, {message::MqttRejectionsSummed, 2},
    {message::MqttCommandRefused, 0},    {message::MqttCommandFailed, 1},
    {message::ReportsStartFailed, 0},    {message::CentralBrokerUnreachable, 1},
};

// An argument that names something in words, put into the reader's language; none when it is
// not one this version knows.
std::optional<std::string> argumentWord(const std::string& id, std::size_t index,
                                        const std::string& argument, Language language) {
    // The argument is the type's code in decimal, so the stored row does not depend on a language:
    // "3" gives "пожарной сигнализации" or "fire alarm".
    if (id == message::DeviceType && index == 0) {
        for (std::size_t code = 0; code < std::size(kDeviceTypes); ++code) {
            // Compared as text, which spares parsing an argument that may not be a number; only
            // the plain form matches, so "03" or an empty string is unknown.
            if (argument == std::to_string(code)) {
                return language == Language::English ? kDeviceTypes[code].english
                                                     : kDeviceTypes[code].russian;
            }
        }
        // For a code beyond the table the whole message is given up, and renderText then uses the
        // text stored with the row, which may still name the type.
        return std::nullopt;
    }
    for (const ReasonArgument& r : kReasonArguments) {
        if (id == r.id && index == r.index) {
            // Hands on the empty result of an unknown or badly formed reason, so that the caller
            // drops the whole message instead of showing a bare code inside a sentence.
            return renderReason(argument, language);
        }
    }
    // The journal's reasons of older rows are its own fixed phrases around SQLite's words.
    if ((id == message::JournalUnavailable || id == message::JournalDamaged) && index == 1 &&
        language == Language::English) {
        // Such a reason was stored in Russian words, so it needs work for English alone; a Russian
        // reader gets it through the last return, as written.
        return journalReport(argument);
    }
    // Everything else, such as paths, counts, names and bytes, reads the same in both languages.
    return argument;
}

// No check of the length is needed: compare shortens the range to what the text has, and a text
// shorter than the prefix then compares as unequal.
bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The English text for a known beginning, with the rest as written; none when none fits.
std::optional<std::string> byPrefix(const std::string& text) {
    for (const Pair& p : kMessagePrefixes) {
        if (startsWith(text, p.russian)) {
            // "Ответ: 05" becomes "Answer: 05". The cut is made at the Russian length, the English
            // beginning being of another length.
            return p.english + text.substr(std::strlen(p.russian));
        }
    }
    return std::nullopt;
}

std::string loopLineText(int number, int state) {
    // The cast to an unsigned type makes a negative state a very large number, so the one
    // comparison with the table's size catches values off both ends, and they read "unknown".
    const auto code = static_cast<std::size_t>(state);
    // Numbers 3 and 4 are the signal lines, whichever kind carries them, as the model says.
    if (number == 3 || number == 4) {
        return "Signal line " + std::to_string(number) + " - " +
               (code < kLineStates.size() ? kLineStates[code] : kLineStates[0]);
    }
    return "Loop " + std::to_string(number) + " - " +
           (code < kLoopStates.size() ? kLoopStates[code] : kLoopStates[0]);
}

// Recovers an English text from a row that has no usable identifier. It goes from the surest
// evidence to the weakest: the numbers, then the kind, then the whole text, then its beginning.
// Each step that finds nothing falls through to the next, and the stored text is the last resort,
// so there is a result for every entry.
std::string englishText(const Entry& e) {
    // Both numbers must be present, as they are dereferenced next. A loop event lacking either one
    // goes on to the lookups by text.
    if ((e.kind == kind::Loop || e.kind == kind::Line) && e.number && e.state) {
        return loopLineText(*e.number, *e.state);
    }
    // Decided by the kind alone; the stored text is not looked at, so whatever it says is replaced
    // by the fixed wording.
    for (const Pair& p : kFixedTexts) {
        if (e.kind == p.russian) {
            return p.english;
        }
    }
    if (e.kind == kind::WrongProtocol) {
        // The kind does not tell which protocol the device uses, so the one distinguishing word is
        // looked for in the Russian text. A text without it is taken as the standard protocol.
        return e.text.find("расширенный") != std::string::npos
                   ? "Protocol mismatch (the device uses the extended protocol)"
                   : "Protocol mismatch (the device uses the standard protocol)";
    }
    if (e.kind == kind::DeviceType) {
        const char* const prefix = "Тип прибора - ";
        if (startsWith(e.text, prefix)) {
            // What follows the prefix is the type in Russian words, unlike the code that rows with
            // an identifier carry, hence the comparison with the Russian names.
            const std::string type = e.text.substr(std::strlen(prefix));
            // A type that is not in the table falls through to byPrefix, which knows the same
            // prefix: the beginning is put into English and the type stays as written.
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
    // Has to come before the lookup by beginning: these reports mix a path and counts with several
    // phrases, so translating the beginning alone would leave the rest in Russian.
    if (startsWith(e.text, kJournalReport)) {
        return journalReport(e.text);
    }
    // A text that nothing recognises is shown in its original wording, not dropped.
    return byPrefix(e.text).value_or(e.text);
}

}  // namespace

// Accepts exactly the two names that languageName gives out, in lower case; "EN", "en_US" or an
// empty string gives none, and the caller decides what to do then.
std::optional<Language> languageNamed(const std::string& name) {
    if (name == "ru") {
        return Language::Russian;
    }
    if (name == "en") {
        return Language::English;
    }
    return std::nullopt;
}

// The inverse of languageNamed: a name from here leads back to the same language there. The
// returned string is a literal, so the caller does not free it.
const char* languageName(Language language) {
    return language == Language::English ? "en" : "ru";
}

// Looks up the pattern, puts each argument into the reader's language and fills the pattern in. It
// is all or nothing: an unknown identifier, a wrong number of arguments or an argument that cannot
// be worded gives none, and the caller chooses the fallback. DeviceType with {"1"} in English
// gives "Device type - floor".
std::optional<std::string> renderProgramMessage(const std::string& id,
                                                const std::vector<std::string>& arguments,
                                                Language language) {
    const MessageText* m = messageText(id, language);
    // The count must match exactly. Too few arguments would make fill read past the end of the
    // words, and too many mean the row was written for another pattern, so that filling this one
    // would silently lose a part.
    if (m == nullptr || argumentCount(m->text) != static_cast<int>(arguments.size())) {
        return std::nullopt;
    }
    std::vector<std::string> words;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // The position goes along with the argument because the same message can hold a reason in
        // one place and a plain name in another.
        std::optional<std::string> word = argumentWord(id, i, arguments[i], language);
        if (!word) {
            return std::nullopt;
        }
        words.push_back(std::move(*word));
    }
    // The words keep the order and number of the arguments, so the count checked above still holds
    // for fill.
    return fill(m->text, words);
}

// A reason is a code, followed by its data if it takes any, all separated by colons.
// "address_out_of_range:300:127" gives "address 300 is outside the range 0-127 of the protocol in
// use". A string that does not have this form gives none.
std::optional<std::string> renderReason(const std::string& reason, Language language) {
    const std::size_t colon = reason.find(':');
    // Without a colon the position is npos, and substr then takes the whole string as the code.
    const ReasonText* r = reasonText(reason.substr(0, colon));
    if (r == nullptr) {
        return std::nullopt;
    }
    const char* const text = language == Language::English ? r->english : r->russian;
    // Taken from the pattern itself, so the table needs no separate number of data to be kept in
    // step with its texts.
    const auto count = static_cast<std::size_t>(argumentCount(text));
    // The last datum takes the rest, colons and all: it may quote a sender's text.
    std::vector<std::string> data;
    // `from` stands on the colon before the next datum. The loop ends when enough data are read or
    // no colon is left, and does not run at all for a bare code.
    for (std::size_t from = colon; from != std::string::npos && data.size() < count;) {
        ++from;
        // While more than one datum is missing, the next colon ends the current one; for the last,
        // npos takes everything that remains. So "unknown_field:a:b" has the single datum "a:b".
        const std::size_t next =
            data.size() + 1 < count ? reason.find(':', from) : std::string::npos;
        // With npos as the length the rest of the string is taken. A colon at the very end gives
        // an empty datum, which still counts as one.
        data.push_back(reason.substr(from, next == std::string::npos ? next : next - from));
        from = next;
    }
    // Too few data fail the first test: "address_out_of_range:300" has one where two are needed.
    // The second catches a code without data that is followed by a colon, as in "busy:x", because
    // the loop does not run for it and the sizes agree at 0.
    if (data.size() != count || (count == 0 && colon != std::string::npos)) {
        return std::nullopt;
    }
    return fill(text, data);
}

// Lists the codes in the table's order, each with the number of data it takes, so that callers can
// go through them all without access to the table.
std::vector<std::pair<std::string, int>> reasonCodes() {
    std::vector<std::pair<std::string, int>> codes;
    for (const ReasonText& r : kReasons) {
        // The number is the highest %n, not the count of placeholders: "permission_denied" is
        // listed with 1.
        codes.emplace_back(r.code, argumentCount(r.russian));
    }
    return codes;
}

// Always has something to show, unlike renderProgramMessage: a message that cannot be worded comes
// out as its raw identifier and arguments, so nothing of it is lost.
std::string programMessageText(const ProgramMessage& message, Language language) {
    if (std::optional<std::string> text =
            renderProgramMessage(message.id, message.arguments, language)) {
        return *text;
    }
    std::string text = message.id;
    for (const std::string& argument : message.arguments) {
        // The separator is chosen by the argument's address and not its value, so a later argument
        // equal to the first still gets a comma: an identifier x with "a" and "a" reads "x: a, a".
        // With no arguments the loop does not run, and front() is not called on an empty vector.
        text += (&argument == &message.arguments.front() ? ": " : ", ") + argument;
    }
    return text;
}

// The identifiers in the order of the language's own table. The two languages can be compared
// through this and programMessageArguments, which is how a row missing from one of them shows up.
std::vector<std::string> programMessageIds(Language language) {
    std::vector<std::string> ids;
    if (language == Language::English) {
        for (const MessageText& m : kEnglishMessages) {
            ids.emplace_back(m.id);
        }
    } else {
        for (const MessageText& m : kRussianMessages) {
            ids.emplace_back(m.id);
        }
    }
    return ids;
}

// None means the language has no such message, which is different from 0, a message that takes no
// arguments.
std::optional<int> programMessageArguments(const std::string& id, Language language) {
    const MessageText* m = messageText(id, language);
    if (m == nullptr) {
        return std::nullopt;
    }
    return argumentCount(m->text);
}

// The stored text is always written in Russian terms here: it is returned as it is for Russian and
// goes through englishText for English. A result of renderProgramMessage takes precedence in both
// languages, so the wording of a row can differ from the text stored in it.
std::string renderText(const Entry& entry, Language language) {
    // A row that says what it means is worded from that; the text is read only for rows
    // without it (older files, messages said without an identifier) or with an identifier
    // newer than this program.
    if (!entry.message.empty()) {
        if (std::optional<std::string> text =
                renderProgramMessage(entry.message, entry.arguments, language)) {
            return *text;
        }
    }
    // Reached as well when an identifier is known but its arguments do not fit or cannot be
    // worded.
    return language == Language::English ? englishText(entry) : entry.text;
}

std::string renderMessage(const Entry& entry, Language language) {
    const std::string text = renderText(entry, language);
    // Tests whether an address is present, not whether it is nonzero, so address 0 gets its prefix
    // too.
    if (!entry.address) {
        return text;
    }
    // With address 5 a tamper event reads "Address 5: Tamper"; the Russian prefix begins with a
    // small letter.
    return (language == Language::English ? "Address " : "адрес ") +
           std::to_string(*entry.address) + ": " + text;
}

// The Russian line is the stored one, taken without rendering anything. For another language the
// line is built anew from the entry's time and its rendered message, since the stored line has
// Russian words in it.
std::string renderLine(const Entry& entry, Language language) {
    if (language == Language::Russian) {
        return entry.line;
    }
    // The stamp as the journal's line has it, so that both languages line up in a listing.
    const auto seconds = static_cast<std::time_t>(entry.timeMs / 1000);
    // The journal counts milliseconds and the stamp takes whole seconds, so the division drops the
    // fraction: 5999 becomes 5.
    return zorvel_system::SystemEvent(seconds, renderMessage(entry, language)).toString();
}

// Gives a copy with the text and the line in the reader's language. The entry passed in is not
// changed, and the other fields, among them the identifier and the arguments, are carried over as
// they are.
Entry rendered(const Entry& entry, Language language) {
    Entry shown = entry;
    shown.text = renderText(entry, language);
    // Built from `entry` and not from `shown`, whose text is already replaced: for rows without a
    // usable identifier englishText recognises the stored Russian text and has to see it
    // unchanged.
    shown.line = renderLine(entry, language);
    return shown;
}

}  // namespace journal
