/*
 * Draws a round icon whose colour shows the alarm class, with grey standing for no alarm.
 */
#include "AlarmIcon.h"

#include <QPainter>
#include <QPixmap>

QIcon alarmClassIcon(alarms::AlarmClass c) {
    QColor colour(Qt::gray);
    switch (c) {
        case alarms::AlarmClass::Fire:
            colour = Qt::red;
            break;
        case alarms::AlarmClass::Alarm:
            colour = QColor(255, 140, 0);
            break;
        case alarms::AlarmClass::Fault:
            colour = Qt::yellow;
            break;
        case alarms::AlarmClass::None:
            break;
    }
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(colour);
    // The outline is 2 wide and centred on the edge, so the circle covers 1 to 31 and is not
    // clipped by the 32 pixel pixmap.
    painter.drawEllipse(QRectF(2, 2, 28, 28));
    return QIcon(pixmap);
}
