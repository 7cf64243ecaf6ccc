/*
 * Presents active alarms as a read-only table for a Qt view. A source function yields the rows,
 * either from one ActiveAlarms object or from a caller that also names sites, and the model keeps
 * a copy of them. Changes in the source stay invisible until refresh copies the rows again. data
 * and headerData answer from that copy, and the static name functions turn alarm classes and
 * subjects into translated words.
 */
#include "AlarmListModel.h"

#include <QDateTime>
#include <QFont>

#include "EventText.h"
#include "Language.h"
#include "StateBrushes.h"
#include "zorvel_system/MessageId.h"

using alarms::AlarmClass;

// The lambda holds a reference, so the ActiveAlarms object must outlive the model. Sites stay
// empty here, and withSites is not switched on. The source has to be initialised before rows,
// which calls it.
AlarmListModel::AlarmListModel(const alarms::ActiveAlarms& alarms, QObject* parent)
    : QAbstractTableModel(parent),
      source([&alarms] {
          std::vector<Row> all;
          for (alarms::ActiveAlarm& a : alarms.entries()) {
              all.push_back({std::string(), std::move(a)});
          }
          return all;
      }),
      rows(source()) {}

// The parameter hides the member of the same name and has been moved from by the time rows is
// filled, so this-> is needed to call the stored function.
AlarmListModel::AlarmListModel(Source source, QObject* parent)
    : QAbstractTableModel(parent),
      source(std::move(source)),
      withSites(true),
      rows(this->source()) {}

void AlarmListModel::refresh() {
    // Rows come and go and move (a new fire goes on top): a reset is the honest signal, and
    // the list is short.
    beginResetModel();
    // The rows may change only between the two reset calls; otherwise views would hold indexes to
    // rows that are gone.
    rows = source();
    endResetModel();
}

int AlarmListModel::rowCount(const QModelIndex& parent) const {
    // A flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int AlarmListModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid()) {
        return 0;
    }
    return withSites ? kSiteColumnCount : kColumnCount;
}

QVariant AlarmListModel::data(const QModelIndex& index, int role) const {
    // This bound protects the vector access below from an index older than the last refresh.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Row& row = rows[static_cast<std::size_t>(index.row())];
    const alarms::ActiveAlarm& a = row.alarm;
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case SiteColumn:
                    return QString::fromStdString(row.site);
                case ClassColumn:
                    return className(a.alarmClass);
                case AddressColumn:
                    // The marker for a missing address is shown as an empty cell, not as a number.
                    return a.address == alarms::kNoAddress ? QVariant(QString())
                                                           : QVariant(a.address);
                case WhatColumn:
                    // A central console's own faults (a site silent, the broker unreachable)
                    // are about no converter: their own words say what they are.
                    if (a.event.message == zorvel_system::message::CentralSiteSilent ||
                        a.event.message == zorvel_system::message::CentralBrokerUnreachable) {
                        return entryText(a.event);
                    }
                    return whatName(a.what);
                case SinceColumn:
                    // Stored as milliseconds since the epoch, shown in the local time of this
                    // computer.
                    return stampText(QDateTime::fromMSecsSinceEpoch(a.sinceMs).toLocalTime());
                case AcknowledgedColumn:
                    return a.acknowledged ? tr("да") : tr("нет");
            }
            return {};
        case Qt::ToolTipRole: {
            // An alarm can stay listed after its cause has gone; the suffix tells the two cases
            // apart, since no column shows it.
            QString tip = entryText(a.event) + (a.active ? QString() : tr(" (вернулось в норму)"));
            if (a.what == alarms::What::Bus) {
                // What a guard can check before calling the installer.
                tip += QLatin1Char('\n') +
                       tr("Проверьте провода линии, не перепутаны ли A и B, вариант протокола и "
                          "питание преобразователя.");
            }
            return tip;
        }
        case Qt::BackgroundRole:
            // Only fire colours the row; the other classes are told apart by the class column.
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
                // The flags are turned into int because views read this role as a plain number.
                return int(Qt::AlignRight | Qt::AlignVCenter);
            }
            return {};
    }
    return {};
}

QVariant AlarmListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Row headers and other roles keep Qt's default behaviour, such as row numbers.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    // The limit depends on withSites, so a column that is not in use gets no title.
    if (section >= columnCount()) {
        return {};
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
        case SiteColumn:
            return tr("Объект");
    }
    return {};
}

QString AlarmListModel::className(AlarmClass c) {
    switch (c) {
        case AlarmClass::Fire:
            return tr("Пожар");
        case AlarmClass::Alarm:
            return tr("Тревога");
        case AlarmClass::Fault:
            return tr("Неисправность");
        // None leaves the switch and gives an empty string.
        case AlarmClass::None:
            break;
    }
    return QString();
}

QString AlarmListModel::whatName(alarms::What what) {
    using alarms::What;
    switch (what) {
        case What::Loop1:
            return tr("Шлейф 1");
        case What::Loop2:
            return tr("Шлейф 2");
        case What::Line3:
            return tr("Линия сигнализации 3");
        case What::Line4:
            return tr("Линия сигнализации 4");
        case What::Tamper:
            return tr("Тампер");
        case What::Outputs:
            return tr("Выходы с контролем");
        case What::Supply:
            return tr("Напряжение питания");
        case What::DeviceLost:
            return tr("Прибор не отвечает");
        case What::Bus:
            return tr("Линия RS-485");
        // Converter shares the final return, which also serves a value outside the enumeration.
        case What::Converter:
            break;
    }
    return tr("Преобразователь USB-RS485");
}
