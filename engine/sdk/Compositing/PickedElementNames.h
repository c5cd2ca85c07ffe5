#pragma once

// Layers whose pick ids stand for names of their own (feature string ids):
// the composite's "elementClicked" reports the name in place of the number.

#include <cstdint>
#include <string>

#include <json/value.h>

namespace Compositing {

class IPickedElementNames {
public:
    virtual ~IPickedElementNames() = default;
    // The name of a pick id (selection index in bits 24..31, element number
    // in bits 0..23); empty when the id names nothing (any more).
    virtual std::string pickedElementName(uint32_t pickId) const = 0;
};

// Layers that describe a picked element with an object of their own (point
// clouds: the node, point or file of a picked point).
class IPickedElementJson {
public:
    virtual ~IPickedElementJson() = default;
    // Writes the description of a pick id (without the layer's byte) into
    // target; false when the id names nothing: the hit is then left out.
    virtual bool getPointSelectionJson(uint64_t pickId, Json::Value& target) const = 0;
};

} // namespace Compositing
