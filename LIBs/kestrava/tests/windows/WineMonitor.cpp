// The engine on Windows as the headless monitor runs it, reduced to its log: polls PORT with the
// standard protocol for SECONDS and prints every event's log line as kestrava-cli prints it on
// Linux, so that the two can be compared line for line (wine-end-to-end.sh).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "kestrava/Kestrava.h"
#include "zorvel_system/CommandEvent.h"
#include "zorvel_system/DeviceEvent.h"
#include "zorvel_system/LoopLineEvent.h"
#include "zorvel_system/SystemEventListener.h"

namespace {

using namespace zorvel_system;

class Printer : public SystemEventListener {
public:
    void onSystemMessage(const SystemEvent& e) override { print(e); }
    void onDisconnect(const SystemEvent& e) override { print(e); }
    void onCommand(const CommandEvent& e) override { print(e); }
    void onAnswer(const DeviceEvent& e) override { print(e); }
    void onDeviceFound(const DeviceEvent& e) override { print(e); }
    void onDeviceLost(const DeviceEvent& e) override { print(e); }
    void onWrongProtocol(const DeviceEvent& e) override { print(e); }
    void onCrcError(const DeviceEvent& e) override { print(e); }
    void onDeviceReset(const DeviceEvent& e) override { print(e); }
    void onTamper(const DeviceEvent& e) override { print(e); }
    void onOutsFailure(const DeviceEvent& e) override { print(e); }
    void onBadPower(const DeviceEvent& e) override { print(e); }
    void onLoopChanged(const LoopLineEvent& e) override { print(e); }
    void onLineChanged(const LoopLineEvent& e) override { print(e); }
    void onDeviceType(const DeviceEvent& e) override { print(e); }

private:
    void print(const SystemEvent& e) {
        const std::lock_guard<std::mutex> lock(mutex);
        std::fputs((e.toString() + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    std::mutex mutex;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestrava_wine_monitor PORT SECONDS\n");
        return 2;
    }
    Printer printer;
    kestrava::Kestrava monitor;
    monitor.setListener(&printer);
    if (!monitor.connect(argv[1])) {
        std::fprintf(stderr, "cannot open %s: error %d\n", argv[1],
                     monitor.lastOpenFailure().systemError);
        return 2;
    }
    // kestrava-cli's defaults.
    monitor.setOldProtocol();
    monitor.setFastQuery(true);
    monitor.setAutoResetAll(true);
    monitor.setQueryRepeat(true);
    monitor.startQuery();
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[2])));
    monitor.stopQuery();
    monitor.disconnect();
    return 0;
}
