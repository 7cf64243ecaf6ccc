#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableView>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <utility>

#include "AboutProgram.h"
#include "AlarmListModel.h"
#include "AlarmTray.h"
#include "CentralDialog.h"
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
#include "ReportSettings.h"
#include "WindowJournal.h"
#include "session/CurrentUser.h"
#include "session/ReconnectPolicy.h"
#include "ui_MainWindow.h"
#include "zorvel_system/MessageId.h"
#include "zorvel_system/Reason.h"
#include "zorvel_system/SystemEvent.h"

namespace {

QSettings openSettings() {
    return QSettings(QStringLiteral("Brennor"), QStringLiteral("Kestrava"));
}

// How often the status bar looks whether the journal is written.
constexpr int kJournalWatchMs = 1000;

// How long a message that the sound is unavailable waits for the line of its event.
constexpr int kSoundMessageDelayMs = 1000;

// How much of a stored window must lie on a screen for it to come back there: enough of its top
// for the operator to take it by the title bar.
constexpr int kMinVisibleWidth = 100;
constexpr int kMinVisibleHeight = 50;

bool fitsAScreen(const QRect& rect) {
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        const QRect visible = area.intersected(rect);
        if (rect.top() >= area.top() && visible.width() >= kMinVisibleWidth &&
            visible.height() >= kMinVisibleHeight) {
            return true;
        }
    }
    return false;
}

}  // namespace

// What the session tells the window, brought to the GUI thread.
class MainWindow::Observer : public session::Observer {
public:
    explicit Observer(MainWindow& window) : window(window) {}

    void wake() override {
        QMetaObject::invokeMethod(
            &window, [w = &window] { w->tickSession(); }, Qt::QueuedConnection);
    }
    void linkStateChanged(session::LinkState state) override { window.onLinkState(state); }
    void portNotOpened(const std::string& path, const rs485::OpenFailure& failure) override {
        // The session has journaled it; the status bar keeps it in sight while the wait lasts.
        window.setStatusMessage(MainWindow::tr("Ошибка при открытии порта ") +
                                QString::fromStdString(path) + QStringLiteral(": ") +
                                openFailureText(failure));
    }
    void recorded(const journal::Entry& entry) override {
        // Queued without waiting: the engine's thread goes on, and the copy keeps its place
        // among the bridge's calls, which are queued after it.
        QMetaObject::invokeMethod(
            &window, [w = &window, entry] { w->onJournaled(entry); }, Qt::QueuedConnection);
    }
    void ownEntry(const journal::Entry& entry) override {
        if (onWindowThread()) {
            window.onOwnEntry(entry);
        } else {
            QMetaObject::invokeMethod(
                &window, [w = &window, entry] { w->onOwnEntry(entry); }, Qt::QueuedConnection);
        }
    }
    void alarmsChanged() override {
        if (onWindowThread()) {
            window.alarmsChanged();
        } else {
            // In its place among the bridge's calls, before the line of the row that changed
            // them.
            QMetaObject::invokeMethod(
                &window, [w = &window] { w->alarmsChanged(); }, Qt::QueuedConnection);
        }
    }
    void pollingEnding() override { window.releaseDisplays(); }

private:
    bool onWindowThread() const { return QThread::currentThread() == window.thread(); }

    MainWindow& window;
};

MainWindow::MainWindow(QWidget* parent, PortLists ports,
                       std::unique_ptr<AlarmSoundOutput> soundOutput)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      ports(std::move(ports)),
      observer(std::make_unique<Observer>(*this)),
      session(startSession()),
      monitor(session->engine()) {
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
    // The status bar's own message would run under the labels and be cut at the window's edge:
    // a reason (why the port does not open) is shown whole, on a second line if need be.
    statusMessage = new QLabel(ui->statusbar);
    statusMessage->setObjectName(QStringLiteral("statusMessage"));
    statusMessage->setWordWrap(true);
    statusMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path must not widen the window: its tool tip holds the whole text.
    statusMessage->setMinimumWidth(1);
    statusMessage->setVisible(false);
    ui->statusbar->addWidget(statusMessage, 1);
    ui->statusbar->addPermanentWidget(portLabel, 0);
    ui->statusbar->addPermanentWidget(protocolLabel, 0);
    ui->statusbar->addPermanentWidget(addressLabel, 0);
    alarmSound = new AlarmSound(std::move(soundOutput), this);
    connect(alarmSound, &AlarmSound::unavailable, this, &MainWindow::soundUnavailable);
    createAlarmViews();

    connect(ui->connect, &QAction::triggered, this, &MainWindow::onConnect);
    connect(ui->disconnect, &QAction::triggered, this, &MainWindow::onDisconnect);
    connect(ui->options, &QAction::triggered, this, &MainWindow::onOptions);
    connect(ui->centralConsole, &QAction::triggered, this, &MainWindow::onCentralConsole);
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

    // The lines are not wrapped, and one long line must not leave the view scrolled to where
    // every shorter line after it looks empty: the view stays across where the operator put
    // it with the scroll bar, at the lines' start until they do. The view itself scrolls to its
    // text cursor when first shown, and the cursor sits where the first line ended.
    QScrollBar* across = ui->logView->horizontalScrollBar();
    connect(across, &QScrollBar::actionTriggered, this,
            [this, across] { logAcross = across->sliderPosition(); });
    connect(across, &QScrollBar::rangeChanged, this,
            [this, across] { across->setValue(logAcross); });
    ui->logView->installEventFilter(this);

    connect(legend, &LegendDialog::eggActivated, this, &MainWindow::onEggActivated);
    readSettings();
    tickTimer = new QTimer(this);
    tickTimer->setSingleShot(true);
    connect(tickTimer, &QTimer::timeout, this, &MainWindow::tickSession);
    // The events before the first connection (the program's own messages at start-up) belong
    // to a session of the journal without a port.
    session->startJournalSession(sessionInfo(QString()));
    // A folder that cannot be made is reported by the journal itself when it fails to open.
    QDir().mkpath(WindowJournal::defaultFolder());
    // Opening reads the whole file once: here, not on the first event of a poll.
    session->openJournal();
    tickSession();
    // The journal's state is a matter of the engine's threads too: looked at every second.
    auto* journalWatch = new QTimer(this);
    journalWatch->setInterval(kJournalWatchMs);
    connect(journalWatch, &QTimer::timeout, this, &MainWindow::showJournalState);
    journalWatch->start();
    showJournalState();
    if (!reportsError.empty()) {
        journalMessage({zorvel_system::message::ReportsStartFailed, {reportsError}});
    }
    // The broker may be set in the options at any time.
    connect(journalWatch, &QTimer::timeout, this, &MainWindow::showBrokerState);
    showBrokerState();
    if (monitor.isNewProtocol()) {
        ui->systemStateView->setNewProtocolView();
    }
    sizeForView();
    applyView();
    restoreWindow();
    applyReconnect();
}

MainWindow::~MainWindow() {
    // Without a close event (the owner deletes the window) polling may still run, and an engine
    // thread may wait in an emit to this thread while the engine's destruction waits for it:
    // dropping the pending calls releases such a thread.
    destroying = true;
    listener.disconnect();
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    QCoreApplication::removePostedEvents(ui->systemStateView, QEvent::MetaCall);
    // Their last words still reach the log and the journal, which go after them; the last
    // events' alert programs get their time.
    session->close();
    session.reset();
    delete ui;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->logView && event->type() == QEvent::Show) {
        // After the view's own show, which scrolls to its cursor.
        QMetaObject::invokeMethod(
            this, [this] { ui->logView->horizontalScrollBar()->setValue(logAcross); },
            Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::addLogMessage(QString str) {
    ui->logView->appendPlainText(str);
    ui->logView->horizontalScrollBar()->setValue(logAcross);
    if (logEmpty) {
        ui->clearLog->setEnabled(true);
        ui->saveLog->setEnabled(true);
        logEmpty = false;
    }
    flushSoundMessage();
}

void MainWindow::soundUnavailable(const QString& text) {
    soundUnavailableLabel->setVisible(true);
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
    soundMessage.clear();
    journalMessage({zorvel_system::message::SoundUnavailable, {}});
}

void MainWindow::setCurrentAddress(int address) {
    addressLabel->setText(tr("адрес: ") + QString::number(address));
}

void MainWindow::disconnectDetected() {
    // A loss told after the operator closed the link is stale.
    if (session->linkState() != session::LinkState::Lost) {
        return;
    }
    onDisconnect();
    QMessageBox::critical(this, tr("Ошибка"), tr("Нет связи с преобразователем USB-RS485."),
                          QMessageBox::Ok);
}

void MainWindow::onLinkState(session::LinkState state) {
    // What the window asks of the session (connect, await, close) it shows itself, after the
    // call; here is only what the session does on its own turn.
    if (!ticking) {
        return;
    }
    switch (state) {
        case session::LinkState::Lost:
            // After the flow that saw it: the box waits for the operator.
            QMetaObject::invokeMethod(this, &MainWindow::disconnectDetected, Qt::QueuedConnection);
            break;
        case session::LinkState::WaitingForConverter:
            converterLost();
            break;
        case session::LinkState::Connected:
            // Before polling starts: the bridge is connected by then.
            converterBack();
            break;
        case session::LinkState::Closed:
        case session::LinkState::WaitingForPort:
            // Only a busy port at the start of open() is given up or waited for so, and the
            // window awaits its converter instead.
            break;
    }
}

void MainWindow::converterLost() {
    // The session has stopped polling and released the bridge.
    showPollingStopped();
    showLinkClosed();
    waitingAfterLoss = true;
    showWaiting();
    // Told at once, but the console goes on by itself: the box waits for nobody.
    if (lostMessage == nullptr) {
        lostMessage =
            new QMessageBox(QMessageBox::Critical, tr("Ошибка"),
                            tr("Нет связи с преобразователем USB-RS485."), QMessageBox::Ok, this);
        lostMessage->setAttribute(Qt::WA_DeleteOnClose);
        lostMessage->setModal(false);
        lostMessage->show();
    }
}

void MainWindow::converterBack() {
    // The stored port stays as the operator chose it, whatever name the converter has now.
    showLinkOpen(QString::fromStdString(session->openedPort()), monitor.isNewProtocol());
    setStatusMessage(QString());
    if (!std::exchange(waitingAfterLoss, false)) {
        // Awaited from the start: the start goes on.
        startPolling(false);
        return;
    }
    // The session journals the return and polls anew; the lines of the loss and of the return
    // stay in sight.
    showPollingStarted(false);
    showBrokerState();
    // The box of the loss is stale now; the log keeps both moments.
    if (lostMessage != nullptr) {
        lostMessage->close();
    }
}

void MainWindow::showWaiting() {
    setStatusMessage(tr("Ожидание преобразователя USB-RS485: ") +
                     QString::fromStdString(session->requestedPort()));
    ui->disconnect->setEnabled(true);
}

void MainWindow::applyReconnect() {
    session->setReconnect(unattended && reconnectOnLoss);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A stray Ctrl+Q or Alt+F4 must not stop a fire monitor while the guard has alarms to see.
    if (isPolling() && session->alarms().unacknowledgedCount() > 0 && !confirmClose()) {
        event->ignore();
        return;
    }
    // Events the journal could not take yet would go with the program: the operator may keep
    // them in a file of their choice.
    session->tickJournal();
    QString keepIn;
    if (!session->journalWaiting().empty() && !askWhereToKeepWaiting(&keepIn)) {
        event->ignore();
        return;
    }
    // Nothing is opened after this, whether the link is up or waited for.
    if (session->linkState() != session::LinkState::Closed) {
        onDisconnect();
    }
    writeSettings();
    // The record shows when the console stopped watching, and who stopped it.
    journalMessage({zorvel_system::message::ProgramClosed, {session::currentUser()}});
    if (!keepIn.isEmpty() && !saveWaiting(keepIn)) {
        QMessageBox::critical(this, tr("Ошибка"), tr("Невозможно открыть файл для записи"),
                              QMessageBox::Ok);
        event->ignore();
        return;
    }
    event->accept();
}

bool MainWindow::askWhereToKeepWaiting(QString* file) {
    QMessageBox box(QMessageBox::Warning, tr("Закрытие программы"),
                    tr("Журнал событий недоступен, событий не записано: %1. После закрытия "
                       "программы они будут потеряны.")
                        .arg(session->journalWaiting().size()),
                    QMessageBox::NoButton, this);
    QPushButton* save = box.addButton(tr("Сохранить в файл…"), QMessageBox::AcceptRole);
    QPushButton* drop = box.addButton(tr("Закрыть без сохранения"), QMessageBox::DestructiveRole);
    QPushButton* stay = box.addButton(tr("Не закрывать"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(stay);
    box.exec();
    if (box.clickedButton() == drop) {
        return true;
    }
    if (box.clickedButton() != save) {
        return false;
    }
    const QString proposed = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                             QStringLiteral("/events.txt");
    *file = QFileDialog::getSaveFileName(this, QString(), proposed, tr("Текстовые файлы (*.txt)"));
    return !file->isEmpty();
}

bool MainWindow::saveWaiting(const QString& name) {
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
        return false;
    }
    QTextStream out(&file);
    out.setCodec("UTF-8");
    // The journal's own lines, as kestrava-journal prints them, whatever the window speaks.
    for (const journal::Entry& entry : session->journalWaiting()) {
        out << QString::fromStdString(entry.line) << '\n';
    }
    out.flush();
    return file.error() == QFileDevice::NoError;
}

std::unique_ptr<session::Session> MainWindow::startSession() {
    const auto options = [this](const ReportSettings* reports) {
        session::SessionOptions o;
        journal::JournalOptions journal;
        journal.path = WindowJournal::defaultPath().toStdString();
        o.journal = std::move(journal);
        o.displays = {&listener};
        if (reports != nullptr) {
            o.mqtt = reports->mqtt;
            o.alertProgram = reports->alertProgram;
            o.alertTimeout = std::chrono::seconds(reports->alertTimeoutSeconds);
        }
        return o;
    };
    const ReportSettings reports = ReportSettings::load(openSettings());
    try {
        return std::make_unique<session::Session>(options(&reports), *observer);
    } catch (const mqtt_gateway::OptionsError& e) {
        // Monitoring goes on without what cannot work; the log says what to change.
        reportsError = e.reason();
    } catch (const std::exception&) {
        reportsError = "unexpected";
    }
    return std::make_unique<session::Session>(options(nullptr), *observer);
}

void MainWindow::tickSession() {
    if (destroying) {
        return;
    }
    // Not from within a turn of its own, nor while the displays are being released: the
    // flow under way ends first, and the session's turn comes after it.
    if (ticking || releasing) {
        tickDeferred = true;
        return;
    }
    ticking = true;
    session->tick();
    ticking = false;
    if (std::exchange(tickDeferred, false)) {
        QMetaObject::invokeMethod(this, &MainWindow::tickSession, Qt::QueuedConnection);
    }
    const int wait = session->msUntilTick();
    if (wait >= 0) {
        tickTimer->start(wait);
    } else {
        tickTimer->stop();
    }
}

void MainWindow::showBrokerState() {
    if (session->brokerState() == session::BrokerState::None) {
        if (brokerLabel != nullptr) {
            brokerLabel->setVisible(false);
        }
        return;
    }
    if (brokerLabel == nullptr) {
        brokerLabel = new QLabel(ui->statusbar);
        brokerLabel->setObjectName(QStringLiteral("brokerLabel"));
        ui->statusbar->addPermanentWidget(brokerLabel, 0);
    }
    brokerLabel->setVisible(true);
    switch (session->brokerState()) {
        case session::BrokerState::None:
        case session::BrokerState::NotStarted:
            brokerLabel->setText(tr("MQTT: не подключено"));
            break;
        case session::BrokerState::Connected:
            brokerLabel->setText(tr("MQTT: подключено"));
            break;
        case session::BrokerState::Unreachable:
            brokerLabel->setText(tr("MQTT: нет связи с брокером"));
            break;
    }
}

void MainWindow::showJournalState() {
    const std::size_t count = session->journalWaiting().size();
    const bool unavailable = !session->journalWriting();
    journalLabel->setVisible(unavailable || count > 0);
    journalLabel->setText(tr("Журнал недоступен, событий в памяти: ") + QString::number(count));
}

bool MainWindow::confirmClose() {
    QMessageBox box(QMessageBox::Warning, tr("Закрытие программы"),
                    tr("Неквитированных тревог: %1. После закрытия программы за установкой "
                       "никто не следит.")
                        .arg(session->alarms().unacknowledgedCount()),
                    QMessageBox::NoButton, this);
    QPushButton* close = box.addButton(tr("Закрыть программу"), QMessageBox::DestructiveRole);
    QPushButton* stay = box.addButton(tr("Продолжить наблюдение"), QMessageBox::RejectRole);
    // Enter or Escape keeps it watching: only a deliberate choice closes it.
    box.setDefaultButton(stay);
    box.setEscapeButton(stay);
    box.exec();
    return box.clickedButton() == close;
}

void MainWindow::onConnect() {
    // The converter must not come back under the dialog: the wait rests while it is open, and
    // while the box of a choice that did not open is.
    session->holdWait();
    ConnectDialog dialog(monitor.isNewProtocol(), this, ports);
    if (dialog.exec() != QDialog::Accepted) {
        session->releaseWait();
        return;
    }
    connectManually(dialog.portName(), dialog.isNewProtocol());
}

bool MainWindow::connectManually(const QString& port, bool newProtocol) {
    if (!openLink(port, newProtocol)) {
        QMessageBox box(QMessageBox::Critical, tr("Ошибка"),
                        tr("Ошибка при открытии порта ") + port, QMessageBox::Ok, this);
        box.setInformativeText(openFailureText(monitor.lastOpenFailure()));
        box.exec();
        // A wrong choice in the dialog does not end the console's wait for its own converter,
        // nor replace it.
        session->releaseWait();
        return false;
    }
    onStartQuery();
    return true;
}

bool MainWindow::openLink(const QString& port, bool newProtocol) {
    if (!session->connect(port.toUtf8().toStdString())) {
        return false;
    }
    // The operator's choice ends any wait.
    waitingAfterLoss = false;
    setStatusMessage(QString());
    showLinkOpen(port, newProtocol);
    if (unattended) {
        // The operator's choice: the port to open again after a loss, and at the next start.
        // Written now, as a console left alone is more often switched off than closed.
        wanted = rs485::identifyPort(port.toStdString());
        QSettings settings = openSettings();
        settings.setValue(QStringLiteral("port"), port);
        settings.setValue(QStringLiteral("portSerial"), QString::fromStdString(wanted.usbSerial));
        settings.setValue(QStringLiteral("newProtocol"), newProtocol);
    }
    return true;
}

void MainWindow::showLinkOpen(const QString& port, bool newProtocol) {
    ui->connect->setEnabled(false);
    ui->disconnect->setEnabled(true);
    ui->startQuery->setEnabled(true);
    ui->sendCommand->setEnabled(true);
    ui->sendResetToAll->setEnabled(true);
    portLabel->setText(tr("порт: ") + port);
    protocolLabel->setText(newProtocol ? tr("протокол: расширенный") : tr("протокол: стандартный"));
    if (newProtocol != monitor.isNewProtocol()) {
        if (newProtocol) {
            monitor.setNewProtocol();
            ui->systemStateView->setNewProtocolView();
        } else {
            monitor.setOldProtocol();
            ui->systemStateView->setOldProtocolView();
        }
    }
    lastPort = port;
    session->startJournalSession(sessionInfo(port));
}

void MainWindow::startUp(bool unattendedConsole, const QString& port,
                         std::optional<bool> newProtocol) {
    unattended = unattendedConsole;
    applyReconnect();
    if (!unattended || !startInTray) {
        show();
    } else if (tray == nullptr) {
        // Without a tray a hidden window could not be found again.
        showMinimized();
    }
    if (!port.isEmpty()) {
        connectManually(port, newProtocol.value_or(monitor.isNewProtocol()));
        return;
    }
    if (!unattended || !connectAtStart()) {
        return;
    }
    const QSettings settings = openSettings();
    wanted.path = settings.value(QStringLiteral("port")).toString().toStdString();
    wanted.usbSerial = settings.value(QStringLiteral("portSerial")).toString().toStdString();
    if (wanted.path.empty()) {
        return;
    }
    waitingAfterLoss = false;
    if (!session->await(wanted)) {
        showWaiting();
        return;
    }
    showLinkOpen(QString::fromStdString(wanted.path), monitor.isNewProtocol());
    startPolling(false);
}

bool MainWindow::connectAtStart() const {
    const QSettings settings = openSettings();
    // On once the operator has connected, unless they turned it off.
    return settings
        .value(QStringLiteral("connectAtStart"), settings.contains(QStringLiteral("port")))
        .toBool();
}

void MainWindow::setStatusMessage(const QString& text) {
    statusMessage->setText(text);
    statusMessage->setToolTip(text);
    // Out of the status bar's layout while there is nothing to say.
    statusMessage->setVisible(!text.isEmpty());
}

void MainWindow::onDisconnect() {
    if (isPolling()) {
        stopPolling();
    }
    // The bridge has no receivers now, so no engine thread holding the mutex waits for this one.
    // The wait for the converter ends with it.
    session->close();
    waitingAfterLoss = false;
    setStatusMessage(QString());
    showBrokerState();
    showLinkClosed();
}

void MainWindow::showLinkClosed() {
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

void MainWindow::onCentralConsole() {
    CentralDialog dialog(this);
    QSettings settings = openSettings();
    dialog.setSettings(CentralSettings::load(settings));
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    if (dialog.outcome() == CentralDialog::Disconnected) {
        // A console set while this run is a site monitor (--port, --demo): forgotten, no more.
        CentralSettings().save(settings);
        return;
    }
    // The site monitor goes as it would on closing (the operator confirms unacknowledged
    // alarms), and the console takes its place; kept open, it stays the program's window.
    if (close()) {
        dialog.settings().save(settings);
        emit switchToCentralConsole();
    }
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
    dialog.setConnectAtStart(connectAtStart());
    dialog.setStartInTray(startInTray);
    dialog.setReconnect(reconnectOnLoss);
    dialog.setReports(ReportSettings::load(openSettings()));
    connect(&dialog, &OptionsDialog::soundCheckRequested, this, [this, &dialog] {
        if (!alarmSound->checkSound()) {
            dialog.refuseSoundCheck();
        }
    });
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    if (dialog.isLanguageChoiceChanged()) {
        saveLanguage(dialog.languageChoice());
    }
    {
        // Written at once: a console left alone is more often switched off than closed.
        QSettings settings = openSettings();
        if (dialog.isConnectAtStartChanged()) {
            settings.setValue(QStringLiteral("connectAtStart"), dialog.connectAtStart());
        }
        if (dialog.isStartInTrayChanged()) {
            startInTray = dialog.startInTray();
            settings.setValue(QStringLiteral("startInTray"), startInTray);
        }
        if (dialog.isReconnectChanged()) {
            reconnectOnLoss = dialog.reconnect();
            settings.setValue(QStringLiteral("reconnect"), reconnectOnLoss);
        }
        if (dialog.isReportsChanged()) {
            const ReportSettings reports = dialog.reports();
            reports.save(settings);
            // At once while not connected, otherwise at the next connection.
            session->setReports(reports.mqtt, reports.alertProgram,
                                std::chrono::seconds(reports.alertTimeoutSeconds));
            showBrokerState();
        }
    }
    applyReconnect();
    if (!reconnectOnLoss && waitingAfterLoss) {
        onDisconnect();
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
    startPolling(true);
}

void MainWindow::startPolling(bool clearLog) {
    showPollingStarted(clearLog);
    // Returns without waiting for the control's mutex: the new polling thread clears the model
    // before its first poll, so a command thread that holds the mutex while its event waits for
    // this thread gets through, and its events keep their place before the new period's.
    session->startPolling();
    showBrokerState();
}

void MainWindow::showPollingStarted(bool clearLog) {
    ui->startQuery->setEnabled(false);
    ui->suspendQuery->setEnabled(true);
    ui->stopQuery->setEnabled(true);
    ui->restartQuery->setEnabled(true);
    if (clearLog) {
        ui->logView->clear();
    }
    // The new polling thread clears the model: every device is found anew.
    lastPolled = -1;
    devicesHeard.clear();
    silenceTold = false;
    connectListener();
}

void MainWindow::onSuspendQuery() {
    ui->suspendQuery->setEnabled(false);
    ui->resumeQuery->setEnabled(true);
    monitor.suspendQuery();
    session->setPollingHeld(true);
}

void MainWindow::onResumeQuery() {
    ui->suspendQuery->setEnabled(true);
    ui->resumeQuery->setEnabled(false);
    monitor.resumeQuery();
    session->setPollingHeld(false);
}

void MainWindow::onStopQuery() {
    stopPolling();
}

void MainWindow::stopPolling() {
    releaseDisplays();
    monitor.stopQuery();
    // No poll comes between the broker's commands now.
    session->setPollingHeld(true);
    showPollingStopped();
}

void MainWindow::showPollingStopped() {
    addressLabel->setText(tr("адрес: -"));
    ui->startQuery->setEnabled(true);
    ui->suspendQuery->setEnabled(false);
    ui->resumeQuery->setEnabled(false);
    ui->stopQuery->setEnabled(false);
    ui->restartQuery->setEnabled(false);
    ui->systemStateView->showNotAvailableAll();
}

void MainWindow::releaseDisplays() {
    // In this order: an engine thread may be blocked in an emit to this thread, and only the
    // pending calls, delivered once the connections are gone, let it go on to its stop. A loss
    // reported meanwhile waits for the session's next turn, after the flow that stopped polling:
    // the stale report of a link the operator closed is dropped there.
    listener.disconnect();
    if (!destroying && !releasing) {
        releasing = true;
        // A thread that took a connection just before it went may post its call after the
        // pass: the calls are delivered until no thread is inside the bridge, as the next ones
        // find no connection. Otherwise that thread would hold the engine while it waits.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        while (!listener.idle()) {
            QThread::yieldCurrentThread();
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        releasing = false;
    }
    if (std::exchange(tickDeferred, false)) {
        QMetaObject::invokeMethod(this, &MainWindow::tickSession, Qt::QueuedConnection);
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
    auto* history = new HistoryDialog(WindowJournal::defaultPath(), lastPort, this);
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
    startInTray = settings.value(QStringLiteral("startInTray"), false).toBool();
    reconnectOnLoss = settings.value(QStringLiteral("reconnect"), true).toBool();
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
    settings.setValue(QStringLiteral("windowRect"), isMaximized() ? normalGeometry() : geometry());
    settings.setValue(QStringLiteral("maximized"), isMaximized());
    settings.setValue(QStringLiteral("windowState"), saveState());
    settings.setValue(QStringLiteral("splitter"), ui->splitter->saveState());
}

void MainWindow::restoreWindow() {
    const QSettings settings = openSettings();
    restoreState(settings.value(QStringLiteral("windowState")).toByteArray());
    ui->splitter->restoreState(settings.value(QStringLiteral("splitter")).toByteArray());
    const QRect rect = settings.value(QStringLiteral("windowRect")).toRect();
    if (!rect.isValid() || !fitsAScreen(rect)) {
        return;
    }
    setGeometry(rect);
    if (settings.value(QStringLiteral("maximized"), false).toBool()) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

void MainWindow::connectListener() {
    const auto blocking = Qt::BlockingQueuedConnection;
    SystemStateView* grid = ui->systemStateView;
    connect(&listener, &EventListener::newLogMessage, this, &MainWindow::addLogMessage, blocking);
    connect(&listener, &EventListener::currentAddressChanged, this, &MainWindow::setCurrentAddress,
            blocking);
    // Queued without waiting, in its place among the other calls: the watch of a silent bus
    // needs no hold on the engine.
    connect(&listener, &EventListener::addressPolled, this, &MainWindow::onAddressPolled,
            Qt::QueuedConnection);
    connect(&listener, &EventListener::deviceNormState, grid, &SystemStateView::showNormState,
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

void MainWindow::journalMessage(const journal::ProgramMessage& message) {
    session->report(message);
}

void MainWindow::createAlarmViews() {
    unacknowledgedLabel = new QLabel(ui->statusbar);
    unacknowledgedLabel->setObjectName(QStringLiteral("unacknowledgedLabel"));
    mutedLabel = new QLabel(tr("Звук тревог выключен"), ui->statusbar);
    mutedLabel->setObjectName(QStringLiteral("mutedLabel"));
    mutedLabel->setVisible(false);
    soundUnavailableLabel =
        new QLabel(tr("Звук тревог недоступен, вместо него звонок"), ui->statusbar);
    soundUnavailableLabel->setObjectName(QStringLiteral("soundUnavailableLabel"));
    soundUnavailableLabel->setVisible(alarmSound->isUnavailable());
    journalLabel = new QLabel(ui->statusbar);
    journalLabel->setObjectName(QStringLiteral("journalLabel"));
    journalLabel->setVisible(false);
    ui->statusbar->addPermanentWidget(journalLabel, 0);
    ui->statusbar->addPermanentWidget(mutedLabel, 0);
    ui->statusbar->addPermanentWidget(soundUnavailableLabel, 0);
    ui->statusbar->addPermanentWidget(unacknowledgedLabel, 0);

    alarmModel = new AlarmListModel(session->alarms(), this);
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

    tray = AlarmTray::create(this);
    alarmsChanged();
}

void MainWindow::onAddressPolled(int address) {
    // The polling loop starts every pass at its lowest address: an address not above the last
    // one polled ends a pass (with one address to poll, every poll is a whole pass).
    // A device in the model answers every pass, or is lost within one: a pass that ends with
    // none there heard nobody.
    if (address <= lastPolled && devicesHeard.empty() && !silenceTold) {
        // Told once for each silence; the fault stays listed until a device answers.
        silenceTold = true;
        journalMessage({zorvel_system::message::NoDeviceAnswers, {}});
    }
    lastPolled = address;
}

void MainWindow::onJournaled(const journal::Entry& entry) {
    namespace kind = journal::kind;
    // The devices in the model, as their events show them: a command goes out to an address
    // whether or not anyone is there, and every other event of a device is its answer.
    if (entry.address && entry.kind == kind::DeviceLost) {
        devicesHeard.erase(*entry.address);
    } else if (entry.address && entry.kind != kind::Command) {
        devicesHeard.insert(*entry.address);
        silenceTold = false;
    }
    const alarms::AlarmClass c = alarms::classOf(entry);
    if (c == alarms::AlarmClass::Fire || c == alarms::AlarmClass::Alarm) {
        askForAttention(entry, c);
    }
}

void MainWindow::onOwnEntry(const journal::Entry& entry) {
    addLogMessage(entryLine(entry));
}

void MainWindow::alarmsChanged() {
    alarmModel->refresh();
    alarmSound->setAlarmClass(session->alarms().worstUnacknowledged());
    const int count = session->alarms().unacknowledgedCount();
    unacknowledgedLabel->setText(tr("Неквитированных тревог: ") + QString::number(count));
    ui->acknowledge->setEnabled(count > 0);
    if (tray != nullptr) {
        // Whatever is still listed, ended or not: a fire that ended unacknowledged is still the
        // guard's business, and the tray must not look calmer than the dock.
        const std::vector<alarms::ActiveAlarm> listed = session->alarms().entries();
        tray->showListed(listed.empty() ? alarms::AlarmClass::None : listed.front().alarmClass);
    }
}

void MainWindow::askForAttention(const journal::Entry& entry, alarms::AlarmClass c) {
    // A console started out of the way comes forward for what the guard must see.
    if (unattended && startInTray && (isHidden() || isMinimized())) {
        AlarmTray::bringUp(this);
    }
    QApplication::alert(this);
    if (tray != nullptr) {
        tray->notify(AlarmListModel::className(c), entryMessage(entry), c);
    }
}

void MainWindow::onAcknowledge() {
    if (session->alarms().unacknowledgedCount() == 0) {
        return;
    }
    // Only the operator's word goes on record: no device is told anything.
    session->acknowledge();
}

void MainWindow::setSoundMuted(bool muted) {
    alarmSound->setMuted(muted);
    mutedLabel->setVisible(muted);
}
