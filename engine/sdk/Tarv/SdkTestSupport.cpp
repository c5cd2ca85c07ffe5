#include "Tarv/SdkTestSupport.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "Compositing/CompositeManager.h"
#include "Tarv/Callbacks.h"
#include "Tarv/EngineLog.h"

namespace SdkTesting {

namespace {

std::mutex gLogMutex;
std::vector<std::pair<int, std::string>> gLines;

void record(int level, const char* text)
{
    std::lock_guard<std::mutex> guard(gLogMutex);
    gLines.emplace_back(level, text);
}

bool gInitializeSucceeds = true;

std::unique_ptr<Tarv::RenderContextLink> makeFake(const Tarv::ContextTextOptions&)
{
    auto context = std::make_unique<FakeRenderContext>();
    context->initializeResult = gInitializeSucceeds;
    madeContexts().push_back(context.get());
    return context;
}

} // namespace

LogRecorder::LogRecorder()
{
    clear();
    Tarv::setLogCallback(record);
}

LogRecorder::~LogRecorder()
{
    Tarv::setLogCallback(nullptr);
}

std::vector<std::pair<int, std::string>> LogRecorder::lines() const
{
    std::lock_guard<std::mutex> guard(gLogMutex);
    return gLines;
}

bool LogRecorder::contains(int level, const std::string& text) const
{
    for (const auto& line : lines())
        if (line.first == level && line.second == text)
            return true;
    return false;
}

void LogRecorder::clear()
{
    std::lock_guard<std::mutex> guard(gLogMutex);
    gLines.clear();
}

bool FakeFilterGraphs::renderGraph(int graphId, double)
{
    rendered.push_back(graphId);
    if (onRender)
        onRender(graphId);
    return wantAnotherFrame;
}

void FakeFilterGraphs::renderGraphOnce(int graphId)
{
    rendered.push_back(graphId);
    if (onRender)
        onRender(graphId);
}

std::vector<FakeRenderContext*>& madeContexts()
{
    static std::vector<FakeRenderContext*> contexts;
    return contexts;
}

void installFakeRenderer(bool initializeSucceeds)
{
    gInitializeSucceeds = initializeSucceeds;
    madeContexts().clear();
    Tarv::setRendererFactory(0, makeFake);
}

void removeFakeRenderer()
{
    Tarv::setRendererFactory(0, nullptr);
    madeContexts().clear();
}

void RecordingExecutor::callback(int compositeId, const std::string& json)
{
    events.emplace_back(compositeId, json);
    if (onCallback)
        onCallback(compositeId, json);
}

bool RecordingExecutor::dataCallback(int compositeId, const std::string& json, const std::vector<uint8_t>& data)
{
    dataEvents.emplace_back(compositeId, json + "/" + std::to_string(data.size()));
    return takeData;
}

void EngineTest::SetUp()
{
    installFakeRenderer();
    Tarv::resetDirtyList();
    ASSERT_TRUE(Tarv::kTerra::initialize("{}"));
}

void EngineTest::TearDown()
{
    for (int id : contexts)
        Tarv::kTerra::destroyContext(id);
    Tarv::kTerra::destroy();
    Tarv::kTerra::flushCallbacks();
    Tarv::resetDirtyList();
    Compositing::CompositeManager::setCompositeFactory(nullptr);
    removeFakeRenderer();
}

int EngineTest::makeContext(Tarv::ICallbackExecutor* executor)
{
    Tarv::kTerra::ContextParameters params;
    const int id = Tarv::kTerra::createContext(params, executor);
    if (id != -1)
        contexts.push_back(id);
    return id;
}

bool EngineTest::run(int contextId, const std::string& command, std::string& reply)
{
    return Tarv::kTerra::execute(contextId, command, reply);
}

std::string EngineTest::reply(int contextId, const std::string& command)
{
    std::string text;
    Tarv::kTerra::execute(contextId, command, text);
    return canonical(text);
}

std::string canonical(const std::string& json)
{
    if (json.empty())
        return json;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(json.data(), json.data() + json.size(), &value, &errors))
        return "unparsable: " + json;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

} // namespace SdkTesting
