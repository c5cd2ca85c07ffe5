#include "Panorama/PanoUtils.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace Tarv {
namespace Utils {

namespace {

locale_t panoCLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool xmlNameIs(const XmlNode* node, const char* name)
{
    const size_t length = std::strlen(name);
    return node->name_size() == length && std::memcmp(node->name(), name, length) == 0;
}

const XmlNode* xmlChildNamed(const XmlNode* node, const char* name)
{
    if (!node)
        return nullptr;
    for (const XmlNode* child = node->first_node(); child; child = child->next_sibling())
        if (child->type() == rapidxml::node_element && (!name || xmlNameIs(child, name)))
            return child;
    return nullptr;
}

} // namespace

std::string replaceAll(const std::string& source, const char* pattern, const char* replacement, size_t start)
{
    if (!pattern || !*pattern)
        return source;
    return replaceAllStrings(source, pattern, replacement ? replacement : "", start);
}

std::string replaceAllStrings(const std::string& source, const std::string& pattern, const std::string& replacement,
                              size_t start)
{
    if (pattern.empty() || start >= source.size())
        return source;
    std::string result = source.substr(0, start);
    size_t position = start;
    for (size_t found = source.find(pattern, position); found != std::string::npos;
         found = source.find(pattern, position)) {
        result.append(source, position, found - position);
        result += replacement;
        position = found + pattern.size();
    }
    result.append(source, position, std::string::npos);
    return result;
}

bool getXmlAttribute(const XmlNode* node, const char* name, std::string& out)
{
    if (!node)
        return false;
    for (const rapidxml::xml_attribute<char>* a = node->first_attribute(); a; a = a->next_attribute()) {
        if (name) {
            const size_t length = std::strlen(name);
            if (a->name_size() != length || std::memcmp(a->name(), name, length) != 0)
                continue;
        }
        out.assign(a->value(), a->value_size());
        return true;
    }
    return false;
}

bool getXmlIntAttribute(const XmlNode* node, const char* name, int32_t& out)
{
    std::string text;
    if (!getXmlAttribute(node, name, text))
        return false;
    out = parseInt(text.c_str());
    return true;
}

bool getXmlDoubleAttribute(const XmlNode* node, const char* name, double& out)
{
    std::string text;
    if (!getXmlAttribute(node, name, text))
        return false;
    out = parseDouble(text.c_str());
    return true;
}

bool getXmlStringChild(const XmlNode* node, const char* name, std::string& out)
{
    const XmlNode* child = xmlChildNamed(node, name);
    if (!child)
        return false;
    out.assign(child->value(), child->value_size());
    return true;
}

bool getXmlIntChild(const XmlNode* node, const char* name, int32_t& out)
{
    std::string text;
    if (!getXmlStringChild(node, name, text))
        return false;
    out = parseInt(text.c_str());
    return true;
}

bool getXmlFloatChild(const XmlNode* node, const char* name, float& out)
{
    std::string text;
    if (!getXmlStringChild(node, name, text))
        return false;
    out = static_cast<float>(parseDouble(text.c_str()));
    return true;
}

int32_t parseInt(const char* text)
{
    if (!text)
        return 0;
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<int32_t>(std::max<long>(INT_MIN, std::min<long>(INT_MAX, value)));
}

double parseDouble(const char* text)
{
    return text ? strtod_l(text, nullptr, panoCLocale()) : 0.0;
}

std::string formatNumber(double value)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

} // namespace Utils
} // namespace Tarv

namespace Pano {

namespace {

// The deepest element nesting of a text, counted without parsing (comments,
// declarations and processing instructions do not nest).
int xmlNestingDepth(const char* text)
{
    int depth = 0, deepest = 0;
    for (const char* p = text; *p; ++p) {
        if (*p != '<')
            continue;
        const char next = p[1];
        if (next == '/') {
            depth = std::max(0, depth - 1);
        } else if (next != '!' && next != '?' && next != '\0') {
            const char* close = std::strchr(p, '>');
            if (!close)
                break;
            if (close[-1] != '/')
                deepest = std::max(deepest, ++depth);
            p = close;
        }
    }
    return deepest;
}

} // namespace

bool parseXmlInPlace(rapidxml::xml_document<char>& document, char* text, std::string& error)
{
    if (!text) {
        error = "no text";
        return false;
    }
    if (xmlNestingDepth(text) > kMaxXmlDepth) {
        error = "the XML nests deeper than " + std::to_string(kMaxXmlDepth) + " elements";
        return false;
    }
    try {
        document.clear();
        document.parse<0>(text);
    } catch (const rapidxml::parse_error& e) {
        document.clear();
        error = std::string("malformed XML: ") + e.what();
        return false;
    }
    if (!document.first_node()) {
        error = "the XML has no root element";
        return false;
    }
    return true;
}

} // namespace Pano

namespace Map3D {

void geoBoxAround(double latitude, double longitude, double radius, double& latMin, double& latMax, double& lonMin,
                  double& lonMax)
{
    constexpr double a = 6378137.0, b = 6356752.314245, kRadians = 0.017453292519943295;
    const double lat = latitude * kRadians;
    const double ca = a * std::cos(lat), sb = b * std::sin(lat);
    const double r = std::sqrt((a * ca * a * ca + b * sb * b * sb) / (ca * ca + sb * sb));
    const double dLat = radius / r / kRadians;
    const double dLon = radius / (r * std::cos(lat)) / kRadians;
    latMin = std::max(-90.0, latitude - dLat);
    latMax = std::min(90.0, latitude + dLat);
    lonMin = std::max(-180.0, longitude - dLon);
    lonMax = std::min(180.0, longitude + dLon);
}

} // namespace Map3D
