#include "AlarmListModel.h"

#include <QDateTime>
#include <QFont>

#include "StateBrushes.h"

using alarms::AlarmClass;

AlarmListModel::AlarmListModel(const alarms::ActiveAlarms& alarms, QObject* parent)
    : QAbstractTableModel(parent), alarms(alarms), rows(alarms.entries()) {}

void AlarmListModel::refresh() {
    // Rows come and go and move (a new fire goes on top): a reset is the honest signal, and
    // the list is short.
    beginResetModel();
    rows = alarms.entries();
    endResetModel();
}

int AlarmListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int AlarmListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant AlarmListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const alarms::ActiveAlarm& a = rows[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case ClassColumn:
                    return QString::fromUtf8(alarms::classText(a.alarmClass));
                case AddressColumn:
                    return a.address == alarms::kNoAddress ? QVariant(QString())
                                                           : QVariant(a.address);
                case WhatColumn:
                    return QString::fromUtf8(alarms::whatText(a.what));
                case SinceColumn:
                    return QDateTime::fromMSecsSinceEpoch(a.sinceMs).toLocalTime().toString(
                        QStringLiteral("dd.MM.yyyy hh:mm:ss"));
                case AcknowledgedColumn:
                    return a.acknowledged ? tr("да") : tr("нет");
            }
            return {};
        case Qt::ToolTipRole:
            return QString::fromUtf8(a.text.c_str()) +
                   (a.active ? QString() : tr(" (вернулось в норму)"));
        case Qt::BackgroundRole:
            if (a.alarmClass == AlarmClass::Fire) {
                return StateBrushes::loopFire;
            }
            return {};
        case Qt::FontRole:
            // What still needs the operator stands out from what only waits to leave.
            if (!a.acknowledged) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == AddressColumn) {
                return int(Qt::AlignRight | Qt::AlignVCenter);
            }
            return {};
    }
    return {};
}

QVariant AlarmListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
        case ClassColumn:
            return tr("Класс");
        case AddressColumn:
            return tr("Адрес");
        case WhatColumn:
            return tr("Что");
        case SinceColumn:
            return tr("Начало");
        case AcknowledgedColumn:
            return tr("Квитирована");
    }
    return {};
}
