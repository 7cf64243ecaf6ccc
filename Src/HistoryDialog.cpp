/*
 * Shows a journal as a filtered table and writes the selection to CSV, PDF or a printer. Changes
 * in the filter controls restart one timer; when it fires, applyFilter refreshes the site list,
 * builds a journal::Filter from the widgets and hands it to the model, which reads the rows.
 * Exports and reports walk the journal again through the model's reader and filter, newest first,
 * so they don't depend on how far the table was scrolled. They need the reader that model_->open
 * creates, so the constructor disables their buttons when opening fails.
 */
#include "HistoryDialog.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <string>
#include <vector>

#include "EventText.h"
#include "HistoryModel.h"
#include "Language.h"
#include "StateBrushes.h"
#include "journal/Entry.h"
#include "journal/Export.h"
#include "ui_HistoryDialog.h"

namespace {

// Each further change starts the wait anew: changes at 0 and 200 ms give one reading at 500 ms.
constexpr int kFilterDelayMs = 300;

// The period's ends are shown to the minute, so the end includes its whole minute.
constexpr std::int64_t kMinuteMs = 60 * 1000;

}  // namespace

// The controls are filled before their signals are connected, so the initial values start no
// timer; the first rows are read by the direct applyFilter call at the end. The dialog owns model_
// and filterDelay as their QObject parent, while ui is deleted in the destructor.
HistoryDialog::HistoryDialog(const QString& journalPath, const QString& port, QWidget* parent)
    : QDialog(parent),
      ui(new Ui::HistoryDialog),
      model_(new HistoryModel(this)),
      filterDelay(new QTimer(this)),
      port(port),
      journalPath(journalPath) {
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);

    // This item carries no data, so currentData() gives an empty string and filter() adds no kind.
    ui->kind->addItem(tr("все"));
    for (const std::string& kind : journal::kindNames()) {
        // The journal's own name of the kind goes along as item data, because filter() needs it
        // and not the translated text.
        ui->kind->addItem(HistoryModel::kindText(kind), QString::fromStdString(kind));
    }
    // The form's format is the Russian one; the English window writes dates as its rows do.
    ui->fromTime->setDisplayFormat(minuteFormat());
    ui->toTime->setDisplayFormat(minuteFormat());
    const QDateTime now = QDateTime::currentDateTime();
    // The proposed period runs from midnight yesterday: opened on 5 March at 14:20, it starts on 4
    // March at 00:00. filter() uses each end only while its box is ticked.
    ui->fromTime->setDateTime(QDateTime(now.date().addDays(-1), QTime(0, 0)));
    ui->toTime->setDateTime(now);

    ui->table->setModel(model_);
    QHeaderView* header = ui->table->horizontalHeader();
    const QFontMetrics metrics(ui->table->font());
    // Day, month, hour, minute and second of the sample all have two digits, so a locale that
    // writes no leading zeros is still measured at its longer form.
    header->resizeSection(
        HistoryModel::TimeColumn,
        metrics.horizontalAdvance(stampText(QDateTime(QDate(2000, 12, 28), QTime(20, 58, 58)))) +
            16);
    header->resizeSection(HistoryModel::AddressColumn, metrics.horizontalAdvance(tr("Адрес")) + 24);
    // As wide as the longest name of a kind of event, in whichever language it is shown.
    int eventWidth = metrics.horizontalAdvance(
        header->model()->headerData(HistoryModel::EventColumn, Qt::Horizontal).toString());
    for (const std::string& kind : journal::kindNames()) {
        // The number matters only for loops and lines, where eventText appends it; the sample
        // leaves room for one digit.
        eventWidth =
            std::max(eventWidth, metrics.horizontalAdvance(HistoryModel::eventText(kind, 4)));
    }
    header->resizeSection(HistoryModel::EventColumn, eventWidth + 16);
    // Where the site is known, it says most about a row after its time.
    header->moveSection(header->visualIndex(HistoryModel::SiteColumn), 1);
    // Hidden until refreshSites finds at least one site in the journal.
    ui->table->setColumnHidden(HistoryModel::SiteColumn, true);
    ui->siteLabel->setVisible(false);
    ui->site->setVisible(false);
    // Rows of one height are laid out without asking every row for its size.
    ui->table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->table->verticalHeader()->setDefaultSectionSize(metrics.height() + 6);

    filterDelay->setSingleShot(true);
    filterDelay->setInterval(kFilterDelayMs);
    connect(filterDelay, &QTimer::timeout, this, &HistoryDialog::applyFilter);
    // Starting a running QTimer begins its interval again, which joins a burst of changes into one
    // reading.
    const auto later = [this] { filterDelay->start(); };
    connect(ui->fromEnabled, &QCheckBox::toggled, this, later);
    connect(ui->toEnabled, &QCheckBox::toggled, this, later);
    connect(ui->fromTime, &QDateTimeEdit::dateTimeChanged, this, later);
    connect(ui->toTime, &QDateTimeEdit::dateTimeChanged, this, later);
    connect(ui->address, QOverload<int>::of(&QSpinBox::valueChanged), this, later);
    connect(ui->kind, QOverload<int>::of(&QComboBox::currentIndexChanged), this, later);
    connect(ui->site, QOverload<int>::of(&QComboBox::currentIndexChanged), this, later);
    connect(ui->text, &QLineEdit::textChanged, this, later);
    // Enter applies the text without the wait; applyFilter stops the timer that typing has
    // started.
    connect(ui->text, &QLineEdit::returnPressed, this, &HistoryDialog::applyFilter);
    connect(ui->exportCsv, &QPushButton::clicked, this, &HistoryDialog::onExportCsv);
    connect(ui->savePdf, &QPushButton::clicked, this, &HistoryDialog::onSavePdf);
    connect(ui->print, &QPushButton::clicked, this, &HistoryDialog::onPrint);

    QString error;
    // The window still opens on failure, with the reason in place of rows. The export and report
    // methods use reader() without a check, so their buttons must stay disabled while there is no
    // reader.
    if (!model_->open(journalPath, &error)) {
        ui->message->setText(tr("Журнал не открыт: ") + error);
        ui->filterBox->setEnabled(false);
        ui->exportCsv->setEnabled(false);
        ui->savePdf->setEnabled(false);
        ui->print->setEnabled(false);
        return;
    }
    applyFilter();
}

HistoryDialog::~HistoryDialog() {
    delete ui;
}

// Reads the widgets afresh on each call. A period end, address or kind that is not chosen leaves
// its field as journal::Filter initialises it, while site and text are assigned even when empty.
journal::Filter HistoryDialog::filter() const {
    journal::Filter filter;
    if (ui->fromEnabled->isChecked()) {
        filter.fromMs = ui->fromTime->dateTime().toMSecsSinceEpoch();
    }
    if (ui->toEnabled->isChecked()) {
        // An end of 12:30:00 becomes 12:31:00, which takes in an event at 12:30:45.
        filter.toMs = ui->toTime->dateTime().toMSecsSinceEpoch() + kMinuteMs;
    }
    // A negative value means no choice of address; 0 is a real choice and does filter.
    if (ui->address->value() >= 0) {
        filter.address = ui->address->value();
    }
    const QString kind = ui->kind->currentData().toString();
    if (!kind.isEmpty()) {
        filter.kinds.push_back(kind.toStdString());
    }
    filter.site = ui->site->currentData().toString().toStdString();
    filter.text = ui->text->text().toStdString();
    // The text as the table shows it, in the window's language.
    filter.language = uiLanguage();
    return filter;
}

// The order matters: refreshSites may move the site choice back to all sites, and filter() must
// read the choice after that. Stopping the timer first keeps a pending change from being applied
// twice.
void HistoryDialog::applyFilter() {
    filterDelay->stop();
    refreshSites();
    model_->setFilter(filter());
    ui->table->scrollToTop();
}

// Rebuilds the site list from the journal and shows or hides the site controls and column with it.
// It runs at every applyFilter, so a site that appears in the journal later joins the list at the
// next change of the filter.
void HistoryDialog::refreshSites() {
    if (!model_->reader()) {
        return;
    }
    QStringList found;
    try {
        for (const std::string& site : model_->reader()->sites()) {
            found << QString::fromStdString(site);
        }
    } catch (const std::exception&) {
        // A file taken away under the window keeps the list it had; the rows say the rest.
        return;
    }
    // The count is checked as well because on the first call both lists may be empty while the box
    // still lacks its item for all sites.
    if (found == sites && ui->site->count() > 0) {
        return;
    }
    sites = found;
    const QString chosen = ui->site->currentData().toString();
    // The operator's choice stays while the list changes; it is no change of the filter.
    const QSignalBlocker quiet(ui->site);
    ui->site->clear();
    ui->site->addItem(tr("Все объекты"));
    for (const QString& site : sites) {
        ui->site->addItem(site, site);
    }
    // findData gives -1 for a site that is gone from the list, and max turns it into 0, the item
    // for all sites.
    ui->site->setCurrentIndex(chosen.isEmpty() ? 0 : std::max(0, ui->site->findData(chosen)));
    const bool shown = !sites.isEmpty();
    ui->siteLabel->setVisible(shown);
    ui->site->setVisible(shown);
    ui->table->setColumnHidden(HistoryModel::SiteColumn, !shown);
}

bool HistoryDialog::sitesShown() const {
    return !sites.isEmpty();
}

QString HistoryDialog::periodText() const {
    const bool from = ui->fromEnabled->isChecked();
    const bool to = ui->toEnabled->isChecked();
    const QString fromText = minuteText(ui->fromTime->dateTime());
    const QString toText = minuteText(ui->toTime->dateTime());
    if (from && to) {
        return tr("с %1 по %2").arg(fromText, toText);
    }
    if (from) {
        return tr("с %1").arg(fromText);
    }
    if (to) {
        return tr("по %1").arg(toText);
    }
    return tr("весь журнал");
}

// printReport relies on the order here: it draws the first line as the title and joins the first
// three, title, port and period, into the document name. The line with the selection is added only
// when at least one of site, address, kind or text is chosen.
QStringList HistoryDialog::reportHeading() const {
    QStringList lines;
    lines << tr("Журнал событий системы «Зорвел»");
    lines << tr("Порт: ") + (port.isEmpty() ? tr("не указан") : port);
    lines << tr("Период: ") + periodText();
    QStringList selected;
    if (!ui->site->currentData().toString().isEmpty()) {
        selected << tr("объект «%1»").arg(ui->site->currentData().toString());
    }
    if (ui->address->value() >= 0) {
        selected << tr("адрес %1").arg(ui->address->value());
    }
    if (!ui->kind->currentData().toString().isEmpty()) {
        selected << tr("событие «%1»").arg(ui->kind->currentText());
    }
    if (!ui->text->text().isEmpty()) {
        selected << tr("текст «%1»").arg(ui->text->text());
    }
    if (!selected.isEmpty()) {
        lines << tr("Отбор: ") + selected.join(QStringLiteral(", "));
    }
    lines << tr("Отчёт составлен ") + minuteText(QDateTime::currentDateTime());
    return lines;
}

// Writes one record at a time as forEach delivers the entries, so the selection is never gathered
// in memory. The site column is decided once, before the header, so that header and records agree.
// error may be null and is filled only on failure.
bool HistoryDialog::exportCsv(const QString& fileName, QString* error) {
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    bool ok = true;
    const auto put = [&file, &ok](const std::string& text) {
        // After the first short write ok stays false, && skips all later writes, and the false
        // handed back through the callback tells forEach to stop.
        ok = ok && file.write(text.data(), static_cast<qint64>(text.size())) ==
                       static_cast<qint64>(text.size());
        return ok;
    };
    const journal::CsvSite site =
        sitesShown() ? journal::CsvSite::Column : journal::CsvSite::NoColumn;
    // The byte order mark counts as one only at the very start of the file, so it goes before the
    // header.
    put(journal::kUtf8Bom);
    put(journal::csvHeader(site));
    try {
        model_->reader()->forEach(
            model_->filter(), journal::Order::NewestFirst, [&put, site](const journal::Entry& e) {
                return put(journal::csvRecord(journal::rendered(e, uiLanguage()), site));
            });
    } catch (const std::exception& e) {
        if (error) {
            *error = QString::fromStdString(e.what());
        }
        return false;
    }
    // Closing flushes what QFile still buffers, and that can fail too, on a full disk for example.
    // Hence the error is looked at after close(), besides the writes already tracked in ok.
    file.close();
    if ((!ok || file.error() != QFileDevice::NoError) && error) {
        *error = file.errorString();
    }
    return ok && file.error() == QFileDevice::NoError;
}

bool HistoryDialog::savePdf(const QString& fileName) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(fileName);
    return printReport(printer);
}

// Drawn line by line straight from the journal, page after page, so that a report of any length
// never holds more than one event.
bool HistoryDialog::printReport(QPrinter& printer) {
    const QStringList heading = reportHeading();
    printer.setDocName(heading.mid(0, 3).join(QStringLiteral(", ")));
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Landscape);
    QPainter painter;
    if (!painter.begin(&printer)) {
        return false;
    }
    // Sizes are in device pixels at the printer's resolution, and 0, 0 is the corner of the
    // printable area.
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    const int width = page.width();

    QFont body(QStringLiteral("DejaVu Sans"), 8);
    QFont bold = body;
    bold.setBold(true);
    QFont title = body;
    title.setPointSize(12);
    title.setBold(true);
    painter.setFont(body);
    // Metrics are taken for the printer, not the screen, or rows would be far too low at its
    // resolution. A fifth is added as spacing: a font height of 100 gives rows of 120.
    const int lineHeight = QFontMetrics(body, &printer).height() * 6 / 5;
    // Where each column starts, in hundredths of the width; the text takes what is left.
    const std::vector<int> starts =
        sitesShown() ? std::vector<int>{0, 16, 28, 34, 52} : std::vector<int>{0, 16, 22, 42};
    std::vector<int> columns;
    for (int start : starts) {
        // With a width of 7000 and no sites the columns start at 0, 1120, 1540 and 2940.
        columns.push_back(width * start / 100);
    }
    // The right edge closes the list, so each column's width is the next entry minus its own, the
    // last column included.
    columns.push_back(width);
    const QStringList headers = reportColumns();

    int y = 0;
    int pageNumber = 1;
    // Draws one row at y and moves y below it. Half a line height is kept free at the right of
    // each cell, and longer text is elided, so neighbours never touch and a row always takes one
    // line.
    const auto drawRow = [&](const QStringList& cells, const QFont& font) {
        painter.setFont(font);
        const QFontMetrics metrics(font, &printer);
        for (std::size_t c = 0; c + 1 < columns.size(); ++c) {
            const int cellWidth = columns[c + 1] - columns[c] - lineHeight / 2;
            painter.drawText(
                QRect(columns[c], y, cellWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                metrics.elidedText(cells.value(static_cast<int>(c)), Qt::ElideRight, cellWidth));
        }
        y += lineHeight;
    };
    // Puts the page number at the foot and the column headers at the current y, leaving y at the
    // first data row. On a new page y must be 0 before the call; on the first page it is already
    // below the heading.
    const auto pageTop = [&] {
        painter.setFont(body);
        painter.drawText(QRect(0, page.height() - lineHeight, width, lineHeight),
                         Qt::AlignRight | Qt::AlignVCenter, tr("Страница %1").arg(pageNumber));
        drawRow(headers, bold);
        painter.drawLine(0, y, width, y);
    };

    painter.setFont(title);
    const int titleHeight = QFontMetrics(title, &printer).height() * 6 / 5;
    painter.drawText(QRect(0, y, width, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     heading.first());
    y += titleHeight;
    painter.setFont(body);
    for (int i = 1; i < heading.size(); ++i) {
        painter.drawText(QRect(0, y, width, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         heading[i]);
        y += lineHeight;
    }
    y += lineHeight / 2;
    pageTop();

    // The last line of the page belongs to the page number, and one more stays empty above it. For
    // a height of 4900 and rows of 100 the limit is 4700, so a row at 4600 still fits.
    const int bottom = page.height() - lineHeight * 2;
    bool ok = true;
    try {
        model_->reader()->forEach(
            model_->filter(), journal::Order::NewestFirst, [&](const journal::Entry& e) {
                // The check comes before drawing, so a new page is started only when there is a
                // row to put on it.
                if (y + lineHeight > bottom) {
                    if (!printer.newPage()) {
                        ok = false;
                        return false;
                    }
                    ++pageNumber;
                    y = 0;
                    pageTop();
                }
                if (HistoryModel::isFire(e.kind, e.state)) {
                    // Filled before the text is drawn, or the colour would cover it.
                    painter.fillRect(QRect(0, y, width, lineHeight), StateBrushes::loopFire);
                }
                drawRow(reportRow(e), body);
                return true;
            });
    } catch (const std::exception&) {
        ok = false;
    }
    // end() stands first so that the document is finished even when ok is already false.
    return painter.end() && ok;
}

QStringList HistoryDialog::reportColumns() const {
    QStringList columns{tr("Время"), tr("Адрес"), tr("Событие"), tr("Текст")};
    if (sitesShown()) {
        columns.insert(1, tr("Объект"));
    }
    return columns;
}

// Cells follow the order of reportColumns. An event without an address gets an empty cell, which
// keeps the later cells in their columns.
QStringList HistoryDialog::reportRow(const journal::Entry& e) const {
    QStringList cells{HistoryModel::timeText(e.timeMs),
                      e.address ? QString::number(*e.address) : QString(),
                      HistoryModel::eventText(e.kind, e.number), entryText(e)};
    if (sitesShown()) {
        cells.insert(1, QString::fromStdString(e.site));
    }
    return cells;
}

void HistoryDialog::showError(const QString& text) {
    QMessageBox::critical(this, tr("Ошибка"), text, QMessageBox::Ok);
}

void HistoryDialog::onExportCsv() {
    const QString proposed =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/journal.csv";
    const QString name =
        QFileDialog::getSaveFileName(this, QString(), proposed, tr("Файлы CSV (*.csv)"));
    // An empty name means that the file dialog was cancelled.
    if (name.isEmpty()) {
        return;
    }
    QString error;
    if (!exportCsv(name, &error)) {
        showError(tr("Невозможно сохранить журнал в файл ") + name + ": " + error);
    }
}

void HistoryDialog::onSavePdf() {
    const QString proposed =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/journal.pdf";
    const QString name =
        QFileDialog::getSaveFileName(this, QString(), proposed, tr("Файлы PDF (*.pdf)"));
    if (name.isEmpty()) {
        return;
    }
    if (!savePdf(name)) {
        showError(tr("Невозможно сохранить отчёт в файл ") + name);
    }
}

void HistoryDialog::onPrint() {
    QPrinter printer(QPrinter::HighResolution);
    // The dialog sets up the same printer object that printReport draws on, so the chosen printer
    // carries over.
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    if (!printReport(printer)) {
        showError(tr("Отчёт не напечатан"));
    }
}
