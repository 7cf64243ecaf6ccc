// The central console's window on a real broker: sites published by the real kestrava-cli on
// the simulator, and sites published by hand for the table's own behaviour.
#include <QAction>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "AlarmListModel.h"
#include "CentralDialog.h"
#include "CentralFixture.h"
#include "QtBrokerSupport.h"
#include "SiteListModel.h"
#include "StateBrushes.h"
#include "mqtt_gateway/DeviceState.h"
#include "zorvel_system/States.h"

using mqtt_gateway::testing::Broker;
using mqtt_gateway::testing::Client;

namespace {

constexpr int kWaitMs = 30000;

// A site's loop event as its monitor publishes it.
std::string loopEvent(int id, int address, zorvel_system::LoopState state, const char* text) {
    return R"({"id":)" + std::to_string(id) + R"(,"time_ms":1765000000000,"address":)" +
           std::to_string(address) + R"(,"kind":"loop","number":1,"state":)" +
           std::to_string(static_cast<int>(state)) + R"(,"text":")" + text + R"("})";
}

}  // namespace

class TestCentralWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        USE_OWN_FOLDER(settingsDir);
        SKIP_WITHOUT_MOSQUITTO();
    }

    void aSiteShowsItsStateItsGridAndItsFire();
    void newSitesAppearAndTheFilterFindsThem();
    void manySitesInOneTurnAreListedOnce();
    void theWorstComeFirstAndTheSelectionFollowsItsSite();
    void aTurnOfFiresAsksForAttentionOnce();

private:
    std::unique_ptr<CentralWindow> openConsole(const QTemporaryDir& dir, int port,
                                               std::unique_ptr<AlarmSoundOutput> sound) {
        CentralSettings settings;
        settings.url = "mqtt://127.0.0.1:" + std::to_string(port);
        auto window = std::make_unique<CentralWindow>(settings, std::move(sound), journalPath(dir));
        window->startUp();
        return window;
    }
    // In a folder the console makes itself, as it does the first time in the user's data folder.
    static QString journalPath(const QTemporaryDir& dir) {
        return dir.filePath(QStringLiteral("console/central.sqlite"));
    }
    static QAbstractItemModel* sites(CentralWindow& w) {
        return w.findChild<QTableView*>("siteView")->model();
    }
    static QAbstractItemModel* alarmList(CentralWindow& w) {
        return w.findChild<QTableView*>("alarmView")->model();
    }
    static QString log(CentralWindow& w) {
        return w.findChild<QPlainTextEdit*>("logView")->toPlainText();
    }
    static QString cell(QAbstractItemModel* model, int row, int column,
                        int role = Qt::DisplayRole) {
        return model->index(row, column).data(role).toString();
    }

    QTemporaryDir settingsDir;
};

// The whole way of a site's fire: kestrava-cli publishes the installation, the console lists
// the site with its state, paints its grid when it is selected, lists its fire with the site,
// sounds it and shows it in the log; the acknowledgement silences it and a reset reaches the
// site.
void TestCentralWindow::aSiteShowsItsStateItsGridAndItsFire() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Broker broker(dir.path().toStdString());
    PublishedSite north(dir, "north", broker.port, {"3", "5"}, true);
    std::vector<alarms::AlarmClass> played;
    std::unique_ptr<CentralWindow> w =
        openConsole(dir, broker.port, std::make_unique<RecordingSound>(played));
    w->show();

    QTRY_COMPARE_WITH_TIMEOUT(w->findChild<QLabel*>("brokerLabel")->text(),
                              QStringLiteral("Брокер: подключено"), kWaitMs);
    QAbstractItemModel* table = sites(*w);
    QTRY_COMPARE_WITH_TIMEOUT(columnTexts(table, SiteListModel::DevicesColumn), QStringList{"2"},
                              kWaitMs);
    QCOMPARE(cell(table, 0, SiteListModel::NameColumn), QStringLiteral("north"));
    QCOMPARE(cell(table, 0, SiteListModel::OnlineColumn), QStringLiteral("на связи"));
    QCOMPARE(cell(table, 0, SiteListModel::LinkColumn), QStringLiteral("подключён"));
    QCOMPARE(cell(table, 0, SiteListModel::WorstColumn), QStringLiteral("норма"));

    // The only site is selected by itself: its grid shows its two devices as normal.
    auto* grid = w->findChild<SystemStateView*>("systemStateView");
    QTRY_VERIFY_WITH_TIMEOUT(gridHas(grid, StateBrushes::loopNorm), kWaitMs);
    QVERIFY(!gridHas(grid, StateBrushes::loopFire));
    QTRY_VERIFY_WITH_TIMEOUT(w->findChild<QAction*>("resetAll")->isEnabled(), kWaitMs);

    QVERIFY(north.sim.execute("set 3 loop1=fire").ok);
    QAbstractItemModel* list = alarmList(*w);
    QTRY_COMPARE_WITH_TIMEOUT(columnTexts(list, AlarmListModel::ClassColumn), QStringList{"Пожар"},
                              kWaitMs);
    QCOMPARE(cell(list, 0, AlarmListModel::SiteColumn), QStringLiteral("north"));
    QCOMPARE(cell(list, 0, AlarmListModel::AddressColumn), QStringLiteral("3"));
    QCOMPARE(cell(list, 0, AlarmListModel::WhatColumn), QStringLiteral("Шлейф 1"));
    QVERIFY(std::count(played.begin(), played.end(), alarms::AlarmClass::Fire) > 0);
    QTRY_COMPARE_WITH_TIMEOUT(cell(table, 0, SiteListModel::WorstColumn), QStringLiteral("Пожар"),
                              kWaitMs);
    QCOMPARE(table->index(0, SiteListModel::WorstColumn).data(Qt::BackgroundRole).value<QBrush>(),
             StateBrushes::loopFire);
    QCOMPARE(cell(table, 0, SiteListModel::UnacknowledgedColumn), QStringLiteral("1"));
    QTRY_VERIFY_WITH_TIMEOUT(gridHas(grid, StateBrushes::loopFire), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(log(*w).contains(QStringLiteral("адрес 3: Шлейф 1 - пожар")), kWaitMs);
    QVERIFY(w->findChild<QLabel*>("unacknowledgedLabel")->text().endsWith(QLatin1Char('1')));
    // On record in the console's journal, beside the log.
    QVERIFY(QFileInfo(journalPath(dir)).size() > 0);

    QAction* acknowledge = w->findChild<QAction*>("acknowledge");
    QVERIFY(acknowledge->isEnabled());
    acknowledge->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(cell(list, 0, AlarmListModel::AcknowledgedColumn),
                              QStringLiteral("да"), kWaitMs);
    QCOMPARE(played.back(), alarms::AlarmClass::None);
    QVERIFY(!acknowledge->isEnabled());

    // The site takes commands: a reset of every device goes there, and its answer is shown.
    w->findChild<QAction*>("resetAll")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(log(*w).contains(QStringLiteral("выполнена")), kWaitMs);
}

// Sites published by hand: each one appears by itself as it comes, the filter keeps those whose
// name holds what was typed, and a site gone off line is a fault with its name.
void TestCentralWindow::newSitesAppearAndTheFilterFindsThem() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Broker broker(dir.path().toStdString());
    Client publisher(broker.port, {"kestrava/#"});
    QVERIFY(publisher.waitSubscribed());
    publisher.publish("kestrava/south-gate/status", "online", true);
    std::vector<alarms::AlarmClass> played;
    std::unique_ptr<CentralWindow> w =
        openConsole(dir, broker.port, std::make_unique<RecordingSound>(played));
    QAbstractItemModel* table = sites(*w);
    QTRY_COMPARE_WITH_TIMEOUT(columnTexts(table, SiteListModel::NameColumn),
                              QStringList{"south-gate"}, kWaitMs);

    publisher.publish("kestrava/North_1/status", "online", true);
    publisher.publish("kestrava/east/status", "online", true);
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 3, kWaitMs);

    auto* filter = w->findChild<QLineEdit*>("siteFilter");
    QTest::keyClicks(filter, QStringLiteral("NORTH"));
    QCOMPARE(columnTexts(table, SiteListModel::NameColumn), QStringList{"North_1"});
    filter->clear();
    QTest::keyClicks(filter, QStringLiteral("t"));
    QCOMPARE(table->rowCount(), 3);
    QTest::keyClicks(filter, QStringLiteral("h-"));
    QCOMPARE(columnTexts(table, SiteListModel::NameColumn), QStringList{"south-gate"});

    // The filter stays while a site goes silent: the silent one comes first among those shown.
    filter->clear();
    publisher.publish("kestrava/east/status", "offline", true);
    QTRY_COMPARE_WITH_TIMEOUT(cell(table, 0, SiteListModel::NameColumn), QStringLiteral("east"),
                              kWaitMs);
    QCOMPARE(cell(table, 0, SiteListModel::OnlineColumn), QStringLiteral("нет связи"));
    QAbstractItemModel* list = alarmList(*w);
    QTRY_COMPARE_WITH_TIMEOUT(columnTexts(list, AlarmListModel::SiteColumn), QStringList{"east"},
                              kWaitMs);
    QCOMPARE(cell(list, 0, AlarmListModel::ClassColumn), QStringLiteral("Неисправность"));
    QCOMPARE(cell(list, 0, AlarmListModel::WhatColumn), QStringLiteral("Объект east: нет связи"));
    QVERIFY(std::count(played.begin(), played.end(), alarms::AlarmClass::Fault) > 0);

    // Back to a site monitor: the broker is forgotten and the program is asked for the site
    // monitor's window.
    QSettings settings(QStringLiteral("Brennor"), QStringLiteral("Kestrava"));
    CentralSettings kept;
    kept.url = "mqtt://127.0.0.1:" + std::to_string(broker.port);
    kept.save(settings);
    QSignalSpy switched(w.get(), &CentralWindow::switchToSiteMonitor);
    whenModal<CentralDialog>([](CentralDialog* dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton*>("btnDisconnect"), Qt::LeftButton);
    });
    w->findChild<QAction*>("centralConsole")->trigger();
    QCOMPARE(switched.count(), 1);
    QCOMPARE(CentralSettings::load(settings).url, std::string());
}

// At the start the broker hands over every site's retained states at once, a thousand sites'
// worth in a control room, and they come to the window in one turn: each site is taken and its
// row told once for the turn. Told per state, or the whole list taken per state, the window
// froze for as long as the square of the sites.
void TestCentralWindow::manySitesInOneTurnAreListedOnce() {
    constexpr int kSites = 20;
    constexpr int kDevices = 16;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Broker broker(dir.path().toStdString());
    Client publisher(broker.port, {"kestrava/#"});
    QVERIFY(publisher.waitSubscribed());
    for (int s = 1; s <= kSites; ++s) {
        const std::string base = "kestrava/site" + std::to_string(s);
        publisher.publish(base + "/status", "online", true);
        for (int a = 1; a <= kDevices; ++a) {
            mqtt_gateway::DeviceState d;
            d.address = a;
            d.present = true;
            publisher.publish(base + "/device/" + std::to_string(a), mqtt_gateway::stateJson(d),
                              true);
        }
    }
    // Back from the broker, so it holds them all before the console asks.
    QVERIFY(publisher.waitFor([](const std::vector<mqtt_gateway::testing::Received>& all) {
        return all.size() >= static_cast<std::size_t>(kSites * (kDevices + 1));
    }));

    std::vector<alarms::AlarmClass> played;
    std::unique_ptr<CentralWindow> w =
        openConsole(dir, broker.port, std::make_unique<RecordingSound>(played));
    auto* model = w->findChild<SiteListModel*>();
    // Each site's row, told per state, would be told as often as the site has devices.
    std::map<std::string, int> told;
    connect(model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
        for (int row = first; row <= last; ++row) {
            ++told[model->siteAt(row).name];
        }
    });
    connect(model, &QAbstractItemModel::dataChanged,
            [&](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                    ++told[model->siteAt(row).name];
                }
            });
    // The states reach the console's network thread while this one does not turn.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (model->rowCount() != kSites) {
                return false;
            }
            for (int row = 0; row < kSites; ++row) {
                if (model->siteAt(row).devicesPresent != kDevices) {
                    return false;
                }
            }
            return true;
        }(),
        kWaitMs);
    QCOMPARE(static_cast<int>(told.size()), kSites);
    // Once per turn: one, or two should the console's turn stop short of its queue.
    for (const auto& [name, times] : told) {
        QVERIFY2(times <= 2, qPrintable(QStringLiteral("%1 was told %2 times")
                                            .arg(QString::fromStdString(name))
                                            .arg(times)));
    }
}

// The operator reads the worst first, then by name: a site that goes silent comes before the
// quiet ones, a fire before everything, and the site the operator selected stays selected
// wherever it moves.
void TestCentralWindow::theWorstComeFirstAndTheSelectionFollowsItsSite() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Broker broker(dir.path().toStdString());
    Client publisher(broker.port, {"kestrava/#"});
    QVERIFY(publisher.waitSubscribed());
    for (const char* name : {"delta", "alpha", "charlie", "bravo"}) {
        publisher.publish(std::string("kestrava/") + name + "/status", "online", true);
    }
    std::vector<alarms::AlarmClass> played;
    std::unique_ptr<CentralWindow> w =
        openConsole(dir, broker.port, std::make_unique<RecordingSound>(played));
    auto* view = w->findChild<QTableView*>("siteView");
    QAbstractItemModel* table = view->model();
    QTRY_COMPARE_WITH_TIMEOUT(columnTexts(table, SiteListModel::NameColumn),
                              (QStringList{"alpha", "bravo", "charlie", "delta"}), kWaitMs);
    view->selectRow(2);
    const auto selectedName = [view] {
        const QModelIndexList rows =
            view->selectionModel()->selectedRows(SiteListModel::NameColumn);
        return rows.size() == 1 ? rows.front().data().toString() : QString();
    };
    QCOMPARE(selectedName(), QStringLiteral("charlie"));

    publisher.publish("kestrava/delta/status", "offline", true);
    publisher.publish("kestrava/bravo/status", "offline", true);
    QTRY_COMPARE_WITH_TIMEOUT(columnTexts(table, SiteListModel::NameColumn),
                              (QStringList{"bravo", "delta", "alpha", "charlie"}), kWaitMs);
    QCOMPARE(selectedName(), QStringLiteral("charlie"));
    QCOMPARE(view->selectionModel()->currentIndex().row(), 3);

    publisher.publish("kestrava/charlie/events",
                      loopEvent(1, 5, zorvel_system::LoopState::Fire, "Шлейф 1 - пожар"));
    QTRY_COMPARE_WITH_TIMEOUT(columnTexts(table, SiteListModel::NameColumn),
                              (QStringList{"charlie", "bravo", "delta", "alpha"}), kWaitMs);
    QCOMPARE(cell(table, 0, SiteListModel::WorstColumn), QStringLiteral("Пожар"));
    QCOMPARE(selectedName(), QStringLiteral("charlie"));
    QCOMPARE(view->selectionModel()->currentIndex().row(), 0);
}

// A fire at many sites at once asks for the operator's attention once, for the first fire of
// the turn even when an alarm came before it; the next turn's fire asks again.
void TestCentralWindow::aTurnOfFiresAsksForAttentionOnce() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Broker broker(dir.path().toStdString());
    Client publisher(broker.port, {"kestrava/#"});
    QVERIFY(publisher.waitSubscribed());
    for (const char* name : {"alpha", "bravo", "charlie", "delta"}) {
        publisher.publish(std::string("kestrava/") + name + "/status", "online", true);
    }
    std::vector<alarms::AlarmClass> played;
    std::unique_ptr<CentralWindow> w =
        openConsole(dir, broker.port, std::make_unique<RecordingSound>(played));
    QSignalSpy asked(w.get(), &CentralWindow::attentionAsked);
    QTRY_COMPARE_WITH_TIMEOUT(sites(*w)->rowCount(), 4, kWaitMs);

    using zorvel_system::LoopState;
    publisher.publish("kestrava/alpha/events",
                      loopEvent(1, 2, LoopState::Triggered, "Шлейф 1 - сработка"));
    publisher.publish("kestrava/bravo/events", loopEvent(1, 3, LoopState::Fire, "Шлейф 1 - пожар"));
    publisher.publish("kestrava/charlie/events",
                      loopEvent(1, 4, LoopState::Fire, "Шлейф 1 - пожар"));
    // They reach the console's network thread while this one does not turn.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    QTRY_COMPARE_WITH_TIMEOUT(alarmList(*w)->rowCount(), 3, kWaitMs);
    QCOMPARE(asked.count(), 1);
    QCOMPARE(asked.front().front().toString(), QStringLiteral("Пожар — bravo"));

    publisher.publish("kestrava/delta/events", loopEvent(1, 5, LoopState::Fire, "Шлейф 1 - пожар"));
    QTRY_COMPARE_WITH_TIMEOUT(asked.count(), 2, kWaitMs);
    QCOMPARE(asked.back().front().toString(), QStringLiteral("Пожар — delta"));
}

QTEST_MAIN(TestCentralWindow)
#include "tst_CentralWindow.moc"
