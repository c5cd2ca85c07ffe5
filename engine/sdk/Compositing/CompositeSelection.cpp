// The click selection of a composite: a ray through the recorded click point
// against the clickable renderables of the last render list, answered with
// "noCollision", "multipleObjectClicked" or an object-hit event to the layer
// that owns the nearest hit.

#include "Compositing/Composite.h"
#include "Compositing/RayPickable.h"
#include "Tarv/InputEvent.h"
#include "Telemetry/Telemetry.h"

#include <json/json.h>

#include <limits>

namespace Compositing {

void Composite::performSelection()
{
    const Telemetry::Zone telemetryZone("Composite_Perform_Selection");
    double origin[3] = {0, 0, 0}, direction[3] = {0, 0, 0};
    if (!unprojectScreenPoint(selectionX, selectionY, 0.1, origin, direction, false)) {
        sendCallback(std::string("{\"action\":\"noCollision\"}"));
        return;
    }
    double best = std::numeric_limits<double>::max();
    double hitPoint[3] = {0, 0, 0};
    int64_t hitElement = -1;
    int32_t hitLayer = -1;
    int hits = 0;
    Json::Value reports(Json::arrayValue);
    for (const Render::RenderEntry& entry : renderList) {
        Tarv::IRender::Renderable* renderable = entry.renderable;
        if (!renderable || (renderable->stateFlags & Tarv::IRender::Renderable::kReady) == 0)
            continue;
        auto* pickable = dynamic_cast<IRayPickable*>(renderable);
        if (!pickable)
            continue;
        double hit[3];
        const int64_t element = pickable->pickNearest(origin, direction, best, hit);
        if (element == -1)
            continue;
        std::copy(hit, hit + 3, hitPoint);
        hitElement = element;
        hitLayer = entry.value;
        if (!allowMultipleSelection) {
            ++hits;
            continue;
        }
        Json::Value report(Json::objectValue);
        report["group"] = pickable->pickGroupName();
        report["layer-id"] = entry.value;
        for (int64_t id : pickable->pickReportIds(element)) {
            report["id"] = Json::Int64(id);
            reports.append(report);
            ++hits;
        }
        // Every group the ray meets is reported, not only the nearest.
        best = std::numeric_limits<double>::max();
    }
    if (hitElement == -1) {
        sendCallback(std::string("{\"action\":\"noCollision\"}"));
        return;
    }
    if (allowMultipleSelection && hits > 1) {
        Json::Value message(Json::objectValue);
        message["action"] = "multipleObjectClicked";
        message["options"] = reports;
        message["screen-x"] = selectionX;
        message["screen-y"] = selectionY;
        sendCallback(message);
        return;
    }
    Tarv::LayerInputEvent event;
    event.kind = Tarv::LayerInputEvent::ObjectHit;
    event.x = static_cast<float>(hitPoint[0]);
    event.y = static_cast<float>(hitPoint[1]);
    event.z = static_cast<float>(hitPoint[2]);
    event.w = 0;
    event.elementId = static_cast<int32_t>(hitElement);
    dispatchInput(event, hitLayer);
}

} // namespace Compositing
