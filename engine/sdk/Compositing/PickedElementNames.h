#pragma once

// Layers whose pick ids stand for names of their own (feature string ids):
// the composite's "elementClicked" reports the name in place of the number.

#include <cstdint>
#include <string>

namespace Compositing {

class IPickedElementNames {
public:
    virtual ~IPickedElementNames() = default;
    // The name of a pick id (selection index in bits 24..31, element number
    // in bits 0..23); empty when the id names nothing (any more).
    virtual std::string pickedElementName(uint32_t pickId) const = 0;
};

} // namespace Compositing
