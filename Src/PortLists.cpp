/*
 * Supplies the lists of port names as callable functions, so each call looks the ports up anew,
 * and can wrap them to add one more port.
 */
#include "PortLists.h"

#include <algorithm>

#include "rs485/PortDiscovery.h"

PortLists PortLists::system() {
    return {rs485::serialPorts, rs485::converterPorts};
}

PortLists PortLists::withConverter(std::function<std::string()> port) const {
    PortLists lists;
    // The current function is captured by value, so the result does not depend on this object's
    // lifetime. An empty function counts as an empty list.
    lists.serialPorts = [base = serialPorts, port] {
        std::vector<std::string> names = base ? base() : std::vector<std::string>();
        const std::string name = port();
        if (!name.empty()) {
            // Keeps a sorted list sorted: "COM2" goes between "COM1" and "COM3". The order is by
            // characters, so "COM10" comes before "COM2".
            names.insert(std::upper_bound(names.begin(), names.end(), name), name);
        }
        return names;
    };
    lists.converterPorts = [base = converterPorts, port] {
        std::vector<std::string> names = base ? base() : std::vector<std::string>();
        const std::string name = port();
        if (!name.empty()) {
            // Here the extra port goes first, ahead of the found ones.
            names.insert(names.begin(), name);
        }
        return names;
    };
    return lists;
}
