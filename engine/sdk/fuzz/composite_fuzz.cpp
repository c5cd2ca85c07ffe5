// Every composite command with arbitrary parameters, on a live composite that
// holds a layer, through the engine entry. The first byte picks the command,
// the rest is the parameter object's text ("command" and "composite" are set
// over it, so the command always reaches the composite).
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Compositing/Composite.h"
#include "Compositing/LayerManager.h"
#include "Tarv/Callbacks.h"
#include "Tarv/CommandExecution.h"
#include "Tarv/EngineLog.h"
#include "Tarv/IBaseLayer.h"
#include "Tarv/JsonReaders.h"
#include "Tarv/ManagerGraphRunner.h"
#include "Tarv/RenderContextLink.h"
#include "Tarv/kTerra.h"
#include "FilterGraph/FilterGraphManager.h"

namespace {

class NullContext : public Tarv::RenderContextLink {
public:
    bool initialize(const Tarv::kTerra::ContextParameters&) override { return true; }
    void activate() override {}
    void beginFrame() override {}
    void endFrame() override {}
    int getWidth() const override { return 0; }
    int getHeight() const override { return 0; }
    void setSize(int, int) override {}
    void prepareFrame(int, int, int, int, const Render::RenderOptions&) override {}
    void finishPass(int, int, int, int) override {}
    void bindDefaultFrameBuffer() override {}
    void releaseDeviceResources() override {}
    int lastRenderedComposite() const override { return 1; }
    Tarv::FilterGraphRunner* filterGraphs() override { return &runner; }
    uint32_t deviceFlags() const override { return 0; }
    void setDeviceFlags(uint32_t) override {}
    void deviceEndFrame() override {}
    Tarv::FilterGraph::FilterGraphManager manager;
    Tarv::ManagerGraphRunner runner{&manager};
};

// A layer with one command, so layer commands have something to reach.
class EchoLayer : public Tarv::IBaseLayer {
public:
    explicit EchoLayer(int32_t id) : IBaseLayer(id) {}
    void registerCommands() override { mCommands["echo"] = static_cast<CommandHandler>(&EchoLayer::echo); }
    bool echo(const Json::Value& params, Json::Value& result)
    {
        Tarv::resultMember(result, "echo") = params;
        return true;
    }
};

Tarv::IBaseLayer* makeEcho(int32_t id)
{
    return new EchoLayer(id);
}

std::unique_ptr<Tarv::RenderContextLink> makeContext(const Tarv::ContextTextOptions&)
{
    return std::make_unique<NullContext>();
}

void quiet(int, const char*) {}

int engineContext()
{
    static const int context = [] {
        Tarv::setLogCallback(quiet);
        std::freopen("/dev/null", "w", stdout);
        Tarv::setRendererFactory(0, makeContext);
        Compositing::LayerManager::addLayerType("Echo", makeEcho);
        Tarv::kTerra::initialize("{}");
        std::atexit([] {
            Tarv::kTerra::destroyContext(engineContext());
            Tarv::kTerra::destroy();
        });
        return Tarv::kTerra::createContext(Tarv::kTerra::ContextParameters{}, nullptr);
    }();
    return context;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::vector<std::string>& names = Compositing::Composite::commandNames();
    const std::string& name = names[data[0] % names.size()];
    // Telemetry opens sockets: not for a fuzzer.
    if (name == "startTelemetry")
        return 0;
    Json::Value params;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* text = reinterpret_cast<const char*>(data + 1);
    if (!reader->parse(text, text + size - 1, &params, nullptr) || !params.isObject())
        params = Json::Value(Json::objectValue);
    params["command"] = name;
    params["composite"] = 1;

    const int context = engineContext();
    std::string reply;
    Tarv::kTerra::clearVariables();
    Tarv::kTerra::execute(context, R"([{"command": "destroyComposite", "composite": -1},
                                        {"command": "createComposite", "composite": 1},
                                        {"command": "setCompositeWindow", "composite": 1, "width": 64, "height": 48},
                                        {"command": "createLayer", "composite": 1, "type": "Echo", "layer": 3}])",
                          reply);
    Json::StreamWriterBuilder writer;
    Tarv::kTerra::execute(context, Json::writeString(writer, params), reply);
    // The same parameters as a layer command, and a frame that answers what was asked.
    params["command"] = "echo";
    if (!params.isMember("layer"))
        params["layer"] = 3;
    Tarv::kTerra::execute(context, Json::writeString(writer, params), reply);
    Tarv::kTerra::render(context, -1);
    Tarv::kTerra::flushCallbacks();
    return 0;
}
