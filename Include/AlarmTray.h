#pragma once

#include <QSystemTrayIcon>

#include "alarms/AlarmClass.h"

class QString;
class QWidget;

// The alarms' place in the desktop's tray, in the site monitor and the central console alike:
// a disc in the colour of the worst class listed (AlarmIcon.h), a notification for what asks
// for attention, and a click on either that brings the window up. A fire's notification is a
// critical one, which a desktop keeps in view longer than a warning.
class AlarmTray : public QSystemTrayIcon {
    Q_OBJECT

public:
    // The window's tray icon, shown, its tool tip the window's title and grey until an alarm
    // is listed; the window owns it. Null where the desktop has no tray: the window then asks
    // for attention through the task bar alone.
    static AlarmTray* create(QWidget* window);

    // The worst class still listed, ended or not: the tray must not look calmer than the list.
    void showListed(alarms::AlarmClass worst);
    void notify(const QString& title, const QString& text, alarms::AlarmClass c);

    // Brings `window` back from the tray or from being minimised, in front and active.
    static void bringUp(QWidget* window);

private:
    explicit AlarmTray(QWidget* window);
};
