#pragma once

// The current level of detail of a composite's view, offered by the layers
// that know one (map layers); icon, object and vector layers below them in
// the layer list read it to cluster or thin out what they draw.

#include <cstdint>
#include <vector>

namespace Tarv {
class IBaseLayer;
}

namespace Services {

class ICurrentLODService {
public:
    virtual ~ICurrentLODService() = default;
    virtual int32_t getCurrentLOD() const = 0;
};

} // namespace Services

namespace Compositing {

// The layer itself or the nearest layer before it in the list that offers a
// level of detail; null when the layer is not in the list or none does.
Services::ICurrentLODService* findCurrentLODService(Tarv::IBaseLayer* layer,
                                                    const std::vector<Tarv::IBaseLayer*>& layers);

} // namespace Compositing
