#include "VelmarView/View_Data.h"
#include "VelmarView/View_EventDispatcher.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <clocale>
#include <cstring>
#include <string>

using namespace velmar_view;

TEST(ViewData, ImageSizeFollowsThePixelFormat)
{
    struct Case {
        uint32_t format;
        uint64_t size;
    } cases[] = {{1, 15000}, {2, 20000}, {10, 30000}, {11, 40000}, {12, 5000}, {14, 10000}, {3, 0}, {99, 0}};
    for (const Case& c : cases) {
        cView_ImageData image(100, 50, c.format, nullptr, false);
        EXPECT_EQ(image.GetSize(), c.size) << c.format;
        EXPECT_EQ(image.kind, eView_Image);
    }
}

TEST(ViewData, EventKindComesFromTheRecordOrTheFirstListEntry)
{
    cView_DataEvent empty(eView_Add, std::vector<cView_Data*>{});
    EXPECT_EQ(empty.GetDataKind(), 0);
    cView_DataEvent missing(eView_Add, std::vector<cView_Data*>{nullptr});
    EXPECT_EQ(missing.GetDataKind(), 0);
    // The list form borrows its records: they outlive the event.
    cView_EllipseData ellipse(eView_Ellipses, 0, 0, 1, 1, 0.1f, 0);
    {
        cView_DataEvent list(eView_Add, std::vector<cView_Data*>{&ellipse});
        EXPECT_EQ(list.GetDataKind(), eView_Ellipses);
    }
    EXPECT_EQ(ellipse.kind, eView_Ellipses);
}

TEST(ViewData, PointRecordsBorrowOrCopyCoordinates)
{
    float coords[6] = {1, 2, 3, 4, 5, 6};
    {
        cView_VertexData borrowed(eView_Points, coords, 2, false);
        EXPECT_EQ(borrowed.coordinates, coords);
        EXPECT_EQ(borrowed.colorTable.size(), 6u);
        EXPECT_EQ(borrowed.colorTable[4], 0xFF0097BAu);
    }
    EXPECT_EQ(coords[5], 6.0f);
    cView_VertexData copied(eView_Points, coords, 2, true);
    EXPECT_NE(copied.coordinates, coords);
    coords[0] = 99;
    EXPECT_EQ(copied.coordinates[0], 1.0f);
}

TEST(ViewData, CylinderEventSpansItsTwoPoints)
{
    struct Case {
        double start[3], end[3];
        float height;
        double axis[3], side[3], centre[3];
    } cases[] = {
        {{0, 0, 0}, {0, 0, 10}, 10, {0, 0, 1}, {-1, 0, 0}, {0, 0, 5}},
        // Horizontal: the side axis comes from the vertical.
        {{0, 0, 0}, {0, 4, 0}, 4, {0, 1, 0}, {-1, 0, 0}, {0, 2, 0}},
        {{1, 1, 1}, {1, 1, 1}, 0, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<cView_DataEvent> e(CreateCylinderEvent(eView_Add, c.start, c.end, 2, 3, 12, 3, 7));
        auto* cyl = dynamic_cast<cView_CylinderData*>(e->data);
        ASSERT_NE(cyl, nullptr);
        EXPECT_FLOAT_EQ(cyl->height, c.height);
        EXPECT_EQ(cyl->elementId, 7);
        EXPECT_EQ(cyl->bottomRadius, 2.0f);
        EXPECT_EQ(cyl->topRadius, 3.0f);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(cyl->placement[4 + i], c.axis[i], 1e-12);
            EXPECT_NEAR(cyl->placement[8 + i], c.side[i], 1e-12);
            EXPECT_NEAR(cyl->placement[12 + i], c.centre[i], 1e-12);
        }
    }
}

TEST(ViewData, PropertiesRecordTheIdsTheSenderSet)
{
    sView_Properties p;
    EXPECT_TRUE(p.changedIds.empty());
    EXPECT_EQ(p.fontFile, "OpenSans-Regular.ttf");
    p.SetVisible(false);
    p.SetPointSize(0, 0);
    p.SetVisible(true);
    EXPECT_EQ(p.changedIds, (std::vector<int32_t>{5, 2, 5}));
    EXPECT_TRUE(p.Changed(2));
    EXPECT_FALSE(p.Changed(7));
}

TEST(ViewDispatcher, DeliversToRegisteredHandlersOnly)
{
    cView_EventDispatcher::Create();
    cView_EventDispatcher::Create(); // keeps the first table
    std::vector<uint64_t> seen;
    const uint64_t id = cView_EventDispatcher::Register([&](cView_Event* e) {
        seen.push_back(e->handle);
        e->result.layerId = 42;
        e->result.handle = e->handle;
    });
    ASSERT_NE(id, kView_NoHandle);

    const sView_Info sent = cView_EventDispatcher::Send(new cView_Event(eView_Add, kView_NoHandle), id);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0], kView_NoHandle); // a fresh handle was stamped
    EXPECT_EQ(sent.handle, seen[0]);
    EXPECT_EQ(sent.layerId, 42);

    cView_EventDispatcher::Post(new cView_Event(eView_Update, 77), id);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], 77u); // posts keep the object's handle

    auto* unhandled = new cView_Event(eView_Update, kView_NoHandle);
    EXPECT_EQ(cView_EventDispatcher::Dispatch(unhandled, id), 2);
    delete unhandled; // not delivered: still the caller's

    cView_EventDispatcher::Unregister(id);
    const sView_Info none = cView_EventDispatcher::Send(new cView_Event(eView_Add, kView_NoHandle), id);
    EXPECT_EQ(none.handle, kView_NoHandle);
    EXPECT_EQ(seen.size(), 2u);
    for (int i = 0; i < 100; ++i)
        EXPECT_NE(cView_EventDispatcher::NewId(), kView_NoHandle);
}

TEST(ViewDispatcher, CommandsAreWrittenInTheCLocaleAndTheHostLocaleComesBack)
{
    const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
    const std::string before = std::setlocale(LC_ALL, nullptr);
    Json::Value command(Json::objectValue);
    command["command"] = "getVersion";
    command["value"] = 0.5;
    std::string reply;
    ExecuteJson(command, reply, -1);
    EXPECT_EQ(command["stop-at-first-success"].asBool(), false);
    EXPECT_EQ(command["execute-on-hidden"].asBool(), true);
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
    Json::Value array(Json::arrayValue);
    array.append(Json::Value(Json::objectValue));
    ExecuteJson(array, reply, -1);
    EXPECT_FALSE(array[0u].isMember("stop-at-first-success"));
    Json::Value parsed;
    EXPECT_TRUE(ParseJsonReply("[{\"x\": 0.5}]", parsed));
    EXPECT_DOUBLE_EQ(parsed[0u]["x"].asDouble(), 0.5);
    EXPECT_FALSE(ParseJsonReply("{broken", parsed));
    std::setlocale(LC_ALL, "C");
    (void)german;
}
