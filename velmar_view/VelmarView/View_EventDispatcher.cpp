#include "VelmarView/View_EventDispatcher.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <clocale>
#include <locale.h>
#include <ctime>
#include <memory>
#include <random>

#include <log4cxx/logger.h>

#include "Tarv/EngineLog.h"
#include "Tarv/kTerra.h"

namespace {

struct sDispatcherState {
    std::map<uint64_t, cView_EventDispatcher::Handler> handlers;
};

std::unique_ptr<sDispatcherState>& dispatcherInstance()
{
    static std::unique_ptr<sDispatcherState> instance;
    return instance;
}

uint64_t& dispatcherCounter()
{
    static uint64_t counter = 0;
    return counter;
}

// Switches every locale category of the calling thread to "C" for its
// lifetime; other threads keep theirs.
class cView_CLocale {
public:
    cView_CLocale()
    {
        static const locale_t classic = newlocale(LC_ALL_MASK, "C", locale_t(0));
        if (classic != locale_t(0))
            saved_ = uselocale(classic);
    }
    ~cView_CLocale()
    {
        if (saved_ != locale_t(0))
            uselocale(saved_);
    }
    cView_CLocale(const cView_CLocale&) = delete;
    cView_CLocale& operator=(const cView_CLocale&) = delete;

private:
    locale_t saved_ = locale_t(0);
};

// The engine's lines go to the library's log, never to the host's standard
// output (a host that wants them there configures a console appender for
// this logger in ORQ.logger).
void ViewEngineLogLine(int level, const char* text)
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("velmar.view.engine");
    if (level == Tarv::LogInfo)
        LOG4CXX_INFO(logger, text);
    else if (level == Tarv::LogWarning)
        LOG4CXX_WARN(logger, text);
    else
        LOG4CXX_ERROR(logger, text);
}

int& engineState()
{
    static int state = 0; // 0 not tried, 1 running, 2 failed
    return state;
}

} // namespace

void cView_EventDispatcher::Create()
{
    if (!dispatcherInstance())
        dispatcherInstance() = std::make_unique<sDispatcherState>();
}

void cView_EventDispatcher::Destroy()
{
    dispatcherInstance().reset();
}

bool cView_EventDispatcher::Exists()
{
    return dispatcherInstance() != nullptr;
}

uint64_t cView_EventDispatcher::NewId()
{
    const uint64_t seed = uint64_t(std::time(nullptr)) + dispatcherCounter()++;
    std::mt19937_64 generator(seed);
    uint64_t id = generator();
    while (id == velmar_view::kView_NoHandle)
        id = generator();
    return id;
}

uint64_t cView_EventDispatcher::Register(Handler handler)
{
    const uint64_t id = NewId();
    if (dispatcherInstance())
        dispatcherInstance()->handlers.emplace(id, std::move(handler));
    return id;
}

void cView_EventDispatcher::Unregister(uint64_t id)
{
    if (dispatcherInstance())
        dispatcherInstance()->handlers.erase(id);
}

cView_EventDispatcher::Handler* cView_EventDispatcher::find(uint64_t id)
{
    if (!dispatcherInstance() || id == velmar_view::kView_NoHandle)
        return nullptr;
    auto it = dispatcherInstance()->handlers.find(id);
    return it == dispatcherInstance()->handlers.end() ? nullptr : &it->second;
}

velmar_view::sView_Info cView_EventDispatcher::Send(velmar_view::cView_Event* event, uint64_t id)
{
    velmar_view::sView_Info result;
    if (!event)
        return result;
    std::unique_ptr<velmar_view::cView_Event> owned(event);
    if (Handler* handler = find(id)) {
        event->handle = NewId();
        // The handler may unregister itself; call a copy.
        Handler call = *handler;
        call(event);
    }
    return event->GetResult();
}

void cView_EventDispatcher::Post(velmar_view::cView_Event* event, uint64_t id)
{
    std::unique_ptr<velmar_view::cView_Event> owned(event);
    if (!event)
        return;
    if (Handler* handler = find(id)) {
        Handler call = *handler;
        call(event);
    }
}

int32_t cView_EventDispatcher::Dispatch(velmar_view::cView_Event* event, uint64_t id)
{
    if (!event || event->handle == velmar_view::kView_NoHandle)
        return 2;
    Post(event, id);
    return 0;
}

void cView_EventDispatcher::SendFocus(uint64_t id, uint64_t handle)
{
    // Deleted after delivery like every other event.
    auto* event = new velmar_view::cView_InteractionEvent(velmar_view::eView_Focus);
    event->handle = handle;
    Post(event, id);
}

namespace velmar_view {

bool ExecuteJson(Json::Value& command, std::string& reply, int32_t contextId, bool stopAtFirstSuccess,
                 bool executeOnHidden)
{
    cView_CLocale locale;
    if (command.isObject()) {
        command["stop-at-first-success"] = stopAtFirstSuccess;
        command["execute-on-hidden"] = executeOnHidden;
    }
    // Compact text: the engine reads any valid JSON, and a command of many
    // objects (thousands of labels) is written and read again in full.
    static thread_local const Json::StreamWriterBuilder writer = [] {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        return b;
    }();
    const std::string text = Json::writeString(writer, command);
    reply.clear();
    return Tarv::kTerra::execute(contextId, text, reply);
}

bool ExecuteText(const std::string& text, std::string& reply, int32_t contextId)
{
    cView_CLocale locale;
    reply.clear();
    return Tarv::kTerra::execute(contextId, text, reply);
}

bool ParseJsonReply(const std::string& text, Json::Value& value)
{
    cView_CLocale locale;
    // One reader per thread: the engine's style questions parse a text per feature.
    static thread_local const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

bool InitializeEngine()
{
    if (engineState() != 0)
        return engineState() == 1;
    Json::Value options(Json::objectValue);
    options["cachePath"] = "";
    options["continuousRendering"] = false;
    options["minGLVersion"] = 4;
    options["glyphCacheBufferSize"] = 65536;
    options["glyphCacheMaxGlyphs"] = 256;
    options["textRenderingMethod"] = "legacy";
    Json::StreamWriterBuilder writer;
    Tarv::setLogCallback(&ViewEngineLogLine);
    Tarv::setStandardOutputLog(false);
    engineState() = Tarv::kTerra::initialize(Json::writeString(writer, options)) ? 1 : 2;
    return engineState() == 1;
}

bool IsEngineInitialized()
{
    return engineState() == 1;
}

void ShutdownEngine()
{
    Tarv::kTerra::destroy();
    engineState() = 0;
}

} // namespace velmar_view
