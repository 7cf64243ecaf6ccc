#pragma once

#include <QAbstractTableModel>
#include <optional>
#include <string>
#include <vector>

#include "central/Console.h"

// The central console's table of sites, one row a site, in the order the console gives them
// (the worst first). A new site appears at once; a site that moves keeps its selection, since
// the persistent indexes follow the sites by name rather than by row.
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

    // Every site as it is now, the worst first; after every change of any.
    void setSites(std::vector<central::Site> sites);
    const central::Site& siteAt(int row) const { return rows.at(static_cast<std::size_t>(row)); }
    std::optional<int> rowOf(const std::string& name) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    std::vector<central::Site> rows;
};
