#include "Projection/ProjProjection.h"
#include "Projection/ProjectionRegistry.h"

#include "Foundation/CallbackHost.h"
#include "Foundation/Log.h"

#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <cstring>
#include <thread>

namespace {

using namespace Convertion;
constexpr double kDeg = 111319.26815429199;
const char kDataPath[] = "/usr/share/proj";

struct LogCapture {
    LogCapture()
    {
        Foundation::Log::setSink([this](int level, const std::string& text) { lines.push_back({level, text}); });
    }
    ~LogCapture() { Foundation::Log::setSink(nullptr); }
    bool has(const std::string& text) const
    {
        for (const auto& l : lines)
            if (l.second == text)
                return true;
        return false;
    }
    std::vector<std::pair<int, std::string>> lines;
};

struct Registry : ::testing::Test {
    LogCapture log;
    ~Registry() override { destroyProjections(); }
};

// PROJ's own answer for one point, longitude/easting first.
std::array<double, 3> projReference(const char* from, const char* to, double x, double y, double z = 0)
{
    PJ_CONTEXT* c = proj_context_create();
    PJ* op = proj_create_crs_to_crs(c, from, to, nullptr);
    PJ* n = proj_normalize_for_visualization(c, op);
    PJ_COORD in = proj_coord(x, y, z, 0);
    PJ_COORD out = proj_trans(n, PJ_FWD, in);
    proj_destroy(n);
    proj_destroy(op);
    proj_context_destroy(c);
    return {out.xyz.x, out.xyz.y, out.xyz.z};
}

TEST_F(Registry, BuiltInOldInterfaceIdsAliasesAndProperties)
{
    initializeProjections(false, "", nullptr);
    EXPECT_TRUE(log.has("No projectionDataPath set in Tarv::kTerra::initialize. Fallback to support only proj4 string definitions"));
    const std::pair<const char*, int> ids[] = {{"EPSG:4326", 0}, {"EPSG:3857", 1}, {"EPSG:25832", 2}, {"EPSG:26910", 3},
                                               {"EPSG:32633", 4}, {"EPSG:32632", 5}, {"EPSG:32631", 6}, {"EPSG:4978", 7},
                                               {"EPSG:26985", 8}, {"EPSG:28356", 9}, {"NATEARTH", 10}, {"NONE", 11}};
    for (const auto& e : ids) {
        Tarv::IProjection* p = getProjection(e.first, false);
        ASSERT_NE(p, nullptr) << e.first;
        EXPECT_EQ(p->id, e.second) << e.first;
        EXPECT_EQ(p->name, e.first);
    }
    Tarv::IProjection* wgs = getProjection("EPSG:4326", false);
    for (const char* alias : {"CRS:84", "urn:ogc:def:crs:OGC:2:84", "urn:ogc:def:crs:OGC:1.3:CRS84"})
        EXPECT_EQ(getProjection(alias, false), wgs) << alias;
    EXPECT_EQ(getProjection("EPSG:900913", false), getProjection("EPSG:3857", false));
    EXPECT_EQ(getProjection("EPSG:102100", false), getProjection("EPSG:3857", false));
    EXPECT_EQ(getProjection("epsg:4326", false), nullptr);

    EXPECT_TRUE(wgs->geographic);
    EXPECT_TRUE(wgs->northingEasting);
    EXPECT_EQ(wgs->unitScale, kDeg);
    EXPECT_TRUE(wgs->hasBounds);
    EXPECT_EQ(wgs->bounds[0], -180);
    EXPECT_EQ(wgs->bounds[3], 90);
    Tarv::IProjection* merc = getProjection("EPSG:3857", false);
    EXPECT_FALSE(merc->northingEasting);
    EXPECT_EQ(merc->unitScale, 1.0);
    EXPECT_EQ(merc->bounds[1], -85.06);
    EXPECT_TRUE(getProjection("EPSG:4978", false)->geocentric);
    EXPECT_EQ(proj4::globalProjection(), wgs);

    Tarv::IProjection* none = getProjection("NONE", false);
    EXPECT_FALSE(defineProjection("NONE", "x"));
    EXPECT_TRUE(log.has("Projection named 'NONE' already exists"));
    EXPECT_EQ(none->definition, "");
    EXPECT_EQ(none->unitScale, 1.0);
}

TEST_F(Registry, BuiltInCurrentInterfaceIdsAndAxisOrder)
{
    initializeProjections(false, kDataPath, nullptr);
    EXPECT_TRUE(log.has(std::string("Initializing proj using dataPath: ") + kDataPath));
    const std::pair<const char*, int> ids[] = {{"EPSG:4326", 0}, {"EPSG:3857", 1}, {"EPSG:25832", 2}, {"EPSG:26910", 3},
                                               {"EPSG:32633", 4}, {"EPSG:32632", 5}, {"EPSG:32631", 6}, {"EPSG:4978", 7},
                                               {"NATEARTH", 8}, {"EPSG:26985", 9}, {"EPSG:28356", 10}, {"NONE", 11}};
    for (const auto& e : ids) {
        Tarv::IProjection* p = getProjection(e.first, false);
        ASSERT_NE(p, nullptr) << e.first;
        EXPECT_EQ(p->id, e.second) << e.first;
    }
    Tarv::IProjection* wgs = getProjection("EPSG:4326", false);
    EXPECT_TRUE(wgs->geographic);
    EXPECT_TRUE(wgs->northingEasting);  // the database lists latitude first
    EXPECT_EQ(wgs->unitScale, kDeg);
    EXPECT_TRUE(wgs->hasBounds);
    Tarv::IProjection* utm = getProjection("EPSG:25832", false);
    EXPECT_FALSE(utm->northingEasting);
    EXPECT_EQ(utm->unitScale, 1.0);
    EXPECT_TRUE(log.has("Missing coordinate system information for NATEARTH. Using proj4 string?"));
    Tarv::IProjection* nat = getProjection("NATEARTH", false);
    EXPECT_FALSE(nat->northingEasting);
    EXPECT_EQ(nat->unitScale, 1.0);

    // longitude in x although EPSG:4326 lists latitude first
    double p[2] = {10.0, 50.0};
    ASSERT_TRUE(wgs->transform(getProjection("EPSG:3857", false), p, false, 1, -1));
    const auto ref = projReference("EPSG:4326", "EPSG:3857", 10.0, 50.0);
    EXPECT_NEAR(p[0], ref[0], 1e-6);
    EXPECT_NEAR(p[1], ref[1], 1e-6);
    EXPECT_NEAR(p[0], 1113194.9079327357, 1e-6);
}

TEST_F(Registry, RoundTripsAgreeWithProj)
{
    initializeProjections(false, kDataPath, nullptr);
    struct Case {
        const char* crs;
        double lon, lat;
    } cases[] = {
        {"EPSG:3857", 13.4, 52.5}, {"EPSG:25832", 9.5, 48.8}, {"EPSG:32633", 15.1, 60.2},
        {"EPSG:26910", -122.4, 37.8}, {"EPSG:28356", 151.2, -33.9}, {"EPSG:26985", -77.0, 38.9},
    };
    for (const Case& c : cases) {
        Tarv::IProjection* target = getProjection(c.crs, false);
        ASSERT_NE(target, nullptr) << c.crs;
        double p[2] = {c.lon, c.lat};
        ASSERT_TRUE(target->fromGlobal(p, false, 1)) << c.crs;
        const auto ref = projReference("EPSG:4326", c.crs, c.lon, c.lat);
        EXPECT_NEAR(p[0], ref[0], 1e-6) << c.crs;
        EXPECT_NEAR(p[1], ref[1], 1e-6) << c.crs;
        ASSERT_TRUE(target->toGlobal(p, false, 1)) << c.crs;
        EXPECT_NEAR(p[0], c.lon, 1e-8) << c.crs;
        EXPECT_NEAR(p[1], c.lat, 1e-8) << c.crs;
    }
    // geocentric with z, packed stride
    Tarv::IProjection* ecef = getProjection("EPSG:4978", false);
    double g[3] = {0.0, 0.0, 0.0};
    ASSERT_TRUE(getProjection("EPSG:4326", false)->transform(ecef, g, true, 1, -1));
    EXPECT_NEAR(g[0], 6378137.0, 1e-6);
    EXPECT_NEAR(g[1], 0.0, 1e-6);
}

TEST_F(Registry, OldInterfaceMercatorNumbers)
{
    initializeProjections(false, "", nullptr);
    Tarv::IProjection* wgs = getProjection("EPSG:4326", false);
    Tarv::IProjection* merc = getProjection("EPSG:3857", false);
    double p[4] = {0, 0, 180, 0};
    ASSERT_TRUE(wgs->transform(merc, p, false, 2, -1));
    EXPECT_NEAR(p[0], 0, 1e-9);
    EXPECT_NEAR(p[1], 0, 1e-9);
    EXPECT_NEAR(p[2], 20037508.342789244, 1e-6);
    ASSERT_TRUE(merc->transform(wgs, p, false, 2, -1));
    EXPECT_NEAR(p[2], 180.0, 1e-9);  // degrees again, longitude in x

    // and against PROJ on the same PROJ strings
    double u[2] = {9.0, 48.0};
    ASSERT_TRUE(getProjection("EPSG:25832", false)->fromGlobal(u, false, 1));
    const auto ref = projReference("+proj=longlat +ellps=WGS84 +datum=WGS84 +no_defs +type=crs",
                                   "+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs +type=crs", 9.0, 48.0);
    EXPECT_NEAR(u[0], ref[0], 1e-6);
    EXPECT_NEAR(u[1], ref[1], 1e-6);
}

TEST_F(Registry, IdentityAndNoneLeavePointsBitForBit)
{
    initializeProjections(false, "", nullptr);
    Tarv::IProjection* wgs = getProjection("EPSG:4326", false);
    Tarv::IProjection* none = getProjection("NONE", false);
    double p[2] = {1.0 / 3.0, std::nan("")};
    double q[2];
    std::memcpy(q, p, sizeof p);
    EXPECT_TRUE(wgs->transform(wgs, p, false, 1, -1));
    EXPECT_TRUE(wgs->transform(none, p, false, 1, -1));
    EXPECT_TRUE(none->transform(wgs, p, false, 1, -1));
    EXPECT_EQ(std::memcmp(p, q, sizeof p), 0);
}

TEST_F(Registry, StridesPointByPointAndWithZ)
{
    initializeProjections(false, kDataPath, nullptr);
    Tarv::IProjection* wgs = getProjection("EPSG:4326", false);
    Tarv::IProjection* utm = getProjection("EPSG:32632", false);
    double packed[4] = {9.0, 48.0, 10.0, 49.0};
    ASSERT_TRUE(wgs->transform(utm, packed, false, 2, -1));

    // 20-byte stride: not a multiple of 8, converted point by point
    alignas(8) unsigned char strided[40] = {};
    const double a[2] = {9.0, 48.0}, b[2] = {10.0, 49.0};
    std::memcpy(strided, a, 16);
    std::memcpy(strided + 20, b, 16);
    ASSERT_TRUE(wgs->transform(utm, reinterpret_cast<double*>(strided), false, 2, 20));
    double got[4];
    std::memcpy(got, strided, 16);
    std::memcpy(got + 2, strided + 20, 16);
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(got[i], packed[i]);

    // stride -1 with z steps 24 bytes and converts z
    Tarv::IProjection* ecef = getProjection("EPSG:4978", false);
    double pz[6] = {0, 0, 0, 90, 0, 100};
    ASSERT_TRUE(wgs->transform(ecef, pz, true, 2, -1));
    EXPECT_NEAR(pz[0], 6378137.0, 1e-6);
    EXPECT_NEAR(pz[4], 6378237.0, 1e-6);  // lon 90: y axis, 100 m up
}

TEST_F(Registry, OutsideTheDomainIsReportedForAnyPoint)
{
    initializeProjections(false, kDataPath, nullptr);
    Tarv::IProjection* wgs = getProjection("EPSG:4326", false);
    Tarv::IProjection* merc = getProjection("EPSG:3857", false);
    double first[4] = {0, 91, 0, 0};
    EXPECT_FALSE(wgs->transform(merc, first, false, 2, -1));
    double second[4] = {0, 0, 0, 91};
    EXPECT_FALSE(wgs->transform(merc, second, false, 2, -1));
    int reported = 0;
    for (const auto& l : log.lines)
        reported += l.second == "Error projecting from: EPSG:4326 to EPSG:3857 outside bounds of projection";
    EXPECT_EQ(reported, 2);
}

TEST_F(Registry, DefinitionsIdsAndFailures)
{
    initializeProjections(false, "", nullptr);
    EXPECT_TRUE(defineProjection("A", "+proj=longlat +datum=WGS84 +no_defs"));
    EXPECT_TRUE(defineProjection("B", "+proj=longlat +datum=WGS84 +no_defs"));
    EXPECT_EQ(getProjection("A", false)->id, getProjection("B", false)->id);
    EXPECT_FALSE(defineProjection("A", "+proj=merc"));
    EXPECT_TRUE(log.has("Projection named 'A' already exists"));
    EXPECT_TRUE(getProjection("A", false)->geographic);
    EXPECT_EQ(getProjection("A", false)->unitScale, kDeg);  // geographic wins over the name rules

    EXPECT_FALSE(defineProjection("Bad", "+proj=nonsense"));
    EXPECT_TRUE(log.has("PROJ: unable to parse projection definition named 'Bad' ( +proj=nonsense )"));
    EXPECT_TRUE(log.has("failed to create projection:Bad"));
    // Not a PROJ string: refused at once, not looked up by name.
    EXPECT_FALSE(defineProjection("Bad2", "+proj+datum=WGS84"));
    EXPECT_TRUE(log.has("PROJ: unable to parse projection definition named 'Bad2' ( +proj+datum=WGS84 )"));
    EXPECT_EQ(getProjection("Bad", false), nullptr);
    // the old interface takes PROJ strings only
    EXPECT_EQ(getProjection("EPSG:2056", true), nullptr);

    EXPECT_FALSE(aliasProjection("missing", "X"));
    EXPECT_TRUE(aliasProjection("A", "EPSG:4326"));  // already registered: stays as it was
    EXPECT_EQ(getProjection("EPSG:4326", false)->name, "EPSG:4326");
}

TEST_F(Registry, SeparateNamesOfOneSystemGetSeparateIds)
{
    initializeProjections(false, kDataPath, nullptr);
    EXPECT_TRUE(defineProjection("EPSG:31467", "EPSG:31467"));
    Tarv::IProjection* p = getProjection("EPSG:2056", true);  // defined on demand with its name
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->id, 13);
    EXPECT_EQ(getProjection("EPSG:31467", false)->id, 12);
}

TEST(ProjectionNames, Rules)
{
    for (const char* n : {"EPSG:4326", "EPSG:4258", "EPSG:3006", "EPSG:3030", "urn:ogc:def:crs:OGC:1.3:CRS84"})
        EXPECT_TRUE(isNorthingEastingCrsName(n)) << n;
    for (const char* n : {"EPSG:3031", "EPSG:5001", "EPSG:25832", "CRS:84", "EPSG:"})
        EXPECT_FALSE(isNorthingEastingCrsName(n)) << n;
    EXPECT_EQ(unitIndexForCrsName("EPSG:4326"), 5);
    EXPECT_EQ(unitIndexForCrsName("EPSG:4258"), 5);
    EXPECT_EQ(unitIndexForCrsName("urn:ogc:def:crs:OGC:1.3:CRS84"), 5);
    EXPECT_EQ(unitIndexForCrsName("urn:ogc:def:crs:OGC:2:84 "), 5);
    EXPECT_EQ(unitIndexForCrsName("urn:ogc:def:crs:OGC:2:84"), 1);
    EXPECT_EQ(unitIndexForCrsName("EPSG:3857"), 1);
    EXPECT_EQ(findUnitIndex("us-ft"), 15);
    EXPECT_EQ(findUnitIndex("feet"), 1);
    EXPECT_EQ(unitName(5), "dd");
    EXPECT_EQ(unitTable[21].metres, 20.11669506);
}

// A host that makes its own projections through its callback executors.
struct ExecutorHost : Foundation::CallbackHost {
    struct Custom : Tarv::IProjection {
        bool transform(Tarv::IProjection*, double*, bool, int32_t, int32_t) override { return true; }
        bool fromGlobal(double*, bool, int32_t) override { return true; }
        bool toGlobal(double*, bool, int32_t) override { return true; }
    };
    Tarv::ICallbackExecutor* const first = reinterpret_cast<Tarv::ICallbackExecutor*>(0x1000);
    Tarv::ICallbackExecutor* const second = reinterpret_cast<Tarv::ICallbackExecutor*>(0x2000);
    int live = 0;
    std::vector<std::pair<Tarv::ICallbackExecutor*, Tarv::IProjection*>> destroyed;

    ExecutorHost() { Foundation::setCallbackHost(this); }
    ~ExecutorHost() override { Foundation::setCallbackHost(nullptr); }
    Tarv::IProjection* createProjection(const std::string& name, const std::string&,
                                        Tarv::ICallbackExecutor** creator) override
    {
        if (name.rfind("bad", 0) == 0)
            return nullptr;
        *creator = name.rfind("two", 0) == 0 ? second : first;
        ++live;
        return new Custom;
    }
    void destroyProjection(Tarv::ICallbackExecutor* e, Tarv::IProjection* p) override
    {
        destroyed.push_back({e, p});
        --live;
        delete p;
    }
    void onWebRequest(const std::string&, const std::function<void(const std::string&)>&) override {}
    bool onWebResponseError(const std::string&) override { return false; }
    void queueCallback(int32_t, const std::string&) override {}
};

TEST_F(Registry, CustomProjectionsThroughExecutors)
{
    ExecutorHost host;
    initializeProjections(true, "", nullptr);
    EXPECT_TRUE(log.has("Initialization option useCustomProjection is deprecated as of 2021.10, please supply an "
                        "IProjectionFactory instead."));
    EXPECT_EQ(getProjection("EPSG:4326", false), nullptr);
    ASSERT_NE(getProjection("NONE", false), nullptr);

    ASSERT_TRUE(defineProjection("EPSG:4326", "wgs"));
    Tarv::IProjection* p = getProjection("EPSG:4326", false);
    EXPECT_EQ(p->creator, host.first);
    EXPECT_TRUE(p->northingEasting);
    EXPECT_EQ(p->unitScale, kDeg);
    ASSERT_TRUE(aliasProjection("EPSG:4326", "CRS:84"));
    ASSERT_TRUE(defineProjection("two-a", "x"));
    EXPECT_FALSE(defineProjection("bad-x", "y"));
    EXPECT_TRUE(log.has("failed to create custom projection:bad-x"));

    releaseProjectionsOf(host.first);
    ASSERT_EQ(host.destroyed.size(), 1u);
    EXPECT_EQ(host.destroyed[0].second, p);
    EXPECT_EQ(getProjection("EPSG:4326", false), nullptr);
    EXPECT_EQ(getProjection("CRS:84", false), nullptr);
    EXPECT_NE(getProjection("two-a", false), nullptr);

    Tarv::IProjection* two = getProjection("two-a", false);
    destroyProjections();
    EXPECT_TRUE(log.has("!!! Projection two-a not freed before destroy."));
    // the host still owns it: release it the way its context would
    host.destroyProjection(host.second, two);
    EXPECT_EQ(host.live, 0);
}

TEST_F(Registry, HostFactoryIsUsedAndOwned)
{
    struct HostFactory : Tarv::IProjectionFactory {
        std::string path;
        int* deleted;
        explicit HostFactory(int* d) : deleted(d) {}
        ~HostFactory() override { ++*deleted; }
        void setDataPath(const std::string& p) override { path = p; }
        Tarv::IProjection* create(const std::string&, const std::string&) override
        {
            auto* p = new ExecutorHost::Custom;
            p->geographic = true;
            p->unitScale = 3.0;
            p->propertiesSet = true;
            return p;
        }
    };
    int deleted = 0;
    auto* factory = new HostFactory(&deleted);
    initializeProjections(true, "/data", factory);
    EXPECT_EQ(factory->path, "/data");
    ASSERT_TRUE(defineProjection("G", "g"));
    EXPECT_EQ(getProjection("G", false)->unitScale, kDeg);
    EXPECT_EQ(getProjection("EPSG:4326", false), nullptr);  // nothing built in with a host factory
    destroyProjections();
    EXPECT_EQ(deleted, 1);
}

TEST_F(Registry, FromGlobalNeedsTheGlobalProjection)
{
    proj4::Factory factory;
    Tarv::IProjection* merc = factory.create("M", "+proj=merc +datum=WGS84");
    ASSERT_NE(merc, nullptr);
    double p[2] = {1, 1};
    if (proj4::globalProjection() == nullptr) {
        EXPECT_FALSE(merc->fromGlobal(p, false, 1));
    }
    delete merc;
}

TEST_F(Registry, ConcurrentTransformsShareThePool)
{
    initializeProjections(false, kDataPath, nullptr);
    Tarv::IProjection* wgs = getProjection("EPSG:4326", false);
    Tarv::IProjection* utm = getProjection("EPSG:25832", false);
    const auto ref = projReference("EPSG:4326", "EPSG:25832", 9.0, 48.0);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                double p[2] = {9.0, 48.0};
                if (!wgs->transform(utm, p, false, 1, -1) || std::fabs(p[0] - ref[0]) > 1e-6)
                    ++bad;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
