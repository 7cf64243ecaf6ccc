#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "journal/Journal.h"
#include "journal/JournalReader.h"

namespace journal::testing {

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/journal-test-XXXXXX";
        if (::mkdtemp(name)) {
            path_ = name;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline JournalOptions optionsFor(const std::string& path) {
    JournalOptions options;
    options.path = path;
    // Tests write events of fixed dates; as the real clock moves on, age must not remove them.
    options.retentionDays = 0;
    return options;
}

// Every id a journal holds, oldest first.
inline std::vector<std::int64_t> idsIn(const std::string& path) {
    std::vector<std::int64_t> ids;
    JournalReader(path).forEach({}, Order::OldestFirst, [&](const Entry& e) {
        ids.push_back(e.id);
        return true;
    });
    return ids;
}

}  // namespace journal::testing
