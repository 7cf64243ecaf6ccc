#pragma once

#include <optional>
#include <string>

#include "journal/Entry.h"

namespace journal {

// The languages the journal's views speak. The journal itself stays Russian: its `text` and
// `line` columns are what the model said, and a view in another language composes its text
// from the kind, address, number and state, reading the few details that only the text holds.
enum class Language { Russian, English };

// "ru" and "en"; anything else is none.
std::optional<Language> languageNamed(const std::string& name);
const char* languageName(Language language);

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
