#pragma once

#include <QAbstractTableModel>
#include <functional>
#include <string>
#include <vector>

#include "alarms/ActiveAlarms.h"

// The rows of the list of active alarms: what ActiveAlarms holds, fire first, fire rows red.
// It reads the list only in refresh(), so the view never sees a list changing under it.
//
// A site monitor's list is one installation's and has no Site column. The central console's
// list holds the alarms of every site, in the order its source gives them, and has the Site
// column last (the console's view shows it first); the console's own alarms have no site.
class AlarmListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        ClassColumn,
        AddressColumn,
        WhatColumn,
        SinceColumn,
        AcknowledgedColumn,
        SiteColumn
    };
    // Without the Site column, and with it.
    static constexpr int kColumnCount = AcknowledgedColumn + 1;
    static constexpr int kSiteColumnCount = SiteColumn + 1;

    struct Row {
        std::string site;
        alarms::ActiveAlarm alarm;
    };
    using Source = std::function<std::vector<Row>()>;

    explicit AlarmListModel(const alarms::ActiveAlarms& alarms, QObject* parent = nullptr);
    // The console's list, with the Site column: `source` is asked in refresh() only.
    explicit AlarmListModel(Source source, QObject* parent = nullptr);

    // Takes the list as it is now; after every change of it.
    void refresh();
    const alarms::ActiveAlarm& alarmAt(int row) const { return rows.at(row).alarm; }
    const std::string& siteAt(int row) const { return rows.at(row).site; }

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
    Source source;
    bool withSites = false;
    std::vector<Row> rows;
};
