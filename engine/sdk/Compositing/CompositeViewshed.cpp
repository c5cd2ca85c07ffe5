#include "Compositing/Composite.h"

namespace Compositing {

void Composite::requestViewshedQuery(int32_t width, int32_t height, int32_t viewshedId, int32_t layerId)
{
    viewshedFrame.query.pending = true;
    viewshedFrame.query.width = width;
    viewshedFrame.query.height = height;
    viewshedFrame.query.viewshedId = viewshedId;
    viewshedFrame.query.layerId = layerId;
    markDirty();
}

} // namespace Compositing
