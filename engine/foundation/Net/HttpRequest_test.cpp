#include "Net/HttpRequest.h"
#include "Net/TestHttpServer.h"
#include "ResourceJobs/Job.h"
#include "ResourceJobs/Request.h"
#include "Utils/MemoryStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <thread>

namespace {

using NetTest::HttpRequestSeen;
using NetTest::TestHttpServer;
using Send = std::function<bool(const std::string&)>;

std::string gzipOf(const std::string& text)
{
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(text.size() + 128, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string bodyOf(const Utils::MemoryStream& s)
{
    std::string out;
    s.copyTo(out);
    return out;
}

std::atomic<bool> gSlowStarted{false};

void route(const HttpRequestSeen& r, const Send& send)
{
    const std::string& p = r.path;
    if (p == "/hello") {
        send(TestHttpServer::response(200, "hello", {"Content-Type: text/xml", "X-Two: a: b"}));
    } else if (p.compare(0, 8, "/status/") == 0) {
        const int code = std::stoi(p.substr(8));
        send(TestHttpServer::response(code, "error page " + std::to_string(code)));
    } else if (p == "/redirect") {
        send(TestHttpServer::response(302, "", {"Location: /hello", "X-First: 1"}));
    } else if (p == "/gzip") {
        send(TestHttpServer::response(200, gzipOf("compressed body"), {"Content-Encoding: gzip"}));
    } else if (p == "/deflate-broken") {
        const auto it = r.headers.find("accept-encoding");
        const bool deflate = it != r.headers.end() && it->second.find("deflate") != std::string::npos;
        if (deflate)
            send(TestHttpServer::response(200, "\xff\xfe not a deflate stream at all \x01\x02", {"Content-Encoding: deflate"}));
        else
            send(TestHttpServer::response(200, gzipOf("fixed"), {"Content-Encoding: gzip"}));
    } else if (p == "/echo") {
        std::string text = r.method + " " + r.body;
        for (const auto& h : r.headers)
            if (h.first.compare(0, 2, "x-") == 0 || h.first == "cookie" || h.first == "pragma")
                text += "\n" + h.first + "=" + h.second;
        send(TestHttpServer::response(200, text));
    } else if (p == "/auth") {
        const auto it = r.headers.find("authorization");
        if (it == r.headers.end())
            send(TestHttpServer::response(401, "who?", {"WWW-Authenticate: Basic realm=\"t\""}));
        else
            send(TestHttpServer::response(200, it->second));
    } else if (p == "/cookie") {
        send(TestHttpServer::response(200, "", {"Set-Cookie: a=1; path=/",
                                                "Set-Cookie: old=2; expires=Wed, 09-Jun-2021 10:18:14 GMT"}));
    } else if (p == "/truncated") {
        send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly part");
    } else if (p == "/slow") {
        if (!send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\nfirst bytes"))
            return;
        gSlowStarted.store(true);
        // a byte every 100 ms, for at most 10 s or until the client is gone
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!send("x"))
                return;
        }
    } else {
        send(TestHttpServer::response(404, "no route"));
    }
}

struct HttpFixture : ::testing::Test {
    TestHttpServer server{route};
    Utils::MemoryStream stream;
    Resource::RequestOptions options;

    int32_t get(const std::string& path, Tarv::Utils::Cancelable* job = nullptr, int32_t* attempts = nullptr)
    {
        return Net::httpRequest(server.url(path), stream, options, job, attempts);
    }
};

TEST_F(HttpFixture, StatusCodesReturnAfterOneAttemptWithTheirBody)
{
    for (int code : {200, 204, 301, 404, 500, 503}) {
        stream.clear();
        int32_t attempts = 0;
        const std::string path = code == 200 ? "/hello" : "/status/" + std::to_string(code);
        const int32_t status = get(path, nullptr, &attempts);
        if (code == 301) {
            // a redirect without a Location is the final answer
            EXPECT_EQ(status, 301);
            continue;
        }
        EXPECT_EQ(status, code);
        EXPECT_EQ(attempts, 1) << code;
        if (code == 404) {
            EXPECT_EQ(bodyOf(stream), "error page 404");
        }
    }
    EXPECT_EQ(bodyOf(stream), "error page 503");
    EXPECT_EQ(stream.tell(), 0);
}

TEST_F(HttpFixture, ResponseHeadersAreAppendedAsPairs)
{
    options.responseHeaders = {{"Kept", "x"}};
    ASSERT_EQ(get("/hello"), 200);
    auto& h = options.responseHeaders;
    EXPECT_EQ(h.front(), (std::pair<std::string, std::string>{"Kept", "x"}));
    EXPECT_NE(std::find(h.begin(), h.end(), std::pair<std::string, std::string>{"Content-Type", "text/xml"}), h.end());
    EXPECT_NE(std::find(h.begin(), h.end(), std::pair<std::string, std::string>{"X-Two", "a: b"}), h.end());
    for (const auto& p : h)
        EXPECT_EQ(p.first.find("HTTP/"), std::string::npos);  // the status line is skipped
}

TEST_F(HttpFixture, RedirectIsFollowedAndOnlyTheFinalHeadersCount)
{
    ASSERT_EQ(get("/redirect"), 200);
    EXPECT_EQ(bodyOf(stream), "hello");
    for (const auto& p : options.responseHeaders)
        EXPECT_NE(p.first, "X-First");
}

TEST_F(HttpFixture, GzipBodyIsDecodedAndEncodingsOffered)
{
    ASSERT_EQ(get("/gzip"), 200);
    EXPECT_EQ(bodyOf(stream), "compressed body");
    const auto seen = server.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().headers.at("accept-encoding"), "gzip, deflate");
}

TEST_F(HttpFixture, UndecodableDeflateSwitchesTheHostToGzipOnly)
{
    // a host name of its own so that earlier tests do not matter
    const std::string url = "http://localhost:" + std::to_string(server.port()) + "/deflate-broken";
    ASSERT_FALSE(Net::isGzipOnlyHost("localhost"));
    int32_t attempts = 0;
    options.retries = 1;
    ASSERT_EQ(Net::httpRequest(url, stream, options, nullptr, &attempts), 200);
    EXPECT_EQ(bodyOf(stream), "fixed");
    EXPECT_EQ(attempts, 2);  // the repeated attempt does not count against retries
    EXPECT_TRUE(Net::isGzipOnlyHost("localhost"));
    ASSERT_EQ(Net::httpRequest(url, stream, options, nullptr, &attempts), 200);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(server.requests().back().headers.at("accept-encoding"), "gzip");
}

TEST_F(HttpFixture, BodyMakesAPostAndHeadersAreSent)
{
    options.body = "a=1&b=2";
    options.requestHeaders = {{"X-A", "1"}, {"X-Bad", "v\r\nX-Injected: yes"}, {"X-B", "two"}};
    ASSERT_EQ(get("/echo"), 200);
    const std::string body = bodyOf(stream);
    EXPECT_EQ(body.substr(0, 12), "POST a=1&b=2");
    EXPECT_NE(body.find("x-a=1"), std::string::npos);
    EXPECT_NE(body.find("x-b=two"), std::string::npos);
    EXPECT_EQ(body.find("x-injected"), std::string::npos);
    EXPECT_EQ(body.find("x-bad"), std::string::npos);

    options.body.clear();
    ASSERT_EQ(get("/echo"), 200);
    EXPECT_EQ(bodyOf(stream).substr(0, 4), "GET ");
}

TEST_F(HttpFixture, CredentialsAnswerTheChallenge)
{
    options.userName = "user";
    options.password = "secret";
    ASSERT_EQ(get("/auth"), 200);
    EXPECT_EQ(bodyOf(stream), "Basic dXNlcjpzZWNyZXQ=");

    Resource::RequestOptions none;
    EXPECT_EQ(Net::httpRequest(server.url("/auth"), stream, none, nullptr), 401);
}

TEST_F(HttpFixture, RefusedPortTriesEveryAttemptThenFails)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(TestHttpServer::refusedPort()) + "/x";
    options.retries = 5;
    int32_t attempts = 0;
    EXPECT_EQ(Net::httpRequest(url, stream, options, nullptr, &attempts), -1);
    EXPECT_EQ(attempts, 5);

    options.retries = 0;
    EXPECT_EQ(get("/hello", nullptr, &attempts), -1);
    EXPECT_EQ(attempts, 0);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpFixture, BadUrlsAreRefused)
{
    for (const char* url : {"", "not a url", "file:///etc/passwd", "ftp://127.0.0.1/x"})
        EXPECT_EQ(Net::httpRequest(url, stream, options, nullptr), -1) << url;
}

TEST_F(HttpFixture, TruncatedBodyIsAFailureNotASuccess)
{
    options.retries = 2;
    int32_t attempts = 0;
    EXPECT_EQ(get("/truncated", nullptr, &attempts), -1);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(bodyOf(stream), "only part");
}

TEST_F(HttpFixture, CancelledJobNeverSends)
{
    Resource::Job job;
    job.cancel();
    EXPECT_EQ(get("/hello", &job), -1);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpFixture, CancelWhileTheBodyIsReadReturnsWithinASecond)
{
    gSlowStarted.store(false);
    Resource::Job job;
    std::atomic<int32_t> result{1};
    std::thread request([&] { result.store(get("/slow", &job)); });
    for (int i = 0; i < 200 && !gSlowStarted.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(gSlowStarted.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto start = std::chrono::steady_clock::now();
    job.cancel();
    request.join();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.load(), -1);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1500);
    EXPECT_EQ(job.currentCancelCallback(), nullptr);
}

TEST_F(HttpFixture, CookiesAreStoredAndSentBack)
{
    Net::clearCookies();
    Net::setGlobalOptions(false, true);
    ASSERT_EQ(get("/cookie"), 200);
    const std::vector<std::string> stored = Net::storedCookies(server.url("/"));
    ASSERT_EQ(stored.size(), 1u);  // the one that expired in 2021 is not kept
    EXPECT_EQ(stored[0], "a=1; path=/");
    ASSERT_EQ(get("/echo"), 200);
    EXPECT_NE(bodyOf(stream).find("cookie=a=1"), std::string::npos);
    Net::setGlobalOptions(false, false);
    ASSERT_EQ(get("/echo"), 200);
    EXPECT_EQ(bodyOf(stream).find("cookie="), std::string::npos);
    Net::clearCookies();
}

TEST(HttpFlags, CacheAndCertificateFlags)
{
    Resource::RequestOptions o;
    Net::setGlobalOptions(true, false);
    EXPECT_EQ(Net::requestFlags(false, o), Net::KeepConnection | Net::CacheIfNetFail | Net::CacheAsync);
    o.body = "x";  // a POST never uses the cache flags
    EXPECT_EQ(Net::requestFlags(false, o), Net::NoCacheWrite | Net::KeepConnection);
    o.body.clear();
    o.ignoreCertificateErrors = true;
    const uint32_t f = Net::requestFlags(true, o);
    EXPECT_TRUE(f & Net::Secure);
    EXPECT_TRUE(f & Net::IgnoreCertDateInvalid);
    EXPECT_TRUE(f & Net::IgnoreCertCnInvalid);
    EXPECT_TRUE(f & Net::PragmaNoCache);
    Net::setGlobalOptions(false, false);
    o.ignoreCertificateErrors = false;
    EXPECT_EQ(Net::requestFlags(false, o), Net::NoCacheWrite | Net::KeepConnection);
}

TEST(HttpHeaders, RawLinesBecomePairs)
{
    std::vector<std::pair<std::string, std::string>> out;
    Net::parseResponseHeaders({"HTTP/1.1 200 OK", "Content-Type: text/xml", "Odd:", "A: b: c"}, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], (std::pair<std::string, std::string>{"Content-Type", "text/xml"}));
    EXPECT_EQ(out[1], (std::pair<std::string, std::string>{"Odd", ""}));
    EXPECT_EQ(out[2], (std::pair<std::string, std::string>{"A", "b: c"}));
}

TEST(HttpCookies, DeadlinesInBothDateForms)
{
    struct Case {
        const char* cookie;
        bool hasDate;
        int day, month, year, hour, minute, second;
    } cases[] = {
        {"a=1; path=/", false, -1, -1, -1, -1, -1, -1},
        {"a=1; Expires=Wed, 09-June-2021 10:18:14 GMT", true, 9, 5, 2021, 10, 18, 14},
        {"a=1; expires=Wed, 09-Jun-21 10:18:14 GMT; path=/", true, 9, 5, 2021, 10, 18, 14},
        {"a=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT", true, 9, 5, 2021, 10, 18, 14},
        {"a=1; Expires=Fri, 31 Dec 2099 23:59:59 GMT", true, 31, 11, 2099, 23, 59, 59},
        {"a=1; Expires=garbage", true, -1, -1, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        bool hasDate = false;
        const Net::CookieDeadline d = Net::cookieDeadline(c.cookie, hasDate);
        EXPECT_EQ(hasDate, c.hasDate) << c.cookie;
        EXPECT_EQ(d.day, c.day) << c.cookie;
        EXPECT_EQ(d.month, c.month) << c.cookie;
        EXPECT_EQ(d.year, c.year) << c.cookie;
        EXPECT_EQ(d.hour, c.hour) << c.cookie;
        EXPECT_EQ(d.minute, c.minute) << c.cookie;
        EXPECT_EQ(d.second, c.second) << c.cookie;
    }
    EXPECT_EQ(Net::monthIndex("January"), 0);
    EXPECT_EQ(Net::monthIndex("Dec"), 11);
    EXPECT_EQ(Net::monthIndex("june"), -1);
    EXPECT_EQ(Net::trimBlanks("  x y \t"), "x y");
}

TEST(HttpCookies, IsPastComparesFieldByField)
{
    std::tm now{};
    now.tm_year = 2021 - 1900;
    now.tm_mon = 5;
    now.tm_mday = 9;
    now.tm_hour = 10;
    now.tm_min = 18;
    now.tm_sec = 14;
    Net::CookieDeadline d;
    d.year = 2021;
    d.month = 5;
    d.day = 9;
    d.hour = 10;
    d.minute = 18;
    d.second = 14;
    EXPECT_FALSE(d.isPastAt(now));  // equal is not past
    d.second = 13;
    EXPECT_TRUE(d.isPastAt(now));
    d.year = 2022;
    EXPECT_FALSE(d.isPastAt(now));
    d.year = 2021;
    d.month = 6;
    d.day = 1;
    EXPECT_FALSE(d.isPastAt(now));
}

} // namespace
