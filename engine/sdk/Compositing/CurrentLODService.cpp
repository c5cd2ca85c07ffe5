#include "Compositing/CurrentLODService.h"

#include <algorithm>

#include "Tarv/IBaseLayer.h"

namespace Compositing {

Services::ICurrentLODService* findCurrentLODService(Tarv::IBaseLayer* layer,
                                                    const std::vector<Tarv::IBaseLayer*>& layers)
{
    auto it = std::find(layers.rbegin(), layers.rend(), layer);
    if (it == layers.rend())
        return nullptr;
    for (; it != layers.rend(); ++it)
        if (auto* service = dynamic_cast<Services::ICurrentLODService*>(*it))
            return service;
    return nullptr;
}

} // namespace Compositing
