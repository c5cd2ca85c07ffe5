#pragma once

// What the capability-driven services (the OGC WMTS and WMS service layers)
// share: the guarded parse of a capabilities document, the XML lookups their
// readers use, CRS name normalisation, the default output format, query
// separators and the map-type order.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <rapidxml/rapidxml.hpp>

namespace Tarv {
namespace Utils {

// Number of child elements whose name equals name exactly.
int32_t countXmlChildren(const rapidxml::xml_node<char>* node, const char* name);
// Follows a "/"-separated path of exact child element names from node; null
// when a step finds nothing. A path without "/" is one lookup.
rapidxml::xml_node<char>* findXmlNodeByPath(const rapidxml::xml_node<char>* node, const char* path);

} // namespace Utils
} // namespace Tarv

namespace OGC {

using XmlNode = rapidxml::xml_node<char>;

// Limits of a capabilities document: larger texts, deeper nesting and entity
// declarations are refused before the parser sees them.
constexpr size_t kMaxCapabilitiesBytes = 32u * 1024u * 1024u;
constexpr int kMaxCapabilitiesDepth = 100;

// Parses text (terminated by a NUL, modified in place). False with a message
// in error for an oversized, too deeply nested or malformed text and for one
// that declares entities. A text without any element is accepted.
bool parseCapabilitiesText(rapidxml::xml_document<char>& document, char* text, size_t size, std::string& error);

// One style of a capability layer.
struct LayerStyle {
    std::string id;
    std::string title;
    std::string legendUrl;
};

// The per-layer state both services keep in their capability records.
struct CapabilityLayerState {
    bool visible = false;
    int32_t priority = 0;
    int32_t reloadState = 0;
    int32_t drawOrder = 0;
};

// --- XML lookups (exact names, byte for byte) ---
XmlNode* xmlChild(const XmlNode* node, const char* name);
XmlNode* xmlNextSibling(const XmlNode* node, const char* name);
bool xmlAttribute(const XmlNode* node, const char* name, std::string& out);
std::string xmlText(const XmlNode* node);
bool xmlChildText(const XmlNode* node, const char* name, std::string& out);
bool xmlChildInt(const XmlNode* node, const char* name, int32_t& out);
bool xmlChildDouble(const XmlNode* node, const char* name, double& out);
bool xmlAttributeDouble(const XmlNode* node, const char* name, double& out);

// Leading-part comparison: a text of n characters matches keyword when the
// keyword's first n characters equal it (a longer text never matches).
bool leadingPartMatches(const char* text, size_t length, const char* keyword);
bool nameMatches(const XmlNode* node, const char* keyword);

// atoi and atof in the "C" locale (leading numeric part, 0 when none).
int32_t textToInt(const std::string& text);
double textToDouble(const std::string& text);

// Rewrites a CRS name ("epsg:4326", OGC URNs of EPSG codes) to "EPSG:<code>"
// and gives the code; false, name unchanged, when it names no EPSG code.
bool normalizeEpsgName(std::string& name, int32_t& code);
// 5 for a geographic CRS name (degrees), 1 for any other.
int32_t crsKind(const std::string& name);
// Prepares an address for further query parameters ("?" or "&").
void appendQuerySeparator(std::string& address);
// The preferred output format of a set (png, jpg, jpeg, tiff, then anything
// that is no bmp, kmz or pdf); empty when there is none.
std::string chooseDefaultFormat(const std::set<std::string>& formats);
// Moves a layer in the map-type order (layer index, priority) behind the
// others of its priority.
void insertByPriority(std::vector<std::pair<int32_t, int32_t>>& order, int32_t layerIndex, int32_t priority);
// Fixed-point text with ten digits after the point ("C" locale).
std::string fixedTen(double value);

} // namespace OGC
