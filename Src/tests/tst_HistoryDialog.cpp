/*
 * Writes one journal of generated events and checks what HistoryDialog makes of it: paging,
 * filters, CSV and PDF exports and row colours. The expected rows are not read back from the
 * journal but found by walking the generator's pattern, in which event i happens i seconds after
 * the base time and gets id i + 1. initTestCase() has to write the journal before the other tests
 * open it, each in a dialog of its own. The tests about sites and about a foreign file put their
 * own files into the same temporary directory.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HistoryDialog.h"
#include "HistoryJournal.h"
#include "HistoryModel.h"
#include "StateBrushes.h"
#include "journal/Entry.h"

namespace {

// At one event a second this spans 3333 full minutes, so the filter limits used below, up to
// minute 2000, fall inside the journal.
constexpr std::int64_t kEvents = 200000;
const QString kPort = QStringLiteral("/dev/ttyUSB0");

using Selects = std::function<bool(std::int64_t)>;

// The events a filter must select, newest first, found by walking the pattern.
std::vector<std::int64_t> expectedIds(const Selects& selects) {
    // Walks downwards because the dialog lists the newest event first. Ids start at 1, so event 0
    // has id 1 and event 199999 has id 200000.
    std::vector<std::int64_t> ids;
    for (std::int64_t i = kEvents - 1; i >= 0; --i) {
        if (selects(i)) {
            ids.push_back(i + 1);
        }
    }
    return ids;
}

// Values for the dialog's filter widgets. A minute counts from the journal's base time and takes
// effect when its flag is set.
struct Filters {
    bool from = false;
    int fromMinute = 0;
    bool to = false;
    int toMinute = 0;
    // -1 stands for every address; 0 is a real address and is used as such below.
    int address = -1;
    QString kind;  // the stored name, empty for every kind
    QString text;
};

Filters filters(bool from, int fromMinute, bool to, int toMinute, int address = -1,
                const QString& kind = QString(), const QString& text = QString()) {
    return Filters{from, fromMinute, to, toMinute, address, kind, text};
}

}  // namespace

// The data-driven test keeps its columns in QVariant, which needs both types declared. The macro
// specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Filters)
Q_DECLARE_METATYPE(Selects)

class TestHistoryDialog : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Empty until initTestCase() fills it, so open() must not be called earlier.
    QString path;

    // Gives each caller a new dialog, so that filters set by one test do not carry over to the
    // next.
    std::unique_ptr<HistoryDialog> open() {
        auto dialog = std::make_unique<HistoryDialog>(path, kPort);
        dialog->show();
        return dialog;
    }

    // Works through the widgets, as an operator would, and finds them by object name. findChild()
    // returns null for an unknown name, so renaming a widget in the dialog crashes the tests here.
    // Nothing is compared before applyFilter() has put the values into force.
    static void setFilters(HistoryDialog& dialog, const Filters& f) {
        const QDateTime base = QDateTime::fromMSecsSinceEpoch(HistoryJournal::baseMs());
        dialog.findChild<QCheckBox*>("fromEnabled")->setChecked(f.from);
        // Minute 1000 becomes 60000 seconds after the base time, the moment of event 60000.
        dialog.findChild<QDateTimeEdit*>("fromTime")->setDateTime(base.addSecs(f.fromMinute * 60));
        dialog.findChild<QCheckBox*>("toEnabled")->setChecked(f.to);
        dialog.findChild<QDateTimeEdit*>("toTime")->setDateTime(base.addSecs(f.toMinute * 60));
        dialog.findChild<QSpinBox*>("address")->setValue(f.address);
        auto* kind = dialog.findChild<QComboBox*>("kind");
        // Entry 0 is the choice of every kind. The others are looked up by the stored name kept as
        // item data, not by the text shown.
        kind->setCurrentIndex(f.kind.isEmpty() ? 0 : kind->findData(f.kind));
        dialog.findChild<QLineEdit*>("text")->setText(f.text);
        dialog.applyFilter();
    }

    // Covers just the rows fetched so far; a caller that wants the whole selection must fetch to
    // the end first.
    static std::vector<std::int64_t> loadedIds(const HistoryModel& model) {
        std::vector<std::int64_t> ids;
        for (int row = 0; row < model.rowCount(); ++row) {
            ids.push_back(model.idAt(row));
        }
        return ids;
    }

private slots:
    // QtTest runs this once before the tests, and if it fails they are not run.
    void initTestCase() {
        QVERIFY(dir.isValid());
        path = dir.filePath("journal.sqlite");
        HistoryJournal::write(path.toStdString(), kEvents);
    }

    void opensNewestFirstAndFetchesMoreOnScrolling() {
        auto dialog = open();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        HistoryModel* model = dialog->model();
        // Opening must load one page, not the whole journal.
        QCOMPARE(model->rowCount(), HistoryModel::kPageSize);
        const std::int64_t last = kEvents - 1;
        QCOMPARE(model->idAt(0), kEvents);
        QCOMPARE(model->index(0, HistoryModel::TimeColumn).data().toString(),
                 QDateTime::fromMSecsSinceEpoch(HistoryJournal::timeOf(last))
                     .toString("dd.MM.yyyy HH:mm:ss"));
        QCOMPARE(model->index(0, HistoryModel::TextColumn).data().toString(),
                 QString::fromStdString(HistoryJournal::textOf(last)));

        auto* table = dialog->findChild<QTableView*>("table");
        for (int pages = 1; pages <= 3; ++pages) {
            table->scrollToBottom();
            // The view asks the model for more rows once it reaches the bottom, and the macro
            // processes events until they arrive. The first pass expects two pages, the third
            // four.
            QTRY_COMPARE(model->rowCount(), HistoryModel::kPageSize * (pages + 1));
        }
        // The pages join without a gap or a repeat.
        const std::vector<std::int64_t> ids = loadedIds(*model);
        for (std::size_t row = 0; row < ids.size(); ++row) {
            QCOMPARE(ids[row], kEvents - static_cast<std::int64_t>(row));
        }
    }

    void eachFilterNarrows_data() {
        QTest::addColumn<Filters>("filters");
        QTest::addColumn<Selects>("selects");
        // Event 6059 is the last of minute 100 and event 6060 the first of minute 101, so the "to"
        // row expects events 0 to 6059.
        const auto minute = [](std::int64_t i) { return i / 60; };
        QTest::newRow("from") << filters(true, 1000, false, 0)
                              << Selects([=](std::int64_t i) { return minute(i) >= 1000; });
        // The end of the period includes its whole minute.
        QTest::newRow("to") << filters(false, 0, true, 100)
                            << Selects([=](std::int64_t i) { return minute(i) <= 100; });
        QTest::newRow("period") << filters(true, 200, true, 300) << Selects([=](std::int64_t i) {
            return minute(i) >= 200 && minute(i) <= 300;
        });
        QTest::newRow("address") << filters(false, 0, false, 0, 17) << Selects([](std::int64_t i) {
            return HistoryJournal::addressOf(i) == 17;
        });
        QTest::newRow("kind") << filters(false, 0, false, 0, -1, "system")
                              << Selects([](std::int64_t i) { return i % 5 == 3; });
        QTest::newRow("text") << filters(false, 0, false, 0, -1, "", "пожар")
                              << Selects([](std::int64_t i) { return HistoryJournal::isFire(i); });
        // Address 0 takes every 64th event and kind "loop" every 5th, so together they leave every
        // 320th, before the period and the text narrow it further.
        QTest::newRow("all at once")
            << filters(true, 100, true, 2000, 0, "loop", "пожар") << Selects([=](std::int64_t i) {
                   return minute(i) >= 100 && minute(i) <= 2000 && i % 64 == 0 && i % 5 == 0 &&
                          HistoryJournal::isFire(i);
               });
        // An empty selection has to come out as a count of zero and no rows.
        QTest::newRow("nothing") << filters(false, 0, false, 0, 3, "system")
                                 << Selects([](std::int64_t) { return false; });
    }

    void eachFilterNarrows() {
        QFETCH(Filters, filters);
        QFETCH(Selects, selects);
        auto dialog = open();
        setFilters(*dialog, filters);
        HistoryModel* model = dialog->model();
        const std::vector<std::int64_t> expected = expectedIds(selects);
        // Guards the test itself: a row of data that selected every event would pass even if the
        // filter did nothing.
        QVERIFY(static_cast<std::int64_t>(expected.size()) < kEvents);
        // The reader's count and the rows fetched below are checked separately, since either could
        // be wrong while the other is right.
        QCOMPARE(model->reader()->count(model->filter()),
                 static_cast<std::int64_t>(expected.size()));
        // Fetches page after page by hand, so the result does not depend on scrolling or on the
        // event loop.
        while (model->canFetchMore(QModelIndex())) {
            model->fetchMore(QModelIndex());
        }
        QCOMPARE(loadedIds(*model), expected);
    }

    void csvExportHoldsTheFilteredRows() {
        auto dialog = open();
        // Address 9 and kind "loop" meet at events 265, 585 and so on, every 320th. From minute
        // 100 on, that leaves 607 events, from id 199946 down to id 6026.
        setFilters(*dialog, filters(true, 100, false, 0, 9, "loop"));
        const QString file = dir.filePath("export.csv");
        QString error;
        QVERIFY2(dialog->exportCsv(file, &error), qPrintable(error));
        QFile csv(file);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray bytes = csv.readAll();
        // The file starts with the UTF-8 byte order mark. The escape \xBF ends where it does
        // because "i" is not a hex digit; a first column beginning with a to f would need the
        // literal split.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBFid,time,time_ms,session,address,kind,"));
        QList<QByteArray> lines = bytes.split('\n');
        // The last row ends with a line feed too, so splitting leaves one empty piece, which is
        // removed before the rows are counted.
        QCOMPARE(lines.takeLast(), QByteArray());
        lines.removeFirst();
        const std::vector<std::int64_t> expected =
            expectedIds([](std::int64_t i) { return i / 60 >= 100 && i % 64 == 9 && i % 5 == 0; });
        QCOMPARE(static_cast<std::size_t>(lines.size()), expected.size());
        for (int k = 0; k < lines.size(); ++k) {
            // A plain split is enough because the columns checked here (id 0, address 4, kind 5)
            // stand before the free text, where a comma could shift the numbering.
            const QList<QByteArray> fields = lines[k].split(',');
            QCOMPARE(fields[0].toLongLong(), expected[static_cast<std::size_t>(k)]);
            QCOMPARE(fields[4].toInt(), 9);
            QCOMPARE(fields[5], QByteArray("loop"));
        }
    }

    void reportHasTheHeadingAndAPdfIsWritten() {
        auto dialog = open();
        setFilters(*dialog, filters(true, 60, true, 120, -1, "", "пожар"));
        // Minutes 60 and 120 after the base time must read as 01:00 and 02:00. value() returns an
        // empty string for a missing line, so a short heading fails the comparison instead of
        // running past the list.
        const QStringList heading = dialog->reportHeading();
        QCOMPARE(heading.value(1), "Порт: " + kPort);
        QCOMPARE(heading.value(2), QString("Период: с 01.01.2026 01:00 по 01.01.2026 02:00"));
        QCOMPARE(heading.value(3), QString("Отбор: текст «пожар»"));
        QVERIFY(heading.value(4).startsWith("Отчёт составлен " +
                                            QDate::currentDate().toString("dd.MM.yyyy")));

        const QString file = dir.filePath("report.pdf");
        QVERIFY(dialog->savePdf(file));
        QFile pdf(file);
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        const QByteArray bytes = pdf.readAll();
        QVERIFY(bytes.startsWith("%PDF-"));
        // The heading is the document's title, which the file keeps as UTF-16 text.
        const QString title = heading.mid(0, 3).join(", ");
        // PDF text strings in UTF-16 start with the bytes FE FF and put the high byte first: "П",
        // U+041F, becomes 04 1F.
        QByteArray utf16("\xFE\xFF", 2);
        for (const QChar c : title) {
            utf16.append(static_cast<char>(c.unicode() >> 8));
            utf16.append(static_cast<char>(c.unicode() & 0xFF));
        }
        // The string may stand in the file as raw bytes or as upper-case hex digits, and both are
        // accepted.
        QVERIFY2(bytes.contains(utf16) || bytes.contains(utf16.toHex().toUpper()),
                 "the title is not in the file");
    }

    void fireRowsAreRed() {
        auto dialog = open();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        HistoryModel* model = dialog->model();
        auto* table = dialog->findChild<QTableView*>("table");
        // The newest events: 199999 (tamper), ..., 199950 is a loop in fire (row 49), 199995 a
        // loop in norm (row 4).
        const int fireRow = static_cast<int>(kEvents - 1 - 199950);
        const int normLoopRow = static_cast<int>(kEvents - 1 - 199995);
        QVERIFY(HistoryJournal::isFire(199950));
        QCOMPARE(model->index(fireRow, 0).data(Qt::BackgroundRole).value<QBrush>(),
                 StateBrushes::loopFire);
        // A loop in norm must give no background at all, not a brush of its own.
        QVERIFY(!model->index(normLoopRow, 0).data(Qt::BackgroundRole).isValid());

        // Centring keeps the following row in the picture as well, which is needed for the
        // comparison below.
        table->scrollTo(model->index(fireRow, 0), QAbstractItemView::PositionAtCenter);
        const QImage picture = table->viewport()->grab().toImage();
        const auto colourAt = [&](int row) {
            const QRect cell = table->visualRect(model->index(row, HistoryModel::TextColumn));
            // Samples near the right edge of the cell, away from where the text begins. A point
            // outside the picture gives an invalid colour.
            const QPoint point(cell.right() - 2, cell.center().y());
            return picture.rect().contains(point) ? picture.pixelColor(point) : QColor();
        };
        QCOMPARE(colourAt(fireRow), StateBrushes::loopFire.color());
        const QColor next = colourAt(fireRow + 1);
        // Checked first because an invalid colour also differs from the fire brush and would let
        // the next check pass.
        QVERIFY(next.isValid());
        QVERIFY(next != StateBrushes::loopFire.color());
    }

    // A central console's journal: its own events and those of two sites. The site is a filter,
    // a column and a field of the exports there, and appears nowhere for a monitor's journal.
    void aJournalOfSitesFiltersShowsAndExportsTheSite() {
        const QString sitesPath = dir.filePath("sites.sqlite");
        journal::JournalOptions options;
        options.path = sitesPath.toStdString();
        options.retentionDays = 0;
        journal::Journal console(options);
        // An empty site stands for the console's own event, without address or state; any other
        // name makes a fire on loop 1 of address 3. A failed QCOMPARE leaves just the lambda: the
        // test is marked as failed but runs on.
        const auto add = [&console](const std::string& site, std::int64_t siteEventId,
                                    std::int64_t second) {
            journal::Entry e;
            e.timeMs = HistoryJournal::timeOf(second);
            e.kind = site.empty() ? journal::kind::System : journal::kind::Loop;
            if (!site.empty()) {
                e.address = 3;
                e.number = 1;
                e.state = 6;
                e.site = site;
                e.siteEventId = siteEventId;
            }
            e.text = site.empty() ? "Поиск приборов" : "Шлейф 1 - пожар";
            e.line = "[x] " + e.text;
            QCOMPARE(console.recordOnce(e), journal::Journal::Outcome::Written);
        };
        add("", 0, 0);
        add("north", 11, 1);
        // Both sites use number 11, and both entries must be written: an event is told apart by
        // its site together with its number there.
        add("south", 11, 2);
        add("north", 12, 3);

        HistoryDialog dialog(sitesPath, kPort);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* site = dialog.findChild<QComboBox*>("site");
        auto* table = dialog.findChild<QTableView*>("table");
        HistoryModel* model = dialog.model();
        // One entry for all sites and one for each site, in order of name.
        QCOMPARE(site->count(), 3);
        QCOMPARE(site->itemText(0), QString("Все объекты"));
        QCOMPARE(site->itemText(1), QString("north"));
        QCOMPARE(site->itemText(2), QString("south"));
        QVERIFY(site->isVisible());
        QVERIFY(!table->isColumnHidden(HistoryModel::SiteColumn));
        // The column's number in the model is one thing and its place on screen another: it must
        // be shown second.
        QCOMPARE(table->horizontalHeader()->visualIndex(HistoryModel::SiteColumn), 1);
        QCOMPARE(model->headerData(HistoryModel::SiteColumn, Qt::Horizontal).toString(),
                 QString("Объект"));
        QCOMPARE(model->rowCount(), 4);
        // The reverse of the order of adding; the console's own event comes last, with an empty
        // site.
        const QStringList shown{"north", "south", "north", ""};
        for (int row = 0; row < 4; ++row) {
            QCOMPARE(model->index(row, HistoryModel::SiteColumn).data().toString(), shown[row]);
        }

        site->setCurrentIndex(2);
        dialog.applyFilter();
        QCOMPARE(model->rowCount(), 1);
        // South was the third entry added, so its id is 3.
        QCOMPARE(model->idAt(0), 3);
        QVERIFY(dialog.reportHeading().contains("Отбор: объект «south»"));
        QCOMPARE(dialog.reportColumns(),
                 QStringList({"Время", "Объект", "Адрес", "Событие", "Текст"}));
        // The limit of 10 is above the single row expected, so a surplus row would be seen.
        const std::vector<journal::Entry> south =
            model->reader()->page(model->filter(), journal::Order::NewestFirst, std::nullopt, 10);
        QCOMPARE(south.size(), std::size_t(1));
        QCOMPARE(dialog.reportRow(south[0]).value(1), QString("south"));
        QVERIFY(dialog.savePdf(dir.filePath("south.pdf")));

        const QString file = dir.filePath("south.csv");
        QString error;
        QVERIFY2(dialog.exportCsv(file, &error), qPrintable(error));
        QFile csv(file);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = csv.readAll().split('\n');
        // The heading, one row and the empty piece after the last line feed. The lines end in
        // CRLF, so splitting at the line feed leaves the "\r" tested below.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].endsWith(",text,line,site\r"), lines[0].constData());
        QVERIFY2(lines[1].startsWith("3,") && lines[1].endsWith(",south\r"), lines[1].constData());

        // A site that starts reporting while the window is open joins the list; the choice stays.
        add("east", 1, 4);
        dialog.applyFilter();
        // "east" sorts first and moves "south" from index 2 to 3, so a choice kept by index would
        // now point at "north".
        QCOMPARE(site->count(), 4);
        QCOMPARE(site->itemText(1), QString("east"));
        QCOMPARE(site->currentText(), QString("south"));
        QCOMPARE(model->rowCount(), 1);

        // The monitor's own journal has no sites: no filter, no column, no field.
        auto own = open();
        // A child of a window not yet shown is not visible either, so the check below would mean
        // nothing without this wait.
        QVERIFY(QTest::qWaitForWindowExposed(own.get()));
        QVERIFY(!own->findChild<QComboBox*>("site")->isVisible());
        QVERIFY(own->findChild<QTableView*>("table")->isColumnHidden(HistoryModel::SiteColumn));
        QCOMPARE(own->reportColumns(), QStringList({"Время", "Адрес", "Событие", "Текст"}));
        QVERIFY(own->exportCsv(dir.filePath("own.csv"), &error));
        QFile ownCsv(dir.filePath("own.csv"));
        QVERIFY(ownCsv.open(QIODevice::ReadOnly));
        QVERIFY(ownCsv.readLine().endsWith(",text,line\r\n"));
    }

    void aFileThatIsNotAJournalIsSaidSo() {
        const QString other = dir.filePath("not-a-journal.sqlite");
        QFile file(other);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("this is not a database, and it is long enough to be read as one");
        file.close();
        HistoryDialog dialog(other, kPort);
        // The dialog still has to open, with no rows, the reason in its message and the export
        // switched off.
        QCOMPARE(dialog.model()->rowCount(), 0);
        QVERIFY(dialog.findChild<QLabel*>("message")->text().startsWith("Журнал не открыт: "));
        QVERIFY(!dialog.findChild<QWidget*>("exportCsv")->isEnabled());
    }

    // A kind the journal gained must not reach the operator as its stored name.
    void everyKindHasAName() {
        // Two kinds sharing one text would fall together in the set and make it smaller than the
        // list of kinds.
        QSet<QString> names;
        for (const std::string& kind : journal::kindNames()) {
            const QString name = HistoryModel::kindText(kind);
            // Getting the stored name back counts as having no text for that kind.
            QVERIFY2(name != QString::fromStdString(kind), kind.c_str());
            names.insert(name);
        }
        QCOMPARE(names.size(), static_cast<int>(journal::kindNames().size()));
        QCOMPARE(HistoryModel::kindText("reconnect"), QString("Связь восстановлена"));
    }
};

QTEST_MAIN(TestHistoryDialog)
#include "tst_HistoryDialog.moc"
