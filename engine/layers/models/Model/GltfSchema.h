#pragma once

// Checks of a glTF 2.0 tree that come before its sections are read: members
// of the wrong JSON type, and required extensions this reader cannot honour.

#include "Model/GltfJson.h"

#include <string>
#include <vector>

namespace ModelLoader {

// The first member of the tree whose JSON type glTF 2.0 does not allow there,
// as a sentence naming its path ("materials[0].pbrMetallicRoughness must be
// an object."); empty when every checked member has its type.
std::string findGltfTypeFault(const GltfJsonValue& root);

// The required extensions this reader does not support, in the file's order.
std::vector<std::string> unsupportedRequiredExtensions(const std::vector<std::string>& required);

} // namespace ModelLoader
