/*
 * Checks the table model of the active alarms: the texts of its cells, the fire color, the bold
 * font, and when it takes over changes. Alarms go in as journal entries made by entry() and pass
 * through an ActiveAlarms, which classes and orders them; the model built on that list is then
 * read back cell by cell, as a view would do it. A model can also be built on a function that
 * returns rows with a site name, and then it has a column for the site. The tests call refresh()
 * after a change, as the model does not follow its source by itself.
 */
#include <QDateTime>
#include <QFont>
#include <QSignalSpy>
#include <QtTest>

#include "AlarmListModel.h"
#include "StateBrushes.h"
#include "zorvel_system/MessageId.h"

using alarms::ActiveAlarms;

namespace {

// Address, number and state stay empty unless given. The kind also serves as the text, so a cell
// that merely passed the text on would read "tamper" and fail against the Russian name.
journal::Entry entry(std::int64_t t, const char* kind, std::optional<int> address,
                     std::optional<int> number = {}, std::optional<int> state = {}) {
    journal::Entry e;
    e.timeMs = t;
    e.kind = kind;
    e.address = address;
    e.number = number;
    e.state = state;
    e.text = kind;
    return e;
}

constexpr int kFire = 6;
constexpr int kNorm = 1;
// Built from local time, so that the start shown in the list reads the same in whatever time zone
// the test runs.
const std::int64_t kT0 = QDateTime(QDate(2026, 3, 1), QTime(8, 30, 5)).toMSecsSinceEpoch();

}  // namespace

class TestAlarmListModel : public QObject {
    Q_OBJECT

private slots:
    void rowsInTheListsOrderFireRed();
    void followsTheListOnlyWhenRefreshed();
    void headers();
    void theConsolesListNamesTheSites();
};

void TestAlarmListModel::rowsInTheListsOrderFireRed() {
    ActiveAlarms list;
    list.apply(entry(kT0, "bad_power", 4));
    list.apply(entry(kT0 + 1000, "line", 7, 3, 3));
    list.apply(entry(kT0 + 2000, "loop", 12, 2, kFire));
    // Reaches only the three alarms applied so far; the tamper and the disconnect come after it
    // and stay unacknowledged.
    list.acknowledge();
    list.apply(entry(kT0 + 4000, "tamper", 9));
    // Applied last and older than the tamper, yet it ends up in the last row: the class decides
    // first, and among the two faults the bad power, half a second older, stands above it.
    list.apply(entry(kT0 + 500, "disconnect", {}));
    AlarmListModel model(list);
    QCOMPARE(model.rowCount(), 5);
    QCOMPARE(model.columnCount(), AlarmListModel::kColumnCount);

    auto text = [&](int row, int column) { return model.index(row, column).data().toString(); };
    const QStringList classes = {text(0, 0), text(1, 0), text(2, 0), text(3, 0), text(4, 0)};
    QCOMPARE(classes,
             (QStringList{"Пожар", "Тревога", "Тревога", "Неисправность", "Неисправность"}));
    QCOMPARE(text(0, AlarmListModel::AddressColumn), QStringLiteral("12"));
    QCOMPARE(text(0, AlarmListModel::WhatColumn), QStringLiteral("Шлейф 2"));
    // The time of the fire's own entry: 08:30:05 plus 2000 ms.
    QCOMPARE(text(0, AlarmListModel::SinceColumn), QStringLiteral("01.03.2026 08:30:07"));
    QCOMPARE(text(0, AlarmListModel::AcknowledgedColumn), QStringLiteral("да"));
    QCOMPARE(text(1, AlarmListModel::WhatColumn), QStringLiteral("Линия сигнализации 3"));
    QCOMPARE(text(2, AlarmListModel::WhatColumn), QStringLiteral("Тампер"));
    QCOMPARE(text(2, AlarmListModel::AcknowledgedColumn), QStringLiteral("нет"));
    QCOMPARE(text(4, AlarmListModel::WhatColumn), QStringLiteral("Преобразователь USB-RS485"));
    QCOMPARE(text(4, AlarmListModel::AddressColumn), QString());

    // The fire color has to cover the whole row, while the alarm in the row below has no
    // background of its own in any column.
    for (int column = 0; column < model.columnCount(); ++column) {
        QCOMPARE(model.index(0, column).data(Qt::BackgroundRole).value<QBrush>(),
                 StateBrushes::loopFire);
        QVERIFY(!model.index(1, column).data(Qt::BackgroundRole).isValid());
    }
    // Unacknowledged rows stand out.
    QVERIFY(model.index(2, 0).data(Qt::FontRole).value<QFont>().bold());
    QVERIFY(!model.index(0, 0).data(Qt::FontRole).isValid());
    // Five alarms fill rows 0 to 4, so this asks one row past the end, which must give no data.
    QVERIFY(!model.index(5, 0).data().isValid());
}

void TestAlarmListModel::followsTheListOnlyWhenRefreshed() {
    ActiveAlarms list;
    AlarmListModel model(list);
    QCOMPARE(model.rowCount(), 0);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    list.apply(entry(kT0, "tamper", 3));
    // The list already holds the tamper, but the model still answers with the rows it last took
    // over.
    QCOMPARE(model.rowCount(), 0);
    model.refresh();
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(reset.count(), 1);

    // A fire comes in on top; the fire back to norm stays until acknowledged, then both leave
    // except the tamper, which is still on.
    list.apply(entry(kT0 + 1, "loop", 5, 1, kFire));
    model.refresh();
    QCOMPARE(model.alarmAt(0).address, 5);
    list.apply(entry(kT0 + 2, "loop", 5, 1, kNorm));
    model.refresh();
    QCOMPARE(model.rowCount(), 2);
    QVERIFY(model.index(0, 0).data(Qt::ToolTipRole).toString().contains("норм"));
    list.acknowledge();
    model.refresh();
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.alarmAt(0).address, 3);
    // Four refreshes, four resets: the one after the return to norm counts too, although the
    // number of rows stayed at two.
    QCOMPARE(reset.count(), 4);
}

void TestAlarmListModel::headers() {
    ActiveAlarms list;
    AlarmListModel model(list);
    QStringList headers;
    for (int column = 0; column < model.columnCount(); ++column) {
        headers << model.headerData(column, Qt::Horizontal).toString();
    }
    QCOMPARE(headers, (QStringList{"Класс", "Адрес", "Что", "Начало", "Квитирована"}));
}

// The console's list: every site's rows as the source gives them, the site named in a column of
// its own; a site monitor's list has no such column.
void TestAlarmListModel::theConsolesListNamesTheSites() {
    ActiveAlarms north;
    north.apply(entry(kT0, "loop", 12, 2, kFire));
    ActiveAlarms south;
    south.apply(entry(kT0 + 1000, "tamper", 9));
    south.apply(entry(kT0 + 2000, "bad_power", 4));
    std::vector<AlarmListModel::Row> given;
    // The lambda returns a copy of `given` as it is when asked, so rows added later arrive with
    // the next refresh(). `given` is declared first and so outlives the model that refers to it.
    AlarmListModel model([&given] { return given; });
    QCOMPARE(model.rowCount(), 0);
    // The column is there before any row is: it depends on how the model was built, not on the
    // sites it holds.
    QCOMPARE(model.columnCount(), AlarmListModel::kSiteColumnCount);
    QCOMPARE(model.headerData(AlarmListModel::SiteColumn, Qt::Horizontal).toString(),
             QStringLiteral("Объект"));

    for (const auto& a : north.entries()) {
        given.push_back({"north", a});
    }
    for (const auto& a : south.entries()) {
        given.push_back({"south", a});
    }
    // The console's own alarm, the broker unreachable, belongs to no site, and says what it is
    // about itself: it has no converter.
    given.push_back({"", alarms::ActiveAlarm{}});
    // This alarm is put together by hand and has not passed through an ActiveAlarms, so its class
    // must be set here.
    given.back().alarm.alarmClass = alarms::AlarmClass::Fault;
    // The same kind as the lost converter of the first test, where the cell reads "Преобразователь
    // USB-RS485"; with the broker's message the cell must give the broker's address and the reason
    // instead.
    given.back().alarm.event = entry(kT0 + 3000, "disconnect", {});
    given.back().alarm.event.message = zorvel_system::message::CentralBrokerUnreachable;
    given.back().alarm.event.arguments = {"mqtt://127.0.0.1:1883", "connection refused"};
    given.back().alarm.event.text =
        "Центральный пульт: нет связи с брокером mqtt://127.0.0.1:1883: connection refused";
    model.refresh();
    QCOMPARE(model.rowCount(), 4);
    auto text = [&](int row, int column) { return model.index(row, column).data().toString(); };
    const QStringList sites = {
        text(0, AlarmListModel::SiteColumn), text(1, AlarmListModel::SiteColumn),
        text(2, AlarmListModel::SiteColumn), text(3, AlarmListModel::SiteColumn)};
    QCOMPARE(sites, (QStringList{"north", "south", "south", ""}));
    QCOMPARE(text(0, AlarmListModel::ClassColumn), QStringLiteral("Пожар"));
    QCOMPARE(text(1, AlarmListModel::AddressColumn), QStringLiteral("9"));
    QCOMPARE(
        text(3, AlarmListModel::WhatColumn),
        QStringLiteral(
            "Центральный пульт: нет связи с брокером mqtt://127.0.0.1:1883: connection refused"));
    QCOMPARE(text(2, AlarmListModel::WhatColumn), QStringLiteral("Напряжение питания"));
    // siteAt() and alarmAt() count rows as the cells do: row 2 is the second alarm of south, the
    // bad power at address 4.
    QCOMPARE(model.siteAt(2), std::string("south"));
    QCOMPARE(model.alarmAt(2).address, 4);
    QCOMPARE(model.index(0, AlarmListModel::SiteColumn).data(Qt::BackgroundRole).value<QBrush>(),
             StateBrushes::loopFire);

    // One installation's list has no Site column at all.
    AlarmListModel local(north);
    // Built on the list itself, the model gives neither a header nor a valid index for the column,
    // so a view cannot reach it even by its number.
    QCOMPARE(local.columnCount(), AlarmListModel::kColumnCount);
    QVERIFY(!local.headerData(AlarmListModel::SiteColumn, Qt::Horizontal).isValid());
    QVERIFY(!local.index(0, AlarmListModel::SiteColumn).isValid());
}

QTEST_MAIN(TestAlarmListModel)
#include "tst_AlarmListModel.moc"
