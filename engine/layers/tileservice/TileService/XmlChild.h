#pragma once

// Small readers over rapidxml nodes shared by the services that read XML
// replies (oblique image descriptions, capabilities documents).

#include <cstddef>
#include <cstdint>
#include <string>

#include <rapidxml/rapidxml.hpp>

namespace Tarv::Utils {

// The first child of node whose name equals name byte for byte (any child
// when name is null); null when there is none.
const rapidxml::xml_node<char>* findXmlChild(const rapidxml::xml_node<char>* node, const char* name);

// The child's text read as a decimal number (its leading numeric part; empty
// or non-numeric text gives 0). False, value untouched, without such a child.
bool getXmlChildDouble(const rapidxml::xml_node<char>* node, const char* name, double& value);

// The child's text; false, text untouched, without such a child.
bool getXmlChildText(const rapidxml::xml_node<char>* node, const char* name, std::string& text);

} // namespace Tarv::Utils

namespace Tarv::Utils {

// The XML reader recurses once per nested element: documents nested deeper
// than maxDepth (counted conservatively over the raw text) are refused before
// parsing so that no reply can exhaust the stack.
bool xmlNestingWithin(const char* text, size_t size, int32_t maxDepth);

} // namespace Tarv::Utils
