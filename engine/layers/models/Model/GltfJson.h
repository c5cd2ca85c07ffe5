#pragma once

// Parsing the JSON text of a glTF file into a jsoncpp tree, fast.

#include <json/value.h>

#include <cstddef>

namespace ModelLoader {

// Parses [begin, end) as one JSON document into root, exactly as jsoncpp's
// reader does with its default settings and a nesting limit of 200: the
// same tree (value types included), the same refusals. The text is first
// read by a faster tokenizer that builds the tree directly; anything that
// tokenizer does not take (comments, numbers out of the
// double range, nesting beyond the limit, text jsoncpp reads more loosely)
// is left to jsoncpp itself, which then decides. Returns false when jsoncpp
// refuses the text.
bool parseGltfJson(const char* begin, const char* end, Json::Value& root);

} // namespace ModelLoader
