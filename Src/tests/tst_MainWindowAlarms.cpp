#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <pwd.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "AlarmListModel.h"
#include "AlarmSound.h"
#include "ConnectDialog.h"
#include "GuiTestSupport.h"
#include "MainWindow.h"
#include "OldCommandDialog.h"
#include "OptionsDialog.h"
#include "SimulatedInstallation.h"
#include "StateBrushes.h"
#include "WindowJournal.h"
#include "zorvel_sim/Simulator.h"

namespace {

// Generous: only there so that a broken flow fails instead of hanging.
constexpr int kWaitMs = 30000;

// The calls the window makes on its sound output, in order ("play fire", "stop").
class RecordingOutput : public AlarmSoundOutput {
public:
    explicit RecordingOutput(std::shared_ptr<QStringList> calls) : calls(std::move(calls)) {}

    bool play(alarms::AlarmClass c) override {
        *calls << QStringLiteral("play ") + QString::fromLatin1(alarms::className(c));
        return true;
    }
    void stop() override { *calls << QStringLiteral("stop"); }

private:
    std::shared_ptr<QStringList> calls;
};

QSettings settings() {
    return QSettings(QStringLiteral("Brennor"), QStringLiteral("Kestrava"));
}

QString desktopUser() {
    const QString user = qEnvironmentVariable("USER");
    if (!user.isEmpty()) {
        return user;
    }
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("?");
}

// The window polling the simulated installation, its sound recorded.
class Fixture {
public:
    explicit Fixture(const std::vector<std::string>& devices) {
        startInstallation(sim, devices);
        const std::string port = sim.portPath();
        window = std::make_unique<MainWindow>(nullptr, onlyPort(port),
                                              std::make_unique<RecordingOutput>(calls));
        window->show();
        whenModal<ConnectDialog>([](ConnectDialog* dialog) { dialog->accept(); });
        action("connect")->trigger();
        const QString found =
            QString::fromStdString("адрес " + devices.back() + ": Обнаружен прибор");
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(found), kWaitMs);
    }
    ~Fixture() {
        window.reset();
        sim.stop();
    }

    QAction* action(const char* name) const { return window->findChild<QAction*>(name); }
    QString log() const { return window->findChild<QPlainTextEdit*>("logView")->toPlainText(); }
    QLabel* label(const char* name) const { return window->findChild<QLabel*>(name); }
    QAbstractItemModel* alarms() const {
        return window->findChild<QTableView*>("alarmView")->model();
    }
    QString cell(int row, int column) const {
        return alarms()->index(row, column).data().toString();
    }
    QString lastCall() const { return calls->isEmpty() ? QString() : calls->last(); }

    zorvel_sim::Simulator sim;
    std::shared_ptr<QStringList> calls = std::make_shared<QStringList>();
    std::unique_ptr<MainWindow> window;
};

// The texts of the journal's acknowledgements, oldest first.
QStringList acknowledgements() {
    SQLite::Database db(WindowJournal::defaultPath().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "SELECT text FROM events WHERE kind = 'ack' ORDER BY id");
    QStringList texts;
    while (query.executeStep()) {
        texts << QString::fromStdString(query.getColumn(0).getString());
    }
    return texts;
}

}  // namespace

class TestMainWindowAlarms : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(settingsDir.isValid());
        useOwnFolder(settingsDir.path());
    }
    void init() { settings().clear(); }

    void theMostUrgentClassSoundsAndFireIsListedFirstInRed() {
        Fixture f({"1", "2", "5"});
        QCOMPARE(*f.calls, QStringList());
        QCOMPARE(f.alarms()->rowCount(), 0);
        QCOMPARE(f.label("unacknowledgedLabel")->text(), QString("Неквитированных тревог: 0"));
        QVERIFY(!f.action("acknowledge")->isEnabled());

        f.sim.execute("set 5 tamper=1");
        QTRY_COMPARE_WITH_TIMEOUT(f.lastCall(), QString("play alarm"), kWaitMs);
        f.sim.execute("set 2 loop1=fire");
        QTRY_COMPARE_WITH_TIMEOUT(f.lastCall(), QString("play fire"), kWaitMs);
        QCOMPARE(*f.calls, (QStringList{"play alarm", "stop", "play fire"}));

        QCOMPARE(f.alarms()->rowCount(), 2);
        QCOMPARE(f.cell(0, AlarmListModel::ClassColumn), QString("Пожар"));
        QCOMPARE(f.cell(0, AlarmListModel::AddressColumn), QString("2"));
        QCOMPARE(f.cell(0, AlarmListModel::WhatColumn),
                 QString::fromUtf8(alarms::whatText(alarms::What::Loop1)));
        QCOMPARE(f.cell(0, AlarmListModel::AcknowledgedColumn), QString("нет"));
        QCOMPARE(f.alarms()->index(0, 0).data(Qt::BackgroundRole).value<QBrush>(),
                 StateBrushes::loopFire);
        QCOMPARE(f.cell(1, AlarmListModel::ClassColumn), QString("Тревога"));
        QCOMPARE(f.cell(1, AlarmListModel::AddressColumn), QString("5"));
        QCOMPARE(f.label("unacknowledgedLabel")->text(), QString("Неквитированных тревог: 2"));
        QVERIFY(f.action("acknowledge")->isEnabled());
        auto* dock = f.window->findChild<QDockWidget*>("alarmDock");
        QVERIFY(dock->isVisible());
        QCOMPARE(dock->windowTitle(), QString("Активные тревоги"));
    }

    void acknowledgingSilencesJournalsTheUserAndAnEndedAlarmLeaves() {
        Fixture f({"1", "2", "5"});
        f.sim.execute("set 2 loop1=fire");
        QTRY_COMPARE_WITH_TIMEOUT(f.lastCall(), QString("play fire"), kWaitMs);
        QCOMPARE(f.label("unacknowledgedLabel")->text(), QString("Неквитированных тревог: 1"));

        const int logBefore = f.log().size();
        // The journal outlives the runs of this test.
        const QStringList acknowledgedBefore = acknowledgements();
        f.action("acknowledge")->trigger();
        QCOMPARE(f.lastCall(), QString("stop"));
        const QString text = "Квитировано тревог: 1 (" + desktopUser() + ")";
        QCOMPARE(acknowledgements(), acknowledgedBefore + QStringList{text});
        QVERIFY(f.log().endsWith("] " + text));
        QCOMPARE(f.label("unacknowledgedLabel")->text(), QString("Неквитированных тревог: 0"));
        QVERIFY(!f.action("acknowledge")->isEnabled());
        // Still on fire: listed, acknowledged, and the device was told nothing.
        QCOMPARE(f.alarms()->rowCount(), 1);
        QCOMPARE(f.cell(0, AlarmListModel::AcknowledgedColumn), QString("да"));
        f.sim.execute("set 2 loop1=norm");
        QTRY_COMPARE_WITH_TIMEOUT(f.alarms()->rowCount(), 0, kWaitMs);
        QVERIFY(!f.log().mid(logBefore).contains("Отправка команды"));
        QCOMPARE(f.lastCall(), QString("stop"));

        // A new alarm after the acknowledgement sounds again.
        f.sim.execute("set 5 loop2=attention");
        QTRY_COMPARE_WITH_TIMEOUT(f.lastCall(), QString("play alarm"), kWaitMs);
        QCOMPARE(f.label("unacknowledgedLabel")->text(), QString("Неквитированных тревог: 1"));
    }

    void mutedNothingSoundsAndTheStatusBarSaysSo() {
        settings().setValue("muteSound", true);
        {
            Fixture f({"2", "5"});
            QVERIFY(f.label("mutedLabel")->isVisible());
            QCOMPARE(f.label("mutedLabel")->text(), QString("Звук тревог выключен"));
            f.sim.execute("set 2 loop1=fire");
            QTRY_COMPARE_WITH_TIMEOUT(f.alarms()->rowCount(), 1, kWaitMs);
            QCOMPARE(*f.calls, QStringList());
            QCOMPARE(f.label("unacknowledgedLabel")->text(), QString("Неквитированных тревог: 1"));

            // Unmuted in the options, the fire not yet acknowledged sounds at once.
            whenModal<OptionsDialog>([](OptionsDialog* dialog) {
                auto* mute = dialog->findChild<QCheckBox*>("cbMuteSound");
                QVERIFY(mute->isChecked());
                mute->setChecked(false);
                dialog->accept();
            });
            f.action("options")->trigger();
            QCOMPARE(*f.calls, QStringList{"play fire"});
            QVERIFY(!f.label("mutedLabel")->isVisible());

            whenModal<OptionsDialog>([](OptionsDialog* dialog) {
                dialog->findChild<QCheckBox*>("cbMuteSound")->setChecked(true);
                dialog->accept();
            });
            f.action("options")->trigger();
            QCOMPARE(*f.calls, (QStringList{"play fire", "stop"}));
            QVERIFY(f.label("mutedLabel")->isVisible());
            f.window->close();
        }
        QCOMPARE(settings().value("muteSound").toBool(), true);
    }

    // Offscreen there is no tray: a fire still asks for attention, quietly and without warnings.
    void aFireWithoutATrayAsksForAttentionWithoutComplaint() {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        Fixture f({"2"});
        QCOMPARE(f.window->findChildren<QSystemTrayIcon*>().size(), 0);
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
                if (type != QtDebugMsg && type != QtInfoMsg) {
                    warnings << m;
                }
            });
        f.sim.execute("set 2 loop2=fire");
        QTRY_COMPARE_WITH_TIMEOUT(f.lastCall(), QString("play fire"), kWaitMs);
        QTest::qWait(100);
        qInstallMessageHandler(previous);
        QCOMPARE(warnings, QStringList());
    }

    // A tamper stays latched in the model after the cover is closed; only a confirmed reset
    // takes it back to norm, and that reset raises no event of its own for the list to see.
    void aConfirmedResetEndsThatDevicesLatchedAlarmsOnly() {
        Fixture f({"2", "5"});
        f.sim.execute("set 2 tamper=1");
        f.sim.execute("set 5 tamper=1");
        QTRY_COMPARE_WITH_TIMEOUT(f.alarms()->rowCount(), 2, kWaitMs);
        f.action("acknowledge")->trigger();
        f.sim.execute("set 2 tamper=0");
        f.sim.execute("set 5 tamper=0");

        f.action("sendCommand")->trigger();
        auto* dialog = f.window->findChild<OldCommandDialog*>();
        QVERIFY(dialog != nullptr && dialog->isVisible());
        dialog->findChild<QSpinBox*>("address")->setValue(5);
        dialog->findChild<QCheckBox*>("reset")->setChecked(true);
        dialog->findChild<QPushButton*>("send")->click();
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("адрес 5: Отправка команды"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.alarms()->rowCount(), 1, kWaitMs);
        QCOMPARE(f.cell(0, AlarmListModel::AddressColumn), QString("2"));
        QCOMPARE(f.cell(0, AlarmListModel::AcknowledgedColumn), QString("да"));
    }

private:
    QTemporaryDir settingsDir;
};

QTEST_MAIN(TestMainWindowAlarms)
#include "tst_MainWindowAlarms.moc"
