#include "ResourceJobs/WebRequestHook.h"
#include "ResourceJobs/ResourceTestSupport.h"
#include "Utils/MemoryStream.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <thread>

namespace {

using Resource::WebRequestHook;

Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errors;
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << text;
    return v;
}

TEST(WebRequestHook, NoticeGoldenTextAndIds)
{
    Resource::HeaderList headers = {{"A", "1"}, {"B", "x\"y"}, {"A", "2"}};
    EXPECT_EQ(Resource::writeWebRequestNotice(7, "http://h/p", headers),
              "{\n    \"requestID\" : 7,\n    \"url\" : \"http://h/p\",\n    \"headers\" : {\n"
              "        \"A\" : \"2\",\n        \"B\" : \"x\\\"y\"\n    }\n}");
    EXPECT_EQ(Resource::writeWebRequestNotice(1, "u", {}), "{\n    \"requestID\" : 1,\n    \"url\" : \"u\",\n    \"headers\" : {}\n}");

    Resource::Request r;
    WebRequestHook a(&r), b(&r);
    EXPECT_EQ(b.requestId(), a.requestId() + 1);
    EXPECT_GE(a.requestId(), 1);

    std::vector<int32_t> ids(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&ids, &r, i] { ids[i] = WebRequestHook(&r).requestId(); });
    for (auto& t : threads)
        t.join();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

TEST(WebRequestHook, ReplyAddsHeadersAndReplacesUrlUntilTheResponse)
{
    ResourceTest::FakeHost host;
    host.replies = {R"({"extraHeaders": {"X-A": "1", "X-N": 5, "X-B": true}, "modifiedURL": "http://other/x"})",
                    R"({"modifiedURL": "http://third/y"})"};
    Resource::Request r;
    r.url = "http://h/p";
    r.options.requestHeaders = {{"Own", "v"}};
    WebRequestHook hook(&r);
    hook.notifyRequest();
    ASSERT_EQ(host.requestNotices.size(), 1u);
    const Json::Value notice = parse(host.requestNotices[0]);
    EXPECT_EQ(notice["requestID"].asInt(), hook.requestId());
    EXPECT_EQ(notice["url"].asString(), "http://h/p");
    EXPECT_EQ(notice["headers"]["Own"].asString(), "v");

    EXPECT_EQ(r.url, "http://third/y");
    ASSERT_EQ(r.options.requestHeaders.size(), 4u);
    EXPECT_EQ(r.options.requestHeaders[0].first, "Own");
    const Resource::HeaderList added(r.options.requestHeaders.begin() + 1, r.options.requestHeaders.end());
    EXPECT_NE(std::find(added.begin(), added.end(), std::pair<std::string, std::string>{"X-N", "5"}), added.end());
    EXPECT_NE(std::find(added.begin(), added.end(), std::pair<std::string, std::string>{"X-B", "true"}), added.end());
    EXPECT_EQ(hook.addedHeaderCount(), 3u);

    Utils::MemoryStream body;
    EXPECT_FALSE(hook.notifyResponse(200, body));
    EXPECT_EQ(r.url, "http://h/p");
    ASSERT_EQ(r.options.requestHeaders.size(), 1u);
    EXPECT_TRUE(host.responseNotices.empty());
}

TEST(WebRequestHook, BadRepliesChangeNothing)
{
    ResourceTest::FakeHost host;
    host.replies = {"", "not json", R"({"extraHeaders": {"X-A": "1"}, "modifiedURL": 5})",
                    R"({"extraHeaders": {"X-A": "1"}} trailing)", R"({"extraHeaders": {"X-A": [1]}})",
                    R"(["extraHeaders"])", R"({"modifiedURL": ""})", R"({"other": 1})"};
    Resource::Request r;
    r.url = "http://h/p";
    WebRequestHook hook(&r);
    hook.notifyRequest();
    EXPECT_EQ(r.url, "http://h/p");
    EXPECT_TRUE(r.options.requestHeaders.empty());
}

TEST(WebRequestHook, ErrorStatusesOfferTheResponseToTheHost)
{
    ResourceTest::FakeHost host;
    Resource::Request r;
    r.url = "http://h/p";
    r.options.responseHeaders = {{"Content-Type", "text/plain"}};
    WebRequestHook hook(&r);
    Utils::MemoryStream body;
    body.append("denied", 6);
    EXPECT_FALSE(hook.notifyResponse(399, body));
    EXPECT_TRUE(host.responseNotices.empty());
    for (int status : {400, 404, 503})
        EXPECT_FALSE(hook.notifyResponse(status, body));
    ASSERT_EQ(host.responseNotices.size(), 3u);
    const Json::Value n = parse(host.responseNotices[1]);
    EXPECT_EQ(n["requestID"].asInt(), hook.requestId());
    EXPECT_EQ(n["url"].asString(), "http://h/p");
    EXPECT_EQ(n["responseCode"].asInt(), 404);
    EXPECT_EQ(n["response"].asString(), "ZGVuaWVk");
    EXPECT_EQ(n["responseHeaders"]["Content-Type"].asString(), "text/plain");
}

TEST(WebRequestHook, HandledErrorRepeatsFromTheOriginalRequestButNotForever)
{
    ResourceTest::FakeHost host;
    host.replies = {R"({"modifiedURL": "http://renewed/p", "extraHeaders": {"Token": "t"}})"};
    host.handleErrors = 1000;
    Resource::Request r;
    r.url = "http://h/p";
    WebRequestHook hook(&r);
    Utils::MemoryStream body;
    int repeats = 0;
    for (int i = 0; i < 100; ++i) {
        hook.notifyRequest();
        EXPECT_EQ(r.url, "http://renewed/p");
        if (!hook.notifyResponse(401, body))
            break;
        ++repeats;
    }
    EXPECT_EQ(repeats, WebRequestHook::kMaxRepeats);
    // every request notice started from the request as it was before the first reply
    for (const std::string& text : host.requestNotices) {
        const Json::Value n = parse(text);
        EXPECT_EQ(n["url"].asString(), "http://h/p");
        EXPECT_TRUE(n["headers"].getMemberNames().empty());
    }
    EXPECT_EQ(r.url, "http://h/p");
}

} // namespace
