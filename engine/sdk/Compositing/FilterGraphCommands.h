#pragma once

// The instance commands that create, change and describe the filter graphs
// of the render context current on the calling thread.

#include <cstdint>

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

// A composite just made in the current context joins the automatic graph of
// all composites (-1) in place: its section goes at the end, nothing else is
// made again. False when the graph cannot take it so (the composite does not
// come last in id order, or the graph is not the one made for the context's
// other composites): the caller drops the graph, and the next frame of all
// composites makes it anew.
bool growSimulationGraph(int32_t compositeId);

} // namespace Compositing
