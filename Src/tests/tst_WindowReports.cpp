// The window as a site on a real broker, and its alert program, against the simulator.
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <nlohmann/json.hpp>

#include "BrokerSupport.h"
#include "OptionsDialog.h"
#include "QtBrokerSupport.h"
#include "ReportSettings.h"
#include "WindowFixture.h"

using mqtt_gateway::testing::Broker;
using mqtt_gateway::testing::Client;
using mqtt_gateway::testing::Received;

namespace {

// Upper limit for each wait, not a delay: the QTRY macros go on as soon as their condition holds,
// so only a failing check takes the full 15 seconds.
constexpr int kWaitMs = 15000;

// Has to name the same user and password as the mosquitto_passwd call below, since that broker
// refuses anonymous clients.
Client::Setup login() {
    Client::Setup setup;
    setup.user = "guard";
    setup.password = "secret-window-2718";
    return setup;
}

// Answers that the sound plays without opening an audio device, so the result of the tests does
// not depend on the machine having one.
class SilentSound : public AlarmSoundOutput {
public:
    bool play(alarms::AlarmClass) override { return true; }
    void stop() override {}
};

// Gives an empty string when the file cannot be opened, so a repeated check may start before the
// alert script has created its output.
QString fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

class TestWindowReports : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        USE_OWN_FOLDER(settingsDir);
        SKIP_WITHOUT_MOSQUITTO();
    }

    // What kestrava-cli publishes, from the window: states and events retained with the
    // journal's ids, the status and the link, the broker's state in the status bar; the alert
    // program runs for the fire; the password stays in its file.
    void theWindowPublishesItsSiteAndRunsTheAlertProgram() {
        // Declared before the broker and the window, so it is destroyed after them and the folder
        // stays in place while they use it.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string folder = dir.path().toStdString();
        // QSKIP leaves only this test function; the tests that need no password still run.
        if (!mqtt_gateway::testing::hasProgram("mosquitto_passwd")) {
            QSKIP("mosquitto_passwd is not installed");
        }
        // The broker wants the user and its password.
        const std::string passwd = folder + "/passwd";
        // The password file has to exist before the broker starts, because the broker's
        // configuration names it. -c creates the file and -b takes the password from the command
        // line.
        QCOMPARE(std::system(
                     ("mosquitto_passwd -c -b '" + passwd + "' guard secret-window-2718").c_str()),
                 0);
        Broker broker(folder, "allow_anonymous false\npassword_file " + passwd + "\n");
        const QString passwordFile = dir.filePath(QStringLiteral("mqtt-password"));
        // The unnamed stream is closed at the end of the statement, so the text is on disk before
        // anything reads it. The line end is not part of the password that mosquitto_passwd was
        // given, so the window can log in only if it is dropped on reading.
        std::ofstream(passwordFile.toStdString()) << "secret-window-2718\n";
        ::chmod(passwordFile.toUtf8().constData(), 0600);
        const QString alertOut = dir.filePath(QStringLiteral("alerts.txt"));
        const QString alertScript = dir.filePath(QStringLiteral("alert.sh"));
        // The script appends one line for each run, such as "fire 3 17": class, address and
        // journal id. The shell fills in the variables when the script runs, not when it is
        // written here.
        std::ofstream(alertScript.toStdString())
            << "#!/bin/sh\necho \"$KESTRAVA_CLASS $KESTRAVA_ADDRESS $KESTRAVA_JOURNAL_ID\" >> '"
            << alertOut.toStdString() << "'\n";
        ::chmod(alertScript.toUtf8().constData(), 0700);

        ReportSettings reports;
        reports.mqtt.url = "mqtt://127.0.0.1:" + std::to_string(broker.port);
        reports.mqtt.site = "win";
        reports.mqtt.user = "guard";
        reports.mqtt.passwordFile = passwordFile.toStdString();
        reports.alertProgram = alertScript.toStdString();
        reports.alertTimeoutSeconds = 5;
        {
            // The block ends the life of this QSettings before the window opens, and its
            // destructor writes out pending changes. clear() removes what another test may have
            // left under the same names.
            QSettings settings(QStringLiteral("Brennor"), QStringLiteral("Kestrava"));
            settings.clear();
            reports.save(settings);
        }

        // Subscribed before the window exists, so that messages the broker does not retain are
        // received too.
        Client watcher(broker.port, {"kestrava/win/#"}, login());
        QVERIFY(watcher.waitSubscribed());
        // The window's engine threads wait for this thread: the broker's messages are looked at
        // between turns of the event loop, never waited for in a block.
        const auto arrived = [](Client& client, auto done) {
            // Looks once at what has arrived so far and returns at once. The closure is built and
            // called inside the QTRY macro's expression, which is evaluated again at each try, so
            // each try sees the newer messages.
            return [&client, done] { return done(client.messages()); };
        };

        // The 3 given here comes back in the simulator's commands, the device topic, the event's
        // address and the alert line; change them together.
        WindowFixture f({"3"});
        f.openWindow(std::make_unique<SilentSound>());
        f.connectToInstallation(false);
        // The three topics are checked in one condition, so the order in which their messages
        // arrive does not matter.
        QTRY_VERIFY_WITH_TIMEOUT(
            arrived(watcher,
                    [](const std::vector<Received>& got) {
                        return lastOn(got, "kestrava/win/status") == "online" &&
                               lastOn(got, "kestrava/win/link") == "connected" &&
                               anyOn(got, "kestrava/win/device/3", "\"present\":true");
                    })(),
            kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.label("brokerLabel"), QStringLiteral("MQTT: подключено"),
                                  kWaitMs);

        // Checking the answer makes a command that the simulator refuses fail here, not after the
        // long wait that follows.
        QVERIFY(f.sim.execute("set 3 loop1=fire").ok);
        QTRY_VERIFY_WITH_TIMEOUT(
            arrived(watcher,
                    [](const std::vector<Received>& got) {
                        return anyOn(got, "kestrava/win/events", "Шлейф 1 - пожар") &&
                               anyOn(got, "kestrava/win/device/3", "\"alarm_class\":\"fire\"");
                    })(),
            kWaitMs);
        // The wait above has already seen a fire event, so now its fields can be checked one by
        // one from the parsed JSON.
        for (const Received& r : watcher.messages()) {
            if (r.topic == "kestrava/win/events" && r.payload.find("пожар") != std::string::npos) {
                const auto event = nlohmann::json::parse(r.payload);
                QVERIFY(event["id"].get<long long>() > 0);
                QCOMPARE(event["address"].get<int>(), 3);
            }
        }
        // The space after the 3 ends the address field: a line for address 30 would not match.
        QTRY_VERIFY_WITH_TIMEOUT(fileText(alertOut).contains(QStringLiteral("fire 3 ")), kWaitMs);

        // Home Assistant finds the device.
        Client discovery(broker.port, {"homeassistant/#"}, login());
        // This client subscribes after the window has begun publishing, so what was sent earlier
        // reaches it only if the broker retained it.
        QTRY_VERIFY_WITH_TIMEOUT(
            arrived(discovery,
                    [](const std::vector<Received>& got) {
                        for (const Received& r : got) {
                            // rfind() with position 0 tests for a prefix. The underscore ends the
                            // address, so that 30 is not taken for 3; the payload also has to
                            // point to the device's state topic.
                            if (r.topic.rfind("homeassistant/binary_sensor/win/3_", 0) == 0 &&
                                r.payload.find("kestrava/win/device/3") != std::string::npos) {
                                return true;
                            }
                        }
                        return false;
                    })(),
            kWaitMs);

        // No command topic unless commands are allowed, and no password in the settings file.
        for (const Received& r : watcher.messages()) {
            // The watcher's subscription covers the whole site, so a message on the command topic
            // would be in this list.
            QVERIFY2(r.topic != "kestrava/win/command", r.topic.c_str());
        }
        // Opened under the same names as the window's settings, to learn the path of the file that
        // holds them.
        QSettings settings(QStringLiteral("Brennor"), QStringLiteral("Kestrava"));
        QVERIFY(!fileText(settings.fileName()).contains(QStringLiteral("secret-window")));
        QVERIFY(!f.log().contains(QStringLiteral("secret-window")));

        // A disconnect shows the link lost while the monitor stays on line; connected again,
        // the site goes on reporting.
        f.action("disconnect")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(arrived(watcher,
                                         [](const std::vector<Received>& got) {
                                             return lastOn(got, "kestrava/win/link") == "lost";
                                         })(),
                                 kWaitMs);
        // Read without a wait once the link is lost: the status must still be online at that
        // moment.
        QCOMPARE(QString::fromStdString(lastOn(watcher.messages(), "kestrava/win/status")),
                 QStringLiteral("online"));
        // The fire ends while the window is disconnected, so the new state has to be read after
        // the next connection.
        QVERIFY(f.sim.execute("set 3 loop1=norm").ok);
        f.connectToInstallation(false);
        QTRY_VERIFY_WITH_TIMEOUT(
            arrived(watcher,
                    [](const std::vector<Received>& got) {
                        // The last message on each topic counts here. An earlier "connected" from
                        // the first connection is still among the messages and would prove
                        // nothing.
                        return lastOn(got, "kestrava/win/link") == "connected" &&
                               lastOn(got, "kestrava/win/device/3").find("\"fire\":false") !=
                                   std::string::npos;
                    })(),
            kWaitMs);

        // Closing the window takes the site off the broker, as kestrava-cli's end does.
        f.window.reset();
        QTRY_VERIFY_WITH_TIMEOUT(arrived(watcher,
                                         [](const std::vector<Received>& got) {
                                             return lastOn(got, "kestrava/win/status") == "offline";
                                         })(),
                                 kWaitMs);
    }

    // A broker setting that cannot work is said in the log; the window monitors without it.
    void aBrokerSettingThatCannotWorkIsToldAndMonitoringGoesOn() {
        QSettings settings(QStringLiteral("Brennor"), QStringLiteral("Kestrava"));
        settings.clear();
        ReportSettings reports;
        // The scheme is http, not mqtt; the rest of the report settings keep their defaults.
        reports.mqtt.url = "http://127.0.0.1:1";
        reports.save(settings);
        // This QSettings lives to the end of the function, so its changes are written out
        // explicitly before the window opens.
        settings.sync();
        WindowFixture f({"3"});
        f.openWindow(std::make_unique<SilentSound>());
        // Checked without a wait, so the message has to be in the log by the time openWindow()
        // returns.
        QVERIFY2(f.log().contains(QStringLiteral("mqtt")), qPrintable(f.log()));
        f.connectToInstallation(false);
        // The fire is set only after the device has been found, so it is a change seen by
        // monitoring that already runs.
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains(QStringLiteral("Обнаружен прибор")), kWaitMs);
        f.sim.execute("set 3 loop1=fire");
        QTRY_VERIFY2_WITH_TIMEOUT(f.log().contains(QStringLiteral("пожар")), qPrintable(f.log()),
                                  kWaitMs);
    }

    // A broker and an alert program set in the options of a running window take effect at
    // its next connection, without a restart.
    void reportsSetInTheOptionsWorkFromTheNextConnection() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Broker broker(dir.path().toStdString());
        const QString alertOut = dir.filePath(QStringLiteral("alerts.txt"));
        const QString alertScript = dir.filePath(QStringLiteral("alert.sh"));
        std::ofstream(alertScript.toStdString())
            << "#!/bin/sh\necho \"$KESTRAVA_CLASS $KESTRAVA_ADDRESS\" >> '"
            << alertOut.toStdString() << "'\n";
        ::chmod(alertScript.toUtf8().constData(), 0700);
        {
            QSettings settings(QStringLiteral("Brennor"), QStringLiteral("Kestrava"));
            // The window starts with no broker and no alert program, so whatever is reported later
            // comes from the values entered in the dialog.
            settings.clear();
        }
        Client watcher(broker.port, {"kestrava/later/#"});
        QVERIFY(watcher.waitSubscribed());

        WindowFixture f({"3"});
        f.openWindow(std::make_unique<SilentSound>());
        const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker.port);
        // Prepared before the action is triggered, because a modal dialog holds up the code that
        // opens it. The url and the script path are captured by reference and outlive the dialog.
        whenModal<OptionsDialog>([&](OptionsDialog* dialog) {
            // The fields are found by object name; after a renaming in the dialog findChild()
            // would return null here.
            dialog->findChild<QLineEdit*>("leMqttUrl")->setText(QString::fromStdString(url));
            dialog->findChild<QLineEdit*>("leMqttSite")->setText(QStringLiteral("later"));
            dialog->findChild<QLineEdit*>("leAlertProgram")->setText(alertScript);
            dialog->findChild<QSpinBox*>("sbAlertTimeout")->setValue(5);
            dialog->accept();
        });
        f.action("options")->trigger();
        // The label has to exist even though the window was opened without a broker; testing the
        // pointer first tells a missing label from a wrong text.
        QVERIFY(f.window->findChild<QLabel*>("brokerLabel") != nullptr);
        // Accepting the options does not connect to the broker yet; that waits for the connection
        // to the installation below.
        QCOMPARE(f.label("brokerLabel"), QStringLiteral("MQTT: не подключено"));

        f.connectToInstallation(false);
        // lastOn() stands directly in the macro's expression, so each try reads the messages anew.
        QTRY_VERIFY_WITH_TIMEOUT(
            lastOn(watcher.messages(), "kestrava/later/status") == "online" &&
                lastOn(watcher.messages(), "kestrava/later/link") == "connected",
            kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains(QStringLiteral("Обнаружен прибор")), kWaitMs);
        QVERIFY(f.sim.execute("set 3 loop1=fire").ok);
        // No space after the 3, unlike in the first test: this script writes no journal id, so the
        // address ends the line.
        QTRY_VERIFY_WITH_TIMEOUT(fileText(alertOut).contains(QStringLiteral("fire 3")), kWaitMs);
    }

private:
    // A member, so the folder lasts for all the tests and is removed with the test object.
    QTemporaryDir settingsDir;
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output has to be included here, after
// the class.
QTEST_MAIN(TestWindowReports)
#include "tst_WindowReports.moc"
