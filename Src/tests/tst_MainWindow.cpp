/*
 * Drives the real main window against a simulated RS-485 installation and checks what an operator
 * would see: which actions are enabled, the status labels, the grid and the log. Most tests build
 * a Fixture, connect, change a device through the simulator or trigger an action, then wait until
 * the log shows the effect. The settings store is shared by the tests and by every window they
 * open, so it is emptied before each test, and a value meant for a window is written before that
 * window is built. Answers to modal dialogs are registered before the action that opens them,
 * because the trigger does not return until the dialog is closed.
 */
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "ConnectDialog.h"
#include "GuiTestSupport.h"
#include "LegendDialog.h"
#include "MainWindow.h"
#include "OptionsDialog.h"
#include "ProgramInfo.h"
#include "QtTranslation.h"
#include "SimulatedInstallation.h"
#include "SystemStateView.h"
#include "WindowFixture.h"
#include "zorvel_sim/Simulator.h"

namespace {

// Generous: only there so that a broken flow fails instead of hanging.
constexpr int kWaitMs = 30000;

// The order matters: each digit of the state strings below belongs to the name at the same
// position here, so adding or moving a name means rewriting all four strings.
const QStringList kStateActions = {"connect",      "disconnect",  "startQuery",
                                   "suspendQuery", "resumeQuery", "stopQuery",
                                   "restartQuery", "sendCommand", "sendResetToAll"};

// The operator's window on the simulated installation, which it finds as an attached converter.
class Fixture : public WindowFixture {
public:
    // The window opens here, so anything it reads at start, such as stored settings, must be in
    // place before a Fixture is constructed.
    explicit Fixture(const std::vector<std::string>& devices) : WindowFixture(devices) {
        openWindow();
    }

    // Found by object name; findChild gives null if the name in the window changes, and the
    // callers do not check for that.
    SystemStateView* grid() const { return window->findChild<SystemStateView*>("systemStateView"); }
    // The grid stacks blocks of 32 addresses, nine rows to a block, with column 0 left out of the
    // addressing. Address 5, row 5 is grid row 0 * 9 + 5 = 5, column 6; address 40, row 1 would be
    // row 1 * 9 + 1 = 10, column 9.
    QString toolTip(int address, int rowInBlock) const {
        return grid()->item((address / 32) * 9 + rowInBlock, address % 32 + 1)->toolTip();
    }
    // The standard protocol unless the extended one is asked for.
    void connectToInstallation(bool extended = false) {
        // The qualified name is needed: a plain call would find this method again and recurse
        // without end.
        WindowFixture::connectToInstallation(extended);
    }
    // Qualified because this method hides the base one, which takes the list of names to report
    // on.
    QString enabledActions() const { return WindowFixture::enabledActions(kStateActions); }
};

// One digit per entry of kStateActions, 1 for enabled. Here "connect" alone is on. In kPolling the
// ones are disconnect, suspendQuery, stopQuery, restartQuery, sendCommand and sendResetToAll;
// kSuspended differs from it by having resumeQuery in place of suspendQuery; kStopped leaves
// disconnect, startQuery and the two sending commands.
const QString kDisconnected = "100000000";
const QString kPolling = "010101111";
const QString kSuspended = "010011111";
const QString kStopped = "011000011";

// The reset of all addresses at the start of polling has been logged to its end.
bool resetOfAllAddressesDone(const QString& log) {
    // The second search begins at the heading, so a command to address 63 logged before it does
    // not count. If either text is absent indexOf gives -1 and the result is false.
    const int start = log.indexOf("Сброс всех адресов");
    return start >= 0 && log.indexOf("адрес 63: Отправка команды", start) > start;
}

// Opens the store anew at each call. QSettings objects on the same store in one process see each
// other's changes at once, so a test can read back what the window wrote without syncing.
QSettings settings() {
    return QSettings(QStringLiteral("Brennor"), QStringLiteral("Kestrava"));
}

}  // namespace

// Qt Test runs the private slots in the order they are declared: initTestCase once at the
// beginning, init before every test. A new private slot therefore becomes a test by itself.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Has to come before the first settings() call, since init() clears whatever store is
        // current at that moment.
        USE_OWN_FOLDER(settingsDir);
    }
    // Without this a test would start with the protocol, polling speed or view that an earlier one
    // left behind.
    void init() { settings().clear(); }

    void qtTextsAreRussian() {
        QTranslator translator;
        // The folder does not exist, yet loading must still succeed: the Russian texts may not
        // depend on translations being installed at the given path.
        QVERIFY(loadQtTranslation(translator, QStringLiteral("/nonexistent")));
        QCOMPARE(translator.translate("QPlatformTheme", "Cancel"), QString("Отмена"));
    }

    void firstStartHasTheDefaultsAndWritesThemOnClose() {
        Fixture f({});
        QCOMPARE(f.window->windowTitle(), QString::fromUtf8(ProgramInfo::title) + " - " +
                                              QString::fromUtf8(ProgramInfo::version));
        // Two blocks of nine rows, which covers the 64 addresses of the standard protocol.
        QCOMPARE(f.grid()->rowCount(), 18);
        QCOMPARE(f.window->size(), QSize(960, 650));
        QCOMPARE(f.enabledActions(), kDisconnected);
        QCOMPARE(f.label("portLabel"), QString("порт: -"));
        QCOMPARE(f.label("protocolLabel"), QString("протокол: -"));
        QCOMPARE(f.label("addressLabel"), QString("адрес: -"));
        // Checked while the window is still open: starting up must not write anything, so the
        // values read below can only come from closing.
        QVERIFY(settings().allKeys().isEmpty());

        f.window->close();
        QSettings s = settings();
        QCOMPARE(s.value("newProtocol").toBool(), false);
        QCOMPARE(s.value("fastQuery").toBool(), true);
        QCOMPARE(s.value("autoResetAll").toBool(), true);
        QCOMPARE(s.value("smallView").toBool(), false);
    }

    void storedSettingsComeBackAndByteLoggingDoesNot() {
        {
            // The inner scope ends this object before the window is built, so the values are
            // flushed by then.
            QSettings s = settings();
            s.setValue("newProtocol", true);
            s.setValue("fastQuery", false);
            s.setValue("autoResetAll", false);
            s.setValue("smallView", true);
        }
        {
            Fixture f({});
            // Four blocks of nine rows, for 128 addresses: the stored extended protocol already
            // shapes the grid before any connection.
            QCOMPARE(f.grid()->rowCount(), 36);
            QCOMPARE(f.window->size(), QSize(800, 435));
            f.unlockAdvancedMode();
            // Both flags start as the opposite of what is expected, so the check after the dialog
            // also fails if the handler never ran. The second window below starts them at true for
            // the same reason.
            bool printAnswers = false;
            bool printCommands = false;
            whenModal<OptionsDialog>([&](OptionsDialog* dialog) {
                printAnswers = dialog->printAnswers();
                printCommands = dialog->printCommands();
                QVERIFY(!dialog->fastQuery());
                QVERIFY(!dialog->autoResetAll());
                QVERIFY(dialog->smallView());
                dialog->reject();
            });
            f.action("options")->trigger();
            QVERIFY(printAnswers && printCommands);
            f.window->close();
        }
        QSettings s = settings();
        QCOMPARE(s.value("newProtocol").toBool(), true);
        QCOMPARE(s.value("fastQuery").toBool(), false);
        QCOMPARE(s.value("autoResetAll").toBool(), false);
        QCOMPARE(s.value("smallView").toBool(), true);

        // A second window on the settings just written, this time without unlocking the advanced
        // mode: byte logging was on in the first session and must be off again here.
        Fixture again({});
        bool printAnswers = true;
        bool printCommands = true;
        whenModal<OptionsDialog>([&](OptionsDialog* dialog) {
            printAnswers = dialog->printAnswers();
            printCommands = dialog->printCommands();
            dialog->reject();
        });
        again.action("options")->trigger();
        QVERIFY(!printAnswers);
        QVERIFY(!printCommands);
    }

    void pollingShowsTheInstallationInTheGridAndTheLog() {
        Fixture f({"1", "2", "5"});
        f.connectToInstallation();
        QCOMPARE(f.enabledActions(), kPolling);
        QCOMPARE(f.label("portLabel"), "порт: " + QString::fromStdString(f.sim.portPath()));
        QCOMPARE(f.label("protocolLabel"), QString("протокол: стандартный"));

        // The reset of all addresses at the start of polling puts every device back to norm.
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("адрес 5: Обнаружен прибор"), kWaitMs);
        f.sim.execute("set 2 loop1=fire");
        f.sim.execute("set 5 tamper=1");
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("адрес 5: Тампер"), kWaitMs);
        // One copy for all the position checks, since polling goes on and may add lines between
        // two calls.
        const QString log = f.log();
        QVERIFY(log.startsWith('['));
        QVERIFY(log.section('\n', 0, 0).endsWith("] Сброс всех адресов"));
        const int found1 = log.indexOf("адрес 1: Обнаружен прибор");
        const int found2 = log.indexOf("адрес 2: Обнаружен прибор");
        const int fire2 = log.indexOf("адрес 2: Шлейф 1 - пожар");
        // Above 0 rather than at least 0, because the first line has to be the reset heading.
        QVERIFY(found1 > 0);
        QVERIFY(found2 > found1);
        QVERIFY(fire2 > found2);

        QCOMPARE(f.toolTip(1, 1), QString("норма"));
        QCOMPARE(f.toolTip(1, 8), QString("нет ошибок"));
        QCOMPARE(f.toolTip(2, 1), QString("пожар"));
        QCOMPARE(f.toolTip(2, 2), QString("норма"));
        QCOMPARE(f.toolTip(5, 5), QString("отпущен"));
        // Address 3 has no device, so its cell carries no text at all, not even the one for norm.
        QCOMPARE(f.toolTip(3, 1), QString());
        // The address changes with polling, so the checks ask for some address in place of the
        // dash, not for a particular one.
        QVERIFY(f.label("addressLabel").startsWith("адрес: "));
        QVERIFY(f.label("addressLabel") != "адрес: -");
    }

    void actionsFollowTheStateTable() {
        Fixture f({"1"});
        // Four menus now and five after unlocking, the added one being the polling menu.
        QVERIFY(f.window->menuBar()->actions().size() == 4);
        // Not reachable before the advanced mode: its shortcut belongs to no widget.
        QVERIFY(f.action("startQuery")->associatedWidgets().isEmpty());
        f.unlockAdvancedMode();
        QStringList menus;
        for (QAction* menu : f.window->menuBar()->actions()) {
            menus << menu->text();
        }
        QCOMPARE(menus, QStringList({"Программа", "Опрос", "Команды", "Журнал", "Справка"}));

        f.connectToInstallation();
        QCOMPARE(f.enabledActions(), kPolling);
        f.action("suspendQuery")->trigger();
        // Compared straight after the trigger, without waiting: the actions must switch within the
        // call itself.
        QCOMPARE(f.enabledActions(), kSuspended);
        f.action("resumeQuery")->trigger();
        QCOMPARE(f.enabledActions(), kPolling);
        f.action("suspendQuery")->trigger();
        // Stopping from the suspended state, which must lead to the same stopped state and empty
        // the address label and the grid.
        f.action("stopQuery")->trigger();
        QCOMPARE(f.enabledActions(), kStopped);
        QCOMPARE(f.label("addressLabel"), QString("адрес: -"));
        QCOMPARE(f.toolTip(1, 1), QString());
        // Its shortcut works now that the action is in the menu.
        f.window->activateWindow();
        // Qt delivers shortcuts only in the active window, so the key press below would be lost
        // without this wait.
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        QTest::keyClick(f.window.get(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(f.enabledActions(), kPolling);
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("адрес 1: Обнаружен прибор"), kWaitMs);
        f.action("disconnect")->trigger();
        QCOMPARE(f.enabledActions(), kDisconnected);
        QCOMPARE(f.label("portLabel"), QString("порт: -"));
        QCOMPARE(f.label("protocolLabel"), QString("протокол: -"));
    }

    void restartClearsTheLogAndSurvivesCommandsInFlight() {
        // Slow polling sends a reset to all 64 addresses, mostly unanswered: those lists are
        // still going out when polling starts again.
        settings().setValue("fastQuery", false);
        Fixture f({"1", "2"});
        f.connectToInstallation();
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("адрес 2: Обнаружен прибор"), kWaitMs);
        // A marker that no device can produce. If it is still there after the restarts, the log
        // was not cleared.
        f.window->addLogMessage("старая строка");
        QVERIFY(f.action("clearLog")->isEnabled());

        // Command threads wait for the bus with their events bound for this thread while
        // polling is stopped and started again.
        for (int round = 0; round < 2; ++round) {
            // The list of addresses that a command to all goes to is built after the reset of
            // all addresses.
            QTRY_VERIFY_WITH_TIMEOUT(resetOfAllAddressesDone(f.log()), kWaitMs);
            QTest::qWait(200);
            // Three lists to all addresses are queued in each round, so the restart right after
            // them meets commands that have not finished.
            for (int command = 0; command < 3; ++command) {
                f.action("sendResetToAll")->trigger();
            }
            f.action("restartQuery")->trigger();
            QCOMPARE(f.enabledActions(), kPolling);
        }
        QVERIFY(!f.log().contains("старая строка"));
        QVERIFY(f.action("clearLog")->isEnabled());
        // The commands still in flight come first; the new period follows them whole, with every
        // device found anew because its model was cleared.
        QTRY_VERIFY_WITH_TIMEOUT(resetOfAllAddressesDone(f.log()), kWaitMs);
        const QString log = f.log();
        // One heading only: each restart emptied the log, and nothing of the earlier periods may
        // be written into it afterwards.
        QCOMPARE(log.count("Сброс всех адресов"), 1);
        const int periodAt = log.indexOf("Сброс всех адресов");
        // Searching from the heading leaves out lines of the commands that were still in flight;
        // for an absent text the result is -1 and the check fails.
        QVERIFY(log.indexOf("адрес 1: Обнаружен прибор", periodAt) > periodAt);
        QVERIFY(log.indexOf("адрес 2: Обнаружен прибор", periodAt) > periodAt);

        f.action("clearLog")->trigger();
        QVERIFY(!f.action("clearLog")->isEnabled());
        QVERIFY(!f.action("saveLog")->isEnabled());
        // Polling goes on, so the next line it logs must enable saving and clearing again.
        QTRY_VERIFY_WITH_TIMEOUT(f.action("saveLog")->isEnabled(), kWaitMs);
        QVERIFY(f.action("clearLog")->isEnabled());
    }

    void anUnpluggedConverterDisconnectsWithOneMessage() {
        // Without reconnecting, the operator's box is what the flow waits for.
        settings().setValue("reconnect", false);
        Fixture f({"1", "2"});
        f.connectToInstallation();
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("адрес 2: Обнаружен прибор"), kWaitMs);

        // Collects every box that is answered, so the comparison below checks the number of
        // messages as well as the text.
        QStringList messages;
        whenModal<QMessageBox>([&](QMessageBox* box) {
            messages << box->windowTitle() + ": " + box->text();
            box->button(QMessageBox::Ok)->click();
        });
        f.sim.execute("unplug");
        QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty(), kWaitMs);
        QCOMPARE(messages, QStringList({"Ошибка: Нет связи с преобразователем USB-RS485."}));
        QCOMPARE(f.enabledActions(), kDisconnected);
        QCOMPARE(f.label("portLabel"), QString("порт: -"));
        QCOMPARE(f.label("addressLabel"), QString("адрес: -"));
        QVERIFY(f.log().contains("] Нет связи с преобразователем USB-RS485"));
        // The reports that were still on their way change nothing and raise no second box.
        QTest::qWait(1500);
        QCOMPARE(messages.size(), 1);
        // Covers a second box that nobody answered, while the count above covers one that was.
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(f.enabledActions(), kDisconnected);
    }

    void changingFastQueryWhileSuspendedRestartsUnsuspended() {
        Fixture f({"1"});
        f.connectToInstallation();
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("адрес 1: Обнаружен прибор"), kWaitMs);
        f.unlockAdvancedMode();
        f.action("suspendQuery")->trigger();
        QCOMPARE(f.enabledActions(), kSuspended);

        whenModal<OptionsDialog>([](OptionsDialog* dialog) {
            dialog->findChild<QRadioButton*>("rbSlowQuery")->setChecked(true);
            dialog->accept();
        });
        f.action("options")->trigger();
        // The changed speed restarts polling, and the restart must drop the suspension instead of
        // carrying it over.
        QCOMPARE(f.enabledActions(), kPolling);
        // The log has to be empty of earlier discoveries here, otherwise the wait below would be
        // satisfied by an old line.
        QVERIFY(!f.log().contains("Обнаружен прибор"));
        // Polling runs: slow polling goes through every address.
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("адрес 1: Обнаружен прибор"), kWaitMs);
        // 63 is the last standard address and has no device, so reaching it shows that polling is
        // not limited to the one device found.
        QTRY_COMPARE_WITH_TIMEOUT(f.label("addressLabel"), QString("адрес: 63"), kWaitMs);
        f.window->close();
        QCOMPARE(settings().value("fastQuery").toBool(), false);
    }

    void closingWhilePollingStopsDisconnectsAndWrites() {
        Fixture f({"1"});
        f.connectToInstallation(true);
        // Connecting with the extended protocol enlarges the grid from the 18 rows of the default
        // start to 36.
        QCOMPARE(f.grid()->rowCount(), 36);
        QCOMPARE(f.label("protocolLabel"), QString("протокол: расширенный"));
        QTRY_VERIFY_WITH_TIMEOUT(f.label("addressLabel") != "адрес: -", kWaitMs);
        QVERIFY(f.window->close());
        QCOMPARE(f.enabledActions(), kDisconnected);
        QCOMPARE(f.label("addressLabel"), QString("адрес: -"));
        QCOMPARE(settings().value("newProtocol").toBool(), true);
        // The fixture still owns the closed window, so its log can be read. Any report from a
        // polling thread that outlived the close would change the text during the wait.
        const QString log = f.log();
        QTest::qWait(1500);
        QCOMPARE(f.log(), log);
    }

    void theLogFollowsItsNewestLineUntilScrolledBack() {
        Fixture f({});
        auto* bar = f.window->findChild<QPlainTextEdit*>("logView")->verticalScrollBar();
        for (int i = 0; i < 300; ++i) {
            f.window->addLogMessage(QString("строка %1").arg(i));
        }
        // Makes sure the lines overflow the view; without a scroll range the comparisons below
        // would hold trivially.
        QVERIFY(bar->maximum() > 0);
        QTRY_COMPARE(bar->value(), bar->maximum());
        // QPlainTextEdit scrolls by lines, so this is the tenth line or so, far from the end.
        bar->setValue(10);
        for (int i = 0; i < 50; ++i) {
            f.window->addLogMessage(QString("ещё %1").arg(i));
        }
        QTest::qWait(50);
        QCOMPARE(bar->value(), 10);
        // Returning to the end by hand must switch the following back on.
        bar->setValue(bar->maximum());
        for (int i = 0; i < 50; ++i) {
            f.window->addLogMessage(QString("и ещё %1").arg(i));
        }
        QTRY_COMPARE(bar->value(), bar->maximum());
    }

    // The lines are not wrapped: a long one must not leave the view scrolled to its end, where
    // every shorter line after it looks empty.
    void aLongLineLeavesTheNextLinesShownFromTheirStart() {
        Fixture f({});
        // A long first line while the window is not shown: the journal's report of a file with
        // a long path at start, or anything that happens while the console waits in the tray.
        f.window->hide();
        f.window->resize(960, 900);
        auto* view = f.window->findChild<QPlainTextEdit*>("logView");
        QScrollBar* across = view->horizontalScrollBar();
        // The path alone is 19 * 20 = 380 characters, far wider than the 960 pixels of the window.
        f.window->addLogMessage("[Tue Dec 15 12:35:45 2026] Журнал событий " +
                                QString("/очень/длинный/путь").repeated(20) + " недоступен");
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        f.window->addLogMessage("[Tue Dec 15 12:35:46 2026] адрес 6: Шлейф 1 - пожар");
        QTest::qWait(50);
        // Shows that the long line really overflows, so that the 0 below means something.
        QVERIFY(across->maximum() > 0);
        QCOMPARE(across->value(), 0);

        // Scrolled across by the operator, the view stays where they put it.
        across->triggerAction(QAbstractSlider::SliderPageStepAdd);
        const int kept = across->value();
        QVERIFY(kept > 0);
        f.window->addLogMessage("[Tue Dec 15 12:35:47 2026] адрес 6: Шлейф 2 - пожар");
        QTest::qWait(50);
        QCOMPARE(across->value(), kept);
        // Back at the start, it stays there.
        across->triggerAction(QAbstractSlider::SliderToMinimum);
        f.window->addLogMessage("[Tue Dec 15 12:35:48 2026] адрес 7: Тампер");
        QTest::qWait(50);
        QCOMPARE(across->value(), 0);
    }

    void aPortThatCannotBeOpenedSaysWhy() {
        // No Fixture here: the window gets its own port lists, with one name that does not exist,
        // so that opening fails.
        MainWindow window(nullptr, PortLists{[] { return std::vector<std::string>{"ttyNOSUCH9"}; },
                                             [] { return std::vector<std::string>{}; }});
        // Both answers are registered before the single trigger below, which opens the connection
        // dialog and then, from the failed attempt, the message box.
        whenModal<ConnectDialog>([](ConnectDialog* dialog) { dialog->accept(); });
        QString text;
        QString informative;
        whenModal<QMessageBox>([&](QMessageBox* box) {
            text = box->text();
            informative = box->informativeText();
            box->button(QMessageBox::Ok)->click();
        });
        window.findChild<QAction*>("connect")->trigger();
        QCOMPARE(text, QString("Ошибка при открытии порта ttyNOSUCH9"));
        QVERIFY2(informative.startsWith("Такого порта нет."), qPrintable(informative));
        // A failed attempt must leave the window disconnected and ready for another try.
        QVERIFY(window.findChild<QAction*>("connect")->isEnabled());
        QVERIFY(!window.findChild<QAction*>("disconnect")->isEnabled());
    }

    void theSavedLogIsTheLogViewsTextInWholeLines() {
        Fixture f({"1", "2"});
        f.connectToInstallation();
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("адрес 2: Обнаружен прибор"), kWaitMs);
        f.sim.execute("set 2 loop2=break");
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("адрес 2: Шлейф 2 - обрыв"), kWaitMs);
        f.unlockAdvancedMode();
        // Polling is stopped so that the log stands still between saving and the comparison with
        // the file.
        f.action("stopQuery")->trigger();

        QTemporaryDir dir;
        const QString path = dir.filePath("журнал.txt");
        // The path is captured by value, so the handler does not depend on the local variable.
        whenModal<QFileDialog>([path](QFileDialog* dialog) {
            // Typed, as the operator would; the dialog's own selection follows its folder model,
            // which fills in the background.
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(path);
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        });
        f.action("saveLog")->trigger();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Every line ends with a line end, the last one too, as text tools expect.
        QCOMPARE(QString::fromUtf8(file.readAll()), f.log() + "\n");
    }

private:
    // A member, because QTemporaryDir deletes its folder when destroyed and the settings have to
    // last through all the tests.
    QTemporaryDir settingsDir;
};

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_MainWindow.moc"
