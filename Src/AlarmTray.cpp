/*
 * Shows the worst listed alarm as a tray icon, raises notifications, and brings the window forward
 * when either is clicked.
 */
#include "AlarmTray.h"

#include <QWidget>

#include "AlarmIcon.h"

AlarmTray* AlarmTray::create(QWidget* window) {
    // Callers must expect null on a desktop without a tray.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return nullptr;
    }
    return new AlarmTray(window);
}

// The window is the icon's parent and owns it; it must not be null, since its title is read here.
AlarmTray::AlarmTray(QWidget* window)
    : QSystemTrayIcon(alarmClassIcon(alarms::AlarmClass::None), window) {
    setToolTip(window->windowTitle());
    connect(this, &QSystemTrayIcon::activated, window, [window] { bringUp(window); });
    connect(this, &QSystemTrayIcon::messageClicked, window, [window] { bringUp(window); });
    show();
}

void AlarmTray::showListed(alarms::AlarmClass worst) {
    setIcon(alarmClassIcon(worst));
}

void AlarmTray::notify(const QString& title, const QString& text, alarms::AlarmClass c) {
    showMessage(
        title, text,
        c == alarms::AlarmClass::Fire ? QSystemTrayIcon::Critical : QSystemTrayIcon::Warning);
}

void AlarmTray::bringUp(QWidget* window) {
    // show() alone would leave a minimised window minimised.
    if (window->isMinimized()) {
        window->showNormal();
    }
    window->show();
    window->raise();
    window->activateWindow();
}
