#include "Net/TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace NetTest {
namespace {

// Reads with a bounded wait; false on time-out, error or end.
bool readSome(int fd, std::string& into, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
        return false;
    into.append(buffer, size_t(n));
    return true;
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler))
{
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listenFd_, 16);
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
}

TestHttpServer::~TestHttpServer()
{
    stop_.store(true);
    thread_.join();
    close(listenFd_);
}

std::string TestHttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRequestSeen> TestHttpServer::requests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

int TestHttpServer::refusedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);  // bound but never listening: connections are refused
    return ntohs(addr.sin_port);
}

std::string TestHttpServer::response(int status, const std::string& body, const std::vector<std::string>& extra)
{
    std::string r = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n";
    for (const std::string& h : extra)
        r += h + "\r\n";
    return r + "\r\n" + body;
}

void TestHttpServer::run()
{
    // bounded: at most 20000 polls of 50 ms, and the stop flag
    for (int i = 0; i < 20000 && !stop_.load(); ++i) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0)
            continue;
        serveOne(fd);
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
}

void TestHttpServer::serveOne(int fd)
{
    std::string data;
    size_t headerEnd;
    for (int i = 0; (headerEnd = data.find("\r\n\r\n")) == std::string::npos; ++i)
        if (i > 100 || !readSome(fd, data, 2000))
            return;
    HttpRequestSeen req;
    const std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const size_t sp1 = first.find(' '), sp2 = first.find(' ', sp1 + 1);
    req.method = first.substr(0, sp1);
    req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    while (lineEnd != std::string::npos && lineEnd < head.size()) {
        const size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            req.headers[lower(line.substr(0, colon))] = line.substr(std::min(line.size(), colon + 2));
        lineEnd = next;
    }
    size_t length = 0;
    if (req.headers.count("content-length"))
        length = std::stoul(req.headers["content-length"]);
    req.body = data.substr(headerEnd + 4);
    for (int i = 0; req.body.size() < length && i < 1000; ++i)
        if (!readSome(fd, req.body, 2000))
            break;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(req);
    }
    handler_(req, [fd](const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    });
}

} // namespace NetTest
