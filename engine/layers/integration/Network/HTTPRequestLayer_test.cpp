// Requests through the engine to an HTTP server on the loopback interface:
// the results come back as callbacks, in test mode also through "aqatreport".
#include "Network/HTTPRequestLayer.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "Net/TestHttpServer.h"
#include "Network/IntegrationLayers.h"
#include "Tarv/ICallbackExecutor.h"
#include "Tarv/kTerra.h"
#include "gl/GLTestContext.h"

namespace {

using NetTest::HttpRequestSeen;
using NetTest::TestHttpServer;

Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    std::istringstream(text) >> value;
    return value;
}

// Collects the result callbacks the engine delivers.
class Results : public Tarv::ICallbackExecutor {
public:
    void callback(int, const std::string& json) override
    {
        const Json::Value v = parseJson(json);
        if (v.get("command", "").asString() == "http-request-result") {
            std::lock_guard<std::mutex> lock(mutex);
            results.push_back({v, {}});
        }
    }
    bool dataCallback(int, const std::string& json, const std::vector<uint8_t>& data) override
    {
        const Json::Value v = parseJson(json);
        if (v.get("command", "").asString() != "http-request-result")
            return false;
        std::lock_guard<std::mutex> lock(mutex);
        results.push_back({v, std::string(data.begin(), data.end())});
        return true;
    }
    struct Result {
        Json::Value event;
        std::string body;
    };
    std::mutex mutex;
    std::vector<Result> results;
};

class HTTPRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gl = std::make_unique<OrqTesting::GLTestContext>(16, 16);
        if (!gl->isValid()) {
            if (std::getenv("ORQ_REQUIRE_GL"))
                FAIL() << gl->error();
            GTEST_SKIP() << gl->error();
        }
        ASSERT_TRUE(gl->makeCurrent());
        IntegrationLayers::registerIntegrationLayers();  // as at the product library's load
        ASSERT_TRUE(Tarv::kTerra::initialize("{}"));
        context = Tarv::kTerra::createContext({}, &results);
        ASSERT_NE(context, -1);
        ASSERT_TRUE(run(R"([{"command": "createComposite", "composite": 3},
                            {"command": "createLayer", "composite": 3, "type": "HTTPRequest", "layer": 9}])"));
        ASSERT_TRUE(run(layerCommand(R"("command": "configure")")));
    }
    void TearDown() override
    {
        if (context != -1) {
            run(R"({"command": "destroyComposite", "composite": 3})");
            Tarv::kTerra::destroyContext(context);
        }
        Tarv::kTerra::destroy();
    }
    bool run(const std::string& command, std::string* reply = nullptr)
    {
        std::string text;
        const bool ok = Tarv::kTerra::execute(context, command, text);
        if (reply)
            *reply = text;
        return ok;
    }
    std::string layerCommand(const std::string& body) const
    {
        return R"({"composite": 3, "layer": 9, )" + body + "}";
    }
    // Renders until n results arrived (at most ~5 s).
    bool waitFor(size_t n)
    {
        for (int i = 0; i < 500; ++i) {
            Tarv::kTerra::render(context, -1);
            {
                std::lock_guard<std::mutex> lock(results.mutex);
                if (results.results.size() >= n)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::unique_ptr<OrqTesting::GLTestContext> gl;
    Results results;
    int context = -1;
};

TEST(HTTPRequestQuery, UrlEncodingAndQueryBuilding)
{
    EXPECT_EQ(NetworkUtils::urlEncode("a-b._~Z9"), "a-b._~Z9");
    EXPECT_EQ(NetworkUtils::urlEncode("x y/\xC3\xA9"), "x%20y%2F%C3%A9");
    const Json::Value params = parseJson(R"({"a": "x y", "b": 1})");
    EXPECT_EQ(NetworkUtils::HTTPRequestLayer::withQuery("http://h/p", &params), "http://h/p?a=x%20y&b=1");
    const Json::Value empty = parseJson("{}");
    EXPECT_EQ(NetworkUtils::HTTPRequestLayer::withQuery("http://h/p", &empty), "http://h/p?");
    EXPECT_EQ(NetworkUtils::HTTPRequestLayer::withQuery("http://h/p", nullptr), "http://h/p");
}

TEST_F(HTTPRequestTest, GetAndPostResultsAsCallbacksAndTestReport)
{
    TestHttpServer server([](const HttpRequestSeen& seen, const std::function<bool(const std::string&)>& send) {
        if (seen.path.find("/empty") == 0)
            send(TestHttpServer::response(200, ""));
        else if (seen.path.find("/missing") == 0)
            send(TestHttpServer::response(404, "no"));
        else
            send(TestHttpServer::response(200, seen.method + " " + seen.path + " " + seen.body));
    });
    ASSERT_TRUE(run(layerCommand(R"("command": "configure", "qa-test-mode": true)")));
    ASSERT_TRUE(run(layerCommand(R"("command": "get", "id": 7, "url": ")" + server.url("/a") +
                                 R"(", "parameters": {"q": "x y"}, "password": "secret")")));
    ASSERT_TRUE(waitFor(1));
    ASSERT_TRUE(run(layerCommand(R"("command": "post", "id": 3, "url": ")" + server.url("/b") +
                                 R"(", "post-data": {"k": 1})")));
    ASSERT_TRUE(waitFor(2));
    ASSERT_TRUE(run(layerCommand(R"("command": "post", "id": 5, "url": ")" + server.url("/c") +
                                 R"(", "post-data-base64-encoded": true, "post-data": "aGVsbG8=")")));
    ASSERT_TRUE(waitFor(3));
    ASSERT_TRUE(run(layerCommand(R"("command": "get", "id": 8, "url": ")" + server.url("/empty") + R"(")")));
    ASSERT_TRUE(waitFor(4));
    ASSERT_TRUE(run(layerCommand(R"("command": "get", "id": 9, "url": ")" + server.url("/missing") + R"(")")));
    ASSERT_TRUE(waitFor(5));

    std::lock_guard<std::mutex> lock(results.mutex);
    ASSERT_EQ(results.results.size(), 5u);
    const auto& r = results.results;
    EXPECT_EQ(r[0].event["status"].asString(), "ok");
    EXPECT_EQ(r[0].event["id"].asInt(), 7);
    EXPECT_EQ(r[0].event["layer"].asInt(), 9);
    EXPECT_EQ(r[0].body, "GET /a?q=x%20y ");
    EXPECT_EQ(r[1].body, "POST /b {\n\t\"k\" : 1\n}");
    EXPECT_EQ(r[2].body, "POST /c hello");
    EXPECT_EQ(r[3].event["status"].asString(), "error");  // an empty answer
    EXPECT_EQ(r[4].event["status"].asString(), "error");
    EXPECT_TRUE(r[3].body.empty());

    // The test record: sorted by id, bodies included for the good answers.
    std::string reply;
    ASSERT_TRUE(run(layerCommand(R"("command": "aqatreport")"), &reply));
    const Json::Value report = parseJson(reply);
    ASSERT_TRUE(report.isArray()) << reply;
    ASSERT_EQ(report.size(), 5u) << reply;
    const int ids[] = {3, 5, 7, 8, 9};
    for (Json::ArrayIndex i = 0; i < 5; ++i)
        EXPECT_EQ(report[i]["id"].asInt(), ids[i]) << reply;
    EXPECT_EQ(report[1]["returned-body"].asString(), "POST /c hello");
    EXPECT_EQ(reply.find("secret"), std::string::npos);
    ASSERT_TRUE(run(layerCommand(R"("command": "aqatreport")"), &reply));
    EXPECT_EQ(parseJson(reply).size(), 0u) << reply;
}

// While a request waits for its answer, a second one under its id is
// refused with an error naming the id; once its result is out the id is
// free again.
TEST_F(HTTPRequestTest, ASecondRequestUnderAWaitingIdIsRefused)
{
    // The server holds every answer until the gate opens, at the latest
    // when the test ends (before the server is gone).
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        void release()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                open = true;
            }
            opened.notify_all();
        }
    } gate;
    TestHttpServer server([&](const HttpRequestSeen& seen, const std::function<bool(const std::string&)>& send) {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.opened.wait(lock, [&] { return gate.open; });
        send(TestHttpServer::response(200, seen.path));
    });
    struct OpenAtEnd {
        Gate& gate;
        ~OpenAtEnd() { gate.release(); }
    } openAtEnd{gate};
    ASSERT_TRUE(run(layerCommand(R"("command": "get", "id": 7, "url": ")" + server.url("/first") + R"(")")));
    for (const char* second : {R"("command": "get", "id": 7, "url": ")", R"("command": "post", "id": 7, "url": ")"}) {
        std::string reply;
        EXPECT_FALSE(run(layerCommand(second + server.url("/second") + R"(")"), &reply));
        EXPECT_NE(reply.find("request id 7 is still waiting"), std::string::npos) << reply;
    }
    gate.release();
    ASSERT_TRUE(waitFor(1));
    ASSERT_TRUE(run(layerCommand(R"("command": "get", "id": 7, "url": ")" + server.url("/again") + R"(")")));
    ASSERT_TRUE(waitFor(2));
    std::lock_guard<std::mutex> lock(results.mutex);
    ASSERT_EQ(results.results.size(), 2u);
    EXPECT_EQ(results.results[0].body, "/first");
    EXPECT_EQ(results.results[1].body, "/again");
    for (const HttpRequestSeen& seen : server.requests())
        EXPECT_NE(seen.path, "/second");
}

TEST_F(HTTPRequestTest, RefusalsStartNothing)
{
    std::string reply;
    EXPECT_FALSE(run(layerCommand(R"("command": "get", "id": 1)"), &reply));
    EXPECT_FALSE(run(layerCommand(R"("command": "post", "url": "http://127.0.0.1:1/x", "id": 2,
                                     "post-data-base64-encoded": true)"),
                     &reply));
    EXPECT_FALSE(run(layerCommand(R"("command": "get", "url": "http://127.0.0.1:1/x")"), &reply));
    // From another thread: the thread error, nothing started.
    bool ok = true;
    std::thread other([&] { ok = run(layerCommand(R"("command": "get", "id": 4, "url": "http://127.0.0.1:1/x")")); });
    other.join();
    EXPECT_FALSE(ok);
    for (int i = 0; i < 20; ++i)
        Tarv::kTerra::render(context, -1);
    std::lock_guard<std::mutex> lock(results.mutex);
    EXPECT_TRUE(results.results.empty());
}

} // namespace
