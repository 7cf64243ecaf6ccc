#include "OpenFailureText.h"

#include <QCoreApplication>
#include <cstring>

namespace {

// The journal keeps the Russian words whatever the window speaks; lupdate finds the texts by
// their QT_TRANSLATE_NOOP marks.
struct Words {
    bool translated;
    QString operator()(const char* text) const {
        return translated ? QCoreApplication::translate("OpenFailureText", text)
                          : QString::fromUtf8(text);
    }
};

}  // namespace

QString openFailureText(const rs485::OpenFailure& failure, bool inWindowLanguage) {
    const Words words{inWindowLanguage};
    switch (failure.error) {
        case rs485::OpenError::NoSuchPort:
            return words(QT_TRANSLATE_NOOP(
                "OpenFailureText",
                "Такого порта нет. Проверьте, что преобразователь USB-RS485 подключён, и "
                "обновите список портов."));
        case rs485::OpenError::PermissionDenied: {
            const QString group = failure.group.empty() ? QStringLiteral("dialout")
                                                        : QString::fromStdString(failure.group);
            return words(QT_TRANSLATE_NOOP(
                             "OpenFailureText",
                             "Нет прав на доступ к порту. Порт принадлежит группе %1; добавьте "
                             "пользователя в эту группу командой\n"
                             "sudo usermod -aG %1 $USER\n"
                             "и войдите в систему заново."))
                .arg(group);
        }
        case rs485::OpenError::Busy:
            return words(QT_TRANSLATE_NOOP(
                "OpenFailureText",
                "Порт занят: его использует другая программа. Закройте её и подключитесь "
                "снова."));
        case rs485::OpenError::NotSerialPort:
            return words(QT_TRANSLATE_NOOP(
                "OpenFailureText",
                "Это не последовательный порт. Выберите порт преобразователя, например "
                "ttyUSB0."));
        case rs485::OpenError::ParityNotSupported:
            return words(QT_TRANSLATE_NOOP(
                             "OpenFailureText",
                             "Драйвер преобразователя не поддерживает чётность mark/space: он "
                             "сбросил "
                             "%1, и приборы не увидят девятый бит. Используйте преобразователь на "
                             "микросхеме FTDI, CP210x (кроме CP2101), CH340 или PL2303."))
                .arg(failure.dropped.empty()
                         ? words(QT_TRANSLATE_NOOP("OpenFailureText", "чётность"))
                         : QString::fromStdString(failure.dropped));
        case rs485::OpenError::None:
        case rs485::OpenError::Other:
            break;
    }
    if (failure.systemError != 0) {
        return words(QT_TRANSLATE_NOOP("OpenFailureText", "Системная ошибка: %1."))
            .arg(QString::fromLocal8Bit(std::strerror(failure.systemError)));
    }
    return words(QT_TRANSLATE_NOOP("OpenFailureText", "Порт не удалось настроить."));
}
