#include "MainWindow.h"

#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDockWidget>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <utility>

#include "AboutProgram.h"
#include "AlarmListModel.h"
#include "ConnectDialog.h"
#include "EventText.h"
#include "HistoryDialog.h"
#include "Language.h"
#include "LegendDialog.h"
#include "NewCommandDialog.h"
#include "OldCommandDialog.h"
#include "OpenFailureText.h"
#include "OptionsDialog.h"
#include "ProgramInfo.h"
#include "ui_MainWindow.h"
#include "zorvel_system/SystemEvent.h"

namespace {

QSettings openSettings() {
    return QSettings(QStringLiteral("Brennor"), QStringLiteral("Kestrava"));
}

// Retries of an unavailable journal and its retention while nothing is polled; while polling,
// the events themselves do both on the engine's threads.
constexpr int kJournalTickMs = 60 * 1000;

// How long a message that the sound is unavailable waits for the line of its event.
constexpr int kSoundMessageDelayMs = 1000;

// The desktop user who acknowledges, as the journal names them.
QString desktopUser() {
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty()) {
        if (const passwd* entry = getpwuid(getuid())) {
            user = QString::fromLocal8Bit(entry->pw_name);
        }
    }
    return user.isEmpty() ? QStringLiteral("?") : user;
}

// The tray's picture: a disc in the colour of the worst active class, grey when all is well.
QIcon classIcon(alarms::AlarmClass c) {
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
    painter.drawEllipse(QRectF(2, 2, 28, 28));
    return QIcon(pixmap);
}

}  // namespace

MainWindow::MainWindow(QWidget* parent, PortLists ports,
                       std::unique_ptr<AlarmSoundOutput> soundOutput)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      ports(std::move(ports)),
      windowJournal([this](const std::string& text) { journalMessage(text); },
                    // Queued without waiting: the engine's thread goes on, and the copy keeps
                    // its place among the bridge's calls, which are queued after it.
                    [this](const journal::Entry& entry) {
                        QMetaObject::invokeMethod(
                            this, [this, entry] { onJournaled(entry); }, Qt::QueuedConnection);
                    }),
      events({&windowJournal, &listener}) {
    oldCommandDialog = new OldCommandDialog(&monitor, this);
    newCommandDialog = new NewCommandDialog(&monitor, this);
    legend = new LegendDialog(this);
    ui->setupUi(this);
    setWindowTitle(QCoreApplication::translate("ProgramInfo", ProgramInfo::title) +
                   QStringLiteral(" - ") + QString::fromUtf8(ProgramInfo::version));

    portLabel = new QLabel(tr("порт: -"), ui->statusbar);
    portLabel->setObjectName(QStringLiteral("portLabel"));
    portLabel->setMinimumWidth(120);
    protocolLabel = new QLabel(tr("протокол: -"), ui->statusbar);
    protocolLabel->setObjectName(QStringLiteral("protocolLabel"));
    protocolLabel->setMinimumWidth(180);
    addressLabel = new QLabel(tr("адрес: -"), ui->statusbar);
    addressLabel->setObjectName(QStringLiteral("addressLabel"));
    addressLabel->setMinimumWidth(100);
    ui->statusbar->addPermanentWidget(portLabel, 0);
    ui->statusbar->addPermanentWidget(protocolLabel, 0);
    ui->statusbar->addPermanentWidget(addressLabel, 0);
    alarmSound = new AlarmSound(std::move(soundOutput), this);
    connect(alarmSound, &AlarmSound::unavailable, this, &MainWindow::soundUnavailable);
    createAlarmViews();

    connect(ui->connect, &QAction::triggered, this, &MainWindow::onConnect);
    connect(ui->disconnect, &QAction::triggered, this, &MainWindow::onDisconnect);
    connect(ui->options, &QAction::triggered, this, &MainWindow::onOptions);
    connect(ui->startQuery, &QAction::triggered, this, &MainWindow::onStartQuery);
    connect(ui->suspendQuery, &QAction::triggered, this, &MainWindow::onSuspendQuery);
    connect(ui->resumeQuery, &QAction::triggered, this, &MainWindow::onResumeQuery);
    connect(ui->stopQuery, &QAction::triggered, this, &MainWindow::onStopQuery);
    connect(ui->sendCommand, &QAction::triggered, this, &MainWindow::onSendCommand);
    connect(ui->sendResetToAll, &QAction::triggered, this, &MainWindow::onSendResetToAll);
    connect(ui->clearLog, &QAction::triggered, this, &MainWindow::onClearLog);
    connect(ui->saveLog, &QAction::triggered, this, &MainWindow::onSaveLog);
    connect(ui->showLegend, &QAction::triggered, this, &MainWindow::onShowLegend);
    connect(ui->showHistory, &QAction::triggered, this, &MainWindow::onShowHistory);
    connect(ui->about, &QAction::triggered, this, &MainWindow::onAbout);
    connect(ui->acknowledge, &QAction::triggered, this, &MainWindow::onAcknowledge);

    // The newest line stays in sight unless the operator has scrolled back to read. The view
    // lays its lines out later than they are appended, so it is followed by its range.
    QScrollBar* bar = ui->logView->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { logFollowed = value == bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (logFollowed) {
            bar->setValue(maximum);
        }
    });

    monitor.setListener(&events);
    connect(legend, &LegendDialog::eggActivated, this, &MainWindow::onEggActivated);
    readSettings();
    // Opening reads the whole file once: here, not on the first event of a poll.
    windowJournal.open(WindowJournal::defaultPath(), sessionInfo(QString()));
    journalTimer = new QTimer(this);
    journalTimer->setInterval(kJournalTickMs);
    connect(journalTimer, &QTimer::timeout, this, [this] {
        if (!isPolling()) {
            windowJournal.tick();
        }
    });
    journalTimer->start();
    if (monitor.isNewProtocol()) {
        ui->systemStateView->setNewProtocolView();
    }
    sizeForView();
    applyView();
}

MainWindow::~MainWindow() {
    // Without a close event (the owner deletes the window) polling may still run, and an engine
    // thread may wait in an emit to this thread while the engine's destruction waits for it:
    // dropping the pending calls releases such a thread.
    listener.disconnect();
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    QCoreApplication::removePostedEvents(ui->systemStateView, QEvent::MetaCall);
    delete ui;
}

void MainWindow::addLogMessage(QString str) {
    ui->logView->appendPlainText(str);
    if (logEmpty) {
        ui->clearLog->setEnabled(true);
        ui->saveLog->setEnabled(true);
        logEmpty = false;
    }
    flushSoundMessage();
}

void MainWindow::soundUnavailable(const QString& text) {
    soundMessage = text;
    if (!isPolling()) {
        flushSoundMessage();
        return;
    }
    // The sound fails on a row that an engine thread has journaled while the bridge has yet to
    // show its line, and that thread waits for this one: the message follows that line, in the
    // journal as in the log. Should no line come, it goes on its own.
    QTimer::singleShot(kSoundMessageDelayMs, this, &MainWindow::flushSoundMessage);
}

void MainWindow::flushSoundMessage() {
    if (soundMessage.isEmpty()) {
        return;
    }
    const QString text = std::exchange(soundMessage, QString());
    journalMessage(text.toStdString());
}

void MainWindow::setCurrentAddress(int address) {
    addressLabel->setText(tr("адрес: ") + QString::number(address));
}

void MainWindow::disconnectDetected() {
    if (stopping) {
        linkLostWhileStopping = true;
        return;
    }
    // Every poll and command on the lost link reports it again; those reports that arrive after
    // the link was closed are stale.
    if (!isConnected()) {
        return;
    }
    onDisconnect();
    QMessageBox::critical(this, tr("Ошибка"), tr("Нет связи с преобразователем USB-RS485."),
                          QMessageBox::Ok);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (isConnected()) {
        onDisconnect();
    }
    writeSettings();
    event->accept();
}

void MainWindow::onConnect() {
    ConnectDialog dialog(monitor.isNewProtocol(), this, ports);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const QString port = dialog.portName();
    if (!monitor.connect(port.toUtf8().toStdString())) {
        QMessageBox box(QMessageBox::Critical, tr("Ошибка"),
                        tr("Ошибка при открытии порта ") + port, QMessageBox::Ok, this);
        box.setInformativeText(openFailureText(monitor.lastOpenFailure()));
        box.exec();
        return;
    }
    ui->connect->setEnabled(false);
    ui->disconnect->setEnabled(true);
    ui->startQuery->setEnabled(true);
    ui->sendCommand->setEnabled(true);
    ui->sendResetToAll->setEnabled(true);
    portLabel->setText(tr("порт: ") + port);
    protocolLabel->setText(dialog.isNewProtocol() ? tr("протокол: расширенный")
                                                  : tr("протокол: стандартный"));
    if (dialog.isNewProtocol() != monitor.isNewProtocol()) {
        if (dialog.isNewProtocol()) {
            monitor.setNewProtocol();
            ui->systemStateView->setNewProtocolView();
        } else {
            monitor.setOldProtocol();
            ui->systemStateView->setOldProtocolView();
        }
    }
    lastPort = port;
    windowJournal.startSession(sessionInfo(port));
    onStartQuery();
}

void MainWindow::onDisconnect() {
    if (isPolling()) {
        stopPolling();
    }
    // The bridge has no receivers now, so no engine thread holding the mutex waits for this one.
    monitor.disconnect();
    oldCommandDialog->hide();
    newCommandDialog->hide();
    ui->disconnect->setEnabled(false);
    ui->startQuery->setEnabled(false);
    ui->sendCommand->setEnabled(false);
    ui->sendResetToAll->setEnabled(false);
    ui->connect->setEnabled(true);
    portLabel->setText(tr("порт: -"));
    protocolLabel->setText(tr("протокол: -"));
}

void MainWindow::onOptions() {
    OptionsDialog dialog(this, advancedMode);
    dialog.setFastQuery(monitor.isFastQuery());
    dialog.setAutoResetAll(monitor.isAutoResetAll());
    dialog.setPrintAnswers(monitor.isPrintAnswers());
    dialog.setPrintCommands(monitor.isPrintCommands());
    dialog.setSmallView(smallView);
    dialog.setQueryRepeat(monitor.isQueryRepeat());
    dialog.setMuteSound(alarmSound->isMuted());
    dialog.setLanguageChoice(savedLanguage());
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    if (dialog.isLanguageChoiceChanged()) {
        saveLanguage(dialog.languageChoice());
    }
    if (dialog.isMuteSoundChanged()) {
        setSoundMuted(dialog.muteSound());
    }
    if (dialog.isFastQueryChanged()) {
        // The address list is built only when polling starts.
        const bool wasPolling = isPolling();
        if (wasPolling) {
            stopPolling();
        }
        monitor.setFastQuery(dialog.fastQuery());
        if (wasPolling) {
            onStartQuery();
        }
    }
    if (dialog.isAutoResetAllChanged()) {
        monitor.setAutoResetAll(dialog.autoResetAll());
    }
    if (dialog.isPrintAnswersChanged()) {
        monitor.setPrintAnswers(dialog.printAnswers());
    }
    if (dialog.isPrintCommandsChanged()) {
        monitor.setPrintCommands(dialog.printCommands());
    }
    if (dialog.isQueryRepeatChanged()) {
        monitor.setQueryRepeat(dialog.queryRepeat());
    }
    if (dialog.isSmallViewChanged()) {
        if (dialog.smallView()) {
            setSmallView();
        } else {
            setBigView();
        }
    }
}

void MainWindow::onStartQuery() {
    ui->startQuery->setEnabled(false);
    ui->suspendQuery->setEnabled(true);
    ui->stopQuery->setEnabled(true);
    ui->restartQuery->setEnabled(true);
    ui->logView->clear();
    connectListener();
    // Returns without waiting for the control's mutex: the new polling thread clears the model
    // before its first poll, so a command thread that holds the mutex while its event waits for
    // this thread gets through, and its events keep their place before the new period's.
    monitor.startQuery();
}

void MainWindow::onSuspendQuery() {
    ui->suspendQuery->setEnabled(false);
    ui->resumeQuery->setEnabled(true);
    monitor.suspendQuery();
}

void MainWindow::onResumeQuery() {
    ui->suspendQuery->setEnabled(true);
    ui->resumeQuery->setEnabled(false);
    monitor.resumeQuery();
}

void MainWindow::onStopQuery() {
    stopPolling();
}

void MainWindow::stopPolling() {
    // In this order: an engine thread may be blocked in an emit to this thread, and only the
    // pending calls, delivered once the connections are gone, let it go on to its stop.
    stopping = true;
    listener.disconnect();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    monitor.stopQuery();
    stopping = false;

    addressLabel->setText(tr("адрес: -"));
    ui->startQuery->setEnabled(true);
    ui->suspendQuery->setEnabled(false);
    ui->resumeQuery->setEnabled(false);
    ui->stopQuery->setEnabled(false);
    ui->restartQuery->setEnabled(false);
    ui->systemStateView->showNotAvailableAll();

    // Handled after the flow that stopped polling has finished, which may be the disconnect
    // flow itself: the report is then stale and dropped.
    if (linkLostWhileStopping) {
        linkLostWhileStopping = false;
        QMetaObject::invokeMethod(this, &MainWindow::disconnectDetected, Qt::QueuedConnection);
    }
}

void MainWindow::onSendCommand() {
    QDialog* dialog = monitor.isNewProtocol() ? static_cast<QDialog*>(newCommandDialog)
                                              : static_cast<QDialog*>(oldCommandDialog);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void MainWindow::onSendResetToAll() {
    monitor.resetAll();
}

void MainWindow::onClearLog() {
    if (logEmpty) {
        return;
    }
    ui->logView->clear();
    ui->clearLog->setEnabled(false);
    ui->saveLog->setEnabled(false);
    logEmpty = true;
}

void MainWindow::onSaveLog() {
    const QString proposed =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/log.txt";
    const QString name =
        QFileDialog::getSaveFileName(this, QString(), proposed, tr("Текстовые файлы (*.txt)"));
    if (name.isEmpty()) {
        return;
    }
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
        QMessageBox::critical(this, tr("Ошибка"), tr("Невозможно открыть файл для записи"),
                              QMessageBox::Ok);
        return;
    }
    QTextStream out(&file);
    // The log is Russian: a locale without Cyrillic (C, POSIX) must not turn it into question
    // marks.
    out.setCodec("UTF-8");
    // The view keeps no line end after its last line; a text file does.
    out << ui->logView->toPlainText() << '\n';
    out.flush();
    file.close();
}

void MainWindow::onShowLegend() {
    legend->show();
    legend->raise();
    legend->activateWindow();
}

void MainWindow::onShowHistory() {
    auto* history = new HistoryDialog(windowJournal.path(), lastPort, this);
    history->setAttribute(Qt::WA_DeleteOnClose);
    history->show();
}

void MainWindow::onAbout() {
    showAboutDialog(this);
}

void MainWindow::setSmallView() {
    if (smallView) {
        return;
    }
    smallView = true;
    sizeForView();
    applyView();
}

void MainWindow::setBigView() {
    if (!smallView) {
        return;
    }
    smallView = false;
    sizeForView();
    applyView();
}

void MainWindow::onEggActivated() {
    advancedMode = true;
    monitor.setPrintAnswers(true);
    monitor.setPrintCommands(true);
    showQueryMenu();
}

void MainWindow::showQueryMenu() {
    queryMenu = new QMenu(tr("Опрос"), ui->menubar);
    queryMenu->addAction(ui->startQuery);
    queryMenu->addAction(ui->suspendQuery);
    queryMenu->addAction(ui->resumeQuery);
    queryMenu->addAction(ui->stopQuery);
    queryMenu->addSeparator();
    queryMenu->addAction(ui->restartQuery);
    ui->menubar->insertMenu(ui->menuCommands->menuAction(), queryMenu);

    ui->toolBar->insertAction(ui->sendCommand, ui->startQuery);
    ui->toolBar->insertAction(ui->sendCommand, ui->suspendQuery);
    ui->toolBar->insertAction(ui->sendCommand, ui->resumeQuery);
    ui->toolBar->insertAction(ui->sendCommand, ui->stopQuery);
    ui->toolBar->insertAction(ui->sendCommand, ui->restartQuery);
    ui->toolBar->insertSeparator(ui->sendCommand);
}

void MainWindow::readSettings() {
    QSettings settings = openSettings();
    if (settings.contains(QStringLiteral("newProtocol"))) {
        if (settings.value(QStringLiteral("newProtocol")).toBool()) {
            monitor.setNewProtocol();
        } else {
            monitor.setOldProtocol();
        }
    }
    monitor.setFastQuery(settings.value(QStringLiteral("fastQuery"), true).toBool());
    monitor.setAutoResetAll(settings.value(QStringLiteral("autoResetAll"), true).toBool());
    smallView = settings.value(QStringLiteral("smallView"), false).toBool();
    setSoundMuted(settings.value(QStringLiteral("muteSound"), false).toBool());
    monitor.setPrintAnswers(false);
    monitor.setPrintCommands(false);
}

void MainWindow::writeSettings() {
    QSettings settings = openSettings();
    settings.setValue(QStringLiteral("newProtocol"), monitor.isNewProtocol());
    settings.setValue(QStringLiteral("fastQuery"), monitor.isFastQuery());
    settings.setValue(QStringLiteral("autoResetAll"), monitor.isAutoResetAll());
    settings.setValue(QStringLiteral("smallView"), smallView);
    settings.setValue(QStringLiteral("muteSound"), alarmSound->isMuted());
}

void MainWindow::connectListener() {
    const auto blocking = Qt::BlockingQueuedConnection;
    SystemStateView* grid = ui->systemStateView;
    connect(&listener, &EventListener::newLogMessage, this, &MainWindow::addLogMessage, blocking);
    connect(&listener, &EventListener::currentAddressChanged, this, &MainWindow::setCurrentAddress,
            blocking);
    connect(&listener, &EventListener::disconnectDetected, this, &MainWindow::disconnectDetected,
            Qt::QueuedConnection);
    connect(&listener, &EventListener::deviceNormState, grid, &SystemStateView::showNormState,
            blocking);
    connect(&listener, &EventListener::resetConfirmed, this, &MainWindow::onResetConfirmed,
            blocking);
    connect(&listener, &EventListener::deviceNotAvailable, grid, &SystemStateView::showNotAvailable,
            blocking);
    connect(&listener, &EventListener::loop1Changed, grid, &SystemStateView::showLoop1State,
            blocking);
    connect(&listener, &EventListener::loop2Changed, grid, &SystemStateView::showLoop2State,
            blocking);
    connect(&listener, &EventListener::line3Changed, grid, &SystemStateView::showLine3State,
            blocking);
    connect(&listener, &EventListener::line4Changed, grid, &SystemStateView::showLine4State,
            blocking);
    connect(&listener, &EventListener::tamperChanged, grid, &SystemStateView::showTamperState,
            blocking);
    connect(&listener, &EventListener::outsFailureChanged, grid, &SystemStateView::showOutsFailure,
            blocking);
    connect(&listener, &EventListener::badPowerChanged, grid, &SystemStateView::showBadPower,
            blocking);
    connect(&listener, &EventListener::crcErrorChanged, grid, &SystemStateView::showCrcError,
            blocking);
    connect(&listener, &EventListener::wrongProtocolDetected, grid,
            &SystemStateView::showWrongProtocol, blocking);
}

void MainWindow::sizeForView() {
    if (!isMaximized()) {
        resize(smallView ? QSize(800, 435) : QSize(960, 650));
    }
}

void MainWindow::applyView() {
    if (smallView) {
        ui->systemStateView->setSmallView();
        legend->setSmallView();
    } else {
        ui->systemStateView->setBigView();
        legend->setBigView();
    }
}

bool MainWindow::isConnected() const {
    return ui->disconnect->isEnabled();
}

bool MainWindow::isPolling() const {
    return ui->stopQuery->isEnabled();
}

journal::SessionInfo MainWindow::sessionInfo(const QString& port) const {
    journal::SessionInfo info;
    info.port = port.toStdString();
    info.protocol = monitor.isNewProtocol() ? "расширенный" : "стандартный";
    info.program = std::string("kestrava ") + ProgramInfo::version;
    return info;
}

void MainWindow::journalMessage(const std::string& text) {
    const zorvel_system::SystemEvent event(text);
    if (QThread::currentThread() == thread()) {
        // The bridge's connections wait for this very thread: the log line is added directly.
        windowJournal.onSystemMessage(event);
        addLogMessage(eventLine(journal::kind::System, event));
    } else {
        events.onSystemMessage(event);
    }
}

void MainWindow::createAlarmViews() {
    unacknowledgedLabel = new QLabel(ui->statusbar);
    unacknowledgedLabel->setObjectName(QStringLiteral("unacknowledgedLabel"));
    mutedLabel = new QLabel(tr("Звук тревог выключен"), ui->statusbar);
    mutedLabel->setObjectName(QStringLiteral("mutedLabel"));
    mutedLabel->setVisible(false);
    ui->statusbar->addPermanentWidget(mutedLabel, 0);
    ui->statusbar->addPermanentWidget(unacknowledgedLabel, 0);

    alarmModel = new AlarmListModel(activeAlarms, this);
    alarmView = new QTableView;
    alarmView->setObjectName(QStringLiteral("alarmView"));
    alarmView->setModel(alarmModel);
    alarmView->setSelectionMode(QAbstractItemView::NoSelection);
    alarmView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    alarmView->verticalHeader()->hide();
    alarmView->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    alarmView->horizontalHeader()->setStretchLastSection(true);
    auto* dock = new QDockWidget(tr("Активные тревоги"), this);
    dock->setObjectName(QStringLiteral("alarmDock"));
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    dock->setWidget(alarmView);
    // Below the log, across the whole window: the grid keeps its width, the list its columns.
    addDockWidget(Qt::BottomDockWidgetArea, dock);
    // The grid stretches first: without a floor the dock would take the log's room.
    ui->logView->setMinimumHeight(ui->logView->fontMetrics().lineSpacing() * 4 + 12);
    resizeDocks({dock}, {110}, Qt::Vertical);

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray = new QSystemTrayIcon(classIcon(alarms::AlarmClass::None), this);
        tray->setToolTip(windowTitle());
        connect(tray, &QSystemTrayIcon::activated, this, &MainWindow::bringUp);
        connect(tray, &QSystemTrayIcon::messageClicked, this, &MainWindow::bringUp);
        tray->show();
    }
    alarmsChanged();
}

void MainWindow::onJournaled(const journal::Entry& entry) {
    if (activeAlarms.apply(entry)) {
        alarmsChanged();
    }
    const alarms::AlarmClass c = alarms::classOf(entry);
    if (c == alarms::AlarmClass::Fire || c == alarms::AlarmClass::Alarm) {
        askForAttention(entry, c);
    }
}

void MainWindow::onResetConfirmed(int address) {
    if (activeAlarms.deviceReset(address)) {
        alarmsChanged();
    }
}

void MainWindow::alarmsChanged() {
    alarmModel->refresh();
    alarmSound->setAlarmClass(activeAlarms.worstUnacknowledged());
    const int count = activeAlarms.unacknowledgedCount();
    unacknowledgedLabel->setText(tr("Неквитированных тревог: ") + QString::number(count));
    ui->acknowledge->setEnabled(count > 0);
    if (tray != nullptr) {
        tray->setIcon(classIcon(activeAlarms.worstActive()));
    }
}

void MainWindow::askForAttention(const journal::Entry& entry, alarms::AlarmClass c) {
    QApplication::alert(this);
    if (tray != nullptr) {
        tray->showMessage(
            AlarmListModel::className(c), entryText(entry),
            c == alarms::AlarmClass::Fire ? QSystemTrayIcon::Critical : QSystemTrayIcon::Warning);
    }
}

void MainWindow::bringUp() {
    if (isMinimized()) {
        showNormal();
    }
    show();
    raise();
    activateWindow();
}

void MainWindow::onAcknowledge() {
    const std::vector<alarms::ActiveAlarm> done = activeAlarms.acknowledge();
    alarmsChanged();
    if (done.empty()) {
        return;
    }
    // Only the operator's word goes on record: no device is told anything.
    const journal::Entry entry =
        alarms::acknowledgementEntry(QDateTime::currentMSecsSinceEpoch(),
                                     desktopUser().toStdString(), static_cast<int>(done.size()));
    windowJournal.record(entry);
    addLogMessage(entryLine(entry));
}

void MainWindow::setSoundMuted(bool muted) {
    alarmSound->setMuted(muted);
    mutedLabel->setVisible(muted);
}
