#pragma once

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <functional>

// Points the window's settings and its journal at the test's own folder: never the user's, and
// never one shared with another test program running at the same time (Qt's test mode would
// give every test program the same ~/.qttest folder, so that one's journal rows show in
// another's).
inline void useOwnFolder(const QString& dir) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir + QStringLiteral("/data")));
}

// The start of a test program: its own folder (above) in `dir`, a QTemporaryDir. A macro, as
// QVERIFY is: a folder that could not be made ends the function it stands in.
#define USE_OWN_FOLDER(dir)         \
    do {                            \
        QVERIFY((dir).isValid());   \
        useOwnFolder((dir).path()); \
    } while (false)

// Acts on the next modal dialog of the given kind as soon as a flow under test has opened it
// with exec(), which returns only when the dialog is closed.
template <typename Dialog>
void whenModal(std::function<void(Dialog*)> act) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}
