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
#include <QMessageBox>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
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
#include "WindowFixture.h"
#include "WindowJournal.h"
#include "zorvel_sim/Simulator.h"

namespace {

// Generous: only there so that a broken flow fails instead of hanging.
constexpr int kWaitMs = 30000;

// The calls the window makes on its sound output, in order ("play fire", "stop"); it plays
// while `works` holds.
class RecordingOutput : public AlarmSoundOutput {
public:
    RecordingOutput(std::shared_ptr<QStringList> calls, std::shared_ptr<bool> works)
        : calls(std::move(calls)), works(std::move(works)) {}

    bool play(alarms::AlarmClass c) override {
        *calls << QStringLiteral("play ") + QString::fromLatin1(alarms::className(c));
        return *works;
    }
    void stop() override { *calls << QStringLiteral("stop"); }

private:
    std::shared_ptr<QStringList> calls;
    std::shared_ptr<bool> works;
};

QSettings settings() {
    return QSettings(QStringLiteral("Brennor"), QStringLiteral("Kestrava"));
}

// The account that runs the tests: the record names it, whatever the environment claims.
QString desktopUser() {
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr ? QString::fromLocal8Bit(entry->pw_name)
                            : QStringLiteral("uid ") + QString::number(getuid());
}

// The window polling the simulated installation, its sound recorded.
class Fixture : public WindowFixture {
public:
    explicit Fixture(const std::vector<std::string>& devices) : WindowFixture(devices) {
        openWindow(std::make_unique<RecordingOutput>(calls, soundWorks));
        connectToInstallation();
        const QString awaited =
            devices.empty()
                ? QString("Поиск приборов")
                : QString::fromStdString("адрес " + devices.back() + ": Обнаружен прибор");
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(awaited), kWaitMs);
    }

    QLabel* label(const char* name) const { return window->findChild<QLabel*>(name); }
    QString cell(int row, int column) const {
        return alarms()->index(row, column).data().toString();
    }
    QString lastCall() const { return calls->isEmpty() ? QString() : calls->last(); }

    std::shared_ptr<QStringList> calls = std::make_shared<QStringList>();
    std::shared_ptr<bool> soundWorks = std::make_shared<bool>(true);
};

// The button of the question before closing that closes.
QAbstractButton* closeButton(QMessageBox* box) {
    for (QAbstractButton* button : box->buttons()) {
        if (box->buttonRole(button) == QMessageBox::DestructiveRole) {
            return button;
        }
    }
    return nullptr;
}

// The text of the journal's last row.
QString lastJournalText() {
    SQLite::Database db(WindowJournal::defaultPath().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "SELECT text FROM events ORDER BY id DESC LIMIT 1");
    return query.executeStep() ? QString::fromStdString(query.getColumn(0).getString()) : QString();
}

// How many rows of a kind the journal holds.
int journalRows(const char* kind) {
    SQLite::Database db(WindowJournal::defaultPath().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "SELECT count(*) FROM events WHERE kind = ?");
    query.bind(1, kind);
    query.executeStep();
    return query.getColumn(0).getInt();
}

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
        USE_OWN_FOLDER(settingsDir);
        // Anyone may set USER: an acknowledgement must not be signed with it.
        qputenv("USER", "not-the-account");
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
            whenModal<QMessageBox>([](QMessageBox* box) { closeButton(box)->click(); });
            f.window->close();
        }
        QCOMPARE(settings().value("muteSound").toBool(), true);
    }

    void theSoundCheckPlaysEachClassInTurnUnlessAnAlarmIsDue() {
        Fixture f({"2"});
        whenModal<OptionsDialog>([](OptionsDialog* dialog) {
            dialog->findChild<QPushButton*>("pbCheckSound")->click();
            dialog->reject();
        });
        f.action("options")->trigger();
        const QStringList check{"play fire", "stop", "play alarm", "stop", "play fault", "stop"};
        QTRY_COMPARE_WITH_TIMEOUT(*f.calls, check, kWaitMs);

        // A fire not yet acknowledged keeps its sound; the dialog says why nothing else plays.
        f.sim.execute("set 2 loop1=fire");
        QTRY_COMPARE_WITH_TIMEOUT(f.lastCall(), QString("play fire"), kWaitMs);
        QString why;
        whenModal<OptionsDialog>([&why](OptionsDialog* dialog) {
            dialog->findChild<QPushButton*>("pbCheckSound")->click();
            why = dialog->findChild<QLabel*>("lbCheckSound")->text();
            dialog->reject();
        });
        f.action("options")->trigger();
        QCOMPARE(why, QString("Сначала квитируйте тревоги"));
        QTest::qWait(AlarmSound::checkStepMs(alarms::AlarmClass::Fire));
        QCOMPARE(*f.calls, check + QStringList{"play fire"});
        f.action("acknowledge")->trigger();
    }

    void theStatusBarSaysTheSoundIsUnavailableForAsLongAsItLasts() {
        Fixture f({"2"});
        QLabel* unavailable = f.label("soundUnavailableLabel");
        QVERIFY(unavailable != nullptr);
        QVERIFY(!unavailable->isVisible());
        *f.soundWorks = false;
        f.sim.execute("set 2 loop1=fire");
        QTRY_COMPARE_WITH_TIMEOUT(f.lastCall(), QString("play fire"), kWaitMs);
        QVERIFY(unavailable->isVisible());
        QCOMPARE(unavailable->text(), QString("Звук тревог недоступен, вместо него звонок"));
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("Звук недоступен"), kWaitMs);

        // Acknowledged, disconnected and connected again: the notice stays.
        f.action("acknowledge")->trigger();
        f.action("disconnect")->trigger();
        f.action("clearLog")->trigger();
        whenModal<ConnectDialog>([](ConnectDialog* dialog) { dialog->accept(); });
        f.action("connect")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("Обнаружен прибор"), kWaitMs);
        QVERIFY(!f.log().contains("Звук недоступен"));
        QVERIFY(unavailable->isVisible());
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

    // A stray Ctrl+Q or Alt+F4 must not stop a fire monitor: with alarms unacknowledged the
    // window asks, and Enter keeps it watching. Every close is journaled with the user.
    void closingAsksWhileAlarmsAreUnacknowledgedAndIsJournaled() {
        Fixture f({"2", "5"});
        f.sim.execute("set 5 tamper=1");
        QTRY_COMPARE_WITH_TIMEOUT(f.alarms()->rowCount(), 1, kWaitMs);
        QString asked;
        whenModal<QMessageBox>([&asked](QMessageBox* box) {
            asked = box->text();
            QTest::keyClick(box, Qt::Key_Return);
        });
        QVERIFY(!f.window->close());
        QVERIFY2(asked.startsWith("Неквитированных тревог: 1."), qPrintable(asked));
        QVERIFY(f.window->isVisible());
        QVERIFY(f.action("disconnect")->isEnabled());
        QVERIFY(f.action("stopQuery")->isEnabled());

        whenModal<QMessageBox>([](QMessageBox* box) { closeButton(box)->click(); });
        QVERIFY(f.window->close());
        QVERIFY(!f.action("disconnect")->isEnabled());
        const QString closed = "Программа закрыта (" + desktopUser() + ")";
        QCOMPARE(lastJournalText(), closed);
        QVERIFY(f.log().endsWith("] " + closed));
    }

    void closingWithEverythingAcknowledgedAsksNothing() {
        Fixture f({"2", "5"});
        f.sim.execute("set 5 tamper=1");
        QTRY_COMPARE_WITH_TIMEOUT(f.alarms()->rowCount(), 1, kWaitMs);
        f.action("acknowledge")->trigger();
        // A question here would be answered, and counted, instead of waiting for nobody.
        bool asked = false;
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, [&asked] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                asked = true;
                closeButton(box)->click();
            }
        });
        answer.start();
        QVERIFY(f.window->close());
        QVERIFY(!asked);
        QCOMPARE(lastJournalText(), "Программа закрыта (" + desktopUser() + ")");
    }

    // Wiring, A and B swapped, the wrong variant, a converter without power: the grid stays grey
    // and the search goes on, and that must not look like a quiet installation.
    void aBusWhereNoDeviceAnswersIsAFaultUntilOneDoes() {
        Fixture f({});
        const QString silent = "] Ни один прибор не отвечает";
        QTRY_COMPARE_WITH_TIMEOUT(f.alarms()->rowCount(), 1, kWaitMs);
        QCOMPARE(f.cell(0, AlarmListModel::ClassColumn), QString("Неисправность"));
        QCOMPARE(f.cell(0, AlarmListModel::AddressColumn), QString());
        QCOMPARE(f.cell(0, AlarmListModel::WhatColumn), QString("Линия RS-485"));
        QVERIFY(f.alarms()->index(0, 0).data(Qt::ToolTipRole).toString().contains("A и B"));
        QTRY_COMPARE_WITH_TIMEOUT(f.lastCall(), QString("play fault"), kWaitMs);
        QVERIFY(f.log().contains(silent));
        // Told once for as long as the silence lasts, however many searches go by.
        const int searches = f.log().count("Поиск приборов");
        QTRY_VERIFY_WITH_TIMEOUT(f.log().count("Поиск приборов") >= searches + 2, kWaitMs);
        QCOMPARE(f.log().count(silent), 1);
        f.action("acknowledge")->trigger();
        QCOMPARE(f.alarms()->rowCount(), 1);

        // A device answers: the fault has ended and, acknowledged, goes.
        f.sim.execute("add 4");
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("адрес 4: Обнаружен прибор"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.alarms()->rowCount(), 0, kWaitMs);
        QTest::qWait(2000);
        QCOMPARE(f.log().count(silent), 1);
    }

    void anInstallationThatAnswersRaisesNoSilence() {
        Fixture f({"4", "9"});
        // The slow polling too, where no search is announced.
        whenModal<OptionsDialog>([](OptionsDialog* dialog) {
            dialog->findChild<QRadioButton*>("rbSlowQuery")->setChecked(true);
            dialog->accept();
        });
        f.action("options")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(f.log().count("Обнаружен прибор"), 2, kWaitMs);
        // Several passes over every address.
        QTest::qWait(4000);
        QCOMPARE(f.alarms()->rowCount(), 0);
        QVERIFY(!f.log().contains("Ни один прибор не отвечает"));
        // Every device lost is a silent bus as well.
        f.sim.execute("silent 4");
        f.sim.execute("silent 9");
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("Ни один прибор не отвечает"), kWaitMs);
        QCOMPARE(f.log().count("Прибор не отвечает"), 2);
    }

    // A reset to all just before the converter is pulled: the list and the polling thread both
    // meet the dead port, and the operator must see one loss.
    void aLossJustAfterAResetToAllIsOneRowAndOneAlarm() {
        Fixture f({"1", "2"});
        const int before = journalRows("disconnect");
        const int mark = f.log().size();
        f.action("sendResetToAll")->trigger();
        // Pulled while the list is on the bus, the polling thread waiting behind it.
        QTRY_VERIFY_WITH_TIMEOUT(f.log().mid(mark).contains("Отправка команды"), kWaitMs);
        f.sim.execute("unplug");
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("] Нет связи с преобразователем USB-RS485"),
                                 kWaitMs);
        QTest::qWait(1000);
        QCOMPARE(journalRows("disconnect"), before + 1);
        QCOMPARE(f.log().count("] Нет связи с преобразователем USB-RS485"), 1);
        QCOMPARE(f.alarms()->rowCount(), 1);
        QCOMPARE(f.cell(0, AlarmListModel::WhatColumn), QString("Преобразователь USB-RS485"));
    }

private:
    QTemporaryDir settingsDir;
};

QTEST_MAIN(TestMainWindowAlarms)
#include "tst_MainWindowAlarms.moc"
