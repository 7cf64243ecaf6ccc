#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/JournalReader.h"

// The journal's events under a filter, newest first, for the history window. Rows come in pages
// taken by id as the view scrolls down (fetchMore), so opening costs one page at any size of the
// journal; only the rows scrolled past are held, and only what the table shows of them.
class HistoryModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // The site is the last column of the model, so the others keep their numbers; the window
    // shows it second, and only for a journal that holds sites' events.
    enum Column { TimeColumn, AddressColumn, EventColumn, TextColumn, SiteColumn, ColumnCount };
    static constexpr int kPageSize = 500;

    explicit HistoryModel(QObject* parent = nullptr);
    ~HistoryModel() override;

    // Opens the journal read-only; false with the reason in `error` when it cannot.
    bool open(const QString& path, QString* error = nullptr);
    void setFilter(const journal::Filter& filter);
    const journal::Filter& filter() const { return filter_; }
    // The reader over the same file, for an export of the whole selection.
    journal::JournalReader* reader() const { return reader_.get(); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    std::int64_t idAt(int row) const { return rows[static_cast<std::size_t>(row)].id; }

    // The kind of event in the operator's words; the number of a loop or line follows it.
    static QString kindText(const std::string& kind);
    static QString eventText(const std::string& kind, std::optional<int> number);
    static QString timeText(std::int64_t timeMs);
    // A loop in fire, which the history paints as the grid does.
    static bool isFire(const std::string& kind, std::optional<int> state);

private:
    // What a row shows, and no more: the whole log line and the session stay on disk.
    // A million of them after a long scroll: the kind is an index, the texts made when shown.
    struct Row {
        std::int64_t id;
        std::int64_t timeMs;
        std::string text;
        int address;  // -1 for the program's own messages
        int number;   // -1 when there is none
        std::uint8_t kind;
        bool fire;
        std::uint32_t site;  // into siteNames; 0 for no site
    };

    std::uint32_t siteIndex(const std::string& site);

    std::unique_ptr<journal::JournalReader> reader_;
    journal::Filter filter_;
    // Grows a page at a time without moving the rows already held.
    std::deque<Row> rows;
    bool atEnd = true;
    // Each site's name once, however many rows name it; the first is no site.
    std::vector<std::string> siteNames{std::string()};
};
