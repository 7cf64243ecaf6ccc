// The central console in English: what the operator reads holds no Russian, the silent site's
// alarm included.
#include <QAction>
#include <QDockWidget>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QStatusBar>
#include <QtTest>

#include "AlarmListModel.h"
#include "CentralFixture.h"
#include "Language.h"
#include "QtBrokerSupport.h"
#include "SiteListModel.h"

using mqtt_gateway::testing::Broker;
using mqtt_gateway::testing::Client;

namespace {

// Runs the console in English on a real broker, with one site published by hand that comes on line
// and then goes silent. Once the alarm has reached the table and the log, the texts of models,
// actions, menus, status bar and docks are gathered into one list, and what holds a Cyrillic
// letter fails the test. The language is installed in main, before the window and its texts are
// made.
constexpr int kWaitMs = 30000;
const QRegularExpression kCyrillic(QStringLiteral("\\p{Cyrillic}"));

// Every header, cell and tool tip of a table's model that holds a Cyrillic letter.
QStringList cyrillicInModel(const QAbstractItemModel* model) {
    QStringList found;
    for (int column = 0; column < model->columnCount(); ++column) {
        found << model->headerData(column, Qt::Horizontal).toString();
        for (int row = 0; row < model->rowCount(); ++row) {
            found << model->index(row, column).data().toString()
                  << model->index(row, column).data(Qt::ToolTipRole).toString();
        }
    }
    // Keeps the strings with at least one match, so an empty list means none was found.
    return found.filter(kCyrillic);
}

}  // namespace

class TestCentralEnglish : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        USE_OWN_FOLDER(settingsDir);
        // Checked first, so that a wrong language is reported as such and not as a long list of
        // Russian texts.
        QCOMPARE(uiLanguage(), journal::Language::English);
        SKIP_WITHOUT_MOSQUITTO();
    }

    void theConsoleSpeaksEnglishOnly() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Broker broker(dir.path().toStdString());
        Client publisher(broker.port, {"kestrava/#"});
        QVERIFY(publisher.waitSubscribed());
        // Published before the console exists; being retained, the state is handed over when it
        // subscribes.
        publisher.publish("kestrava/east/status", "online", true);
        publisher.publish("kestrava/east/link", "connected", true);

        CentralSettings settings;
        settings.url = "mqtt://127.0.0.1:" + std::to_string(broker.port);
        // Declared before the window and so destroyed after it, as the sound output given to the
        // window records into it.
        std::vector<alarms::AlarmClass> played;
        CentralWindow w(settings, std::make_unique<RecordingSound>(played),
                        dir.filePath(QStringLiteral("central.sqlite")));
        w.startUp();
        QAbstractItemModel* sites = w.findChild<QTableView*>("siteView")->model();
        // The site has to be seen on line first, so that the next message is a change to silence.
        QTRY_COMPARE_WITH_TIMEOUT(columnTexts(sites, SiteListModel::OnlineColumn),
                                  QStringList{"on line"}, kWaitMs);
        publisher.publish("kestrava/east/status", "offline", true);
        QAbstractItemModel* alarms = w.findChild<QTableView*>("alarmView")->model();
        QTRY_COMPARE_WITH_TIMEOUT(alarms->rowCount(), 1, kWaitMs);
        // Exact texts are compared as well, since an empty header or cell would also hold no
        // Cyrillic.
        QCOMPARE(alarms->headerData(AlarmListModel::SiteColumn, Qt::Horizontal).toString(),
                 QStringLiteral("Site"));
        QCOMPARE(alarms->index(0, AlarmListModel::SiteColumn).data().toString(),
                 QStringLiteral("east"));
        const QString silent = QStringLiteral("Site east: no connection");
        // Waited for on its own: the alarm's row in the table does not prove that the log has its
        // line yet.
        QTRY_VERIFY_WITH_TIMEOUT(
            w.findChild<QPlainTextEdit*>("logView")->toPlainText().contains(silent), kWaitMs);
        QVERIFY2(
            alarms->index(0, AlarmListModel::WhatColumn)
                .data(Qt::ToolTipRole)
                .toString()
                .contains(silent),
            qPrintable(
                alarms->index(0, AlarmListModel::WhatColumn).data(Qt::ToolTipRole).toString()));

        // Gathered only now, with the alarm listed, so its cells and tool tips are among the
        // texts. The site's name is Latin, so a Cyrillic letter cannot come from the published
        // data.
        QStringList found = cyrillicInModel(sites) + cyrillicInModel(alarms);
        found << w.windowTitle() << w.findChild<QPlainTextEdit*>("logView")->toPlainText();
        for (const QAction* a : w.findChildren<QAction*>()) {
            found << a->text() << a->statusTip() << a->toolTip();
        }
        for (const QMenu* m : w.findChildren<QMenu*>()) {
            found << m->title();
        }
        for (const QLabel* l : w.statusBar()->findChildren<QLabel*>()) {
            found << l->text();
        }
        for (const QDockWidget* d : w.findChildren<QDockWidget*>()) {
            found << d->windowTitle();
        }
        found << w.findChild<QLineEdit*>("siteFilter")->placeholderText();
        found = found.filter(kCyrillic);
        // On failure the offending texts are printed one to a line.
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

private:
    QTemporaryDir settingsDir;
};

// Written out instead of QTEST_MAIN, because the language has to be installed between making the
// application and running the tests.
int main(int argc, char* argv[]) {
    // Set before QApplication is made, which takes up the locale from the environment; LC_ALL
    // outranks LANG.
    qputenv("LC_ALL", "C");
    qputenv("LANG", "C");
    QApplication app(argc, argv);
    // The folder given is not meant to exist, so the catalogue has to come from the program
    // itself; without it the run ends at once.
    if (!installLanguage(app, journal::Language::English, QStringLiteral("/nonexistent"))) {
        qFatal("the English catalogue is not built in");
    }
    TestCentralEnglish test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_CentralEnglish.moc"
