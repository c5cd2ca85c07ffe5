#pragma once

// The process-wide view-event dispatcher (ids to view windows) and the
// wrappers through which the view module reaches the engine's entry.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "VelmarView/View_Data.h"

namespace Json {
class Value;
}

class cView_EventDispatcher {
public:
    using Handler = std::function<void(velmar_view::cView_Event*)>;

    static void Create();
    static void Destroy();
    static bool Exists();
    static uint64_t Register(Handler handler);
    static void Unregister(uint64_t id);
    // Delivers with a fresh object handle; returns the event's result and
    // deletes the event.
    static velmar_view::sView_Info Send(velmar_view::cView_Event* event, uint64_t id);
    // Delivers as is and deletes the event.
    static void Post(velmar_view::cView_Event* event, uint64_t id);
    // 2 when the event has no handle (nothing delivered, the caller keeps it);
    // otherwise delivers, deletes the event and returns 0.
    static int32_t Dispatch(velmar_view::cView_Event* event, uint64_t id);
    static void SendFocus(uint64_t id, uint64_t handle);
    static uint64_t NewId();

private:
    static Handler* find(uint64_t id);
};

namespace velmar_view {

// Sends one command object (which gets "stop-at-first-success" and
// "execute-on-hidden") or an array (sent unchanged) with numbers written in the
// "C" locale, whatever the host's locale is.
bool ExecuteJson(Json::Value& command, std::string& reply, int32_t contextId, bool stopAtFirstSuccess = false,
                 bool executeOnHidden = true);
// Sends a command already written as JSON text, in the "C" locale.
bool ExecuteText(const std::string& text, std::string& reply, int32_t contextId);
bool ParseJsonReply(const std::string& text, Json::Value& value);
// Starts the engine with the view module's options; true when it runs. The
// engine accepts one start per process: later calls answer the first result.
bool InitializeEngine();
bool IsEngineInitialized();
void ShutdownEngine();

} // namespace velmar_view
