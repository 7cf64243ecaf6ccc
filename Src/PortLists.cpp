#include "PortLists.h"

#include <algorithm>

#include "rs485/PortDiscovery.h"

PortLists PortLists::system() {
    return {rs485::serialPorts, rs485::converterPorts};
}

PortLists PortLists::withConverter(const std::string& port) const {
    PortLists lists;
    lists.serialPorts = [base = serialPorts, port] {
        std::vector<std::string> names = base ? base() : std::vector<std::string>();
        names.insert(std::upper_bound(names.begin(), names.end(), port), port);
        return names;
    };
    lists.converterPorts = [base = converterPorts, port] {
        std::vector<std::string> names = base ? base() : std::vector<std::string>();
        names.insert(names.begin(), port);
        return names;
    };
    return lists;
}
