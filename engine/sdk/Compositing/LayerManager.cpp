#include "Compositing/LayerManager.h"

#include <algorithm>
#include <memory>

#include "Tarv/EngineLog.h"

namespace Compositing {

namespace {

// Process-wide state is never destroyed: a host may still call the entry
// from its own exit handlers.
std::unique_ptr<LayerManager>& registrySlot()
{
    static auto* slot = new std::unique_ptr<LayerManager>;
    return *slot;
}

std::map<std::string, LayerFactory>& builtInFactories()
{
    static auto* factories = new std::map<std::string, LayerFactory>;
    return *factories;
}

std::map<std::string, LayerFactory>& otherFactories()
{
    static auto* factories = new std::map<std::string, LayerFactory>;
    return *factories;
}

} // namespace

LayerManager& LayerManager::instance()
{
    std::unique_ptr<LayerManager>& slot = registrySlot();
    if (!slot)
        slot = std::make_unique<LayerManager>();
    return *slot;
}

void LayerManager::create()
{
    instance();
}

void LayerManager::destroy()
{
    registrySlot().reset();
}

void LayerManager::registerLayerType(const std::string& name, LayerFactory factory)
{
    factories_.emplace(name, factory);
}

Tarv::IBaseLayer* LayerManager::createLayer(const std::string& name, int32_t layerId) const
{
    const auto it = factories_.find(name);
    if (it == factories_.end() || !it->second) {
        Tarv::printMessage(Tarv::LogError, "Compositing::LayerManager::createLayer()", "Layer type not found : %s",
                           name.c_str());
        return nullptr;
    }
    return it->second(layerId);
}

bool LayerManager::hasLayerType(const std::string& name) const
{
    return factories_.count(name) != 0;
}

const std::vector<std::string>& LayerManager::builtInTypeNames()
{
    static const auto* names = new std::vector<std::string>{
        "Map2D", "Features", "BlomObliqueService", "FinnMapService", "GigaPanoService", "OnYourMapService",
        "OpenStreetMapService", "QuorvelWMSService", "EniroMapService", "GenericMapService", "WMTSMapService",
        "TileCacheMapService", "Map3DInput", "MapGeometry", "VidizErirService", "PanoInput", "Pano", "EniroPano",
        "SphericalPano", "GeosoftPano", "PexloPano", "CAE", "Legend", "BramletLayer", "CFD", "Voxel", "Cyclomedia",
        "Cyclorama", "Aquarama", "Objects", "Icons", "Vector", "LocalMapService", "FaldenMapService",
        "OrientedLocalMapService", "FaldenInput", "Falden", "ModelInput", "Model", "Light", "SkyBox",
        "InstantParametrics", "OpenDRIVE", "GeutebrueckStream", "Map", "OrthoInput", "OGCWMTSServiceLayer",
        "OGCWMSServiceLayer", "PagedLODServiceLayer", "3DTiles", "SceneGraphLayer", "FPSInput", "FPP3DInput",
        "Parametrics", "DynamicMesh", "Manipulator", "Viewshed", "City", "SampleLayer", "KVTRLayer",
        "KVTRPointBufferLayer", "HTTPRequestLayer", "HTTPRequest"};
    return *names;
}

bool LayerManager::addBuiltInLayerType(const std::string& name, LayerFactory factory)
{
    const auto& names = builtInTypeNames();
    if (!factory || std::find(names.begin(), names.end(), name) == names.end())
        return false;
    builtInFactories()[name] = factory;
    return true;
}

bool LayerManager::addLayerType(const std::string& name, LayerFactory factory)
{
    const auto& names = builtInTypeNames();
    if (!factory || name.empty() || std::find(names.begin(), names.end(), name) != names.end())
        return false;
    otherFactories()[name] = factory;
    if (registrySlot())
        registrySlot()->registerLayerType(name, factory);
    return true;
}

void LayerManager::registerBuiltInLayerTypes()
{
    const auto& offered = builtInFactories();
    for (const std::string& name : builtInTypeNames()) {
        const auto it = offered.find(name);
        if (it != offered.end())
            registerLayerType(name, it->second);
    }
    for (const auto& other : otherFactories())
        registerLayerType(other.first, other.second);
}

} // namespace Compositing
