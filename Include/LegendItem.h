#pragma once

#include <QBrush>
#include <QColor>
#include <QWidget>

class QPaintEvent;

// One colour sample of the legend, painted with a grid cell's brush and sized like a grid cell.
class LegendItem : public QWidget {
    Q_OBJECT

public:
    explicit LegendItem(QWidget* parent = nullptr);

    void setSmallView();
    void setBigView();

    QColor borderColor = Qt::lightGray;
    // Written directly by the legend after its form is built.
    QBrush brush;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool small = false;
};
