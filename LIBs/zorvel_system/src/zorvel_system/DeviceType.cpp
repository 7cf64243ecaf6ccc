/*
 * Keeps a device's type code and flags, names the code in words and reports a change once.
 */
#include "zorvel_system/DeviceType.h"

#include <array>

#include "zorvel_system/EventCreator.h"

namespace zorvel_system {

namespace {

// The index is the type code, and its size is the limit for valid codes: 9 is the last one, while
// 10 falls back to entry 0.
const std::array<const char*, 10> kTexts = {
    "неизвестный",     "этажный",    "управления", "пожарной сигнализации",
    "диспетчеризации", "клавиатура", "пожарный",   "технологический",
    "охранный",        "пульт",
};

}  // namespace

DeviceType::~DeviceType() = default;

void DeviceType::setType(unsigned code) {
    type_ = code < kTexts.size() ? static_cast<int>(code) : 0;
}

std::string DeviceType::text() const {
    return typeText(static_cast<unsigned>(type_));
}

std::string DeviceType::typeText(unsigned code) {
    return code < kTexts.size() ? kTexts[code] : kTexts[0];
}

void DeviceType::update(const DeviceType& decoded, EventCreator& creator) {
    if (decoded == *this) {
        return;
    }
    *this = decoded;
    // Stored first, so the creator reads the new type.
    creator.deviceTypeChanged(*this);
}

bool DeviceType::operator==(const DeviceType& other) const {
    return type_ == other.type_ && typeBit4_ == other.typeBit4_ && typeBit5_ == other.typeBit5_ &&
           typeBit7_ == other.typeBit7_;
}

}  // namespace zorvel_system
