#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QMap>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "ConnectDialog.h"
#include "DemoInstallation.h"
#include "GuiTestSupport.h"
#include "MainWindow.h"
#include "PortLists.h"

namespace {

// From the connect; the last expected line comes about 30 s after the start of a scenario.
constexpr int kWaitMs = 45000;

// Where the expected lines are missing from the log or out of their device's order; empty when
// all are there. The lines of one address (and those of none) must come in the given order,
// after the search for devices that ends the start of polling.
QString missing(const QString& log, const QStringList& expected) {
    const int polling = log.indexOf("Поиск приборов");
    if (polling < 0) {
        return "polling has not begun";
    }
    const QRegularExpression address("^адрес \\d+:");
    QMap<QString, int> from;
    QStringList absent;
    for (const QString& line : expected) {
        const QString who = address.match(line).captured();
        const int at = log.indexOf(line, from.value(who, polling));
        if (at < 0) {
            absent << line;
        } else {
            from[who] = at + line.size();
        }
    }
    return absent.join(" | ");
}

}  // namespace

// Every event that a scenario of the repository announces reaches the log of a monitor that
// connects in its first seconds: none is cleared by the reset of all addresses that begins
// polling, or over before the search for devices has ended.
class TestDemoScenarios : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        USE_OWN_FOLDER(settingsDir);
    }

    void aMonitorConnectingEarlySeesEveryEvent_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("extended");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("faults") << "faults.json" << false
                                << QStringList{
                                       "адрес 4: Несоответствие протокола",
                                       "адрес 1: Ошибки связи",
                                       "адрес 2: Шлейф 1 - пожар",
                                       "адрес 5: Прибор не отвечает",
                                       "адрес 5: Обнаружен прибор",
                                       "адрес 3: Прибор не отвечает",
                                       "адрес 3: Обнаружен прибор",
                                       "адрес 3: Тампер",
                                       "Нет связи с преобразователем USB-RS485",
                                   };
        // The opening minute up to the tamper; what follows is not touched by the start.
        QTest::newRow("standard demo") << "standard-demo.json" << false
                                       << QStringList{
                                              "адрес 9: Несоответствие протокола",
                                              "адрес 10: Шлейф 2 - отключён",
                                              "адрес 3: Шлейф 1 - внимание",
                                              "адрес 3: Шлейф 1 - пожар",
                                              "адрес 11: Ошибки связи",
                                              "адрес 5: Тампер",
                                          };
        QTest::newRow("extended 128") << "extended-128.json" << true
                                      << QStringList{
                                             "адрес 40: Шлейф 1 - внимание",
                                             "адрес 40: Шлейф 1 - пожар",
                                             "адрес 70: Тампер",
                                             "адрес 100: Ошибки связи",
                                         };
    }

    void aMonitorConnectingEarlySeesEveryEvent() {
        QFETCH(QString, file);
        QFETCH(bool, extended);
        QFETCH(QStringList, expected);

        DemoInstallation demo;
        QString error;
        QVERIFY2(demo.start(QStringLiteral(KESTRAVA_SCENARIOS_DIR "/") + file, &error),
                 qPrintable(error));
        // The variant the demo polls in when it connects by itself.
        QCOMPARE(demo.speaksExtended(), extended);
        MainWindow window(nullptr, demo.ports(PortLists{}));
        window.show();
        // The operator takes a few seconds to connect: late enough for the reset of all
        // addresses to come after a scenario's first seconds.
        QTest::qWait(3000);
        whenModal<ConnectDialog>([extended](ConnectDialog* dialog) {
            dialog->findChild<QComboBox*>("protocol")->setCurrentIndex(extended ? 1 : 0);
            dialog->accept();
        });
        whenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
        window.findChild<QAction*>("connect")->trigger();

        // Not QTRY_VERIFY: on failure it waits twice as long again, for every row.
        auto* log = window.findChild<QPlainTextEdit*>("logView");
        QDeadlineTimer deadline(kWaitMs);
        QString absent = missing(log->toPlainText(), expected);
        while (!absent.isEmpty() && !deadline.hasExpired()) {
            QTest::qWait(100);
            absent = missing(log->toPlainText(), expected);
        }
        QVERIFY2(absent.isEmpty(), qPrintable(absent));
    }

private:
    QTemporaryDir settingsDir;
};

QTEST_MAIN(TestDemoScenarios)
#include "tst_DemoScenarios.moc"
