#pragma once

// Small helpers the panorama kinds share with URL templates and XML answers of
// outside services: placeholder replacement, typed reads of rapidxml nodes, a
// guarded in-place XML parse, locale-independent number reads and the box
// around a geographic point.

#include <cstddef>
#include <cstdint>
#include <string>

#include <rapidxml/rapidxml.hpp>

namespace Tarv {
namespace Utils {

using XmlNode = rapidxml::xml_node<char>;

// A copy of source in which, from start on, every occurrence of pattern is
// replaced; replacements are not searched again. An empty pattern (or none)
// gives the source unchanged.
std::string replaceAll(const std::string& source, const char* pattern, const char* replacement, size_t start = 0);
std::string replaceAllStrings(const std::string& source, const std::string& pattern, const std::string& replacement,
                              size_t start = 0);

// The attribute of exactly this name (null: the first attribute). False, and
// out untouched, when there is none.
bool getXmlAttribute(const XmlNode* node, const char* name, std::string& out);
bool getXmlIntAttribute(const XmlNode* node, const char* name, int32_t& out);
bool getXmlDoubleAttribute(const XmlNode* node, const char* name, double& out);
// The text of the first child element of exactly this name (null: the first
// child element).
bool getXmlStringChild(const XmlNode* node, const char* name, std::string& out);
bool getXmlIntChild(const XmlNode* node, const char* name, int32_t& out);
bool getXmlFloatChild(const XmlNode* node, const char* name, float& out);

// The C library's conversions in the "C" locale whatever the process locale:
// a malformed text reads as 0, integers are clamped to the int range.
int32_t parseInt(const char* text);
double parseDouble(const char* text);
// Writes a number as a default-formatted standard stream does (six
// significant digits), with "." as the decimal separator.
std::string formatNumber(double value);

} // namespace Utils
} // namespace Tarv

namespace Pano {

// Element nesting an answer may have; deeper texts are refused before parsing
// (the parser recurses per level).
constexpr int kMaxXmlDepth = 64;

// Parses a zero-terminated text in place. False, with a message, for malformed
// XML, nesting beyond kMaxXmlDepth or a text without a root element.
bool parseXmlInPlace(rapidxml::xml_document<char>& document, char* text, std::string& error);

} // namespace Pano

namespace Map3D {

// The box around a geographic point (degrees; radius in metres) on the WGS84
// geocentric radius at its latitude: latitude and longitude minimum and
// maximum, clamped to -90..90 and -180..180.
void geoBoxAround(double latitude, double longitude, double radius, double& latMin, double& latMax, double& lonMin,
                  double& lonMax);

} // namespace Map3D
