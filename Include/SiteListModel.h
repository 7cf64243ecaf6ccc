#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "central/Console.h"

// The central console's table of sites, one row a site, in the order the sites first came; the
// order the operator sees is SiteOrderModel's. A site is given again whenever it changed, and
// only its own row is told: at a thousand sites a turn that touches a few must not cost as much
// as the whole table.
class SiteListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        NameColumn,
        OnlineColumn,
        LinkColumn,
        DevicesColumn,
        WorstColumn,
        UnacknowledgedColumn,
        LastEventColumn
    };
    static constexpr int kColumnCount = LastEventColumn + 1;

    explicit SiteListModel(QObject* parent = nullptr);

    // A site as it is now: a new one is added at the end, a known one replaces its row.
    void updateSite(central::Site site);
    const central::Site& siteAt(int row) const { return rows.at(static_cast<std::size_t>(row)); }
    std::optional<int> rowOf(const std::string& name) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::vector<central::Site> rows;
    // The console never forgets a site, so a row once given stays its site's.
    std::unordered_map<std::string, int> rowByName;
};

// The sites as the operator reads them: the worst first (fire, alarm, fault, none), then by
// name, as the console orders them. Sorted as the rows change, so a site that gets a fire moves
// to the top by itself and the selection, held by the persistent indexes, goes with it.
class SiteOrderModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit SiteOrderModel(QObject* parent = nullptr);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
