#pragma once

#include <QString>

#include "journal/Entry.h"

namespace zorvel_system {
class SystemEvent;
}

// The window's texts of the events, in its language (see Language.h). In Russian they are the
// model's own; in English they are made from the journal's structured fields.

// The event as the log shows it: time stamp, address, text.
QString eventLine(const char* kind, const zorvel_system::SystemEvent& event);
QString entryLine(const journal::Entry& entry);

// The event with its address and without its time, as a notification gives it.
QString entryMessage(const journal::Entry& entry);

// The event's text alone, as the history's text column and the alarm list's tooltip show it.
QString entryText(const journal::Entry& entry);
