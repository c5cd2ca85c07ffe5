#pragma once

// The panorama description of a recording whose tiles come from the service's
// image cutter: the recording's position block, its depth range and, for each
// half of the equirectangular image, a tree of tiles whose "bmfile" is the
// cutter query for that tile's pixels. The document is what
// PanoTileService::loadDefinition reads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <rapidxml/rapidxml.hpp>

namespace Pano {

class CycloramaXML {
public:
    // lodDepth tile levels (1 or less: the two level-0 tiles) of tileSize
    // pixels; tall tiles span the full image height, square ones split it.
    CycloramaXML(int32_t lodDepth, int32_t tileSize, bool useTallTiles, int32_t zone, double nearDepth,
                 double farDepth, double easting, double northing, double longitude, double latitude,
                 double elevation);
    virtual ~CycloramaXML();
    CycloramaXML(const CycloramaXML&) = delete;
    CycloramaXML& operator=(const CycloramaXML&) = delete;

    // The printed document with its XML declaration; the queries' "&" are
    // left unescaped.
    std::string toString() const;

private:
    using Node = rapidxml::xml_node<char>;

    void addPosition(Node* parent, int32_t zone, double nearDepth, double farDepth, double easting,
                     double northing, double longitude, double latitude, double elevation);
    void addImage(Node* parent, int32_t lodDepth, int32_t tileSize, bool tall);
    void addTile(Node* parent, int32_t lodDepth, int32_t side, int32_t level, int32_t xindex, int32_t yindex,
                 double startx, double starty, double width, double height, int32_t bmwidth, int32_t bmheight,
                 bool tall);
    Node* addElement(Node* parent, const char* name, const std::string& value = std::string());
    void addIntAttribute(Node* node, const char* name, int64_t value);
    void addRealAttribute(Node* node, const char* name, double value);
    void addTextAttribute(Node* node, const char* name, const std::string& value);
    const char* keepString(const std::string& text);

    rapidxml::xml_document<char> document_;
    std::vector<std::unique_ptr<char[]>> strings_;
};

// A real as the description writes it: 12 significant digits, shortest
// general notation, "." as the decimal separator.
std::string cycloramaReal(double value);

} // namespace Pano
