/*
 * Writes a journal file in which each row follows from its index alone, so that a test can work
 * out the time, kind, address and text it should find. The small functions hold that pattern and
 * write() calls the same ones for its rows, so a change to one of them moves the file and the
 * expectations together. The journal class first sets up the file; the rows then go in directly
 * through SQL.
 */
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <cstdint>
#include <optional>
#include <string>

#include "journal/Journal.h"

// A journal of `count` made-up events one second apart from midnight of 1 January 2026, local
// time, written in one transaction. Event i (id i + 1) follows a pattern that tests can compute
// back: kinds in turn, addresses 0..63 (none for the program's own messages), and a loop in fire
// at every 50th event.
struct HistoryJournal {
    static std::int64_t baseMs() {
        return QDateTime(QDate(2026, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
    }
    // Plain milliseconds are added to one start, so the rows stay exactly a second apart: event
    // 3600 is an hour after the first.
    static std::int64_t timeOf(std::int64_t i) { return baseMs() + i * 1000; }
    static const char* kindOf(std::int64_t i) {
        static const char* const kinds[] = {"loop", "line", "device_found", "system", "tamper"};
        return kinds[i % 5];
    }
    static std::optional<int> addressOf(std::int64_t i) {
        if (std::string(kindOf(i)) == "system") {
            return std::nullopt;
        }
        return static_cast<int>(i % 64);
    }
    // A multiple of 50 is also one of 5, so each fire falls on a loop event: event 50 is a loop at
    // address 50, written with state 6.
    static bool isFire(std::int64_t i) { return i % 50 == 0; }
    static std::string textOf(std::int64_t i) {
        if (std::string(kindOf(i)) == "loop") {
            return isFire(i) ? "Шлейф 1 - пожар" : "Шлейф 1 - норма";
        }
        return "событие " + std::to_string(i);
    }

    static void write(const std::string& path, std::int64_t count) {
        journal::JournalOptions options;
        options.path = path;
        options.retentionDays = 0;
        // This temporary journal is gone at the end of the statement and leaves the file with its
        // tables; the connection below is opened without the create flag and needs both.
        journal::Journal(options).open();
        SQLite::Database db(path, SQLite::OPEN_READWRITE);
        SQLite::Transaction transaction(db);
        SQLite::Statement insert(db,
                                 "INSERT INTO events(id, time_ms, session, address, kind, number, "
                                 "state, text, line) VALUES(?, ?, 1, ?, ?, ?, ?, ?, ?)");
        for (std::int64_t i = 0; i < count; ++i) {
            insert.bind(1, static_cast<std::int64_t>(i + 1));
            insert.bind(2, static_cast<std::int64_t>(timeOf(i)));
            if (const auto address = addressOf(i)) {
                insert.bind(3, *address);
            } else {
                // reset() keeps the bound values, so an absent one has to be bound as NULL: event
                // 3 would otherwise be stored with address 2, left over from event 2.
                insert.bind(3);
            }
            insert.bind(4, kindOf(i));
            if (std::string(kindOf(i)) == "loop") {
                insert.bind(5, 1);
                insert.bind(6, isFire(i) ? 6 : 1);
            } else {
                insert.bind(5);
                insert.bind(6);
            }
            const std::string text = textOf(i);
            insert.bind(7, text);
            insert.bind(8, "[" + std::to_string(i) + "] " + text);
            insert.exec();
            insert.reset();
        }
        transaction.commit();
    }
};
