#include "Compositing/Composite.h"

#include "Tarv/EngineLog.h"
#include "Tarv/IBaseLayer.h"
#include "context/IContext.h"
#include "Telemetry/Telemetry.h"

#include <json/value.h>

#include <chrono>

namespace Compositing {

void Composite::requestViewshedQuery(int32_t width, int32_t height, int32_t viewshedId, int32_t layerId,
                                     const Viewshed::ViewshedRecord* record)
{
    viewshedFrame.query.pending = true;
    viewshedFrame.query.width = width;
    viewshedFrame.query.height = height;
    viewshedFrame.query.viewshedId = viewshedId;
    viewshedFrame.query.layerId = layerId;
    viewshedFrame.query.record = record;
    markDirty();
}

void Composite::performViewshedQuery()
{
    const Telemetry::Zone telemetryZone("Composite_Perform_ViewshedAnalysis");
    const Render::ViewshedFrame::Query query = viewshedFrame.query;
    viewshedFrame.query.pending = false;
    Tarv::IBaseLayer* layer = findLayer(query.layerId);
    if (!layer || layer->mType != "Viewshed") {
        Tarv::printMessage(Tarv::LogError, "Compositing::Composite::sendViewshedAnalysisAsCallback()",
                           "The layer %d isn't a Viewshed layer or id not found.", query.layerId);
        return;
    }
    Render::IContext* context = currentContext();
    uint32_t texture = 0;
    Render::Mat44<double> view, projection;
    double bounds[6] = {0, 0, 0, 0, 0, 0};
    const auto started = std::chrono::steady_clock::now();
    if (context)
        context->renderViewshedTile(id, query.width, query.height, query.viewshedId, query.record, renderList,
                                    texture, view, projection, bounds, nullptr);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    Tarv::printMessage(Tarv::LogInfo, "Compositing::Composite::sendViewshedAnalysisAsCallback()",
                       "Completed viewshed query in %d milliseconds.", static_cast<int>(elapsed));
    Json::Value options(Json::objectValue);
    options["layer-id"] = query.layerId;
    options["viewshed-id"] = query.viewshedId;
    options["texture-id"] = texture;
    options["width"] = query.width;
    options["height"] = query.height;
    options["format"] = "OpenGL Texture Handle";
    Json::Value modelview(Json::arrayValue), projectionValue(Json::arrayValue);
    for (int i = 0; i < 16; ++i) {
        modelview.append(view[i]);
        projectionValue.append(projection[i]);
    }
    options["modelview"] = modelview;
    options["projection"] = projectionValue;
    Json::Value box(Json::objectValue);
    box["min.x"] = bounds[0];
    box["min.y"] = bounds[1];
    box["min.z"] = bounds[2];
    box["max.x"] = bounds[3];
    box["max.y"] = bounds[4];
    box["max.z"] = bounds[5];
    options["bbox"] = box;
    Json::Value message(Json::objectValue);
    message["action"] = "viewshedQueryAvailable";
    message["options"] = options;
    sendCallback(message);
}

} // namespace Compositing
