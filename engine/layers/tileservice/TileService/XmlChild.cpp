#include "TileService/XmlChild.h"

#include <locale.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace Tarv::Utils {

const rapidxml::xml_node<char>* findXmlChild(const rapidxml::xml_node<char>* node, const char* name)
{
    if (!node)
        return nullptr;
    const size_t length = name ? std::strlen(name) : 0;
    for (const rapidxml::xml_node<char>* child = node->first_node(); child; child = child->next_sibling()) {
        if (!name)
            return child;
        if (child->name_size() == length && std::memcmp(child->name(), name, length) == 0)
            return child;
    }
    return nullptr;
}

bool getXmlChildDouble(const rapidxml::xml_node<char>* node, const char* name, double& value)
{
    const rapidxml::xml_node<char>* child = findXmlChild(node, name);
    if (!child)
        return false;
    // The value is not zero-terminated in place when parsed without
    // terminators; copy it so strtod stops at its end. Read in the "C"
    // locale: the service writes a full stop, and a host may run with a
    // decimal comma.
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string text(child->value(), child->value_size());
    value = strtod_l(text.c_str(), nullptr, classic);
    return true;
}

bool getXmlChildText(const rapidxml::xml_node<char>* node, const char* name, std::string& text)
{
    const rapidxml::xml_node<char>* child = findXmlChild(node, name);
    if (!child)
        return false;
    text.assign(child->value(), child->value_size());
    return true;
}

} // namespace Tarv::Utils

namespace Tarv::Utils {

bool xmlNestingWithin(const char* text, size_t size, int32_t maxDepth)
{
    const std::string_view doc(text, size);
    const auto skipPast = [&](size_t from, const char* end) {
        const size_t at = doc.find(end, from);
        return at == std::string_view::npos ? size : at + std::strlen(end);
    };
    int64_t depth = 0;
    size_t i = 0;
    while (i < size) {
        if (doc[i] != '<') {
            ++i;
            continue;
        }
        if (doc.compare(i, 4, "<!--") == 0) {
            i = skipPast(i + 4, "-->");
        } else if (doc.compare(i, 9, "<![CDATA[") == 0) {
            i = skipPast(i + 9, "]]>");
        } else if (doc.compare(i, 2, "<?") == 0) {
            i = skipPast(i + 2, "?>");
        } else if (doc.compare(i, 2, "<!") == 0) {
            // A document type with an internal subset in brackets.
            int32_t brackets = 0;
            for (i += 2; i < size; ++i) {
                if (doc[i] == '[')
                    ++brackets;
                else if (doc[i] == ']')
                    --brackets;
                else if (doc[i] == '>' && brackets <= 0)
                    break;
            }
            ++i;
        } else if (doc.compare(i, 2, "</") == 0) {
            depth = depth > 0 ? depth - 1 : 0;
            i = skipPast(i + 2, ">");
        } else {
            // An opening tag: attribute values may hold '>' and "/>".
            char quote = 0;
            size_t j = i + 1;
            for (; j < size; ++j) {
                const char c = doc[j];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            const bool selfClosing = j < size && j > i + 1 && doc[j - 1] == '/';
            if (!selfClosing && ++depth > maxDepth)
                return false;
            i = j + 1;
        }
    }
    return true;
}

} // namespace Tarv::Utils
