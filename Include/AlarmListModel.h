#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "alarms/ActiveAlarms.h"

// The rows of the list of active alarms: what ActiveAlarms holds, fire first, fire rows red.
// It reads the list only in refresh(), so the view never sees a list changing under it.
class AlarmListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ClassColumn, AddressColumn, WhatColumn, SinceColumn, AcknowledgedColumn };
    static constexpr int kColumnCount = AcknowledgedColumn + 1;

    explicit AlarmListModel(const alarms::ActiveAlarms& alarms, QObject* parent = nullptr);

    // Takes the list as it is now; after every change of it.
    void refresh();
    const alarms::ActiveAlarm& alarmAt(int row) const { return rows.at(row); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The operator's words for the class and for what the alarm is about, in the window's
    // language.
    static QString className(alarms::AlarmClass c);
    static QString whatName(alarms::What what);

private:
    const alarms::ActiveAlarms& alarms;
    std::vector<alarms::ActiveAlarm> rows;
};
