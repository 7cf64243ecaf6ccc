#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal/Entry.h"

namespace journal {

// The languages the journal's views speak. The journal itself stays Russian: its `text` and
// `line` columns are what the model said. A view words each row from what it means: the kind,
// address, number and state, and for the program's own messages the identifier and arguments,
// through one table per language. Only rows without an identifier (written by older versions,
// or said without one) fall back to their Russian text, which the English view then matches
// phrase by phrase as before.
enum class Language { Russian, English };

// "ru" and "en"; anything else is none.
std::optional<Language> languageNamed(const std::string& name);
const char* languageName(Language language);

// A program message (message:: in Entry.h) in `language`, from its identifier and arguments,
// for the journal's rows and for front-ends that say the same things outside the journal.
// None when the identifier is not one this version knows or the arguments are not as many as
// it takes (or name something it does not know).
std::optional<std::string> renderProgramMessage(const std::string& id,
                                                const std::vector<std::string>& arguments,
                                                Language language);

// A reason (zorvel_system/Reason.h: "disk_full", "address_out_of_range:70:63") in `language`,
// for the messages that carry one and for front-ends that show one outside a message. None
// for a code this version does not know or data that does not fit it.
std::optional<std::string> renderReason(const std::string& reason, Language language);

// Every reason code the tables word, and how many data it takes.
std::vector<std::pair<std::string, int>> reasonCodes();

// What the program says about itself, outside the bus: an identifier (message:: in Entry.h)
// and its arguments. Callbacks carry this rather than a sentence, so that each reader words
// it in its own language and the journal keeps what it means.
struct ProgramMessage {
    std::string id;
    std::vector<std::string> arguments;
};

// The message in `language`. One this version cannot word (an identifier a table lacks, or
// the wrong number of arguments) is shown as its identifier and arguments, never as nothing.
std::string programMessageText(const ProgramMessage& message, Language language);

// The identifiers the table of `language` words, in its order, and how many arguments one
// takes there (none for an identifier it lacks).
std::vector<std::string> programMessageIds(Language language);
std::optional<int> programMessageArguments(const std::string& id, Language language);

// The event without time and address: "Шлейф 2 - пожар", "Loop 2 - fire". Russian is the
// journal's own text; an English text the renderer does not know stays as written.
std::string renderText(const Entry& entry, Language language);

// With the device's address in front: "адрес 12: Шлейф 2 - пожар", "Address 12: Loop 2 - fire";
// the line of the log without its time stamp.
std::string renderMessage(const Entry& entry, Language language);

// The whole log line, with the time stamp in the form the journal's lines have.
std::string renderLine(const Entry& entry, Language language);

// A copy whose `text` and `line` speak `language`, for the listings; the rest is the journal's.
Entry rendered(const Entry& entry, Language language);

}  // namespace journal
