/*
 * Turns engine events and journal entries into log lines on one stdio stream. In text format the
 * event callbacks reach write() through print(); in JSON format print() drops them and the lines
 * come from printEntry(), so nothing is told twice. Every line ends up in write(), which lets one
 * thread at a time through and goes silent after a loss (until rearm()) or a refused line (for
 * good).
 */
#include "LogPrinter.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "journal/Export.h"

namespace kestrava_cli {

using namespace zorvel_system;

LogPrinter::LogPrinter(std::FILE* out, Format format, std::function<void()> lost,
                       std::function<void()> outputFailed)
    : out(out),
      format(format),
      lostCallback(std::move(lost)),
      outputFailedCallback(std::move(outputFailed)) {}

std::string LogPrinter::jsonLine(const journal::Entry& entry) {
    std::string line = journal::jsonRecord(entry);
    if (entry.id != 0) {
        return line;
    }
    // The journal's own form, only with the fields it did not give.
    nlohmann::ordered_json object = nlohmann::ordered_json::parse(line);
    object["id"] = nullptr;
    object["session"] = nullptr;
    // An indent of -1 keeps the object on one line, and dump() ends without a newline, so it is
    // added here.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void LogPrinter::printEntry(const journal::Entry& entry) {
    if (format == Format::Json) {
        write(jsonLine(entry));
    }
}

void LogPrinter::printOwnEntry(const journal::Entry& entry) {
    write(format == Format::Json ? jsonLine(entry) : entry.line + "\n");
}

void LogPrinter::print(const SystemEvent& event) {
    if (format == Format::Text) {
        write(event.toString() + "\n");
    }
}

void LogPrinter::write(const std::string& line) {
    bool failedNow = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Checked under the lock, so a thread that waited here while another one's write failed
        // adds nothing more.
        if (lost_ || failed) {
            return;
        }
        // A short count already means failure and skips the flush: 12 bytes taken of a 40-byte
        // line sets `failed`.
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0) {
            failed = true;
            failedNow = true;
        }
    }
    // Called after the mutex is released: it is not recursive, so a callback that printed a line
    // would otherwise deadlock.
    if (failedNow && outputFailedCallback) {
        outputFailedCallback();
    }
}

void LogPrinter::onDisconnect(const SystemEvent& event) {
    print(event);
    // The line must go out before the flag is set, since write() drops everything afterwards.
    // exchange() lets just one caller see false, so repeated reports do not call back again until
    // rearm().
    if (!lost_.exchange(true) && lostCallback) {
        lostCallback();
    }
}

void LogPrinter::onSystemMessage(const SystemEvent& event) {
    print(event);
}
void LogPrinter::onCommand(const CommandEvent& event) {
    print(event);
}
void LogPrinter::onAnswer(const DeviceEvent& event) {
    print(event);
}
void LogPrinter::onDeviceFound(const DeviceEvent& event) {
    print(event);
}
void LogPrinter::onDeviceLost(const DeviceEvent& event) {
    print(event);
}
void LogPrinter::onWrongProtocol(const DeviceEvent& event) {
    print(event);
}
void LogPrinter::onCrcError(const DeviceEvent& event) {
    print(event);
}
void LogPrinter::onDeviceReset(const DeviceEvent& event) {
    print(event);
}
void LogPrinter::onTamper(const DeviceEvent& event) {
    print(event);
}
void LogPrinter::onOutsFailure(const DeviceEvent& event) {
    print(event);
}
void LogPrinter::onBadPower(const DeviceEvent& event) {
    print(event);
}
void LogPrinter::onLoopChanged(const LoopLineEvent& event) {
    print(event);
}
void LogPrinter::onLineChanged(const LoopLineEvent& event) {
    print(event);
}
void LogPrinter::onDeviceType(const DeviceEvent& event) {
    print(event);
}

}  // namespace kestrava_cli
