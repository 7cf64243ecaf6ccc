#pragma once

#include <functional>
#include <string>
#include <vector>

// Where the connect dialog finds its ports: the machine's own serial ports and those of attached
// USB-RS485 converters, both sorted byte-wise. The demo adds the simulated installation's port as
// an attached converter's, so the operator connects to it as to a real one.
struct PortLists {
    std::function<std::vector<std::string>()> serialPorts;
    std::function<std::vector<std::string>()> converterPorts;

    static PortLists system();
    // These lists with one more port, offered as the first converter's. The port is asked for at
    // every look, as the machine's ports are: while it is empty the converter is unplugged and
    // nothing is added, and a replugged converter comes back under its new name.
    PortLists withConverter(std::function<std::string()> port) const;
};
