#include "WindowJournal.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <utility>

WindowJournal::WindowJournal(std::function<void(const journal::ProgramMessage&)> onMessage,
                             std::function<void(const journal::Entry&)> onRecorded)
    : onMessage(std::move(onMessage)), onRecorded(std::move(onRecorded)) {}

WindowJournal::~WindowJournal() = default;

QString WindowJournal::defaultFolder() {
    // Spelled out rather than taken from AppDataLocation, which follows the application's name:
    // a test program or a renamed binary must not journal somewhere else.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Brennor/Kestrava");
}

QString WindowJournal::defaultPath() {
    return defaultFolder() + QStringLiteral("/journal.sqlite");
}

void WindowJournal::open(const QString& path, const journal::SessionInfo& session) {
    path_ = path;
    // A folder that cannot be made is reported by the journal itself when it fails to open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    startSession(session);
}

void WindowJournal::startSession(const journal::SessionInfo& session) {
    // A writer that cannot write keeps its backlog and its retries, and has said why once: a new
    // one would drop the first and repeat the second. Its session then names no port.
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (journal_ && !journal_->isWriting()) {
            return;
        }
    }
    journal::JournalOptions options;
    options.path = path_.toStdString();
    options.session = session;
    options.onMessage = onMessage;
    auto next = std::make_shared<journal::Journal>(std::move(options));
    std::shared_ptr<journal::Journal> previous;
    {
        std::lock_guard<std::mutex> lock(mutex);
        previous = std::exchange(journal_, next);
    }
    // Set before it opens, so that the report of a file that did not open goes into its backlog
    // and is written with the rest once the file works again.
    next->open();
    // The previous writer is let go outside the lock.
}

void WindowJournal::tick() {
    if (auto journal = current()) {
        journal->tick();
        follow(*journal, nullptr);
    }
}

std::vector<journal::Entry> WindowJournal::waiting() const {
    std::lock_guard<std::mutex> lock(waitingMutex);
    return {waiting_.begin(), waiting_.end()};
}

void WindowJournal::follow(const journal::Journal& journal, const journal::Entry* waitingEntry) {
    std::lock_guard<std::mutex> lock(waitingMutex);
    if (journal.backlogSize() == 0) {
        waiting_.clear();
        return;
    }
    if (waitingEntry != nullptr) {
        waiting_.push_back(*waitingEntry);
    }
    // The journal drops its oldest beyond its limit; so does this copy.
    while (waiting_.size() > journal.backlogSize()) {
        waiting_.pop_front();
    }
}

bool WindowJournal::isWriting() const {
    auto journal = current();
    return journal && journal->isWriting();
}

void WindowJournal::record(journal::Entry entry) {
    if (auto journal = current()) {
        const bool written = journal->record(entry);
        follow(*journal, written ? nullptr : &entry);
    }
}

void WindowJournal::onEntry(journal::Entry& entry) {
    if (auto journal = current()) {
        const bool written = journal->record(entry);
        follow(*journal, written ? nullptr : &entry);
    }
    if (onRecorded) {
        onRecorded(entry);
    }
}

std::shared_ptr<journal::Journal> WindowJournal::current() const {
    std::lock_guard<std::mutex> lock(mutex);
    return journal_;
}
