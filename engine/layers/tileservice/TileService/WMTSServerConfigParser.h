#pragma once

// The capabilities of an OGC Web Map Tile Service (1.0.0): the GetTile
// operation with its encodings and address, the tile matrix sets and the
// layers of Contents. The parser is the resource handler of the
// capabilities download; the service layer reads its records only after the
// load reported the handler active.

#include <cstdint>
#include <limits>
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

struct WMTSOperation {
    enum Encoding : int32_t { KVP = 1, REST = 2, RESTful = 4 };
    int32_t encodings = KVP;
    std::string address;
};

struct WMTSTileMatrix {
    enum ReadFlags : int32_t { CornerRead = 4, WidthRead = 8, HeightRead = 16, SizeRead = 32 };
    std::string id;
    double scaleDenominator = 0;
    double tileWidth = 256, tileHeight = 256;
    double topLeftCorner[2] = {0, 0};
    int32_t matrixWidth = 0, matrixHeight = 0;
    double resolution = 0;
    int32_t readFlags = 0;
};

struct WMTSTileMatrixLimits {
    int32_t minCol = 0, minRow = 0, maxCol = 0, maxRow = 0;
};

struct WMTSTileMatrixSet {
    std::string id;
    std::string crs;
    Tarv::IProjection* projection = nullptr;  // the registry's; created on first selection
    double minX = -std::numeric_limits<double>::max(), minY = -std::numeric_limits<double>::max();
    double maxX = std::numeric_limits<double>::max(), maxY = std::numeric_limits<double>::max();
    std::vector<WMTSTileMatrix> matrices;
    std::vector<double> resolutions;  // largest first
    int32_t cachedLod = -1;
    const WMTSTileMatrix* currentMatrix = nullptr;
    double displayExtents[6] = {0, 0, 0, 0, 0, 0};
    bool displayExtentsValid = false;
};

struct WMTSLayerInfo : CapabilityLayerState {
    double minLon = -180, minLat = -90, maxLon = 180, maxLat = 90;
    std::map<std::string, WMTSTileMatrixSet*> tileMatrixSets;
    std::string selectedTileMatrixSet;
    std::map<std::string, std::map<std::string, WMTSTileMatrixLimits>> limits;
    std::string selectedStyle;
    std::string selectedFormat;
    std::string extension;
    std::set<std::string> formats;
    std::map<std::string, LayerStyle> styles;
    std::string identifier;
    std::string title;
    int32_t maxLod = -1;
    std::map<std::string, std::string> resourceTemplates;

    void selectFormat(const std::string& name);
    void selectTileMatrixSet(const std::string& name);
};

class WMTSServerConfigParser : public Resource::Handler {
public:
    WMTSServerConfigParser() : Resource::Handler(100) {}
    ~WMTSServerConfigParser() override;

    int32_t process(Resource::Job& job) override;
    // 1: the capabilities are usable; 0: the document was rejected (logged).
    int32_t onLoad(std::string text);

    WMTSOperation getTile;
    WMTSOperation getFeatureInfo;
    std::vector<WMTSLayerInfo> layers;  // the last Layer of the document first
    std::map<std::string, WMTSTileMatrixSet> tileMatrixSets;
    std::set<std::string> requestedLayers;
    int32_t maxLod = -1;

private:
    bool readOperations(const XmlNode* root);
    bool readTileMatrixSets(const XmlNode* contents);
    bool readMatrices(const XmlNode* setNode, WMTSTileMatrixSet& set);
    bool readLayers(const XmlNode* contents);
    void readLayer(const XmlNode* node, WMTSLayerInfo& layer);

    bool encodingsCleared_ = false;
};

} // namespace OGC
