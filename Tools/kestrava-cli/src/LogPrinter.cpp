#include "LogPrinter.h"

#include <utility>

namespace kestrava_cli {

using namespace zorvel_system;

LogPrinter::LogPrinter(std::FILE* out, std::function<void()> lost,
                       std::function<void()> outputFailed)
    : out(out), lostCallback(std::move(lost)), outputFailedCallback(std::move(outputFailed)) {}

void LogPrinter::print(const SystemEvent& event) {
    const std::string line = event.toString() + "\n";
    bool failedNow = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (lost_ || failed) {
            return;
        }
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0) {
            failed = true;
            failedNow = true;
        }
    }
    if (failedNow && outputFailedCallback) {
        outputFailedCallback();
    }
}

void LogPrinter::onDisconnect(const SystemEvent& event) {
    print(event);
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
