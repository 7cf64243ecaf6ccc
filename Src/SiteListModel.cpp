/*
 * Presents sites as a table, one row per site, and orders them for display with the greatest alarm
 * class on top. updateSite takes in each site: a new name is appended and a known one overwrites
 * its row, so row numbers stay fixed and the map from name to row stays true. SiteOrderModel sits
 * on top as a proxy and reorders only what the view shows, reading the sites straight from the
 * source model.
 */
#include "SiteListModel.h"

#include <QDateTime>
#include <QFont>

#include "AlarmListModel.h"
#include "Language.h"
#include "StateBrushes.h"

using alarms::AlarmClass;

namespace {

// The grid's own colours for the worst class, so that a site's row and its cells agree.
QVariant classBrush(AlarmClass c) {
    switch (c) {
        case AlarmClass::Fire:
            return StateBrushes::loopFire;
        case AlarmClass::Alarm:
            return StateBrushes::loopTriggered;
        case AlarmClass::Fault:
            return StateBrushes::loopFault;
        // None leaves the switch and gets the brush of the norm.
        case AlarmClass::None:
            break;
    }
    return StateBrushes::loopNorm;
}

}  // namespace

SiteListModel::SiteListModel(QObject* parent) : QAbstractTableModel(parent) {}

// The row is this model's own; a view sorted through SiteOrderModel has to map it first.
std::optional<int> SiteListModel::rowOf(const std::string& name) const {
    const auto at = rowByName.find(name);
    if (at == rowByName.end()) {
        return std::nullopt;
    }
    return at->second;
}

void SiteListModel::updateSite(central::Site site) {
    const auto at = rowByName.find(site.name);
    if (at == rowByName.end()) {
        const int row = static_cast<int>(rows.size());
        // The announcement must come before the rows change and endInsertRows after it, or views
        // and the proxy fall out of step. The new row is the size before the push: with 3 sites,
        // the fourth gets row 3.
        beginInsertRows(QModelIndex(), row, row);
        // Must stay ahead of the push, which moves the site and may leave its name empty.
        rowByName.emplace(site.name, row);
        rows.push_back(std::move(site));
        endInsertRows();
        return;
    }
    const int row = at->second;
    rows[static_cast<std::size_t>(row)] = std::move(site);
    // The range has to include the name column: the proxy sorts again only when its sort column is
    // among the changed ones, even though lessThan looks at worstActive first.
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

int SiteListModel::rowCount(const QModelIndex& parent) const {
    // Cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int SiteListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant SiteListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const central::Site& s = rows[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case NameColumn:
                    return QString::fromStdString(s.name);
                case OnlineColumn:
                    return s.online ? tr("на связи") : tr("нет связи");
                case LinkColumn:
                    // With no value the cell stays empty instead of claiming either state.
                    if (!s.linkConnected) {
                        return QString();
                    }
                    return *s.linkConnected ? tr("подключён") : tr("потерян");
                case DevicesColumn:
                    return s.devicesPresent;
                case WorstColumn:
                    return s.worstActive == AlarmClass::None
                               ? tr("норма")
                               : AlarmListModel::className(s.worstActive);
                case UnacknowledgedColumn:
                    return s.unacknowledged;
                case LastEventColumn:
                    // 0 means there is no event; formatted as a time it would show a date around
                    // the start of 1970.
                    if (s.lastEventMs == 0) {
                        return QString();
                    }
                    return stampText(QDateTime::fromMSecsSinceEpoch(s.lastEventMs).toLocalTime());
            }
            return {};
        case Qt::BackgroundRole:
            switch (index.column()) {
                case WorstColumn:
                    return classBrush(s.worstActive);
                case OnlineColumn:
                    return s.online ? StateBrushes::loopNorm : StateBrushes::loopFault;
                case LinkColumn:
                    if (s.linkConnected) {
                        return *s.linkConnected ? StateBrushes::loopNorm : StateBrushes::loopFault;
                    }
                    return {};
            }
            return {};
        case Qt::FontRole:
            // The column is not looked at, so one unacknowledged event makes the whole row bold.
            if (s.unacknowledged > 0) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == DevicesColumn || index.column() == UnacknowledgedColumn) {
                return int(Qt::AlignRight | Qt::AlignVCenter);
            }
            return {};
    }
    return {};
}

QVariant SiteListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
        case NameColumn:
            return tr("Объект");
        case OnlineColumn:
            return tr("Связь с объектом");
        case LinkColumn:
            return tr("Преобразователь");
        case DevicesColumn:
            return tr("Приборов");
        case WorstColumn:
            return tr("Состояние");
        case UnacknowledgedColumn:
            return tr("Неквитировано");
        case LastEventColumn:
            return tr("Последнее событие");
    }
    return {};
}

// Sorting is asked for once; the proxy's dynamic sorting, on by default, then keeps the order as
// sites come and change.
SiteOrderModel::SiteOrderModel(QObject* parent) : QSortFilterProxyModel(parent) {
    // One column decides for the whole row; which one does not matter to lessThan.
    sort(SiteListModel::NameColumn, Qt::AscendingOrder);
}

bool SiteOrderModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // The cast is unchecked, so the source model must be a SiteListModel, with no other proxy
    // between.
    const auto* model = static_cast<const SiteListModel*>(sourceModel());
    const central::Site& a = model->siteAt(left.row());
    const central::Site& b = model->siteAt(right.row());
    if (a.worstActive != b.worstActive) {
        // Turned round on purpose: in ascending order the greater class has to count as less to
        // come first. The order of the AlarmClass values therefore decides the order of the sites.
        // Equal classes go by name, compared byte by byte and not by locale, so "Z" comes before
        // "a".
        return a.worstActive > b.worstActive;
    }
    return a.name < b.name;
}
