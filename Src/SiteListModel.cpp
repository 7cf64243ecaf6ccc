#include "SiteListModel.h"

#include <QDateTime>
#include <QFont>
#include <algorithm>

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
        case AlarmClass::None:
            break;
    }
    return StateBrushes::loopNorm;
}

}  // namespace

SiteListModel::SiteListModel(QObject* parent) : QAbstractTableModel(parent) {}

std::optional<int> SiteListModel::rowOf(const std::string& name) const {
    const auto at = std::find_if(rows.begin(), rows.end(),
                                 [&name](const central::Site& s) { return s.name == name; });
    if (at == rows.end()) {
        return std::nullopt;
    }
    return static_cast<int>(at - rows.begin());
}

void SiteListModel::setSites(std::vector<central::Site> sites) {
    const auto has = [](const std::vector<central::Site>& list, const std::string& name) {
        return std::any_of(list.begin(), list.end(),
                           [&name](const central::Site& s) { return s.name == name; });
    };
    for (const central::Site& old : rows) {
        if (!has(sites, old.name)) {
            // The console forgets no site; should it ever, nothing of the old rows holds.
            beginResetModel();
            rows = std::move(sites);
            endResetModel();
            return;
        }
    }
    std::vector<central::Site> added;
    for (const central::Site& s : sites) {
        if (!has(rows, s.name)) {
            added.push_back(s);
        }
    }
    if (!added.empty()) {
        const int first = static_cast<int>(rows.size());
        beginInsertRows(QModelIndex(), first, first + static_cast<int>(added.size()) - 1);
        rows.insert(rows.end(), added.begin(), added.end());
        endInsertRows();
    }
    if (rows.empty()) {
        return;
    }
    // The order changes with the sites' alarms: the selection and the current row go with
    // their site.
    emit layoutAboutToBeChanged();
    const QModelIndexList from = persistentIndexList();
    std::vector<std::string> names;
    for (const QModelIndex& index : from) {
        names.push_back(rows[static_cast<std::size_t>(index.row())].name);
    }
    rows = std::move(sites);
    QModelIndexList to;
    for (int i = 0; i < from.size(); ++i) {
        to.append(index(*rowOf(names[static_cast<std::size_t>(i)]), from[i].column()));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged();
    emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
}

int SiteListModel::rowCount(const QModelIndex& parent) const {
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
