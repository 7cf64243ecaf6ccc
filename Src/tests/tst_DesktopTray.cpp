#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "AlarmSound.h"
#include "ConnectDialog.h"
#include "GuiTestSupport.h"
#include "MainWindow.h"
#include "SimulatedInstallation.h"
#include "zorvel_sim/Simulator.h"

// The tray and its notification on a real X display with a tray beside the window, as on an
// operator's desktop; run by run-with-tray.sh, never offscreen.
namespace {

constexpr int kWaitMs = 30000;

class SilentOutput : public AlarmSoundOutput {
public:
    bool play(alarms::AlarmClass) override { return true; }
    void stop() override {}
};

// Qt's own notification on a desktop without a notification service: a top-level balloon.
QWidget* balloon() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && qstrcmp(w->metaObject()->className(), "QBalloonTip") == 0) {
            return w;
        }
    }
    return nullptr;
}

QString balloonText(QWidget* tip) {
    QStringList texts;
    for (QLabel* label : tip->findChildren<QLabel*>()) {
        texts << label->text();
    }
    return texts.join('\n');
}

// The colour at the middle of the tray's picture.
QColor trayColour(const QSystemTrayIcon* tray) {
    return tray->icon().pixmap(32, 32).toImage().pixelColor(16, 16);
}

}  // namespace

class TestDesktopTray : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        USE_OWN_FOLDER(settingsDir);
        QVERIFY2(QGuiApplication::platformName() == "xcb", "run by run-with-tray.sh");
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), kWaitMs);
    }

    void aFireColoursTheTrayNotifiesAndTheNotificationBringsTheWindowUp() {
        zorvel_sim::Simulator sim;
        startInstallation(sim, {"2"});
        const std::string port = sim.portPath();
        MainWindow window(nullptr, onlyPort(port), std::make_unique<SilentOutput>());
        window.show();
        whenModal<ConnectDialog>([](ConnectDialog* dialog) { dialog->accept(); });
        window.findChild<QAction*>("connect")->trigger();
        auto* log = window.findChild<QPlainTextEdit*>("logView");
        QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().contains("адрес 2: Обнаружен прибор"), kWaitMs);

        auto* tray = window.findChild<QSystemTrayIcon*>();
        QVERIFY(tray != nullptr);
        QVERIFY(tray->isVisible());
        QCOMPARE(trayColour(tray), QColor(Qt::gray));

        window.showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(window.isMinimized(), kWaitMs);
        sim.execute("set 2 loop1=fire");
        QTRY_COMPARE_WITH_TIMEOUT(trayColour(tray), QColor(Qt::red), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(balloon() != nullptr, kWaitMs);
        QWidget* tip = balloon();
        // Which device: the guard must know where to go without opening the window.
        QVERIFY2(balloonText(tip).contains("адрес 2: Шлейф 1 - пожар"),
                 qPrintable(balloonText(tip)));

        QTest::mouseClick(tip, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isMinimized() && window.isVisible(), kWaitMs);

        // The tray's own click does the same.
        window.showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(window.isMinimized(), kWaitMs);
        emit tray->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isMinimized() && window.isVisible(), kWaitMs);

        // Ended but not acknowledged, the fire is still listed: the tray stays red, however
        // calm the bus is now, until the guard has acknowledged it.
        sim.execute("set 2 loop1=norm");
        auto* alarms = window.findChild<QTableView*>("alarmView")->model();
        QTRY_VERIFY_WITH_TIMEOUT(
            alarms->index(0, 0).data(Qt::ToolTipRole).toString().contains("(вернулось в норму)"),
            kWaitMs);
        QTest::qWait(200);
        QCOMPARE(trayColour(tray), QColor(Qt::red));
        window.findChild<QAction*>("acknowledge")->trigger();
        QCOMPARE(alarms->rowCount(), 0);
        QCOMPARE(trayColour(tray), QColor(Qt::gray));
        sim.stop();
    }

private:
    QTemporaryDir settingsDir;
};

QTEST_MAIN(TestDesktopTray)
#include "tst_DesktopTray.moc"
