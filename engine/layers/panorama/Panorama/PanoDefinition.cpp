#include "Panorama/PanoDefinition.h"

#include <zlib.h>

#include <cstring>

#include "Panorama/PanoUtils.h"
#include "Resource/StreamFiles.h"
#include "Utils/Inflate.h"
#include "Utils/MemoryStream.h"

namespace Pano {

namespace {

uint32_t definitionU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void readDefinitionTile(const Tarv::Utils::XmlNode* element, DefinitionTile& tile)
{
    using namespace Tarv::Utils;
    getXmlAttribute(element, "bmfile", tile.bmfile);
    getXmlIntAttribute(element, "side", tile.side);
    getXmlIntAttribute(element, "level", tile.level);
    getXmlIntAttribute(element, "xindex", tile.xindex);
    getXmlIntAttribute(element, "yindex", tile.yindex);
    getXmlDoubleAttribute(element, "startx", tile.startx);
    getXmlDoubleAttribute(element, "starty", tile.starty);
    getXmlDoubleAttribute(element, "width", tile.width);
    getXmlDoubleAttribute(element, "height", tile.height);
    getXmlIntAttribute(element, "bmwidth", tile.bmwidth);
    getXmlIntAttribute(element, "bmheight", tile.bmheight);
    getXmlDoubleAttribute(element, "u", tile.u);
    getXmlDoubleAttribute(element, "v", tile.v);
    for (const XmlNode* child = element->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element)
            continue;
        tile.children.emplace_back();
        readDefinitionTile(child, tile.children.back());
    }
}

const Tarv::Utils::XmlNode* definitionChild(const Tarv::Utils::XmlNode* node, const char* name)
{
    const size_t length = std::strlen(name);
    for (const Tarv::Utils::XmlNode* child = node->first_node(); child; child = child->next_sibling())
        if (child->type() == rapidxml::node_element && child->name_size() == length &&
            std::memcmp(child->name(), name, length) == 0)
            return child;
    return nullptr;
}

} // namespace

bool isZmlAddress(const std::string& address)
{
    return address.rfind(".zml") != std::string::npos;
}

bool unwrapZml(const uint8_t* data, size_t size, std::string& text, std::string& message)
{
    text.clear();
    if (!data || size < 4) {
        message = "Failed to read in stream, cannot read &uncompressedSize.\n";
        return false;
    }
    if (size < 8) {
        message = "Failed to read in stream, cannot read &compressedSize.\n";
        return false;
    }
    const uint32_t uncompressedSize = definitionU32(data);
    const uint32_t compressedSize = definitionU32(data + 4);
    if (compressedSize > size - 8) {
        message = "the container's payload is shorter than its stated size";
        return false;
    }
    if (uncompressedSize > kMaxDefinitionBytes) {
        message = "the container's text would be larger than " + std::to_string(kMaxDefinitionBytes) + " bytes";
        return false;
    }
    if (uncompressedSize == 0)
        return true;
    const uint8_t* payload = data + 8;
    if (compressedSize >= 5 && std::memcmp(payload, "LZMA", 4) == 0) {
        Utils::MemoryStream source;
        source.append(payload, compressedSize);
        Utils::MemoryStream out;
        if (!Utils::inflateBlob(source, out, compressedSize, uncompressedSize) || out.size() != uncompressedSize) {
            message = "the container's payload does not decode";
            return false;
        }
        text.assign(reinterpret_cast<const char*>(out.data()), out.size());
        return true;
    }
    // zlib: the stream must fill the stated size exactly.
    if (!Utils::plausibleInflatedSize(uncompressedSize, compressedSize)) {
        message = "the container's payload does not decode";
        return false;
    }
    text.assign(uncompressedSize, '\0');
    uLongf length = uncompressedSize;
    if (uncompress(reinterpret_cast<Bytef*>(&text[0]), &length, payload, compressedSize) != Z_OK ||
        length != uncompressedSize) {
        text.clear();
        message = "the container's payload does not decode";
        return false;
    }
    return true;
}

bool parseDefinition(std::string text, PanoDefinition& definition, std::string& message)
{
    using namespace Tarv::Utils;
    if (text.empty() || text[0] == '\0') {
        message = "ERROR: Unable to load panorama, no xml definition (empty string).";
        return false;
    }
    text.push_back('\0');
    rapidxml::xml_document<char> document;
    if (!parseXmlInPlace(document, &text[0], message))
        return false;
    const XmlNode* root = document.first_node();
    if (const XmlNode* position = definitionChild(root, "position")) {
        definition.hasPosition = true;
        getXmlIntChild(position, "zone", definition.zone);
        getXmlFloatChild(position, "eastings", definition.eastings);
        getXmlFloatChild(position, "northings", definition.northings);
        getXmlFloatChild(position, "elevation", definition.elevation);
        getXmlFloatChild(position, "lat", definition.lat);
        getXmlFloatChild(position, "lon", definition.lon);
        getXmlFloatChild(position, "yaw", definition.yaw);
        getXmlFloatChild(position, "pitch", definition.pitch);
        getXmlFloatChild(position, "roll", definition.roll);
        getXmlFloatChild(position, "imageheading", definition.imageHeading);
        if (const XmlNode* zdata = definitionChild(root, "zdata")) {
            getXmlFloatChild(zdata, "far", definition.far);
            getXmlFloatChild(zdata, "near", definition.near);
        }
    }
    const XmlNode* image = definitionChild(root, "image");
    if (!image) {
        message = "the panorama definition has no image element";
        return false;
    }
    definition.roots.clear();
    for (const XmlNode* tile = image->first_node(); tile; tile = tile->next_sibling()) {
        if (tile->type() != rapidxml::node_element)
            continue;
        definition.roots.emplace_back();
        readDefinitionTile(tile, definition.roots.back());
    }
    if (definition.roots.size() != 2) {
        message = "the panorama definition has " + std::to_string(definition.roots.size()) +
                  " root tiles instead of two";
        definition.roots.clear();
        return false;
    }
    return true;
}

} // namespace Pano
