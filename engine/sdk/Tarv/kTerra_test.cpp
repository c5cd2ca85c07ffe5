#include "Tarv/kTerra.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include <json/value.h>

#include "Compositing/Composite.h"
#include "Compositing/CompositeManager.h"
#include "Tarv/CommandExecution.h"
#include "Tarv/JsonReaders.h"
#include "Tarv/kTerraInternal.h"
#include "Image/Bitmap.h"
#include "RenderCore/Types.h"
#include "Telemetry/Telemetry.h"
#include "Tarv/Callbacks.h"
#include "Tarv/EngineCore.h"
#include "Tarv/EngineLog.h"
#include "Tarv/SdkTestSupport.h"

namespace {

using namespace SdkTesting;
using Tarv::kTerra::ContextParameters;

class EntryTest : public EngineTest {};

TEST_F(EntryTest, InitializeOnlyOnceUntilDestroyed)
{
    EXPECT_FALSE(Tarv::kTerra::initialize("{}"));
    EXPECT_TRUE(log.contains(Tarv::LogError,
                             "Starting with kTerra 2020.11, only a single call to Tarv::kTerra::initialize() is allowed. "
                             "Use Tarv::kTerra::createContext() to create additional instances."));
    EXPECT_TRUE(Tarv::kTerra::isInitialized());
    EXPECT_TRUE(Tarv::kTerra::destroy());
    EXPECT_FALSE(Tarv::kTerra::destroy());
    EXPECT_TRUE(Tarv::kTerra::initialize("{}"));
}

TEST_F(EntryTest, OptionsThatAreNoJsonLeaveTheEngineDown)
{
    ASSERT_TRUE(Tarv::kTerra::destroy());
    log.clear();
    EXPECT_FALSE(Tarv::kTerra::initialize("{ not json"));
    EXPECT_FALSE(Tarv::kTerra::isInitialized());
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back().second.rfind("Failed to parse initialize json configuration \n ", 0), 0u);
    std::string reply;
    EXPECT_FALSE(Tarv::kTerra::execute(-1, R"({"command": "getDirtyCount"})", reply));
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "execute: SDK is not initialized."));
    EXPECT_EQ(Tarv::kTerra::createContext(ContextParameters{}, nullptr), -1);
    EXPECT_TRUE(log.contains(Tarv::LogError, "Tarv::kTerra::createContext called before Tarv::kTerra::initialize()."));
    EXPECT_FALSE(Tarv::kTerra::render(0x40000000, -1));
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "render: SDK is not initialized."));
    Tarv::kTerra::destroyContext(0x40000000);
    EXPECT_TRUE(log.contains(Tarv::LogError, "Tarv::kTerra::destroyContext must be called before Tarv::kTerra::destroy()."));
    ASSERT_TRUE(Tarv::kTerra::initialize("{}"));
}

TEST_F(EntryTest, ContextIdsAreSlotsWithBit30AndNeverReused)
{
    const int a = makeContext();
    const int b = makeContext();
    EXPECT_EQ(a, 0x40000000);
    EXPECT_EQ(b, 0x40000001);
    Tarv::kTerra::destroyContext(a);
    const int c = makeContext();
    EXPECT_EQ(c, 0x40000002);
    EXPECT_FALSE(Tarv::isValidContextId(a));
    EXPECT_TRUE(Tarv::isValidContextId(c));

    log.clear();
    Tarv::kTerra::destroyContext(a);
    EXPECT_TRUE(log.contains(Tarv::LogError, "Trying to destroy invalid context 0. Already destroyed?"));
    Tarv::kTerra::destroyContext(0x40000009);
    EXPECT_TRUE(log.contains(Tarv::LogError, "Trying to destroy invalid context 1073741833."));
}

TEST_F(EntryTest, ExecuteRefusesAnIdThatIsNoContext)
{
    makeContext();
    std::string reply = "stale";
    for (int id : {5, 0x40000007}) {
        log.clear();
        EXPECT_FALSE(Tarv::kTerra::execute(id, R"({"command": "getDirtyCount"})", reply));
        EXPECT_EQ(reply, "");
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], std::make_pair(2, std::string("Invalid context Id passed to kTerra::execute(). Make sure to create a valid context using kTerra::createContext() before calling kTerra::execute().")));
        EXPECT_EQ(lines[1], std::make_pair(2, std::string("Note: as of 2020.11 API behaviour for this function has changed. Please make sure you are not passing a composite Id as the first parameter.")));
    }
}

TEST_F(EntryTest, RendererThatCannotStartGivesNoContext)
{
    ContextParameters params;
    params.rendererType = 2;
    RecordingExecutor executor;
    EXPECT_EQ(Tarv::kTerra::createContext(params, &executor), -1);
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "Cannot initialize rendering system."));
    // The executor of a context that was never made is not kept.
    EXPECT_EQ(Tarv::kTerra::callbackExecutorCount(), 0u);

    installFakeRenderer(false);
    EXPECT_EQ(Tarv::kTerra::createContext(ContextParameters{}, nullptr), -1);
    EXPECT_EQ(Tarv::EngineCore::contextTableSize(), 0u);
    installFakeRenderer(true);
    log.clear();
    EXPECT_NE(makeContext(), -1);
    EXPECT_TRUE(log.contains(Tarv::LogInfo, "Using OpenGL shader renderer"));
}

TEST_F(EntryTest, AnExecutorServesOneContext)
{
    RecordingExecutor executor;
    EXPECT_NE(makeContext(&executor), -1);
    EXPECT_EQ(makeContext(&executor), -1);
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "Tarv::kTerra::createContext, trying to register an existing callbackExecutor."));

    const int plain = makeContext();
    log.clear();
    Tarv::kTerra::destroyContext(plain);
    contexts.pop_back();
    for (const auto& line : log.lines())
        EXPECT_EQ(line.second.find("executor"), std::string::npos) << line.second;
    EXPECT_EQ(Tarv::kTerra::callbackExecutorCount(), 1u);
}

TEST_F(EntryTest, SaveRestoreRenderStateSetsTheDeviceFlag)
{
    ASSERT_TRUE(Tarv::kTerra::destroy());
    ASSERT_TRUE(Tarv::kTerra::initialize(R"({"saveRestoreRenderState": true})"));
    makeContext();
    EXPECT_EQ(madeContexts().back()->flags & Tarv::DeviceSaveRestoreState, Tarv::DeviceSaveRestoreState);
}

TEST_F(EntryTest, AHugeThreadCountStartsABoundedPool)
{
    ASSERT_TRUE(Tarv::kTerra::destroy());
    log.clear();
    ASSERT_TRUE(Tarv::kTerra::initialize(R"({"numberOfDecompressThreads": 2000000000})"));
    bool warned = false;
    for (const auto& line : log.lines())
        warned |= line.second.find("The option 'numberOfDecompressThreads' asks for 2000000000 threads") != std::string::npos;
    EXPECT_TRUE(warned);
    ASSERT_TRUE(Tarv::kTerra::destroy());
    ASSERT_TRUE(Tarv::kTerra::initialize("{}"));
}

TEST_F(EntryTest, DestroyWarnsAboutWhatTheHostLeftBehind)
{
    RecordingExecutor executor;
    const int id = makeContext(&executor);
    std::string reply;
    ASSERT_TRUE(Tarv::kTerra::execute(id, R"({"command": "createComposite", "composite": 1})", reply));
    auto releases = madeContexts().back()->releases;
    log.clear();
    EXPECT_TRUE(Tarv::kTerra::destroy());
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "!!! Tarv::kTerra::destroy() called before unregistering all callback executors"));
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "!!! Tarv::kTerra::destroy() called before destroying all composites"));
    EXPECT_EQ(*releases, 1);
    EXPECT_EQ(Tarv::kTerra::callbackExecutorCount(), 0u);
    contexts.clear();
    ASSERT_TRUE(Tarv::kTerra::initialize("{}"));
}

TEST_F(EntryTest, CallsFromAnotherThreadAreNamedInTheLog)
{
    const int id = makeContext();
    bool ok = false;
    std::string reply;
    std::thread other([&] { ok = Tarv::kTerra::execute(id, R"({"command": "getDirtyCount"})", reply); });
    other.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(canonical(reply), R"({"dirty-count":0})");
    EXPECT_TRUE(log.contains(Tarv::LogError, "Tarv::kTerra::execute() - API is used from a different thread. This will "
                                             "lead to undefined behavior and will likely crash!"));
}

// A composite whose commands and layer dispatch report where they ran.
class TestComposite : public Compositing::Composite {
public:
    TestComposite(int32_t id, int32_t context) : Composite(id, context, true)
    {
        registerCommand("echo", [](Compositing::Composite* c, const Json::Value&, Json::Value& result) {
            Tarv::resultMember(result, "ran-on") = c->getId();
            return true;
        });
        // Stands in for the real handler.
        commands.erase("setLayerVisible");
        registerCommand("setLayerVisible", [](Compositing::Composite* c, const Json::Value&, Json::Value& result) {
            Tarv::resultMember(result, "composite-command") = c->getId();
            return true;
        });
        registerCommand("fail", [](Compositing::Composite*, const Json::Value&, Json::Value&) { return false; });
        registerCommand("throw", [](Compositing::Composite*, const Json::Value& params, Json::Value&) -> bool {
            return params["composite"]["not an object"].asBool();  // jsoncpp throws here
        });
    }
    bool executeOnLayer(const Json::Value& command, Json::Value& reply) override
    {
        Json::Value result;
        Tarv::resultMember(result, "layer-on") = getId();
        Tarv::appendResult(reply, result);
        return true;
    }
};

std::unique_ptr<Compositing::Composite> makeTestComposite(int32_t id, int32_t context)
{
    return std::make_unique<TestComposite>(id, context);
}

// Composites 1 and 2 on context A, 3 on context B.
class RoutingTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        Compositing::CompositeManager::setCompositeFactory(makeTestComposite);
        a = makeContext();
        b = makeContext();
        std::string reply;
        ASSERT_TRUE(Tarv::kTerra::execute(a, R"([{"command": "createComposite", "composite": 1},
                                               {"command": "createComposite", "composite": 2}])", reply));
        ASSERT_EQ(canonical(reply), R"([{"created-composite":1},{"created-composite":2}])");
        ASSERT_TRUE(Tarv::kTerra::execute(b, R"({"command": "createComposite", "composite": 3})", reply));
        ASSERT_EQ(canonical(reply), R"({"created-composite":3})");
        log.clear();
    }
    int a = -1;
    int b = -1;
};

TEST_F(RoutingTest, RepliesAndLogLinesOfCommands)
{
    const struct {
        const char* command;
        bool ok;
        const char* reply;
        const char* logLine;  // level 2 or 3, or empty
    } cases[] = {
        {R"({"command": "echo", "composite": -1})", true, R"([{"ran-on":1},{"ran-on":2}])", ""},
        {R"({"command": "echo", "composite": 3})", true, R"({"ran-on":3})", ""},
        {R"({"command": "echo", "composite": 7})", false, R"({"error":"Composite with id 7 does not exist."})",
         "executeOnComposite: Composite with id 7 dont exist."},
        {R"({"command": "echo", "composite": 2.5})", false,
         R"({"error":"The command 'echo' must have a 'composite' parameter of type integer."})",
         "The command 'echo' must have a 'composite' parameter of type integer."},
        {R"({"command": "echo", "composite": "1"})", false,
         R"({"error":"The command 'echo' must have a 'composite' parameter of type integer."})", ""},
        {R"({"command": "echo"})", false,
         R"({"error":"The command 'echo' must have a 'composite' parameter of type integer."})", ""},
        {R"({"command": "setLayerVisible", "composite": 1, "layer": 4})", true, R"({"composite-command":1})", ""},
        {R"({"command": "echo", "composite": 1, "layer": 4})", true, R"({"layer-on":1})", ""},
        {R"({"command": "echo", "composite": -1, "layer": [4, 5], "stop-at-first-success": true})", true,
         R"([{"layer-on":1},{"layer-on":2}])", ""},
        {R"({"command": "echo", "composite": 1, "layer": "4"})", false,
         R"({"error":"The command 'echo' must have a 'layer' parameter of type integer or array of integer."})",
         "The command 'echo' must have a 'layer' parameter of type integer or array of integer."},
        {R"({"command": "noSuchCommand", "composite": 1})", false, R"({"error":"Unknown command 'noSuchCommand'."})",
         "Unknown command 'noSuchCommand'."},
        {R"({"command": "echo", "composite": 1, "execute-on-hidden": "yes"})", true,
         R"([{"warning":"Trying to read optional 'String' parameter 'execute-on-hidden' as 'Bool' in Instance command executeCompositeCommand."},{"ran-on":1}])",
         "json_Bool_Opt() - Trying to read optional 'String' parameter 'execute-on-hidden' as 'Bool' in Instance command executeCompositeCommand."},
        {R"([{"command": "echo", "composite": 1}, {"command": "getDirtyCount"}])", true,
         // A composite command's result collects its composites' results.
         R"([[{"ran-on":1}],{"dirty-count":0}])", ""},
        {R"([{"command": "fail", "composite": 1}, {"command": "echo", "composite": 2}])", true, R"({"ran-on":2})", ""},
        // Refusals say why in the reply too.
        {R"({"command": "createComposite", "composite": -1})", false,
         R"({"error":"The value -1 is an invalid id for the Instance command 'createComposite'"})",
         "The value -1 is an invalid id for the Instance command 'createComposite'"},
        {R"({"command": "createComposite", "composite": 1})", false,
         R"([{"error":"createComposite: Unable to create composite with id 1 in context with id 1073741824"},)"
         R"({"error":"Composite with id 1 already exist"}])",
         "createComposite: Unable to create composite with id 1 in context with id 1073741824"},
        {R"({"command": "createComposite"})", false,
         R"({"error":"Missing parameter 'composite' of type 'Numeric' from the Instance command createComposite. This parameter is mandatory."})",
         ""},
        {R"({"foo": 1})", false,
         "{\"error\":\"This looks like a command in the old JSON command format. Please use update to the new JSON format.' Command: '{\\n\\t\\\"foo\\\" : 1\\n}\\n'\"}",
         ""},
        {R"([1])", false, "{\"error\":\"A JSON object was expected in the kTerra command format. Command: '1\\n'\"}",
         "Must be an object"},
        {"null", false, "", "Cannot parse JSON query:  \n null"},
        {"5", false, "{\"error\":\"A JSON object was expected in the kTerra command format. Command: '5\\n'\"}",
         "Must be an object"},
        {"[]", false, "[]", ""},
        {R"({"command": "throw", "composite": 1})", false, "", ""},
        {R"({"command": "getVersion", "extra": /* comments are allowed */ 1})", true, "", ""},
        {R"({"command": "getScreenshot"})", true, "[]", ""},
        {R"({"command": "getScreenshot", "composite": [1, 2]})", true, "[]", ""},
        {R"({"command": "getScreenshot", "composite": [2, 3]})", false, "[]",
         "getScreenshot: Unsupported sequence of composite ids."},
        {R"({"command": "getScreenshot", "composite": 9})", false, "[]",
         "getScreenshot: No visible composites to run command on."},
    };
    for (const auto& c : cases) {
        log.clear();
        std::string reply;
        EXPECT_EQ(Tarv::kTerra::execute(a, c.command, reply), c.ok) << c.command;
        if (std::string(c.command).find("throw") != std::string::npos) {
            EXPECT_EQ(canonical(reply).rfind("{\"error\":\"The command failed: ", 0), 0u) << reply;
            continue;
        }
        if (std::string(c.command).find("getVersion") != std::string::npos) {
            EXPECT_NE(canonical(reply).find("\"commit\":\""), std::string::npos) << reply;
            continue;
        }
        EXPECT_EQ(canonical(reply), c.reply) << c.command;
        if (*c.logLine) {
            bool found = false;
            for (const auto& line : log.lines())
                found |= line.first >= 2 && line.second == c.logLine;
            EXPECT_TRUE(found) << c.command << " should log " << c.logLine;
        }
    }
}

TEST_F(RoutingTest, ReplyTextIsWrittenWithTabs)
{
    std::string reply;
    ASSERT_TRUE(Tarv::kTerra::execute(a, R"({"command": "getDirtyCount"})", reply));
    EXPECT_EQ(reply, "{\n\t\"dirty-count\" : 0\n}");
}

TEST_F(RoutingTest, TextThatIsNoJsonGivesTheReadersError)
{
    std::string reply;
    EXPECT_FALSE(Tarv::kTerra::execute(a, R"({"command": )", reply));
    const std::string text = canonical(reply);
    EXPECT_EQ(text.rfind("{\"error\":\"* Line 1, Column", 0), 0u) << text;
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back().first, Tarv::LogWarning);
    EXPECT_EQ(log.lines().back().second.rfind("Cannot parse JSON query: * Line 1", 0), 0u);
}

TEST_F(RoutingTest, HiddenCompositesRunOnlyWhenAsked)
{
    EXPECT_EQ(reply(a, R"({"command": "setVisible", "composite": 2, "visible": false})"), "[]");
    EXPECT_EQ(reply(a, R"({"command": "echo", "composite": -1})"), R"({"ran-on":1})");
    EXPECT_EQ(reply(a, R"({"command": "echo", "composite": -1, "execute-on-hidden": true})"),
              R"([{"ran-on":1},{"ran-on":2}])");
    std::string text;
    EXPECT_FALSE(Tarv::kTerra::execute(a, R"({"command": "echo", "composite": 2})", text));
    EXPECT_EQ(canonical(text), "[]");
    EXPECT_EQ(reply(a, R"({"command": "echo", "composite": 2, "execute-on-hidden": true})"), R"({"ran-on":2})");

    log.clear();
    EXPECT_FALSE(Tarv::kTerra::execute(a, R"({"command": "setVisible", "composite": 3, "visible": true})", text));
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "setVisible: Calling from the wrong context: 1073741825 != 1073741824"));
    EXPECT_FALSE(Tarv::kTerra::execute(a, R"({"command": "setVisible", "composite": 8, "visible": true})", text));
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "setVisible: Composite with id 8 dont exist."));
}

TEST_F(RoutingTest, CommandsWithoutAContextNameTheirComposite)
{
    std::string text = "stale";
    EXPECT_FALSE(Tarv::kTerra::executeOnInstance(R"({"command": "getDirtyCount"})", text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "Tarv::execute requires either a valid context Id or a valid composite "
                                               "Id for all commands when running on the main thread."));
    EXPECT_FALSE(Tarv::kTerra::executeOnInstance(R"({"command": "echo", "composite": -1})", text));
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "Tarv::execute requires either a valid context Id or a composite Id "
                                               "other than Tarv::ALL when running on the main thread."));

    // Composite 3 belongs to B: B becomes current, so -1 afterwards means B's composites.
    EXPECT_EQ(reply(-1, R"({"command": "echo", "composite": 3})"), R"({"ran-on":3})");
    EXPECT_EQ(Tarv::getCurrentContextId(), b);

    log.clear();
    EXPECT_EQ(reply(-1, R"([{"command": "echo", "composite": 9}, {"command": "echo", "composite": 1}])"),
              R"({"ran-on":1})");
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "Can't find context for Composite ID 9"));
    EXPECT_TRUE(log.contains(Tarv::LogError, "Invalid context ID detected. This may crash."));
}

TEST_F(RoutingTest, NoCompositesNoRouting)
{
    EXPECT_EQ(reply(a, R"({"command": "destroyComposite", "composite": -1})"), "[]");
    EXPECT_TRUE(log.contains(Tarv::LogError, "!!!! trying to destroy a composite on the wrong context when using Tarv::ALL."));
    EXPECT_EQ(reply(b, R"({"command": "destroyComposite", "composite": 1})"), "[]");
    EXPECT_TRUE(log.contains(Tarv::LogError, "!!!! trying to destroy a composite on the wrong context."));
    EXPECT_EQ(reply(b, R"({"command": "destroyComposite", "composite": 3})"), R"({"destroyed-composite":3})");
    EXPECT_EQ(reply(a, R"({"command": "destroyComposite", "composite": -1})"), R"({"destroyed-composite":-1})");
    EXPECT_EQ(reply(a, R"({"command": "echo", "composite": 1})"),
              R"({"error":"No composites created. The command 'echo' will be ignored."})");
    log.clear();
    EXPECT_EQ(reply(a, R"({"command": "destroyComposite", "composite": 4})"), R"({"destroyed-composite":4})");
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "Destroying unused composite."));
    EXPECT_TRUE(log.contains(Tarv::LogError, "Cannot find Composite with id 4"));
}

TEST_F(RoutingTest, VariablesAreExpandedBeforeParsing)
{
    EXPECT_EQ(reply(a, R"x({"command": "setEnv", "base": "C:/maps", "$(level)": "7", "comp": "1"})x"), "[]");
    EXPECT_EQ(Tarv::kTerra::expandVariables("$(base)/tiles/$(level)"), "C:/maps/tiles/7");
    EXPECT_EQ(reply(a, R"x({"command": "echo", "composite": $(comp)})x"), R"({"ran-on":1})");

    log.clear();
    EXPECT_EQ(Tarv::kTerra::expandVariables("$(never)/x"), "$(never)/x");
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "variable $(never) not found"));

    // A value holding a reference is expanded again; a value holding itself stops.
    Tarv::kTerra::setVariable("outer", "[$(base)]");
    EXPECT_EQ(Tarv::kTerra::expandVariables("$(outer)"), "[C:/maps]");
    Tarv::kTerra::setVariable("self", "a$(self)");
    const std::string expanded = Tarv::kTerra::expandVariables("$(self)");
    EXPECT_EQ(expanded.find("a$(self)"), expanded.size() - 8);

    for (const char* text : {"$(open", "$", "cost $5", "$)"})
        EXPECT_EQ(Tarv::kTerra::expandVariables(text), text);

    std::string reply;
    EXPECT_FALSE(Tarv::kTerra::execute(a, R"({"command": "setEnv", "n": 3})", reply));
    EXPECT_EQ(canonical(reply),
              R"({"error":"Parameter 'n' is of type 'Int' but must be of type 'String' in the Instance command setEnv."})");

    // destroy forgets the variables.
    ASSERT_TRUE(Tarv::kTerra::destroy());
    ASSERT_TRUE(Tarv::kTerra::initialize("{}"));
    contexts.clear();
    EXPECT_EQ(Tarv::kTerra::expandVariables("$(base)"), "$(base)");
}

TEST_F(RoutingTest, OnlineFlag)
{
    EXPECT_EQ(reply(a, R"([{"command": "setInternetOnline", "online": false}, {"command": "getInternetOnline"}])"),
              R"({"online":false})");
    EXPECT_FALSE(Tarv::isInternetOnline());
    EXPECT_EQ(reply(a, R"([{"command": "setInternetOnline", "online": true}, {"command": "getInternetOnline"}])"),
              R"({"online":true})");
}

TEST_F(RoutingTest, DestroyingAContextDestroysItsComposites)
{
    Tarv::kTerra::destroyContext(b);
    contexts.erase(contexts.begin() + 1);
    auto manager = Compositing::CompositeManager::instance();
    EXPECT_EQ(manager->composites.size(), 2u);
    EXPECT_EQ(manager->getComposite(3), nullptr);
    EXPECT_EQ(manager->compositeContexts.count(3), 0u);
}

} // namespace

namespace {

using namespace SdkTesting;

class RenderTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        context = makeContext(&executor);
        fake = madeContexts().back();
    }
    RecordingExecutor executor;
    int context = -1;
    FakeRenderContext* fake = nullptr;
};

TEST_F(RenderTest, AFrameWithoutGraphsDrawsNothingAndSucceeds)
{
    EXPECT_TRUE(Tarv::kTerra::render(context, -1));
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"beginFrame", "endFrame", "deviceEndFrame"}));
    EXPECT_EQ(executor.frames, 1);
    EXPECT_FALSE(Tarv::kTerra::render(0x40000005, -1));
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "Invalid context Id passed to kTerra::render(). Make sure to create a valid context using kTerra::createContext() before calling kTerra::render()."));
}

TEST_F(RenderTest, GraphsRunInAscendingIdForTheirComposites)
{
    auto manager = Compositing::CompositeManager::instance();
    fake->graphsRunner.graphs = {-1, 7, 8};
    manager->registerGraphComposites(context, 8, "a", {1});
    manager->registerGraphComposites(context, 7, "b", {1, 2});

    EXPECT_TRUE(Tarv::kTerra::render(context, 1));
    EXPECT_EQ(fake->graphsRunner.rendered, (std::vector<int>{7, 8}));
    EXPECT_EQ(fake->sizes.back(), std::make_pair(1024, 768));
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"beginFrame", "prepareFrame", "finishPass", "bindDefaultFrameBuffer",
                                                     "prepareFrame", "finishPass", "bindDefaultFrameBuffer", "endFrame",
                                                     "deviceEndFrame"}));

    fake->graphsRunner.rendered.clear();
    EXPECT_FALSE(Tarv::kTerra::render(context, 5));
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "Cannot find FilterGraph targetting requested Composite id: 5"));
    EXPECT_TRUE(fake->graphsRunner.rendered.empty());

    manager->unregisterGraph(context, 7);
    manager->unregisterGraph(context, 8);
    fake->width = 640;
    fake->height = 480;
    EXPECT_TRUE(Tarv::kTerra::render(context, -1));
    EXPECT_EQ(fake->graphsRunner.rendered, std::vector<int>{-1});
    EXPECT_EQ(fake->sizes.back(), std::make_pair(640, 480));
}

TEST_F(RenderTest, RenderCalledFromInsideAFrameIsQueued)
{
    fake->graphsRunner.graphs = {-1};
    Compositing::CompositeManager::instance()->registerGraphComposites(context, 3, "n", {3});
    fake->graphsRunner.graphs.insert(3);
    int inner = 0;
    std::vector<bool> innerResults;
    fake->graphsRunner.onRender = [&](int) {
        if (inner++ == 0) {
            innerResults.push_back(Tarv::kTerra::render(context, 3));
            innerResults.push_back(Tarv::kTerra::render(context, 3));
        }
    };
    EXPECT_TRUE(Tarv::kTerra::render(context, -1));
    EXPECT_EQ(innerResults, (std::vector<bool>{false, false}));
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "Avoid calling kTerra::render when kTerra::render is rendering."));
    // Graph 3 is the one graph of the context: -1 draws it, then the queued 3 once more.
    EXPECT_EQ(fake->graphsRunner.rendered, (std::vector<int>{3, 3}));
    EXPECT_TRUE(fake->pendingRenders.empty());
    EXPECT_FALSE(fake->rendering);
}

TEST_F(RenderTest, RenderAllInsideAFrameReplacesTheQueue)
{
    fake->graphsRunner.graphs = {-1};
    int inner = 0;
    fake->graphsRunner.onRender = [&](int) {
        if (inner++ == 0) {
            Tarv::kTerra::render(context, 3);
            Tarv::kTerra::render(context, 4);
            Tarv::kTerra::render(context, -1);
            EXPECT_EQ(fake->pendingRenders, std::vector<int32_t>{-1});
        }
    };
    EXPECT_TRUE(Tarv::kTerra::render(context, -1));
    EXPECT_EQ(fake->graphsRunner.rendered, std::vector<int>{-1});
}

TEST_F(RenderTest, AnAnimationAsksForAnotherFrame)
{
    fake->graphsRunner.graphs = {-1};
    fake->graphsRunner.wantAnotherFrame = true;
    EXPECT_TRUE(Tarv::kTerra::render(context, -1));
    EXPECT_EQ(executor.renderRequests, std::vector<int>{-1});
}

// A frame asked for only to deliver callbacks (a layer's loading report)
// may be kept instead of drawn; anything else that may change the picture
// makes the next frame draw. A kept frame counts as drawn: the next change
// asks for a frame again.
TEST_F(RenderTest, OnlyAFrameThatDeliversCallbacksMayKeepTheLastFrame)
{
    fake->graphsRunner.graphs = {-1, 7};
    Compositing::CompositeManager::instance()->registerGraphComposites(context, 7, "g", {1});
    EXPECT_FALSE(Tarv::kTerra::keepLastFrame(context, 1)) << "never drawn";
    fake->graphsRunner.onRender = [](int) {
        Tarv::kTerra::queueCallback(1, R"({"loadingInformation":"loadingComplete"})");
    };
    ASSERT_TRUE(Tarv::kTerra::render(context, 1));
    fake->graphsRunner.onRender = nullptr;
    EXPECT_EQ(executor.events.size(), 1u);
    EXPECT_EQ(executor.renderRequests, std::vector<int>{1}) << "the delivery asks for a frame";
    EXPECT_FALSE(Tarv::kTerra::keepLastFrame(context, 4)) << "a composite never drawn";
    EXPECT_FALSE(Tarv::kTerra::keepLastFrame(0x40000005, 1)) << "no such context";
    EXPECT_TRUE(Tarv::kTerra::keepLastFrame(context, 1));
    executor.renderRequests.clear();
    Tarv::markCompositeDirty(1, "a pick asked for");
    EXPECT_EQ(executor.renderRequests, std::vector<int>{1}) << "a change after a kept frame asks for a frame";

    std::string reply;
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"a command (a camera move)",
         [&] { Tarv::kTerra::execute(context, R"({"command":"setCamera","composite":1})", reply); }},
        {"a read-back asked for",
         [&] { Tarv::kTerra::execute(context, R"({"command":"getColorAt","composite":1,"x":1,"y":1})", reply); }},
        {"an input event", [] { Tarv::kTerra::handleInput(1, Tarv::LayerInputEvent{}); }},
        {"the host asking for a frame", [] { Tarv::kTerra::requestRendering(1); }},
        {"data loaded", [] { Tarv::markCompositeDirty(1, "IO Complete"); }},
        {"a layer asking to be drawn", [] { Tarv::markCompositeDirty(1); }},
        {"a callback waiting", [] { Tarv::kTerra::queueCallback(1, "{}"); }},
        {"an animation running", [&] { fake->graphsRunner.wantAnotherFrame = true; }},
    };
    for (const auto& change : changes) {
        ASSERT_TRUE(Tarv::kTerra::render(context, 1));
        const bool animating = fake->graphsRunner.wantAnotherFrame;
        ASSERT_EQ(Tarv::kTerra::keepLastFrame(context, 1), !animating) << change.first;
        change.second();
        if (fake->graphsRunner.wantAnotherFrame)
            ASSERT_TRUE(Tarv::kTerra::render(context, 1));
        EXPECT_FALSE(Tarv::kTerra::keepLastFrame(context, 1)) << change.first;
    }
    fake->graphsRunner.wantAnotherFrame = false;
    ASSERT_TRUE(Tarv::kTerra::render(context, 1));
    EXPECT_TRUE(Tarv::kTerra::keepLastFrame(context, 1));
    Compositing::CompositeManager::instance()->unregisterGraph(context, 7);
}

TEST(ContinuousRendering, MarksEverythingAfterEachFrameAndWarnsAtStart)
{
    LogRecorder log;
    installFakeRenderer();
    Tarv::resetDirtyList();
    ASSERT_TRUE(Tarv::kTerra::initialize(R"({"continuousRendering": true})"));
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "Tarv::kTerra::initialize: option \"continuousRendering\" - has been "
                                               "deprecated as of 2021.10. Please call Tarv::kTerra::render(int "
                                               "compositeId) at regular intervals instead."));
    RecordingExecutor executor;
    const int context = Tarv::kTerra::createContext(Tarv::kTerra::ContextParameters{}, &executor);
    EXPECT_TRUE(Tarv::kTerra::render(context, -1));
    EXPECT_EQ(executor.renderRequests, std::vector<int>{-1});
    Tarv::kTerra::destroyContext(context);
    Tarv::kTerra::destroy();
    Tarv::resetDirtyList();
    removeFakeRenderer();
}

} // namespace

namespace {

using namespace SdkTesting;

class ProjectionCommandTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        context = makeContext();
    }
    int context = -1;
};

TEST_F(ProjectionCommandTest, DefineThenGet)
{
    EXPECT_EQ(reply(context, R"({"command": "defineProjection", "name": "local", "definition": "+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs",
                                  "bounds": [5, 47, 16, 56], "unit-scale": 0.5, "northing-easting": true})"),
              "[]");
    EXPECT_EQ(reply(context, R"({"command": "getProjection", "name": "local"})"),
              R"({"bounds":[5.0,47.0,16.0,56.0],"definition":"+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs","geocentric":false,"geographic":false,)"
              R"("name":"local","northing-easting":true,"unit-scale":0.5})");
    EXPECT_EQ(reply(context, R"({"command": "defineProjection", "name": "local", "definition": "+proj=longlat +datum=WGS84 +no_defs"})"),
              R"({"error":"projection 'local' already exists."})");
    EXPECT_EQ(reply(context, R"({"command": "getProjection", "name": "nowhere"})"),
              R"({"error":"getProjection, The projection for the name nowhere is not found"})");
    EXPECT_EQ(reply(context, R"({"command": "getProjection"})"),
              R"({"error":"Missing parameter 'name' of type 'String' from the Instance command getProjection. This parameter is mandatory."})");
}

TEST_F(ProjectionCommandTest, StopTelemetryAlwaysSucceeds)
{
    std::string text;
    EXPECT_TRUE(Tarv::kTerra::execute(context, R"({"command": "stopTelemetry"})", text));
    EXPECT_EQ(canonical(text), "[]");
}

} // namespace

namespace {

using namespace SdkTesting;

class OnDemandTest : public EngineTest {};

TEST_F(OnDemandTest, RenderWithCallbacksRunsTheCompositesGraphOnceWithTheDeviceFlag)
{
    RecordingExecutor executor;
    const int context = makeContext(&executor);
    FakeRenderContext* fake = madeContexts().back();
    fake->graphsRunner.graphs = {4};
    uint32_t flagsDuring = 0;
    fake->graphsRunner.onRender = [&](int) {
        flagsDuring = fake->flags;
        Tarv::kTerra::queueCallback(4, "during");
    };
    EXPECT_TRUE(Tarv::kTerra::renderWithCallbacks(context, 4));
    EXPECT_EQ(fake->graphsRunner.rendered, std::vector<int>{4});
    EXPECT_EQ(flagsDuring & Tarv::DeviceOnDemandRender, Tarv::DeviceOnDemandRender);
    EXPECT_EQ(fake->flags & Tarv::DeviceOnDemandRender, 0u);
    ASSERT_EQ(executor.events.size(), 1u);
    EXPECT_TRUE(executor.renderRequests.empty() || executor.renderRequests == std::vector<int>{4});
    EXPECT_FALSE(Tarv::kTerra::renderWithCallbacks(0x40000009, 4));
}

TEST_F(OnDemandTest, SetEnvSkipsTheRoutingMembers)
{
    const int context = makeContext();
    std::string text;
    ASSERT_TRUE(Tarv::kTerra::execute(context, R"({"command": "createComposite", "composite": 1})", text));
    EXPECT_TRUE(Tarv::kTerra::executeOnInstance(R"({"command": "setEnv", "composite": 1, "zone": "32"})", text));
    EXPECT_EQ(Tarv::kTerra::expandVariables("$(zone)"), "32");
    EXPECT_EQ(Tarv::kTerra::expandVariables("$(composite)"), "$(composite)");
}

} // namespace

namespace {

TEST(InitializeSettings, BitmapScaleModeIsProcessWide)
{
    SdkTesting::installFakeRenderer();
    ASSERT_TRUE(Tarv::kTerra::initialize(R"({"defaultBitmapScaleMode": "nearest", "telemetryPort": 0})"));
    EXPECT_EQ(Tarv::Bitmap::scaleMode(), Tarv::Bitmap::Nearest);
    EXPECT_FALSE(Telemetry::isStarted());
    Tarv::kTerra::destroy();
    ASSERT_TRUE(Tarv::kTerra::initialize("{}"));
    EXPECT_EQ(Tarv::Bitmap::scaleMode(), Tarv::Bitmap::Down);
    Tarv::kTerra::destroy();
    SdkTesting::removeFakeRenderer();
}

} // namespace

namespace {

class RenderCoreLogTest : public SdkTesting::EngineTest {};

TEST_F(RenderCoreLogTest, RenderCoreMessagesReachTheEngineLog)
{
    Tarv::RenderCore::logWarning("shader %d failed\n", 4);
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "RenderCore: shader 4 failed"));
    Tarv::RenderCore::logError("device lost");
    EXPECT_TRUE(log.contains(Tarv::LogError, "RenderCore: device lost"));
}

} // namespace
