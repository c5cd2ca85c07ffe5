#include "TileService/OgcCommon.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <locale>
#include <sstream>

#include "TileService/XmlChild.h"

namespace Tarv {
namespace Utils {

int32_t countXmlChildren(const rapidxml::xml_node<char>* node, const char* name)
{
    int32_t n = 0;
    for (const rapidxml::xml_node<char>* c = OGC::xmlChild(node, name); c; c = OGC::xmlNextSibling(c, name))
        ++n;
    return n;
}

rapidxml::xml_node<char>* findXmlNodeByPath(const rapidxml::xml_node<char>* node, const char* path)
{
    if (!node || !path)
        return nullptr;
    const rapidxml::xml_node<char>* at = node;
    const std::string text(path);
    size_t start = 0;
    while (at) {
        const size_t slash = text.find('/', start);
        const std::string step = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        at = OGC::xmlChild(at, step.c_str());
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return const_cast<rapidxml::xml_node<char>*>(at);
}

} // namespace Utils
} // namespace Tarv

namespace OGC {

namespace {

bool ogcNameEquals(const char* a, size_t n, const char* b)
{
    return std::strlen(b) == n && std::memcmp(a, b, n) == 0;
}

const char* ogcFind(const char* from, const char* end, const char* pattern)
{
    const size_t n = std::strlen(pattern);
    if (static_cast<size_t>(end - from) < n)
        return nullptr;
    const char* found = std::search(from, end, pattern, pattern + n);
    return found == end ? nullptr : found;
}

// Deepest element nesting of the text, counted by a scan that skips comments,
// CDATA sections, declarations, processing instructions and quoted attribute
// values (a ">" inside them closes nothing). -1 when a construct is unclosed;
// the parser then reports the malformed text.
int ogcNestingDepth(const char* text, size_t size)
{
    const char* p = text;
    const char* end = text + size;
    int depth = 0, deepest = 0;
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (!p)
            break;
        const char* close = nullptr;
        if (end - p >= 4 && std::memcmp(p, "<!--", 4) == 0) {
            close = ogcFind(p + 4, end, "-->");
            if (!close)
                return -1;
            p = close + 3;
            continue;
        }
        if (end - p >= 9 && std::memcmp(p, "<![CDATA[", 9) == 0) {
            close = ogcFind(p + 9, end, "]]>");
            if (!close)
                return -1;
            p = close + 3;
            continue;
        }
        if (end - p >= 2 && p[1] == '?') {
            close = ogcFind(p + 2, end, "?>");
            if (!close)
                return -1;
            p = close + 2;
            continue;
        }
        if (end - p >= 2 && p[1] == '!') {
            // A declaration, possibly with an internal subset in brackets.
            int brackets = 0;
            const char* q = p + 2;
            for (; q < end; ++q) {
                if (*q == '[')
                    ++brackets;
                else if (*q == ']')
                    --brackets;
                else if (*q == '>' && brackets <= 0)
                    break;
            }
            if (q >= end)
                return -1;
            p = q + 1;
            continue;
        }
        const bool closing = end - p >= 2 && p[1] == '/';
        char quote = 0;
        const char* q = p + 1;
        for (; q < end; ++q) {
            if (quote) {
                if (*q == quote)
                    quote = 0;
            } else if (*q == '"' || *q == '\'') {
                quote = *q;
            } else if (*q == '>') {
                break;
            }
        }
        if (q >= end)
            return -1;
        if (closing)
            depth = std::max(0, depth - 1);
        else if (q[-1] != '/')
            deepest = std::max(deepest, ++depth);
        p = q + 1;
    }
    return deepest;
}

locale_t ogcCLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

} // namespace

bool parseCapabilitiesText(rapidxml::xml_document<char>& document, char* text, size_t size, std::string& error)
{
    document.clear();
    if (!text) {
        error = "no capabilities text";
        return false;
    }
    if (size > kMaxCapabilitiesBytes) {
        error = "the capabilities document has " + std::to_string(size) + " bytes, more than the limit of " +
                std::to_string(kMaxCapabilitiesBytes);
        return false;
    }
    if (ogcFind(text, text + size, "<!ENTITY")) {
        error = "the capabilities document declares entities, which are not accepted";
        return false;
    }
    const int depth = ogcNestingDepth(text, size);
    if (depth > kMaxCapabilitiesDepth) {
        error = "the capabilities document nests elements deeper than " + std::to_string(kMaxCapabilitiesDepth) +
                " levels";
        return false;
    }
    try {
        document.parse<0>(text);
    } catch (const rapidxml::parse_error& e) {
        document.clear();
        error = std::string("malformed capabilities XML: ") + e.what();
        return false;
    } catch (const std::exception& e) {
        document.clear();
        error = std::string("the capabilities XML could not be read: ") + e.what();
        return false;
    }
    return true;
}

XmlNode* xmlChild(const XmlNode* node, const char* name)
{
    if (!node)
        return nullptr;
    for (XmlNode* c = node->first_node(); c; c = c->next_sibling())
        if (c->type() == rapidxml::node_element && (!name || ogcNameEquals(c->name(), c->name_size(), name)))
            return c;
    return nullptr;
}

XmlNode* xmlNextSibling(const XmlNode* node, const char* name)
{
    if (!node)
        return nullptr;
    for (XmlNode* c = node->next_sibling(); c; c = c->next_sibling())
        if (c->type() == rapidxml::node_element && (!name || ogcNameEquals(c->name(), c->name_size(), name)))
            return c;
    return nullptr;
}

bool xmlAttribute(const XmlNode* node, const char* name, std::string& out)
{
    if (!node)
        return false;
    for (const rapidxml::xml_attribute<char>* a = node->first_attribute(); a; a = a->next_attribute())
        if (!name || ogcNameEquals(a->name(), a->name_size(), name)) {
            out.assign(a->value(), a->value_size());
            return true;
        }
    return false;
}

std::string xmlText(const XmlNode* node)
{
    return node ? std::string(node->value(), node->value_size()) : std::string();
}

bool xmlChildText(const XmlNode* node, const char* name, std::string& out)
{
    return Tarv::Utils::getXmlChildText(node, name, out);
}

bool xmlChildInt(const XmlNode* node, const char* name, int32_t& out)
{
    std::string text;
    if (!xmlChildText(node, name, text))
        return false;
    out = textToInt(text);
    return true;
}

bool xmlChildDouble(const XmlNode* node, const char* name, double& out)
{
    std::string text;
    if (!xmlChildText(node, name, text))
        return false;
    out = textToDouble(text);
    return true;
}

bool xmlAttributeDouble(const XmlNode* node, const char* name, double& out)
{
    std::string text;
    if (!xmlAttribute(node, name, text))
        return false;
    out = textToDouble(text);
    return true;
}

bool leadingPartMatches(const char* text, size_t length, const char* keyword)
{
    const size_t k = std::strlen(keyword);
    return length <= k && std::memcmp(text, keyword, length) == 0;
}

bool nameMatches(const XmlNode* node, const char* keyword)
{
    return node && leadingPartMatches(node->name(), node->name_size(), keyword);
}

int32_t textToInt(const std::string& text)
{
    errno = 0;
    const long long v = strtoll_l(text.c_str(), nullptr, 10, ogcCLocale());
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

double textToDouble(const std::string& text)
{
    return strtod_l(text.c_str(), nullptr, ogcCLocale());
}

bool normalizeEpsgName(std::string& name, int32_t& code)
{
    std::string s = name;
    for (size_t at = s.find("epsg"); at != std::string::npos; at = s.find("epsg", at + 4))
        s.replace(at, 4, "EPSG");
    const size_t last = s.rfind("EPSG:");
    if (last == std::string::npos)
        return false;
    std::string rest = s.substr(last + 5);
    const size_t colon = rest.rfind(':');
    if (colon != std::string::npos)
        rest = rest.substr(colon + 1);
    name = "EPSG:" + rest;
    code = textToInt(rest);
    return true;
}

int32_t crsKind(const std::string& name)
{
    if (name == "EPSG:4326" || name.find("CRS84") != std::string::npos || name == "urn:ogc:def:crs:OGC:2:84" ||
        name == "EPSG:4258")
        return 5;
    return 1;
}

void appendQuerySeparator(std::string& address)
{
    if (!address.empty() && (address.back() == '?' || address.back() == '&'))
        return;
    address += address.find('?') == std::string::npos ? "?" : "&";
}

std::string chooseDefaultFormat(const std::set<std::string>& formats)
{
    for (const char* preference : {"png", "jpg", "jpeg", "tiff"})
        for (const std::string& f : formats)
            if (f.find(preference) != std::string::npos)
                return f;
    for (const std::string& f : formats)
        if (f.find("bmp") == std::string::npos && f.find("kmz") == std::string::npos &&
            f.find("pdf") == std::string::npos)
            return f;
    return std::string();
}

void insertByPriority(std::vector<std::pair<int32_t, int32_t>>& order, int32_t layerIndex, int32_t priority)
{
    const auto found = std::find_if(order.begin(), order.end(),
                                    [layerIndex](const std::pair<int32_t, int32_t>& p) { return p.first == layerIndex; });
    if (found != order.end())
        order.erase(found);
    const auto before = std::find_if(order.begin(), order.end(),
                                     [priority](const std::pair<int32_t, int32_t>& p) { return p.second > priority; });
    order.insert(before, std::make_pair(layerIndex, priority));
}

std::string fixedTen(double value)
{
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.setf(std::ios::fixed);
    s.precision(10);
    s << value;
    return s.str();
}

} // namespace OGC
