#include "CentralWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "AlarmListModel.h"
#include "AlarmTray.h"
#include "CentralDialog.h"
#include "EventText.h"
#include "Language.h"
#include "LegendDialog.h"
#include "ProgramInfo.h"
#include "SiteListModel.h"
#include "WindowJournal.h"
#include "journal/Render.h"
#include "mqtt_gateway/Options.h"
#include "ui_CentralWindow.h"

namespace {

QSettings openSettings() {
    return QSettings(QStringLiteral("Brennor"), QStringLiteral("Kestrava"));
}

// The console's own turn, besides the one its network thread asks for: what depends on time
// alone (a site's silence) is looked at without a message.
constexpr int kTickMs = 1000;

// The log keeps this many events of this run to show again when another site is selected;
// the journal keeps them all.
constexpr std::size_t kRecentEvents = 5000;

// How long a command's result stays in the status bar.
constexpr int kResultShownMs = 15000;

// A control room's tables hold a thousand rows and change all the time: columns sized to every
// row at every change cost the window most of a turn, and columns that jump while a fire
// reorders the table are hard to read. So the operator's widths stay put, and the columns are
// fitted to the rows in view (and a few below) only when rows are added.
void fitColumnsToRowsInView(QTableView* view) {
    QHeaderView* header = view->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setResizeContentsPrecision(50);
    header->setStretchLastSection(true);
}

}  // namespace

// What the console tells the window. wake() comes from the network thread and only queues a
// turn; everything else comes from inside tick(), on the GUI thread.
class CentralWindow::Observer : public central::ConsoleObserver {
public:
    explicit Observer(CentralWindow& window) : window(window) {}

    void wake() override {
        QMetaObject::invokeMethod(&window, &CentralWindow::tick, Qt::QueuedConnection);
    }
    void brokerStateChanged(central::BrokerState state) override {
        window.brokerStateChanged(state);
    }
    void siteChanged(const central::Site& site) override { window.siteChanged(site); }
    void recorded(const journal::Entry& entry) override { window.recorded(entry); }
    void alarmsChanged() override { window.alarmsChanged(); }
    void commandResult(const central::CommandResult& result) override {
        window.commandResult(result);
    }

private:
    CentralWindow& window;
};

CentralWindow::CentralWindow(CentralSettings settings,
                             std::unique_ptr<AlarmSoundOutput> soundOutput, QString journalPath,
                             QWidget* parent)
    : QMainWindow(parent),
      ui(new Ui::CentralWindow),
      settings(std::move(settings)),
      journalPath(journalPath.isEmpty() ? defaultJournalPath() : std::move(journalPath)),
      observer(std::make_unique<Observer>(*this)) {
    ui->setupUi(this);
    setWindowTitle(tr("Центральный пульт") + QStringLiteral(" — ") +
                   QString::fromStdString(this->settings.url));

    siteModel = new SiteListModel(this);
    siteFilter = new SiteOrderModel(this);
    siteFilter->setSourceModel(siteModel);
    siteFilter->setFilterKeyColumn(SiteListModel::NameColumn);
    siteFilter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    ui->siteView->setModel(siteFilter);
    fitColumnsToRowsInView(ui->siteView);
    ui->siteView->addAction(ui->resetDevice);
    ui->siteView->addAction(ui->resetAll);
    connect(ui->siteFilter, &QLineEdit::textChanged, siteFilter,
            &QSortFilterProxyModel::setFilterFixedString);
    connect(ui->siteView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &CentralWindow::onSiteSelected);
    ui->splitter->setStretchFactor(1, 1);

    legend = new LegendDialog(this);
    ui->systemStateView->setSmallView();
    ui->systemStateView->showNotAvailableAll();

    alarmSound = new AlarmSound(std::move(soundOutput), this);
    alarmSound->setMuted(openSettings().value(QStringLiteral("muteSound"), false).toBool());
    alarmModel = new AlarmListModel(
        [this] {
            std::vector<AlarmListModel::Row> rows;
            if (console) {
                for (central::SiteAlarm& a : console->alarms()) {
                    rows.push_back({std::move(a.site), std::move(a.alarm)});
                }
            }
            return rows;
        },
        this);
    alarmView = new QTableView;
    alarmView->setObjectName(QStringLiteral("alarmView"));
    alarmView->setModel(alarmModel);
    alarmView->setSelectionMode(QAbstractItemView::NoSelection);
    alarmView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    alarmView->verticalHeader()->hide();
    // Which site first: the guard reads the list by building.
    alarmView->horizontalHeader()->moveSection(AlarmListModel::SiteColumn, 0);
    fitColumnsToRowsInView(alarmView);
    auto* dock = new QDockWidget(tr("Активные тревоги"), this);
    dock->setObjectName(QStringLiteral("alarmDock"));
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    dock->setWidget(alarmView);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
    resizeDocks({dock}, {140}, Qt::Vertical);

    brokerLabel = new QLabel(ui->statusbar);
    brokerLabel->setObjectName(QStringLiteral("brokerLabel"));
    mutedLabel = new QLabel(tr("Звук тревог выключен"), ui->statusbar);
    mutedLabel->setObjectName(QStringLiteral("mutedLabel"));
    mutedLabel->setVisible(alarmSound->isMuted());
    unacknowledgedLabel = new QLabel(ui->statusbar);
    unacknowledgedLabel->setObjectName(QStringLiteral("unacknowledgedLabel"));
    ui->statusbar->addPermanentWidget(brokerLabel, 0);
    ui->statusbar->addPermanentWidget(mutedLabel, 0);
    ui->statusbar->addPermanentWidget(unacknowledgedLabel, 0);

    tray = AlarmTray::create(this);

    connect(ui->acknowledge, &QAction::triggered, this, &CentralWindow::onAcknowledge);
    connect(ui->resetDevice, &QAction::triggered, this, &CentralWindow::onResetDevice);
    connect(ui->resetAll, &QAction::triggered, this, &CentralWindow::onResetAll);
    connect(ui->centralConsole, &QAction::triggered, this, &CentralWindow::onCentralSettings);
    connect(ui->showLegend, &QAction::triggered, this, &CentralWindow::onShowLegend);
    connect(ui->quit, &QAction::triggered, this, &QWidget::close);

    tickTimer = new QTimer(this);
    tickTimer->setInterval(kTickMs);
    connect(tickTimer, &QTimer::timeout, this, &CentralWindow::tick);

    central::ConsoleOptions options;
    options.broker.url = this->settings.url;
    options.broker.user = this->settings.user;
    options.broker.passwordFile = this->settings.passwordFile;
    options.broker.caFile = this->settings.caFile;
    // The journal makes no folders of its own.
    QDir().mkpath(QFileInfo(this->journalPath).absolutePath());
    journal::JournalOptions journalOptions;
    journalOptions.path = this->journalPath.toStdString();
    // The history names the broker where a site monitor's names its port.
    journalOptions.session.port = this->settings.url;
    journalOptions.session.program = std::string("kestrava ") + ProgramInfo::version;
    // A journal that cannot be written says so once, and again when it works: the events wait
    // in memory meanwhile. Told after the turn that found it, on this thread.
    journalOptions.onMessage = [this](const journal::ProgramMessage& message) {
        const QString text =
            QString::fromStdString(journal::programMessageText(message, uiLanguage()));
        QMetaObject::invokeMethod(
            this, [this, text] { report(text); }, Qt::QueuedConnection);
    };
    options.journal = journalOptions;
    try {
        console = std::make_unique<central::Console>(std::move(options), *observer);
    } catch (const mqtt_gateway::OptionsError& e) {
        const std::string why = journal::renderReason(e.reason(), uiLanguage()).value_or(e.what());
        report(tr("Центральный пульт не подключён: %1. Исправьте настройки: Программа → "
                  "Центральный пульт…")
                   .arg(QString::fromStdString(why)));
    }
    brokerStateChanged(console ? central::BrokerState::Connecting
                               : central::BrokerState::Unreachable);
    alarmsChanged();
}

CentralWindow::~CentralWindow() {
    tickTimer->stop();
    if (console) {
        console->stop();
    }
    // A turn the network thread queued must not come to a window half gone.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    console.reset();
    delete ui;
}

QString CentralWindow::defaultJournalPath() {
    return WindowJournal::defaultFolder() + QStringLiteral("/central.sqlite");
}

void CentralWindow::startUp() {
    show();
    if (!console) {
        return;
    }
    try {
        console->start();
    } catch (const std::exception& e) {
        report(tr("Центральный пульт не запустился: %1").arg(QString::fromLocal8Bit(e.what())));
        return;
    }
    tickTimer->start();
    tick();
}

void CentralWindow::closeEvent(QCloseEvent* event) {
    const std::vector<central::SiteAlarm> all =
        console ? console->alarms() : std::vector<central::SiteAlarm>();
    const auto count = std::count_if(
        all.begin(), all.end(), [](const central::SiteAlarm& a) { return !a.alarm.acknowledged; });
    if (count > 0) {
        const QMessageBox::StandardButton answer = QMessageBox::question(
            this, tr("Закрытие программы"),
            tr("Неквитированных тревог: %1. После закрытия программы за объектами никто не "
               "следит.")
                .arg(count),
            QMessageBox::Close | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Close) {
            event->ignore();
            return;
        }
    }
    event->accept();
}

void CentralWindow::tick() {
    if (!console) {
        return;
    }
    // An observer call that runs an event loop (a tray message may) must not enter a second
    // turn: the turn wanted meanwhile comes after this one.
    if (ticking) {
        tickAgain = true;
        return;
    }
    ticking = true;
    do {
        tickAgain = false;
        console->tick();
    } while (tickAgain);
    ticking = false;
    // A turn may bring the changes of a thousand sites at once (the retained states at the
    // start, a fire everywhere), each site in many messages: a site is taken once per turn and
    // only its row is told, since anything done per message or over every site per change made
    // the turn grow with the square of the sites.
    if (!changedSites.empty()) {
        const int before = siteModel->rowCount();
        for (const std::string& name : changedSites) {
            if (std::optional<central::Site> site = console->site(name)) {
                siteModel->updateSite(std::move(*site));
            }
        }
        changedSites.clear();
        if (siteModel->rowCount() > before) {
            ui->siteView->resizeColumnsToContents();
        }
        if (selected.empty() && siteFilter->rowCount() > 0 &&
            !ui->siteView->selectionModel()->hasSelection()) {
            // The first site shows at once; the operator picks another.
            ui->siteView->selectRow(0);
        }
    }
    if (selectedChanged) {
        selectedChanged = false;
        showSite(console->site(selected));
    }
    if (alarmsPending) {
        alarmsPending = false;
        alarmsChanged();
    }
    // One notification a turn, for its first fire (or alarm, with no fire): a fire at every
    // site at once must not pile up a thousand of them on the desktop, and the list below
    // shows the rest. Last in the turn, since a notification may run an event loop.
    if (attention) {
        const auto [entry, c] = std::move(*attention);
        attention.reset();
        askForAttention(entry, c);
    }
}

void CentralWindow::brokerStateChanged(central::BrokerState state) {
    switch (state) {
        case central::BrokerState::Connecting:
            brokerLabel->setText(tr("Брокер: подключение…"));
            break;
        case central::BrokerState::Connected:
            brokerLabel->setText(tr("Брокер: подключено"));
            break;
        case central::BrokerState::Unreachable:
            brokerLabel->setText(tr("Брокер: нет связи"));
            break;
    }
    updateCommands();
}

void CentralWindow::siteChanged(const central::Site& site) {
    changedSites.insert(site.name);
    if (site.name == selected) {
        selectedChanged = true;
    }
}

void CentralWindow::recorded(const journal::Entry& entry) {
    recent.push_back(entry);
    if (recent.size() > kRecentEvents) {
        recent.pop_front();
    }
    appendLog(entry);
    const alarms::AlarmClass c = alarms::classOf(entry);
    if ((c == alarms::AlarmClass::Fire || c == alarms::AlarmClass::Alarm) &&
        (!attention || c > attention->second)) {
        attention.emplace(entry, c);
    }
}

void CentralWindow::alarmsChanged() {
    if (ticking) {
        alarmsPending = true;
        return;
    }
    alarmModel->refresh();
    if (alarmModel->rowCount() > alarmRowsFitted) {
        alarmView->resizeColumnsToContents();
    }
    alarmRowsFitted = alarmModel->rowCount();
    alarms::AlarmClass worst = alarms::AlarmClass::None;
    int count = 0;
    const std::vector<central::SiteAlarm> all =
        console ? console->alarms() : std::vector<central::SiteAlarm>();
    for (const central::SiteAlarm& a : all) {
        if (!a.alarm.acknowledged) {
            ++count;
            worst = std::max(worst, a.alarm.alarmClass);
        }
    }
    alarmSound->setAlarmClass(worst);
    unacknowledgedLabel->setText(tr("Неквитированных тревог: ") + QString::number(count));
    ui->acknowledge->setEnabled(count > 0);
    if (tray != nullptr) {
        // Whatever is still listed: a fire that ended unacknowledged is still the guard's
        // business.
        tray->showListed(all.empty() ? alarms::AlarmClass::None : all.front().alarm.alarmClass);
    }
}

void CentralWindow::commandResult(const central::CommandResult& result) {
    QString text;
    if (result.ok) {
        text =
            tr("Объект %1: команда «%2» выполнена")
                .arg(QString::fromStdString(result.site), QString::fromStdString(result.command));
    } else {
        const std::string why =
            journal::renderReason(result.code, uiLanguage()).value_or(result.reason);
        text = tr("Объект %1: команда «%2» отклонена: %3")
                   .arg(QString::fromStdString(result.site), QString::fromStdString(result.command),
                        QString::fromStdString(why));
    }
    ui->logView->appendPlainText(text);
    ui->statusbar->showMessage(text, kResultShownMs);
}

void CentralWindow::onSiteSelected() {
    const QModelIndex current = ui->siteView->selectionModel()->currentIndex();
    if (!current.isValid()) {
        selected.clear();
    } else {
        selected = siteModel->siteAt(siteFilter->mapToSource(current).row()).name;
    }
    showSite(console && !selected.empty() ? console->site(selected) : std::nullopt);
    showLog();
    updateCommands();
}

void CentralWindow::showSite(const std::optional<central::Site>& site) {
    SystemStateView* grid = ui->systemStateView;
    const bool extended =
        site && std::any_of(site->devices.begin(), site->devices.end(),
                            [](const auto& d) { return d.second.extendedProtocol; });
    if (extended) {
        grid->setNewProtocolView();
    } else {
        grid->setOldProtocolView();
    }
    grid->showNotAvailableAll();
    if (!site) {
        return;
    }
    for (const auto& [address, d] : site->devices) {
        if (!d.present) {
            continue;
        }
        if (d.wrongProtocol) {
            grid->showWrongProtocol(address);
            continue;
        }
        grid->showLoop1State(address, d.loops[0]);
        grid->showLoop2State(address, d.loops[1]);
        grid->showLine3State(address, d.lines[0]);
        grid->showLine4State(address, d.lines[1]);
        grid->showTamperState(address, d.tamper);
        grid->showOutsFailure(address, d.outsFailure);
        grid->showBadPower(address, d.badPower);
        grid->showCrcError(address, d.crcErrors > 0);
    }
    updateCommands();
}

void CentralWindow::showLog() {
    ui->logView->clear();
    for (const journal::Entry& entry : recent) {
        appendLog(entry);
    }
}

void CentralWindow::appendLog(const journal::Entry& entry) {
    // The console's own rows (the broker lost) belong to every site.
    if (!selected.empty() && !entry.site.empty() && entry.site != selected) {
        return;
    }
    QString line = entryLine(entry);
    if (selected.empty() && !entry.site.empty()) {
        line = QString::fromStdString(entry.site) + QStringLiteral(": ") + line;
    }
    ui->logView->appendPlainText(line);
}

void CentralWindow::updateCommands() {
    bool takes = false;
    if (console && !selected.empty() && console->brokerState() == central::BrokerState::Connected) {
        const std::optional<central::Site> site = console->site(selected);
        takes = site && site->online && site->takesCommands;
    }
    ui->resetDevice->setEnabled(takes);
    ui->resetAll->setEnabled(takes);
}

void CentralWindow::askForAttention(const journal::Entry& entry, alarms::AlarmClass c) {
    const QString title =
        AlarmListModel::className(c) + QStringLiteral(" — ") + QString::fromStdString(entry.site);
    QApplication::alert(this);
    if (tray != nullptr) {
        tray->notify(title, entryMessage(entry), c);
    }
    emit attentionAsked(title);
}

void CentralWindow::report(const QString& text) {
    ui->logView->appendPlainText(text);
    ui->statusbar->showMessage(text);
}

void CentralWindow::onAcknowledge() {
    if (console) {
        console->acknowledge();
    }
}

void CentralWindow::onResetDevice() {
    if (!console || selected.empty()) {
        return;
    }
    const std::optional<central::Site> site = console->site(selected);
    if (!site) {
        return;
    }
    QStringList addresses;
    for (const auto& [address, d] : site->devices) {
        addresses << QString::number(address);
    }
    if (addresses.isEmpty()) {
        return;
    }
    bool ok = false;
    const QString chosen =
        QInputDialog::getItem(this, tr("Сброс прибора"),
                              tr("Объект %1, адрес прибора:").arg(QString::fromStdString(selected)),
                              addresses, 0, false, &ok);
    if (ok) {
        console->reset(selected, chosen.toInt());
    }
}

void CentralWindow::onResetAll() {
    if (console && !selected.empty()) {
        console->reset(selected, std::nullopt);
    }
}

void CentralWindow::onShowLegend() {
    legend->show();
    legend->raise();
    legend->activateWindow();
}

void CentralWindow::onCentralSettings() {
    CentralDialog dialog(this);
    dialog.setSettings(settings);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    QSettings stored = openSettings();
    if (dialog.outcome() == CentralDialog::Disconnected) {
        CentralSettings none;
        none.save(stored);
        emit switchToSiteMonitor();
        return;
    }
    const CentralSettings wanted = dialog.settings();
    if (wanted == settings) {
        return;
    }
    wanted.save(stored);
    QMessageBox::information(this, tr("Центральный пульт"),
                             tr("Новые настройки брокера действуют со следующего запуска "
                                "программы."));
}
