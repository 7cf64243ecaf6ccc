#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "journal/JournalReader.h"

class HistoryModel;
class QPrinter;
class QTimer;

namespace Ui {
class HistoryDialog;
}

// The journal's history: its events newest first under a filter (period, address, kind of
// event, text, and site in a central console's journal), exported to CSV, printed or saved as
// PDF as a dated report. The filter applies a moment after the operator stops changing it; the
// export and the report take every event the filter selects, not only the rows the table has
// fetched. The site's filter, column and place in the exports appear only for a journal that
// holds sites' events, and the list of sites is read again whenever the filter applies, so a
// site that starts reporting while the window is open joins it.
class HistoryDialog : public QDialog {
    Q_OBJECT

public:
    // `port` is the installation's, for the report's heading.
    HistoryDialog(const QString& journalPath, const QString& port, QWidget* parent = nullptr);
    ~HistoryDialog() override;

    HistoryModel* model() const { return model_; }
    journal::Filter filter() const;
    // The report's heading, one line each: what it is, the port, the period, the filter when
    // there is one, and the date it was made.
    QStringList reportHeading() const;
    // The report's columns, and an event's cells under them; the site's only when it is shown.
    QStringList reportColumns() const;
    QStringList reportRow(const journal::Entry& entry) const;
    bool sitesShown() const;

    bool exportCsv(const QString& fileName, QString* error = nullptr);
    bool savePdf(const QString& fileName);
    bool printReport(QPrinter& printer);

public slots:
    void applyFilter();

private slots:
    void onExportCsv();
    void onSavePdf();
    void onPrint();

private:
    QString periodText() const;
    void refreshSites();
    void showError(const QString& text);

    Ui::HistoryDialog* ui;
    HistoryModel* model_;
    QTimer* filterDelay;
    QString port;
    QString journalPath;
    QStringList sites;
};
