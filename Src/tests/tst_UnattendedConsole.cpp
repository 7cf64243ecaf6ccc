#include <SQLiteCpp/SQLiteCpp.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "ConnectDialog.h"
#include "GuiTestSupport.h"
#include "MainWindow.h"
#include "SimulatedInstallation.h"
#include "WindowFixture.h"
#include "WindowJournal.h"
#include "zorvel_sim/Simulator.h"

namespace {

// Generous: only there so that a broken flow fails instead of hanging.
constexpr int kWaitMs = 30000;

const QStringList kStateActions = {"connect",      "disconnect",  "startQuery",
                                   "suspendQuery", "resumeQuery", "stopQuery",
                                   "restartQuery", "sendCommand", "sendResetToAll"};
const QString kDisconnected = "100000000";
const QString kPolling = "010101111";
// Waiting for the converter: a manual connect and "Отключиться" both stop the wait.
const QString kWaiting = "110000000";

const QString kLost = "Нет связи с преобразователем USB-RS485";
const QString kBack = "Связь с преобразователем USB-RS485 восстановлена";

QSettings settings() {
    return QSettings(QStringLiteral("Brennor"), QStringLiteral("Kestrava"));
}

// The simulated installation behind a link, which goes with `unplug` and comes back, to a new
// pseudo-terminal, with `replug`, as a converter's by-id name does; and the window, not yet
// started.
// The folder of the converter's link, made before the installation that plays on it.
struct LinkFolder {
    QTemporaryDir dir;
    QString link() const { return dir.filePath("converter"); }
    zorvel_sim::SimulatorOptions options() const {
        zorvel_sim::SimulatorOptions o;
        o.linkPath = link().toStdString();
        return o;
    }
};

class Fixture : public LinkFolder, public WindowFixture {
public:
    explicit Fixture(const std::vector<std::string>& devices, bool plugged = true)
        : WindowFixture(devices, options()) {
        if (!plugged) {
            sim.execute("unplug");
        }
        // The connect dialog offers nothing: every connection here is the window's own.
        window = std::make_unique<MainWindow>(nullptr,
                                              PortLists{[] { return std::vector<std::string>{}; },
                                                        [] { return std::vector<std::string>{}; }});
    }

    // As the operator left it: connected to the link once, with these options.
    void storeLink() { settings().setValue("port", link()); }

    QString status() const { return window->findChild<QLabel*>("statusMessage")->text(); }
    QString enabledActions() const { return WindowFixture::enabledActions(kStateActions); }
    // The box of a lost converter that the window shows without waiting for it.
    QMessageBox* lostMessage() const {
        for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
            if (box->isVisible()) {
                return box;
            }
        }
        return nullptr;
    }
};

// The journal's rows of this kind and text, counted.
int journaled(const char* kind, const QString& text) {
    SQLite::Database db(WindowJournal::defaultPath().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "SELECT count(*) FROM events WHERE kind = ? AND text = ?");
    query.bind(1, kind);
    query.bind(2, text.toStdString());
    query.executeStep();
    return query.getColumn(0).getInt();
}

}  // namespace

class TestUnattendedConsole : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        USE_OWN_FOLDER(settingsDir);
    }
    void init() {
        settings().clear();
        // The journal counts of one test, its write-ahead log with it.
        QDir(WindowJournal::defaultFolder()).removeRecursively();
    }

    void theWindowComesBackWhereItWasLeft_data() {
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<bool>("restored");
        // The offscreen screen is 800 by 600.
        QTest::newRow("on the screen") << QRect(40, 50, 700, 480) << true;
        QTest::newRow("its title bar's corner on the screen") << QRect(690, 540, 700, 480) << true;
        QTest::newRow("right of every screen") << QRect(5000, 50, 700, 480) << false;
        QTest::newRow("top above the screen") << QRect(40, -300, 700, 480) << false;
        QTest::newRow("a sliver on the screen") << QRect(760, 50, 700, 480) << false;
    }
    void theWindowComesBackWhereItWasLeft() {
        QFETCH(QRect, stored);
        QFETCH(bool, restored);
        const QRect left(40, 50, 700, 480);
        QList<int> logEnlarged;
        {
            Fixture f({});
            f.window->show();
            QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
            f.window->setGeometry(left);
            auto* splitter = f.window->findChild<QSplitter*>("splitter");
            const QList<int> sizes = splitter->sizes();
            QCOMPARE(sizes.size(), 2);
            splitter->setSizes({sizes[0] - 120, sizes[1] + 120});
            logEnlarged = splitter->sizes();
            QVERIFY(logEnlarged != sizes);
            f.window->close();
        }
        QCOMPARE(settings().value("windowRect").toRect(), left);
        // As if the window had been left there; the sizes are all the same, so is the splitter.
        settings().setValue("windowRect", stored);

        Fixture again({});
        again.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(again.window.get()));
        if (restored) {
            QCOMPARE(again.window->geometry(), stored);
            QCOMPARE(again.window->findChild<QSplitter*>("splitter")->sizes(), logEnlarged);
        } else {
            QCOMPARE(again.window->size(), QSize(960, 650));
            QVERIFY(again.window->geometry().top() < 600);
            QVERIFY(again.window->geometry().left() < 800 - 100);
        }
    }

    void startUpFollowsTheOptions_data() {
        QTest::addColumn<bool>("connectedBefore");
        QTest::addColumn<QVariant>("connectAtStart");
        QTest::addColumn<bool>("unattended");
        QTest::addColumn<bool>("connects");
        QTest::newRow("never connected") << false << QVariant() << true << false;
        QTest::newRow("connected once") << true << QVariant() << true << true;
        QTest::newRow("turned on") << true << QVariant(true) << true << true;
        QTest::newRow("turned off") << true << QVariant(false) << true << false;
        QTest::newRow("the demo") << true << QVariant(true) << false << false;
    }
    void startUpFollowsTheOptions() {
        QFETCH(bool, connectedBefore);
        QFETCH(QVariant, connectAtStart);
        QFETCH(bool, unattended);
        QFETCH(bool, connects);
        Fixture f({"1"});
        if (connectedBefore) {
            f.storeLink();
        }
        if (connectAtStart.isValid()) {
            settings().setValue("connectAtStart", connectAtStart);
        }
        f.window->startUp(unattended);
        QVERIFY(f.window->isVisible());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        if (!connects) {
            QCOMPARE(f.enabledActions(), kDisconnected);
            QCOMPARE(f.status(), QString());
            QTest::qWait(300);
            QVERIFY(!f.log().contains("Ожидание преобразователя"));
            return;
        }
        QCOMPARE(f.enabledActions(), kPolling);
        QCOMPARE(f.label("portLabel"), "порт: " + f.link());
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("адрес 1: Обнаружен прибор"), kWaitMs);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    // A port named at start (the command line's --port) is connected to whether or not the
    // connect dialog lists it, with the variant given, instead of the remembered one.
    void aPortGivenAtStartIsConnectedInsteadOfTheRememberedOne() {
        settings().setValue("port", "/dev/ttyUSB7");
        settings().setValue("newProtocol", true);
        Fixture f({"1"});
        f.window->startUp(true, f.link(), false);
        QCOMPARE(f.enabledActions(), kPolling);
        QCOMPARE(f.label("portLabel"), "порт: " + f.link());
        QCOMPARE(f.label("protocolLabel"), QString("протокол: стандартный"));
        QCOMPARE(f.status(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("адрес 1: Обнаружен прибор"), kWaitMs);
        QVERIFY(!f.log().contains("Ожидание преобразователя"));
    }

    void aConnectionIsRememberedAtOnceWithItsProtocol() {
        settings().setValue("newProtocol", true);
        Fixture f({"1"});
        f.storeLink();
        f.window->startUp();
        QCOMPARE(f.label("protocolLabel"), QString("протокол: расширенный"));
        // Not yet closed: the console may lose its power any time.
        QCOMPARE(settings().value("port").toString(), f.link());
        QCOMPARE(settings().value("newProtocol").toBool(), true);
    }

    void anAbsentConverterIsAwaitedAndConnectedWhenItAppears() {
        Fixture f({"1"}, false);
        f.storeLink();
        f.window->startUp();
        const QString waiting = "Ожидание преобразователя USB-RS485: " + f.link();
        QCOMPARE(f.status(), waiting);
        QCOMPARE(f.enabledActions(), kWaiting);
        QCOMPARE(f.log().count(waiting), 1);

        QVERIFY(f.sim.execute("replug").ok);
        QTRY_COMPARE_WITH_TIMEOUT(f.enabledActions(), kPolling, kWaitMs);
        QCOMPARE(f.status(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("адрес 1: Обнаружен прибор"), kWaitMs);
        // A first connection, nothing restored.
        QVERIFY(!f.log().contains(kBack));
        QCOMPARE(f.log().count(waiting), 1);
    }

    void aLostConverterIsReconnectedEachTime() {
        Fixture f({"1"});
        f.storeLink();
        f.window->startUp();
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("адрес 1: Обнаружен прибор"), kWaitMs);
        const QString waiting = "Ожидание преобразователя USB-RS485: " + f.link();

        for (int loss = 1; loss <= 2; ++loss) {
            QVERIFY(f.sim.execute("unplug").ok);
            QTRY_COMPARE_WITH_TIMEOUT(f.log().count(waiting), loss, kWaitMs);
            QCOMPARE(f.enabledActions(), kWaiting);
            QCOMPARE(f.status(), waiting);
            // Told at once, but nothing waits for the operator's click.
            QMessageBox* box = f.lostMessage();
            QVERIFY(box != nullptr);
            QCOMPARE(box->text(), QString("Нет связи с преобразователем USB-RS485."));
            QVERIFY(QApplication::activeModalWidget() == nullptr);
            // The converter's fault is listed, unacknowledged.
            QCOMPARE(f.alarms()->rowCount(), 1);
            QVERIFY(f.action("acknowledge")->isEnabled());

            QVERIFY(f.sim.execute("replug").ok);
            QTRY_COMPARE_WITH_TIMEOUT(f.enabledActions(), kPolling, kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(f.lostMessage() == nullptr, kWaitMs);
            QCOMPARE(f.status(), QString());
            // Polled again, the lines of the loss still in sight before the new period's.
            QTRY_COMPARE_WITH_TIMEOUT(f.log().count("адрес 1: Обнаружен прибор"), loss + 1,
                                      kWaitMs);
            const QString log = f.log();
            QCOMPARE(log.count(kLost), loss);
            QCOMPARE(log.count(kBack), loss);
            QVERIFY(log.lastIndexOf(waiting) < log.lastIndexOf(kBack));
            QVERIFY(log.lastIndexOf(kBack) < log.lastIndexOf("адрес 1: Обнаружен прибор"));
        }
        // Back, but the fault stays until the operator has seen it.
        QCOMPARE(f.alarms()->rowCount(), 1);
        f.action("acknowledge")->trigger();
        QCOMPARE(f.alarms()->rowCount(), 0);

        QCOMPARE(journaled("reconnect", kBack), 2);
        QCOMPARE(journaled("system", waiting), 2);
    }

    // A path that is there but no serial port: the real reason is journaled once however often
    // it is tried, and the status bar shows it whole in a window of the usual size.
    void aPortThatDoesNotOpenSaysWhyOnceAndWhole() {
        Fixture f({"1"});
        const QString plain = f.dir.filePath("not-a-port");
        QFile file(plain);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        settings().setValue("port", plain);
        f.window->resize(960, 650);
        f.window->startUp();
        const QString reason = "Ошибка при открытии порта " + plain +
                               ": Это не последовательный порт. Выберите порт "
                               "преобразователя, например ttyUSB0.";
        QTRY_COMPARE_WITH_TIMEOUT(f.status(), reason, kWaitMs);
        // Tried again every quarter of a second meanwhile.
        QTest::qWait(5000);
        QCOMPARE(journaled("system", reason), 1);
        QCOMPARE(f.log().count(reason), 1);

        auto* message = f.window->findChild<QLabel*>("statusMessage");
        QVERIFY(message->isVisible());
        QVERIFY2(message->height() >= message->heightForWidth(message->width()),
                 qPrintable(QString("%1 high, %2 needed")
                                .arg(message->height())
                                .arg(message->heightForWidth(message->width()))));
        QVERIFY(message->geometry().right() <
                f.window->findChild<QLabel*>("portLabel")->geometry().left());
    }

    // The operator tries another port while the console waits for its converter: the attempt
    // fails, and the console still waits for, and remembers, its own converter.
    void aFailedManualConnectionLeavesTheRememberedPort() {
        Fixture f({"1"}, false);
        const QString plain = f.dir.filePath("not-a-port");
        QFile file(plain);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        f.window = std::make_unique<MainWindow>(nullptr, onlyPort(plain.toStdString()));
        f.storeLink();
        f.window->startUp();
        const QString waiting = "Ожидание преобразователя USB-RS485: " + f.link();
        QCOMPARE(f.status(), waiting);

        whenModal<ConnectDialog>([](ConnectDialog* dialog) { dialog->accept(); });
        whenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
        f.action("connect")->trigger();
        QCOMPARE(settings().value("port").toString(), f.link());
        QCOMPARE(f.status(), waiting);
        QCOMPARE(f.enabledActions(), kWaiting);

        QVERIFY(f.sim.execute("replug").ok);
        QTRY_COMPARE_WITH_TIMEOUT(f.enabledActions(), kPolling, kWaitMs);
        QCOMPARE(f.label("portLabel"), "порт: " + f.link());
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("адрес 1: Обнаружен прибор"), kWaitMs);
    }

    // "Отключиться" ends the wait, at start as after a loss: the converter that comes back
    // afterwards is left alone.
    void disconnectingStopsTheWait_data() {
        QTest::addColumn<bool>("afterLoss");
        QTest::newRow("at start") << false;
        QTest::newRow("after a loss") << true;
    }
    void disconnectingStopsTheWait() {
        QFETCH(bool, afterLoss);
        Fixture f({"1"}, afterLoss);
        f.storeLink();
        f.window->startUp();
        if (afterLoss) {
            QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("адрес 1: Обнаружен прибор"), kWaitMs);
            QVERIFY(f.sim.execute("unplug").ok);
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.enabledActions(), kWaiting, kWaitMs);
        f.action("disconnect")->trigger();
        QCOMPARE(f.enabledActions(), kDisconnected);
        QCOMPARE(f.status(), QString());

        QVERIFY(f.sim.execute("replug").ok);
        const QString log = f.log();
        QTest::qWait(1500);
        QCOMPARE(f.enabledActions(), kDisconnected);
        QCOMPARE(f.log(), log);
    }

    void withoutReconnectingALossWaitsForTheOperator() {
        settings().setValue("reconnect", false);
        Fixture f({"1"});
        f.storeLink();
        f.window->startUp();
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("адрес 1: Обнаружен прибор"), kWaitMs);
        QString shown;
        whenModal<QMessageBox>([&](QMessageBox* box) {
            // The converter comes back while the box waits: nothing happens but the box.
            f.sim.execute("replug");
            QTest::qWait(1500);
            shown = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        QVERIFY(f.sim.execute("unplug").ok);
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), kWaitMs);
        QCOMPARE(shown, QString("Нет связи с преобразователем USB-RS485."));
        QTest::qWait(500);
        QCOMPARE(f.enabledActions(), kDisconnected);
        QVERIFY(!f.log().contains("Ожидание преобразователя"));
    }

    void startedInTheTrayAFireBringsTheWindowUp() {
        settings().setValue("startInTray", true);
        Fixture f({"1"});
        f.storeLink();
        f.window->startUp();
        // Out of the way: hidden beside its tray icon, or minimised where there is no tray.
        QVERIFY(!f.window->isVisible() || f.window->isMinimized());
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("адрес 1: Обнаружен прибор"), kWaitMs);
        QVERIFY(!f.window->isVisible() || f.window->isMinimized());

        f.sim.execute("set 1 loop1=fire");
        QTRY_VERIFY_WITH_TIMEOUT(f.window->isVisible() && !f.window->isMinimized(), kWaitMs);
    }

private:
    QTemporaryDir settingsDir;
};

QTEST_MAIN(TestUnattendedConsole)
#include "tst_UnattendedConsole.moc"
