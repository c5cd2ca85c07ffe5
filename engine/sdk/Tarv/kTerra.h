#pragma once

// The engine's public entry. A host initialises the engine once per process on
// its API thread, creates one context per view (each with its own callback
// executor), sends JSON commands with execute, asks for frames with render, and
// finally destroys its contexts and the engine. No exception leaves these
// functions: failures are reported by the result, the reply and the engine log.

#include <cstdint>
#include <map>
#include <string>

#include "ORQ_Export.h"
#include "Tarv/InputEvent.h"

namespace Tarv {

class ICallbackExecutor;
class IProjectionFactory;
class IDataSource;

// Addresses every composite (of the current context) in commands and rendering.
constexpr int ALL = -1;

namespace kTerra {

// What the host says about its render target. rendererType 0 renders through
// the OpenGL context current on the calling thread, 1 through a Direct3D 11
// device; the host values are the back end's (a host on OpenGL passes zeros,
// or its frame buffer name in the first value).
struct ContextParameters {
    int32_t rendererType = 0;
    uintptr_t hostValues[8] = {};
};

// A command put together in code: the host fills the parameters and sends
// the command text.
struct CommandBuilder {
    explicit CommandBuilder(const std::string& commandName) : command(commandName) {}
    std::string text;
    std::string command;
    std::string note;
    std::map<std::string, std::string> parameters;
};

// Options: a JSON object (see the initialisation options). The projection
// factory is used when the option "useCustomProjection" is set.
ORQ_API bool initialize(const std::string& json, IProjectionFactory* projectionFactory = nullptr);
// A context id (bit 30 set), or -1.
ORQ_API int createContext(const ContextParameters& params, ICallbackExecutor* executor);
ORQ_API void destroyContext(int contextId);
// One command object or an array of them; true when at least one succeeded.
// contextId -1: each command names its composite, whose context is used.
ORQ_API bool execute(int contextId, const std::string& command, std::string& reply);
ORQ_API bool executeOnInstance(const std::string& command, std::string& reply);
// Hands a pointer or gesture event to a composite's layers, from the top of
// its layer list down, until one consumes it (see LayerInputEvent); false when
// no layer took it, the composite does not exist or has not drawn a frame yet.
ORQ_API bool handleInput(int compositeId, const LayerInputEvent& event);
// Renders the composite (-1: every composite of the context).
ORQ_API bool render(int contextId, int compositeId = ALL);
// True when the composite (-1: every composite of the context) was rendered
// last and nothing that may change its picture happened since: no command,
// input event or host request for a frame, no data, animation or layer
// asking to be drawn again, and no callback waiting. A frame asked for only
// to deliver callbacks leaves it true: the host shows its last picture again
// instead of rendering (handing the delivered callbacks on itself where it
// does so at a frame's start), and the composite counts as drawn, so that
// the next change asks for a frame again.
ORQ_API bool keepLastFrame(int contextId, int compositeId = ALL);
// Asks every executor to schedule a frame of the composite (-1: all).
ORQ_API void requestRendering(int compositeId);
ORQ_API void addDataSource(IDataSource* source);
ORQ_API bool destroy();

} // namespace kTerra
} // namespace Tarv
