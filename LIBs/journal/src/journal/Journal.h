#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "journal/Entry.h"
#include "journal/Render.h"

namespace SQLite {
class Database;
class Exception;
class Statement;
}  // namespace SQLite

namespace journal {

// Who wrote the events of a session; kept in the `sessions` table.
struct SessionInfo {
    std::string port;
    std::string protocol;
    std::string program;
    std::string host;
    std::string user;
};

struct JournalOptions {
    std::string path;
    int retentionDays = 365;                       // 0 keeps events of any age
    std::int64_t maxBytes = 1024LL * 1024 * 1024;  // 0 sets no limit
    SessionInfo session;
    std::function<std::int64_t()> clock;  // UTC milliseconds; the system clock when empty
    std::int64_t retryIntervalMs = 10 * 1000;
    std::int64_t retentionIntervalMs = 60 * 60 * 1000;
    std::size_t backlogLimit = 100000;  // events kept in memory while the file is unavailable
    // Called once when the journal becomes unavailable, once when it works again and once per
    // damaged file moved aside, with what to tell the operator. It runs on the thread of
    // the record() that found the change, after the journal let go of its locks: it may record
    // the text into this journal (it goes to the backlog while the file is unavailable, and
    // raises no further message).
    std::function<void(const ProgramMessage&)> onMessage;
};

// The writer of one journal file. record() returns once the entry is committed, so a listener
// called after it (the display) only ever shows what a kill -9 cannot take back. Concurrent
// callers share commits: whoever finds no commit running writes everything queued so far in
// one transaction while the others wait for it.
//
// No condition of the file stops the caller. A file that cannot be opened or written sends
// one message, its events wait in a bounded backlog in memory, and the next record() or tick()
// after retryIntervalMs tries again and writes the backlog first. A damaged file, or one that
// is not a database, is renamed FILE.damaged-YYYYMMDD-HHMMSS and a new one started.
//
// Retention (at most retentionDays and maxBytes, oldest events first) runs at the first open
// and then every retentionIntervalMs of the clock, from record() or tick().
class Journal {
public:
    explicit Journal(JournalOptions options);
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal();

    // Opens the file if it is not open yet; a failure is reported and retried like any other.
    // Opening reads the whole file once to find damage (0.3 to 0.7 s for 1,000,000 events here)
    // and runs retention, so call it before polling starts rather than leave it to the first
    // record() on the polling thread.
    void open();

    // Commits the entry and fills in its id and session; false when the entry went to the
    // backlog instead (its id stays 0).
    bool record(Entry& entry);
    enum class Outcome { Written, AlreadyThere, Waiting };
    // record() for a site's event on a central console (site and siteEventId set): an event
    // the file holds already, by its site, site event id and time, is not written again
    // (AlreadyThere, and entry.id and entry.session are those of the row that holds it). The
    // match is made in the transaction that writes the entry, so a second delivery queued in
    // the same shared commit is AlreadyThere too, and one that waits in the backlog (Waiting)
    // is matched when the backlog is written. Entries without a site or a siteEventId are
    // record()ed. record() itself never writes a site's event twice either; it only cannot
    // tell the caller which it was.
    Outcome recordOnce(Entry& entry);
    // recordOnce() for many entries in one transaction, one disk flush for them all, in their
    // order; the outcome of each, in the same order. For a burst (a thousand sites' events
    // arriving at once), where an entry per commit would leave the disk's flushes the limit.
    std::vector<Outcome> recordOnce(std::vector<Entry*> entries);

    // For a timer of the monitor: retries an unavailable file and runs retention when due,
    // without an event to write.
    void tick();

    void setRetention(int days, std::int64_t maxBytes);

    bool isWriting() const { return writing_.load(); }
    std::size_t backlogSize() const { return backlogSize_.load(); }
    std::int64_t session() const { return session_.load(); }
    // Transactions that wrote events; with record() calls, it shows how commits were shared.
    std::uint64_t commits() const { return commits_.load(); }
    std::int64_t nowMs() const;
    const std::string& path() const { return options.path; }

private:
    using Messages = std::vector<ProgramMessage>;
    // An entry to write and, for recordOnce(), where to say whether its row was already there
    // (null for record() and for the backlog's copies, whose callers have their answer).
    struct Pending {
        Entry* entry;
        Outcome* outcome;
    };

    void commit(Entry* entry, Outcome* outcome);
    void commit(const std::vector<Pending>& entries);
    void flush(std::vector<Pending>& batch, Messages& messages);
    bool attempt(std::vector<Pending>& batch, std::int64_t now, Messages& messages);
    bool tryOpen(std::int64_t now, Messages& messages);
    void write(std::vector<Pending>& batch);
    void applyRetention(std::int64_t now);
    void fail(const std::string& reason, std::int64_t now, Messages& messages);
    bool moveAside(const std::string& why, std::int64_t now, Messages& messages);
    void toBacklog(const std::vector<Pending>& batch);
    void close();

    JournalOptions options;

    // Guards the queue and the turn to commit; the file, the statement and the backlog belong
    // to whoever holds the turn.
    std::mutex mutex;
    std::condition_variable committed;
    bool committing = false;
    std::vector<Pending> queue;
    std::uint64_t queued = 0;
    std::uint64_t done = 0;

    std::unique_ptr<SQLite::Database> db;
    std::unique_ptr<SQLite::Statement> insert;
    std::unique_ptr<SQLite::Statement> findSiteEvent;
    bool triedOpen = false;
    bool failed = false;
    std::int64_t nextRetryMs = 0;
    std::int64_t nextRetentionMs = 0;
    std::deque<Entry> backlog;
    std::size_t dropped = 0;

    std::atomic<bool> writing_{false};
    std::atomic<std::size_t> backlogSize_{0};
    std::atomic<std::int64_t> session_{0};
    std::atomic<std::uint64_t> commits_{0};
    std::atomic<int> retentionDays;
    std::atomic<std::int64_t> maxBytes;
};

}  // namespace journal
