/*
 * Writes events to an SQLite file in group commits: concurrent callers queue their entries, and
 * one of them writes the whole queue in one transaction while the others wait. Recording, open and
 * tick all go through commit, which hands the queue to flush; flush puts the backlog in front and
 * calls attempt, which opens the file if needed, applies retention and writes. Entries that could
 * not be written go to a bounded backlog in memory, which a later commit tries again. Only the
 * caller that set the committing flag works on the database and the backlog, so they need no lock
 * of their own.
 */
#include "journal/Journal.h"

#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <utility>

#include "journal/Schema.h"
#include "zorvel_system/MessageId.h"
#include "zorvel_system/Reason.h"

namespace journal {

namespace {

namespace message = zorvel_system::message;

// 64-bit, because 30 days are already 2,592,000,000 ms, more than a 32-bit int holds.
constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

// SQLite's own words are English whatever the reader speaks; its code says as much.
std::string reasonText(const SQLite::Exception& e) {
    // The low byte is the primary code, the rest only details it: SQLITE_IOERR_FSYNC is 1034, and
    // 1034 & 0xff is 10, SQLITE_IOERR.
    switch (e.getErrorCode() & 0xff) {
        case SQLITE_CANTOPEN:
            return "file_not_opening";
        case SQLITE_READONLY:
            return "writing_not_allowed";
        case SQLITE_FULL:
            return "disk_full";
        case SQLITE_IOERR:
            return "io_error";
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "file_locked";
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return "no_access";
        case SQLITE_CORRUPT:
            return "file_damaged";
        case SQLITE_NOTADB:
            return "not_a_database";
        default:
            return zorvel_system::reason::with("database_error",
                                               std::to_string(e.getExtendedErrorCode()));
    }
}

// Only these two codes lead to the file being renamed. A locked file or a full disk says nothing
// against its contents, so those are just retried.
bool isDamage(const SQLite::Exception& e) {
    const int code = e.getErrorCode() & 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

std::string hostName() {
    // Zeroed and one byte longer than the size passed, so the name ends in a NUL even if it was
    // cut short.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return std::string();
    }
    return name;
}

std::string userName() {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    // A user without a passwd entry gives 0 with found null; the numeric id, such as "1000", is
    // used then.
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) {
        return found->pw_name;
    }
    return std::to_string(::geteuid());
}

std::string argumentsText(const std::vector<std::string>& arguments) {
    // A path need not be UTF-8; a broken sequence must not cost the row.
    return nlohmann::json(arguments).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Stores an empty text as NULL, so a query can tell absent values with IS NULL.
void bindText(SQLite::Statement& statement, int index, const std::string& text) {
    if (text.empty()) {
        statement.bind(index);
    } else {
        statement.bind(index, text);
    }
}

void bindOptional(SQLite::Statement& statement, int index, const std::optional<int>& value) {
    if (value) {
        statement.bind(index, *value);
    } else {
        statement.bind(index);
    }
}

}  // namespace

// The parameter has been moved from by the time the limits are read, so they come from
// this->options.
Journal::Journal(JournalOptions options)
    : options(std::move(options)),
      retentionDays(this->options.retentionDays),
      maxBytes(this->options.maxBytes) {}

Journal::~Journal() {
    close();
}

std::int64_t Journal::nowMs() const {
    if (options.clock) {
        return options.clock();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An empty commit is enough to open the file: flush lets the first attempt through, and attempt
// calls tryOpen.
void Journal::open() {
    commit(nullptr, nullptr);
}

bool Journal::record(Entry& entry) {
    // Cleared first because a non-zero id is the sign of success afterwards. On false the entry is
    // not in the file, and any copy kept for later is in the backlog, so the caller must not
    // record it again.
    entry.id = 0;
    commit(&entry, nullptr);
    return entry.id != 0;
}

Journal::Outcome Journal::recordOnce(Entry& entry) {
    // Without both a site and its event id there is nothing to recognise a duplicate by, so the
    // entry is recorded plainly.
    if (entry.site.empty() || !entry.siteEventId) {
        return record(entry) ? Outcome::Written : Outcome::Waiting;
    }
    entry.id = 0;
    Outcome outcome = Outcome::Waiting;
    commit(&entry, &outcome);
    return entry.id != 0 ? outcome : Outcome::Waiting;
}

std::vector<Journal::Outcome> Journal::recordOnce(std::vector<Entry*> entries) {
    // Sized once and not grown again, since the pending items point into it.
    std::vector<Outcome> outcomes(entries.size(), Outcome::Waiting);
    std::vector<Pending> pending;
    pending.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry& e = *entries[i];
        e.id = 0;
        // Written unless the transaction finds the row already there.
        outcomes[i] = Outcome::Written;
        const bool once = !e.site.empty() && e.siteEventId;
        pending.push_back({&e, once ? &outcomes[i] : nullptr});
    }
    commit(pending);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // An id still 0 means the transaction did not go through, whatever was assumed above.
        if (entries[i]->id == 0) {
            outcomes[i] = Outcome::Waiting;
        }
    }
    return outcomes;
}

// The same empty commit as open. It retries a failed file when its time has come, writes out the
// backlog and runs retention when due, even if no new events arrive.
void Journal::tick() {
    commit(nullptr, nullptr);
}

// Takes effect when retention next runs, not at once.
void Journal::setRetention(int days, std::int64_t bytes) {
    retentionDays = days;
    maxBytes = bytes;
}

void Journal::commit(Entry* entry, Outcome* outcome) {
    std::vector<Pending> one;
    if (entry) {
        one.push_back({entry, outcome});
    }
    commit(one);
}

void Journal::commit(const std::vector<Pending>& entries) {
    Messages messages;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The queue holds pointers to the callers' entries. They stay valid because each caller
        // waits below until its own are dealt with.
        queue.insert(queue.end(), entries.begin(), entries.end());
        // Each call takes a number, and done says up to which number the calls are finished. Say
        // call 1 is writing when calls 2 and 3 arrive: one of them then takes both entries and
        // sets done to 3, and the other wakes with nothing left to do.
        const std::uint64_t mine = ++queued;
        while (done < mine) {
            if (committing) {
                committed.wait(lock);
                continue;
            }
            committing = true;
            std::vector<Pending> batch;
            batch.swap(queue);
            // Read together with the swap under one lock, so it covers exactly the calls whose
            // entries are in the batch.
            const std::uint64_t upTo = queued;
            // Released for the slow disk work, so that others can queue up for the next
            // transaction.
            lock.unlock();
            flush(batch, messages);
            lock.lock();
            committing = false;
            done = upTo;
            committed.notify_all();
        }
    }
    // Outside every lock: the receiver may well record the text into this journal.
    if (options.onMessage) {
        for (const ProgramMessage& text : messages) {
            options.onMessage(text);
        }
    }
}

void Journal::flush(std::vector<Pending>& batch, Messages& messages) {
    const std::int64_t now = nowMs();
    // Until the retry time the file is left alone. The ids are still 0 here, which the callers
    // read as waiting.
    if (!db && triedOpen && now < nextRetryMs) {
        toBacklog(batch);
        return;
    }
    // Taken before the attempt, because success clears failed and the backlog is emptied below.
    const bool wasFailed = failed;
    const std::size_t fromBacklog = backlog.size();
    const std::size_t lost = dropped;
    // The backlog is older than the batch, so it goes first and keeps the order of ids.
    std::vector<Entry> held(std::make_move_iterator(backlog.begin()),
                            std::make_move_iterator(backlog.end()));
    backlog.clear();
    std::vector<Pending> all;
    all.reserve(held.size() + batch.size());
    // These entries have no outcome to fill in: the calls that brought them returned long ago.
    for (Entry& e : held) {
        all.push_back({&e, nullptr});
    }
    all.insert(all.end(), batch.begin(), batch.end());

    if (!attempt(all, now, messages)) {
        // write may have set ids and outcomes before the transaction failed, so they are taken
        // back.
        for (const Pending& p : all) {
            p.entry->id = 0;
            if (p.outcome) {
                *p.outcome = Outcome::Waiting;
            }
        }
        // The older entries come first in all, so if the backlog overflows it is the oldest that
        // go.
        toBacklog(all);
        return;
    }
    dropped = 0;
    backlogSize_ = 0;
    if (wasFailed) {
        if (lost > 0) {
            messages.push_back({message::JournalBackWithLoss,
                                {options.path, std::to_string(fromBacklog), std::to_string(lost)}});
        } else {
            messages.push_back({message::JournalBack, {options.path, std::to_string(fromBacklog)}});
        }
    }
}

bool Journal::attempt(std::vector<Pending>& batch, std::int64_t now, Messages& messages) {
    // A damaged file found while writing is moved aside and the batch tried once more on a
    // new one; the loop runs at most twice.
    for (int round = 0; round < 2; ++round) {
        if (!db && !tryOpen(now, messages)) {
            return false;
        }
        try {
            // Retention runs before the batch, so the pages it frees can take the new rows.
            if (now >= nextRetentionMs) {
                nextRetentionMs = now + options.retentionIntervalMs;
                applyRetention(now);
            }
            if (!batch.empty()) {
                write(batch);
            }
            failed = false;
            writing_ = true;
            return true;
        } catch (const SQLite::Exception& e) {
            if (isDamage(e)) {
                if (!moveAside(reasonText(e), now, messages)) {
                    return false;
                }
                // moveAside closed the database, so the next round opens a new file and writes the
                // same batch there.
                continue;
            }
            fail(reasonText(e), now, messages);
            return false;
        } catch (const std::exception& e) {
            // Anything else (memory, a file system's surprise) must not leave the turn held.
            fail("unexpected", now, messages);
            return false;
        }
    }
    fail("new_file_damaged", now, messages);
    return false;
}

bool Journal::tryOpen(std::int64_t now, Messages& messages) {
    triedOpen = true;
    for (int round = 0; round < 2; ++round) {
        try {
            db = openForWriting(options.path);
            // A session keeps its number when the file is reopened. OR IGNORE leaves a row that is
            // still there, and a new file gets the row under the old id, so the events of one run
            // share one session.
            const bool known = session_ != 0;
            SQLite::Statement add(*db, known ? "INSERT OR IGNORE INTO sessions(id, started_ms, "
                                               "port, protocol, program, host, user) "
                                               "VALUES(?7, ?1, ?2, ?3, ?4, ?5, ?6)"
                                             : "INSERT INTO sessions(started_ms, port, protocol, "
                                               "program, host, user) "
                                               "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
            add.bind(1, static_cast<std::int64_t>(now));
            bindText(add, 2, options.session.port);
            bindText(add, 3, options.session.protocol);
            bindText(add, 4, options.session.program);
            bindText(add, 5, options.session.host.empty() ? hostName() : options.session.host);
            bindText(add, 6, options.session.user.empty() ? userName() : options.session.user);
            if (known) {
                add.bind(7, static_cast<std::int64_t>(session_));
            }
            add.exec();
            if (!known) {
                session_ = db->getLastInsertRowid();
            }
            // A site's event the file holds already adds no row; the unique index decides, in
            // the same transaction, so no second delivery can slip in between a look and a write.
            insert = std::make_unique<SQLite::Statement>(
                *db,
                "INSERT INTO events(time_ms, session, address, kind, number, state, text, line, "
                "message, arguments, site, site_event_id) "
                "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                "ON CONFLICT(site, site_event_id, time_ms) WHERE site_event_id IS NOT NULL DO "
                "NOTHING");
            findSiteEvent =
                std::make_unique<SQLite::Statement>(*db,
                                                    "SELECT id, session FROM events WHERE site = ? "
                                                    "AND site_event_id = ? AND time_ms = ?");
            // Retention is due at every open: the file may have waited for months.
            nextRetentionMs = now;
            return true;
        } catch (const NewerSchemaError& e) {
            // A newer or foreign file is not damaged, so it stays under its name and is only tried
            // again later.
            close();
            fail(zorvel_system::reason::with("newer_schema", std::to_string(e.version())), now,
                 messages);
            return false;
        } catch (const ForeignDatabaseError&) {
            close();
            fail("foreign_database", now, messages);
            return false;
        } catch (const SQLite::Exception& e) {
            close();
            if (isDamage(e) && moveAside(reasonText(e), now, messages)) {
                continue;
            }
            // For damage moveAside has already called fail, so it is not called twice.
            if (!isDamage(e)) {
                fail(reasonText(e), now, messages);
            }
            return false;
        } catch (const std::exception& e) {
            close();
            fail("unexpected", now, messages);
            return false;
        }
    }
    // Reached when the second round met a damaged file too and moved it aside as well.
    fail("new_file_damaged", now, messages);
    return false;
}

void Journal::write(std::vector<Pending>& batch) {
    const std::int64_t session = session_;
    // Takes the write lock at once, so a locked file shows before the first insert.
    db->exec("BEGIN IMMEDIATE");
    try {
        for (const Pending& p : batch) {
            Entry* e = p.entry;
            // SQLite refuses to bind to a statement that was stepped and not reset. A reset keeps
            // the old values, so all twelve parameters are bound for each row, NULLs included.
            insert->reset();
            insert->bind(1, static_cast<std::int64_t>(e->timeMs));
            insert->bind(2, session);
            bindOptional(*insert, 3, e->address);
            insert->bind(4, e->kind);
            bindOptional(*insert, 5, e->number);
            bindOptional(*insert, 6, e->state);
            insert->bind(7, e->text);
            insert->bind(8, e->line);
            bindText(*insert, 9, e->message);
            bindText(*insert, 10, e->message.empty() ? std::string() : argumentsText(e->arguments));
            // An empty site becomes NULL, and a unique index treats NULLs as distinct, so such a
            // row never counts as a duplicate.
            bindText(*insert, 11, e->site);
            if (e->siteEventId) {
                insert->bind(12, static_cast<std::int64_t>(*e->siteEventId));
            } else {
                insert->bind(12);
            }
            if (insert->exec() > 0) {
                e->id = db->getLastInsertRowid();
                e->session = session;
                if (p.outcome) {
                    *p.outcome = Outcome::Written;
                }
                continue;
            }
            // Only the unique index of site events makes an insert do nothing.
            findSiteEvent->reset();
            bindText(*findSiteEvent, 1, e->site);
            findSiteEvent->bind(2, static_cast<std::int64_t>(e->siteEventId.value_or(0)));
            findSiteEvent->bind(3, static_cast<std::int64_t>(e->timeMs));
            if (!findSiteEvent->executeStep()) {
                throw SQLite::Exception("a site event refused as a duplicate is not in the file",
                                        SQLITE_INTERNAL);
            }
            // The caller gets the id and session of the row already stored, which may come from an
            // earlier session. A duplicate within one batch ends here too, as the transaction sees
            // its own rows.
            e->id = findSiteEvent->getColumn(0).getInt64();
            e->session = findSiteEvent->getColumn(1).getInt64();
            findSiteEvent->reset();
            if (p.outcome) {
                *p.outcome = Outcome::AlreadyThere;
            }
        }
        db->exec("COMMIT");
        ++commits_;
    } catch (...) {
        // An error while cleaning up is dropped so that the first one reaches attempt, which
        // decides by its code. Closing the connection there ends an open transaction in any case.
        try {
            insert->reset();
            findSiteEvent->reset();
            db->exec("ROLLBACK");
        } catch (const SQLite::Exception&) {
        }
        throw;
    }
}

void Journal::applyRetention(std::int64_t now) {
    const int days = retentionDays;
    const std::int64_t limit = maxBytes;
    // Zero or less switches a limit off, here for age and below for size.
    if (days > 0) {
        SQLite::Statement old(*db, "DELETE FROM events WHERE time_ms < ?");
        old.bind(1, static_cast<std::int64_t>(now - days * kDayMs));
        old.exec();
    }
    if (limit > 0) {
        // Pages in use, not the file's size: free pages are reused before the file grows.
        for (int round = 0; round < 32; ++round) {
            const std::int64_t pageSize = db->execAndGet("PRAGMA page_size").getInt64();
            const std::int64_t pages = db->execAndGet("PRAGMA page_count").getInt64() -
                                       db->execAndGet("PRAGMA freelist_count").getInt64();
            const std::int64_t used = pages * pageSize;
            if (used <= limit) {
                break;
            }
            const std::int64_t count = db->execAndGet("SELECT count(*) FROM events").getInt64();
            if (count == 0) {
                break;
            }
            // Estimates the rows to delete from the share of space over the limit. With 10000
            // rows, 12,000,000 bytes used and a limit of 10,000,000 that is 1666 + 10 + 1 = 1677.
            // The last 1 makes each round delete something, and the loop then measures again.
            const std::int64_t excess = count * (used - limit) / used + count / 1000 + 1;
            SQLite::Statement oldest(
                *db, "DELETE FROM events WHERE id IN (SELECT id FROM events ORDER BY id LIMIT ?)");
            oldest.bind(1, excess);
            oldest.exec();
        }
    }
    // Gives free pages back to the file system if the database uses incremental auto-vacuum, and
    // does nothing otherwise.
    db->exec("PRAGMA incremental_vacuum");
}

void Journal::fail(const std::string& reason, std::int64_t now, Messages& messages) {
    close();
    nextRetryMs = now + options.retryIntervalMs;
    writing_ = false;
    // One message per outage: failed stays set through further retries until attempt succeeds.
    if (!failed) {
        failed = true;
        messages.push_back(
            {message::JournalNotWritable,
             {options.path, reason, std::to_string(options.retryIntervalMs / 1000)}});
    }
}

bool Journal::moveAside(const std::string& why, std::int64_t now, Messages& messages) {
    // The file must not be open while it is renamed and its side files are moved.
    close();
    const std::time_t seconds = static_cast<std::time_t>(now / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string aside = options.path + ".damaged-" + stamp;
    // rename would replace an existing file, so a second damaged file in the same second gets
    // "-2", the next "-3".
    for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n) {
        aside = options.path + ".damaged-" + stamp + "-" + std::to_string(n);
    }
    if (std::rename(options.path.c_str(), aside.c_str()) != 0) {
        fail("damaged_not_renamed", now, messages);
        return false;
    }
    // The write-ahead log belongs to the damaged file; the index of shared memory is rebuilt.
    const std::string wal = options.path + "-wal";
    if (::access(wal.c_str(), F_OK) == 0) {
        // Named after the moved file, so SQLite finds the log when that file is opened, and the
        // new journal does not pick it up.
        std::rename(wal.c_str(), (aside + "-wal").c_str());
    }
    std::remove((options.path + "-shm").c_str());
    messages.push_back({message::JournalDamagedRenamed, {options.path, why, aside}});
    return true;
}

void Journal::toBacklog(const std::vector<Pending>& batch) {
    for (const Pending& p : batch) {
        const Entry* e = p.entry;
        if (options.backlogLimit == 0) {
            ++dropped;
            continue;
        }
        // Makes room by giving up the oldest: with a limit of 3, entries 1, 2, 3 and a new 4 leave
        // 2, 3, 4 and count one as dropped.
        if (backlog.size() >= options.backlogLimit) {
            backlog.pop_front();
            ++dropped;
        }
        // A copy, because the caller's entry may be gone once commit returns.
        backlog.push_back(*e);
    }
    backlogSize_ = backlog.size();
}

void Journal::close() {
    // Statements go before the database, since SQLite does not fully close a connection that still
    // has prepared ones.
    findSiteEvent.reset();
    insert.reset();
    db.reset();
}

}  // namespace journal
