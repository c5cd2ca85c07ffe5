#pragma once

// The capabilities of an OGC Web Map Service (1.1.x and 1.3.0): the GetMap
// request with its addresses and formats and the tree of layers with their
// styles, geographic boxes, CRS lists and per-CRS boxes. The parser is the
// resource handler of the capabilities download; the service layer reads its
// records only after the load reported the handler active.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ResourceJobs/Handler.h"
#include "TileService/OgcCommon.h"

namespace Tarv {
class IProjection;
}

namespace OGC {

struct WMSRequestInfo {
    enum Method : int32_t { Get = 1, Post = 2 };
    int32_t methods = 0;
    std::string getUrl, postUrl;
    std::string selectedFormat;
    std::set<std::string> formats;

    void selectFormat(const std::string& name);
};

struct WMSCrsInfo {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool boxKnown = false;
    int32_t kind = 1;
    double worldSize = 0;
    int32_t maxLod = 0;
    double displayExtents[6] = {0, 0, 0, 0, 0, 0};
    bool displayExtentsValid = false;
    bool boxFromGeographic = false;
};

struct WMSLayerInfo : CapabilityLayerState {
    double minLon = -180, minLat = -90, maxLon = 180, maxLat = 90;
    std::string title;
    std::string selectedStyle;
    std::map<std::string, LayerStyle> styles;
    int32_t index = 0;
    std::string name;
    bool transparent = false;
    std::vector<std::string> crsNames;
    std::map<std::string, WMSCrsInfo> crsInfo;
    std::string selectedCrs;
    Tarv::IProjection* projection = nullptr;  // the registry's
    WMSCrsInfo* currentCrs = nullptr;
    std::vector<WMSLayerInfo> children;

    bool selectCrs(const std::string& crs);
};

class WMSServerConfigParser : public Resource::Handler {
public:
    WMSServerConfigParser() : Resource::Handler(100) {}
    ~WMSServerConfigParser() override;

    int32_t process(Resource::Job& job) override;
    // 1: the capabilities are usable; 0: the document was rejected (logged).
    int32_t onLoad(std::string text);

    WMSRequestInfo getMap;
    std::string version;
    std::string exceptions;
    bool isVersion13 = false;
    std::vector<WMSLayerInfo> layers;
    std::vector<WMSLayerInfo*> allLayers;  // depth first; position = index
    std::set<std::string> requestedLayers;
    int32_t maxLod = -1;

private:
    bool readRequests(const XmlNode* capability);
    bool readLayers(const XmlNode* node, std::vector<WMSLayerInfo>& target, const WMSLayerInfo* parent);
    void readLayer(const XmlNode* node, WMSLayerInfo& layer, const WMSLayerInfo* parent);
    void completeCrsEntries(WMSLayerInfo& layer) const;

    int32_t counter_ = 0;
};

} // namespace OGC
