#include "Panorama/CycloramaXML.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <locale>
#include <sstream>

#include <rapidxml/rapidxml_print.hpp>

#include "Panorama/PanoUtils.h"

namespace Pano {

std::string cycloramaReal(double value)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream.precision(12);
    stream << value;
    return stream.str();
}

CycloramaXML::CycloramaXML(int32_t lodDepth, int32_t tileSize, bool useTallTiles, int32_t zone, double nearDepth,
                           double farDepth, double easting, double northing, double longitude, double latitude,
                           double elevation)
{
    Node* top = addElement(&document_, "xml-data");
    addPosition(top, zone, nearDepth, farDepth, easting, northing, longitude, latitude, elevation);
    addImage(top, lodDepth, tileSize, useTallTiles);
}

CycloramaXML::~CycloramaXML() = default;

const char* CycloramaXML::keepString(const std::string& text)
{
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    strings_.push_back(std::move(copy));
    return strings_.back().get();
}

CycloramaXML::Node* CycloramaXML::addElement(Node* parent, const char* name, const std::string& value)
{
    Node* node = document_.allocate_node(rapidxml::node_element, name, value.empty() ? nullptr : keepString(value));
    parent->append_node(node);
    return node;
}

void CycloramaXML::addIntAttribute(Node* node, const char* name, int64_t value)
{
    addTextAttribute(node, name, std::to_string(value));
}

void CycloramaXML::addRealAttribute(Node* node, const char* name, double value)
{
    addTextAttribute(node, name, cycloramaReal(value));
}

void CycloramaXML::addTextAttribute(Node* node, const char* name, const std::string& value)
{
    node->append_attribute(document_.allocate_attribute(name, keepString(value)));
}

void CycloramaXML::addPosition(Node* parent, int32_t zone, double nearDepth, double farDepth, double easting,
                               double northing, double longitude, double latitude, double elevation)
{
    Node* position = addElement(parent, "position");
    addElement(position, "zone", std::to_string(zone));
    addElement(position, "eastings", cycloramaReal(easting));
    addElement(position, "northings", cycloramaReal(northing));
    addElement(position, "elevation", cycloramaReal(elevation));
    addElement(position, "lat", cycloramaReal(latitude));
    addElement(position, "lon", cycloramaReal(longitude));
    addElement(position, "imageheading", "180.0");
    addElement(position, "yaw", "0.0");
    addElement(position, "pitch", "0.0");
    addElement(position, "roll", "0.0");
    Node* zdata = addElement(parent, "zdata");
    addElement(zdata, "near", cycloramaReal(nearDepth));
    addElement(zdata, "far", cycloramaReal(farDepth));
}

void CycloramaXML::addImage(Node* parent, int32_t lodDepth, int32_t tileSize, bool tall)
{
    Node* image = addElement(parent, "image");
    addTile(image, lodDepth, 0, 0, 0, 0, 0, 0, 180, 180, tileSize, tileSize, tall);
    addTile(image, lodDepth, 1, 0, 0, 0, 180, 0, 180, 180, tileSize, tileSize, tall);
}

void CycloramaXML::addTile(Node* parent, int32_t lodDepth, int32_t side, int32_t level, int32_t xindex,
                           int32_t yindex, double startx, double starty, double width, double height,
                           int32_t bmwidth, int32_t bmheight, bool tall)
{
    // Pixels of the whole image's height at this level; the image is twice as wide.
    const int64_t levelHeight = static_cast<int64_t>(bmwidth * std::pow(2.0, level));
    const int64_t imageWidth = 2 * levelHeight;
    Node* tile = document_.allocate_node(rapidxml::node_element, "tile");
    addIntAttribute(tile, "side", side);
    addIntAttribute(tile, "level", level);
    addIntAttribute(tile, "xindex", xindex);
    addIntAttribute(tile, "yindex", yindex);
    addRealAttribute(tile, "startx", startx);
    addRealAttribute(tile, "starty", starty);
    addRealAttribute(tile, "width", width);
    addRealAttribute(tile, "height", height);
    addIntAttribute(tile, "bmwidth", bmwidth);
    addIntAttribute(tile, "bmheight", bmheight);
    const int64_t x = static_cast<int64_t>(static_cast<double>(imageWidth - 1) * startx / 360 + 0.5);
    std::string query = "?totalImageWidth=" + std::to_string(imageWidth) + "&x=" + std::to_string(x);
    if (tall) {
        query += "&y=0&tileWidth=" + std::to_string(bmwidth) + "&tileHeight=" + std::to_string(levelHeight);
    } else {
        const int64_t y =
            static_cast<int64_t>((180 - (starty + height)) / 180 * static_cast<double>(imageWidth / 2 - 1) + 0.5);
        query += "&y=" + std::to_string(y) + "&tileWidth=" + std::to_string(bmwidth) +
                 "&tileHeight=" + std::to_string(bmheight);
    }
    query += "&quality=90&mode=print";
    addTextAttribute(tile, "bmfile", query);
    if (level < lodDepth - 1) {
        const double halfWidth = width / 2;
        if (tall) {
            addTile(tile, lodDepth, side, level + 1, 2 * xindex, 2 * yindex, startx, starty, halfWidth, height,
                    bmwidth, bmheight, tall);
            addTile(tile, lodDepth, side, level + 1, 2 * xindex + 1, 2 * yindex, startx + halfWidth, starty,
                    halfWidth, height, bmwidth, bmheight, tall);
        } else {
            const double halfHeight = height / 2;
            addTile(tile, lodDepth, side, level + 1, 2 * xindex, 2 * yindex, startx, starty, halfWidth, halfHeight,
                    bmwidth, bmheight, tall);
            addTile(tile, lodDepth, side, level + 1, 2 * xindex + 1, 2 * yindex, startx + halfWidth, starty,
                    halfWidth, halfHeight, bmwidth, bmheight, tall);
            addTile(tile, lodDepth, side, level + 1, 2 * xindex + 1, 2 * yindex + 1, startx + halfWidth,
                    starty + halfHeight, halfWidth, halfHeight, bmwidth, bmheight, tall);
            addTile(tile, lodDepth, side, level + 1, 2 * xindex, 2 * yindex + 1, startx, starty + halfHeight,
                    halfWidth, halfHeight, bmwidth, bmheight, tall);
        }
    }
    parent->append_node(tile);
}

std::string CycloramaXML::toString() const
{
    std::string printed;
    rapidxml::print(std::back_inserter(printed), document_);
    const std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + printed;
    return Tarv::Utils::replaceAllStrings(text, "&amp;", "&");
}

} // namespace Pano
