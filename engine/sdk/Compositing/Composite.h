#pragma once

// One view of a context: its id, its context, its viewport, its visible flag and
// its command table. This is the part of the composite that the managers,
// routing and the entry use; layers, rendering and read-backs join it later.

#include <cstdint>
#include <map>
#include <string>

namespace Json {
class Value;
}

namespace Compositing {

class Composite {
public:
    using CommandHandler = bool (*)(Composite* composite, const Json::Value& params, Json::Value& result);

    Composite(int32_t id, int32_t contextId, bool registerCommands);
    virtual ~Composite();
    Composite(const Composite&) = delete;
    Composite& operator=(const Composite&) = delete;

    int32_t getId() const { return id_; }
    int32_t getContextId() const { return contextId_; }
    bool isVisible() const { return visible_; }
    void setVisible(bool visible) { visible_ = visible; }

    virtual void setViewport(int32_t x, int32_t y, int32_t width, int32_t height);
    void getViewport(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const;
    // Frees what the composite holds in the engine before it is deleted.
    virtual void release();

    // An existing name keeps its first handler.
    void registerCommand(const std::string& name, CommandHandler handler);
    bool hasCommand(const std::string& name) const;
    // Runs the handler with a fresh result value and appends that value to
    // reply when it is not empty; false for a name the table does not hold.
    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& reply);
    // The composite side of layer-command routing; true when a layer took it.
    virtual bool executeOnLayer(const Json::Value& command, Json::Value& reply);
    // Read-backs that wait for a rendered frame.
    virtual void performPendingRequests() {}

private:
    int32_t id_;
    int32_t contextId_;
    int32_t viewportWidth_ = 0;
    int32_t viewportHeight_ = 0;
    int32_t viewportX_ = 0;
    int32_t viewportY_ = 0;
    bool visible_ = true;
    std::map<std::string, CommandHandler> commands_;
};

} // namespace Compositing
