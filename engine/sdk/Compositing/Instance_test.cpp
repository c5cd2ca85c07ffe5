#include "Compositing/Instance.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include "Tarv/CommandExecution.h"
#include "Tarv/SdkTestSupport.h"

namespace {

using namespace SdkTesting;

bool replacement(Compositing::Instance*, const Json::Value&, Json::Value&)
{
    return true;
}

TEST(InstanceTable, TwentyTwoCommandsRegisteredOnce)
{
    Compositing::Instance instance;
    EXPECT_EQ(instance.commandCount(), 0u);
    instance.registerCommand("createComposite", replacement);
    instance.filterStackSimulation = false;
    instance.registerCommands();
    EXPECT_EQ(instance.commandCount(), 22u);
    EXPECT_TRUE(instance.filterStackSimulation);
    size_t count = 0;
    const char* const* names = Compositing::instanceCommandNames(count);
    ASSERT_EQ(count, 22u);
    EXPECT_STREQ(names[0], "createComposite");
    EXPECT_STREQ(names[21], "getInternetOnline");
    instance.registerCommands();
    EXPECT_EQ(instance.commandCount(), 22u);

    // The first handler stays: this createComposite creates nothing.
    Json::Value command(Json::objectValue);
    command["command"] = "createComposite";
    Json::Value reply(Json::arrayValue);
    EXPECT_TRUE(instance.executeJson(command, reply));
    EXPECT_EQ(reply.size(), 0u);
}

class SimulationTest : public EngineTest {};

TEST_F(SimulationTest, NewCompositesSwitchTheirContextToSimulation)
{
    const int context = makeContext();
    FakeRenderContext* fake = madeContexts().back();
    EXPECT_FALSE(fake->graphsRunner.filterStackSimulation);
    EXPECT_EQ(reply(context, R"({"command": "createComposite", "composite": 1})"), R"({"created-composite":1})");
    EXPECT_TRUE(fake->graphsRunner.filterStackSimulation);

    // In simulation each composite draws through the graph of its own id.
    fake->graphsRunner.graphs = {1};
    EXPECT_TRUE(Tarv::kTerra::render(context, 1));
    EXPECT_EQ(fake->graphsRunner.rendered, std::vector<int>{1});
}

} // namespace
