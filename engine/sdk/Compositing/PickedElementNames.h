#pragma once

// Layers that report a picked element in "elementClicked" with something of
// their own instead of its number: features by their string id, point
// clouds by the node, point or file of the picked point.

#include <cstdint>

#include <json/value.h>

namespace Compositing {

class IPickedElementDescription {
public:
    virtual ~IPickedElementDescription() = default;
    // Writes what the hit id (the id passes' number without the layer's
    // selection byte) stands for into entry; false when it names nothing
    // (any more), and the hit is then left out.
    virtual bool describePickedElement(uint64_t hitId, Json::Value& entry) const = 0;
    // True when the layer's picks name single points, whose ids need the
    // second id pass (bits 24..55) besides the first.
    virtual bool identifiesPoints() const { return false; }
};

} // namespace Compositing
