#pragma once

// A small HTTP/1.1 server on 127.0.0.1 (ephemeral port) for the client tests:
// one connection at a time, "Connection: close", every wait bounded.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace NetTest {

struct HttpRequestSeen {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class TestHttpServer {
public:
    // The handler writes the whole response through `send` (raw bytes);
    // send returns false once the peer is gone.
    using Handler = std::function<void(const HttpRequestSeen&, const std::function<bool(const std::string&)>& send)>;

    explicit TestHttpServer(Handler handler);
    ~TestHttpServer();

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    std::vector<HttpRequestSeen> requests();
    bool stopping() const { return stop_.load(); }

    // A port on 127.0.0.1 where nothing listens.
    static int refusedPort();
    static std::string response(int status, const std::string& body,
                                const std::vector<std::string>& extraHeaders = {});

private:
    void run();
    void serveOne(int fd);

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<HttpRequestSeen> seen_;
};

} // namespace NetTest
