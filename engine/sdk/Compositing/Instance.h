#pragma once

// The one target of the engine's JSON commands: runs its own commands and
// routes every other command to the composites, or to their layers, that the
// command names.

#include <map>
#include <memory>
#include <string>

namespace Json {
class Value;
}

namespace Tarv {
namespace FilterGraph {
class FilterGraphRenderInterfaceBase;
}
} // namespace Tarv

namespace Compositing {

class Instance {
public:
    using CommandHandler = bool (*)(Instance* instance, const Json::Value& command, Json::Value& result);

    Instance();
    virtual ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    virtual bool execute(const std::string& name, const Json::Value& command, Json::Value& result);
    // One command value: runs it and appends its non-empty result to reply.
    bool executeJson(const Json::Value& command, Json::Value& reply);

    // An existing name keeps its first handler.
    void registerCommand(const std::string& name, CommandHandler handler);
    // The instance commands; sets the filter-stack simulation switch again.
    void registerCommands();
    bool hasCommand(const std::string& name) const;
    size_t commandCount() const { return commands_.size(); }

    bool executeCompositeCommand(const Json::Value& command, Json::Value& result);
    bool executeLayerCommand(const Json::Value& command, Json::Value& result);

    // Whether new composites put their context's filter-graph manager into
    // filter-stack simulation.
    bool filterStackSimulation = true;
    // Build options handed to the filter-graph manager before each creation:
    // every graph gets the version banner node (drawing only while
    // "show-sdk-version" is on) and the debug geometry node (drawing only
    // while debug geometry is queued).
    bool filterGraphProfileNode = true;
    bool filterGraphDebugDrawNode = true;

    // The render services the graphs this instance creates are built with:
    // made on first use and kept, unless other services were set (not owned;
    // null goes back to the instance's own).
    Tarv::FilterGraph::FilterGraphRenderInterfaceBase* getFilterGraphRenderInterface();
    void setFilterGraphRenderInterface(Tarv::FilterGraph::FilterGraphRenderInterfaceBase* services)
    {
        filterGraphRenderInterface = services;
    }

private:
    template <typename Run>
    bool route(const Json::Value& command, Json::Value& result, const char* commandWord, Run run);

    std::map<std::string, CommandHandler> commands_;
    Tarv::FilterGraph::FilterGraphRenderInterfaceBase* filterGraphRenderInterface = nullptr;
    std::unique_ptr<Tarv::FilterGraph::FilterGraphRenderInterfaceBase> ownRenderInterface;
};

// The names of the instance commands in registration order.
const char* const* instanceCommandNames(size_t& count);

} // namespace Compositing
