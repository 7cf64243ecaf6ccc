#include "LegendItem.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPen>

namespace {

constexpr int smallSide = 19;
constexpr int bigSide = 24;

}  // namespace

LegendItem::LegendItem(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSmallView();
}

// Growing sets the maximum first and shrinking the minimum first, so the two limits never
// contradict each other on the way.
void LegendItem::setSmallView() {
    if (small) {
        return;
    }
    setMinimumSize(smallSide, smallSide);
    resize(smallSide, smallSide);
    setMaximumSize(smallSide, smallSide);
    small = true;
}

void LegendItem::setBigView() {
    if (!small) {
        return;
    }
    setMaximumSize(bigSide, bigSide);
    resize(bigSide, bigSide);
    setMinimumSize(bigSide, bigSide);
    small = false;
}

void LegendItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect area = rect();
    // A hatch draws only its lines; the base colour behind them makes the sample look like the
    // grid cell, whose item background is drawn over the view's base.
    if (brush.style() != Qt::SolidPattern) {
        painter.fillRect(area, palette().brush(QPalette::Current, QPalette::Base));
    }
    area.adjust(0, 0, -1, -1);
    painter.setBrush(brush);
    painter.setPen(QPen(QBrush(borderColor), 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawRect(area);
}
