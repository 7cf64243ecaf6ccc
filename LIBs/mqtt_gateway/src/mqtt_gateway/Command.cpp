#include "mqtt_gateway/Command.h"

#include <nlohmann/json.hpp>

namespace mqtt_gateway {

namespace {

constexpr std::size_t kMaxPayload = 1024;

}  // namespace

std::variant<Command, Rejection> parseCommand(const std::string& payload, int highestAddress) {
    if (payload.size() > kMaxPayload) {
        return Rejection{"команда длиннее " + std::to_string(kMaxPayload) + " байт"};
    }
    const nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
    if (j.is_discarded()) {
        return Rejection{"команда не является JSON"};
    }
    if (!j.is_object()) {
        return Rejection{"команда должна быть объектом JSON"};
    }
    for (const auto& [key, value] : j.items()) {
        (void)value;
        if (key != "command" && key != "address") {
            return Rejection{"неизвестное поле \"" + key + "\""};
        }
    }
    const auto command = j.find("command");
    if (command == j.end()) {
        return Rejection{"нет поля \"command\""};
    }
    if (!command->is_string()) {
        return Rejection{"поле \"command\" должно быть строкой"};
    }
    const std::string name = command->get<std::string>();
    const auto address = j.find("address");
    if (name == "ack") {
        if (address != j.end()) {
            return Rejection{"команда ack не принимает поле \"address\""};
        }
        return Command{Command::Kind::Ack, -1};
    }
    if (name != "reset") {
        return Rejection{"неизвестная команда \"" + name + "\""};
    }
    if (address == j.end()) {
        return Rejection{"команде reset нужно поле \"address\""};
    }
    if (address->is_string()) {
        if (address->get<std::string>() == "all") {
            return Command{Command::Kind::ResetAll, -1};
        }
        return Rejection{"поле \"address\" должно быть числом или \"all\""};
    }
    // A bool or a fraction is not an address, even where JSON would convert it.
    if (!address->is_number_integer()) {
        return Rejection{"поле \"address\" должно быть целым числом или \"all\""};
    }
    const auto value = address->get<std::int64_t>();
    if (value < 0 || value > highestAddress) {
        return Rejection{"адрес " + std::to_string(value) + " вне диапазона 0-" +
                         std::to_string(highestAddress) + " протокола в работе"};
    }
    return Command{Command::Kind::Reset, static_cast<int>(value)};
}

std::string commandText(const Command& command) {
    switch (command.kind) {
        case Command::Kind::Reset:
            return "reset " + std::to_string(command.address);
        case Command::Kind::ResetAll:
            return "reset all";
        case Command::Kind::Ack:
            return "ack";
    }
    return "";
}

}  // namespace mqtt_gateway
