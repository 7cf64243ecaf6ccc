// The journal of a build without SQLite (the Windows build): nothing can be opened, so a caller
// that asks for a journal learns it at once rather than losing its events to a file that never
// comes. The monitors refuse the journal's options first; this is the last word.
#include <stdexcept>

#include "journal/DeliveryMarks.h"
#include "journal/Journal.h"
#include "journal/JournalReader.h"

// Never made in this build: complete, empty types only so that the members holding them can
// be destroyed.
namespace SQLite {
class Database {};
class Statement {};
}  // namespace SQLite

namespace journal {

namespace {

[[noreturn]] void notInThisBuild() {
    throw std::invalid_argument("not in this build: the event journal (SQLite)");
}

}  // namespace

Journal::Journal(JournalOptions options) : options(std::move(options)) {
    notInThisBuild();
}

Journal::~Journal() = default;

std::int64_t Journal::nowMs() const {
    return options.clock ? options.clock() : 0;
}

void Journal::open() {}

bool Journal::record(Entry& entry) {
    (void)entry;
    return false;
}

Journal::Outcome Journal::recordOnce(Entry& entry) {
    (void)entry;
    return Outcome::Waiting;
}

void Journal::tick() {}

void Journal::setRetention(int days, std::int64_t maxBytes) {
    options.retentionDays = days;
    options.maxBytes = maxBytes;
}

JournalReader::JournalReader(const std::string& path) : messageColumns(false), siteColumns(false) {
    (void)path;
    notInThisBuild();
}

JournalReader::~JournalReader() = default;

std::vector<std::string> JournalReader::sites() {
    return {};
}

DeliveryMarks::DeliveryMarks(const std::string& path) {
    (void)path;
    notInThisBuild();
}

DeliveryMarks::~DeliveryMarks() = default;

}  // namespace journal
