#pragma once

#include <cstdint>
#include <string>

namespace zorvel_system {

class EventCreator;

// A device's type code with the three unnamed flag bits of the standard type byte; a change
// of a flag alone is a change of type.
class DeviceType {
public:
    DeviceType() = default;
    DeviceType(const DeviceType&) = default;
    DeviceType& operator=(const DeviceType&) = default;
    virtual ~DeviceType();

    int type() const { return type_; }
    void setType(unsigned code);  // codes of 10 and above store Unknown
    std::string text() const;
    static std::string typeText(unsigned code);

    bool typeBit4() const { return typeBit4_ != 0; }
    bool typeBit5() const { return typeBit5_ != 0; }
    bool typeBit7() const { return typeBit7_ != 0; }
    void setTypeBit4(bool bit) { typeBit4_ = bit ? 1 : 0; }
    void setTypeBit5(bool bit) { typeBit5_ = bit ? 1 : 0; }
    void setTypeBit7(bool bit) { typeBit7_ = bit ? 1 : 0; }

    // Takes the decoded value and reports it when it differs in the code or any flag.
    void update(const DeviceType& decoded, EventCreator& creator);

    bool operator==(const DeviceType& other) const;
    bool operator!=(const DeviceType& other) const { return !(*this == other); }

private:
    int type_ = 0;
    uint8_t typeBit4_ = 0;
    uint8_t typeBit5_ = 0;
    uint8_t typeBit7_ = 0;
};

}  // namespace zorvel_system
