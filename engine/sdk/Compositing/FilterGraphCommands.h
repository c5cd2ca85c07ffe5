#pragma once

// The instance commands that create, change and describe the filter graphs
// of the render context current on the calling thread.

#include "Compositing/Instance.h"

namespace Compositing {

bool createFilterGraph(Instance* instance, const Json::Value& command, Json::Value& result);
bool destroyFilterGraph(Instance* instance, const Json::Value& command, Json::Value& result);
bool updateFilterGraphActiveFlag(Instance* instance, const Json::Value& command, Json::Value& result);
bool updateFilterGraphCanvas(Instance* instance, const Json::Value& command, Json::Value& result);
bool updateFilterGraphNodes(Instance* instance, const Json::Value& command, Json::Value& result);
bool toggleFilterGraphNodes(Instance* instance, const Json::Value& command, Json::Value& result);
bool getFilterGraphs(Instance* instance, const Json::Value& command, Json::Value& result);
bool getFilterGraphNodeFactoryNames(Instance* instance, const Json::Value& command, Json::Value& result);
bool getFilterGraphNodeCapabilities(Instance* instance, const Json::Value& command, Json::Value& result);

} // namespace Compositing
