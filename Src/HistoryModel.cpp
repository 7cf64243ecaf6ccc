/*
 * Feeds the history table from the journal page by page. setFilter drops the rows and reads the
 * first page; after that the view calls canFetchMore and fetchMore as it is scrolled, and each
 * page continues after the id of the last row held. Entries are reduced to compact rows, with
 * numbers in place of kind and site names, and data turns them back into text. The static helpers
 * for names, times and fire are shared with the dialog, so that reports read like the table. open
 * must succeed before any rows can appear.
 */
#include "HistoryModel.h"

#include <QBrush>
#include <QDateTime>

#include "EventText.h"
#include "Language.h"
#include "StateBrushes.h"
#include "journal/Entry.h"
#include "journal/Schema.h"
#include "zorvel_system/States.h"

namespace {

struct KindName {
    const char* kind;
    const char* text;
};

// The texts are only marked for translation here; kindText translates them when called, because no
// translator is installed yet when this table is initialised.
const KindName kKindNames[] = {
    {journal::kind::Loop, QT_TRANSLATE_NOOP("HistoryModel", "Шлейф")},
    {journal::kind::Line, QT_TRANSLATE_NOOP("HistoryModel", "Линия")},
    {journal::kind::Tamper, QT_TRANSLATE_NOOP("HistoryModel", "Тампер")},
    {journal::kind::OutsFailure, QT_TRANSLATE_NOOP("HistoryModel", "Неисправность выходов")},
    {journal::kind::BadPower, QT_TRANSLATE_NOOP("HistoryModel", "Питание")},
    {journal::kind::CrcError, QT_TRANSLATE_NOOP("HistoryModel", "Ошибки связи")},
    {journal::kind::DeviceFound, QT_TRANSLATE_NOOP("HistoryModel", "Обнаружен прибор")},
    {journal::kind::DeviceLost, QT_TRANSLATE_NOOP("HistoryModel", "Прибор не отвечает")},
    {journal::kind::WrongProtocol, QT_TRANSLATE_NOOP("HistoryModel", "Несоответствие протокола")},
    {journal::kind::DeviceReset, QT_TRANSLATE_NOOP("HistoryModel", "Сброс от прибора")},
    {journal::kind::DeviceType, QT_TRANSLATE_NOOP("HistoryModel", "Тип прибора")},
    {journal::kind::Command, QT_TRANSLATE_NOOP("HistoryModel", "Команда")},
    {journal::kind::Answer, QT_TRANSLATE_NOOP("HistoryModel", "Ответ")},
    {journal::kind::System, QT_TRANSLATE_NOOP("HistoryModel", "Сообщение программы")},
    {journal::kind::Disconnect, QT_TRANSLATE_NOOP("HistoryModel", "Нет связи")},
    {journal::kind::Reconnect, QT_TRANSLATE_NOOP("HistoryModel", "Связь восстановлена")},
    {journal::kind::Ack, QT_TRANSLATE_NOOP("HistoryModel", "Подтверждение")},
};

// Gives the place of the kind in kindNames(), which fits the row's one byte. 255 means a kind not
// in that list, and data() recognises it by being past the end, so the list must not grow beyond
// 255 names.
std::uint8_t kindIndex(const std::string& kind) {
    const auto& kinds = journal::kindNames();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == kind) {
            return static_cast<std::uint8_t>(i);
        }
    }
    return 255;
}

}  // namespace

HistoryModel::HistoryModel(QObject* parent) : QAbstractTableModel(parent) {}

HistoryModel::~HistoryModel() = default;

// Leaves the model empty either way: rows come with the next setFilter or fetchMore. On failure
// the reader is dropped and atEnd stays true, so nothing tries to read through a null reader.
bool HistoryModel::open(const QString& path, QString* error) {
    beginResetModel();
    rows.clear();
    atEnd = true;
    try {
        reader_ = std::make_unique<journal::JournalReader>(path.toStdString());
    } catch (const std::exception& e) {
        reader_.reset();
        if (error) {
            *error = QString::fromStdString(e.what());
        }
        endResetModel();
        return false;
    }
    atEnd = false;
    endResetModel();
    return true;
}

void HistoryModel::setFilter(const journal::Filter& filter) {
    beginResetModel();
    filter_ = filter;
    rows.clear();
    // Without a reader the model counts as fully read, and the fetch below is skipped. It must
    // come after endResetModel, since rows may not be inserted in the middle of a reset.
    atEnd = reader_ == nullptr;
    endResetModel();
    // The first page at once, so that the view never shows an empty table for a moment.
    if (canFetchMore(QModelIndex())) {
        fetchMore(QModelIndex());
    }
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows.size())) {
        return {};
    }
    const Row& row = rows[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case TimeColumn:
                    return timeText(row.timeMs);
                case AddressColumn:
                    return row.address < 0 ? QVariant() : QVariant(row.address);
                case EventColumn: {
                    const auto& kinds = journal::kindNames();
                    const std::string unknown;
                    return eventText(
                        row.kind < kinds.size() ? kinds[row.kind] : unknown,
                        row.number < 0 ? std::nullopt : std::optional<int>(row.number));
                }
                case TextColumn:
                    return QString::fromStdString(row.text);
                case SiteColumn:
                    return QString::fromStdString(siteNames[row.site]);
            }
            return {};
        case Qt::ToolTipRole:
            // Whatever a narrow column or a long text cuts off is read whole here.
            if (index.column() == EventColumn || index.column() == TextColumn) {
                return data(index, Qt::DisplayRole);
            }
            return {};
        case Qt::BackgroundRole:
            return row.fire ? QVariant(StateBrushes::loopFire) : QVariant();
        case Qt::TextAlignmentRole:
            return index.column() == AddressColumn
                       ? QVariant(int(Qt::AlignCenter))
                       : QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));
        default:
            return {};
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
        case TimeColumn:
            return tr("Время");
        case AddressColumn:
            return tr("Адрес");
        case EventColumn:
            return tr("Событие");
        case TextColumn:
            return tr("Текст");
        case SiteColumn:
            return tr("Объект");
    }
    return {};
}

bool HistoryModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !atEnd;
}

// Appends one page. With no rows yet, after stays empty and reading starts from the newest event.
void HistoryModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) {
        return;
    }
    std::optional<std::int64_t> after;
    if (!rows.empty()) {
        // Continuing by id and not by row count keeps the pages free of repeats when new events
        // are written to the journal between two fetches.
        after = rows.back().id;
    }
    std::vector<journal::Entry> page;
    try {
        page = reader_->page(filter_, journal::Order::NewestFirst, after, kPageSize);
    } catch (const std::exception&) {
        // A file taken away under the window shows what was read; the next filter tries again.
        page.clear();
    }
    // A short page means the journal has no more. If the last page happens to be full, one more
    // fetch comes back empty and ends it. A failed read counts as empty too, which stops the view
    // from asking again and again.
    atEnd = page.size() < static_cast<std::size_t>(kPageSize);
    if (page.empty()) {
        return;
    }
    const int first = static_cast<int>(rows.size());
    // Qt takes the last row inclusively: 50 entries after 200 rows are announced as 200 to 249. An
    // empty page would make the range invalid, hence the return above.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(page.size()) - 1);
    for (journal::Entry& e : page) {
        // The text is rendered once, in the language of the moment, and kept. A missing address or
        // number is stored as -1.
        rows.push_back(Row{e.id, e.timeMs, entryText(e).toStdString(), e.address.value_or(-1),
                           e.number.value_or(-1), kindIndex(e.kind), isFire(e.kind, e.state),
                           siteIndex(e.site)});
    }
    endInsertRows();
}

// Returns the place of the name in siteNames, adding it if it is new. Names are only appended,
// never removed or reordered, because rows already held refer to them by index.
std::uint32_t HistoryModel::siteIndex(const std::string& site) {
    // A console has tens of sites, not thousands: a look through them is cheap.
    for (std::size_t i = 0; i < siteNames.size(); ++i) {
        if (siteNames[i] == site) {
            return static_cast<std::uint32_t>(i);
        }
    }
    siteNames.push_back(site);
    return static_cast<std::uint32_t>(siteNames.size() - 1);
}

QString HistoryModel::kindText(const std::string& kind) {
    for (const KindName& name : kKindNames) {
        if (kind == name.kind) {
            return tr(name.text);
        }
    }
    // A kind without an entry in the table is shown under its journal name.
    return QString::fromStdString(kind);
}

QString HistoryModel::eventText(const std::string& kind, std::optional<int> number) {
    QString text = kindText(kind);
    // Other kinds drop their number: a loop with number 4 reads "Шлейф 4", while a command shows
    // its name alone.
    if (number && (kind == journal::kind::Loop || kind == journal::kind::Line)) {
        text += QLatin1Char(' ') + QString::number(*number);
    }
    return text;
}

QString HistoryModel::timeText(std::int64_t timeMs) {
    return stampText(QDateTime::fromMSecsSinceEpoch(timeMs));
}

// A state means fire only for loops, as the same number may stand for something else in another
// kind. An entry without a state is no fire.
bool HistoryModel::isFire(const std::string& kind, std::optional<int> state) {
    return kind == journal::kind::Loop && state &&
           *state == static_cast<int>(zorvel_system::LoopState::Fire);
}
