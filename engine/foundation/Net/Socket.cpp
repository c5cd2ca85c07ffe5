#include "Net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace Net {

namespace {

std::mutex usersMutex;
int users = 0;
std::string startupErrorText;

constexpr int kInvalid = -1;

} // namespace

bool startup()
{
    // POSIX sockets need no library start-up; only the user count is kept.
    std::lock_guard<std::mutex> lock(usersMutex);
    ++users;
    return true;
}

void cleanup()
{
    std::lock_guard<std::mutex> lock(usersMutex);
    if (users > 0)
        --users;
}

int userCount()
{
    std::lock_guard<std::mutex> lock(usersMutex);
    return users;
}

std::string startupError()
{
    std::lock_guard<std::mutex> lock(usersMutex);
    return startupErrorText;
}

SocketAddress::SocketAddress(const std::string& host, uint16_t p, bool isListening)
    : hostName(host), port(htons(p)), listen(isListening)
{
    if (!listen)
        resolve();
}

bool SocketAddress::resolve()
{
    if (hostName.empty()) {
        errorText = "Empty hostname";
        return false;
    }
    in_addr direct{};
    if (inet_pton(AF_INET, hostName.c_str(), &direct) == 1) {
        address = direct.s_addr;
        resolved = true;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(hostName.c_str(), nullptr, &hints, &found) != 0 || !found) {
        errorText = "gethostbyname failed";
        return false;
    }
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    resolved = true;
    return true;
}

TcpSocket::TcpSocket(const std::string& hostName, uint16_t port, bool listen) : address_(hostName, port, listen) {}

TcpSocket::~TcpSocket()
{
    close();
}

bool TcpSocket::open()
{
    if (userCount() == 0) {
        errorText_ = "Network subsystem not init()'ed";
        return false;
    }
    if (handle_ != kInvalid)
        close();
    handle_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (handle_ == kInvalid) {
        errorText_ = "Couldn't create socket";
        lastError_ = errno;
        return false;
    }
    const int one = 1;
    if (address_.listen) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = address_.port;
        if (::bind(handle_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            lastError_ = errno;
            errorText_ = "Couldn't bind to local port, WSAErrno = " + std::to_string(lastError_);
            close();
            return false;
        }
        if (::listen(handle_, 5) != 0) {
            lastError_ = errno;
            errorText_ = "Couldn't listen to local port, WSAErrno = " + std::to_string(lastError_);
            close();
            return false;
        }
        ::fcntl(handle_, F_SETFL, ::fcntl(handle_, F_GETFL, 0) | O_NONBLOCK);
        ::setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        boundAddress_ = addr.sin_addr.s_addr;
        boundPort_ = address_.port;
        return true;
    }
    if (!address_.resolved) {
        // Never fall through to address 0, which would reach this machine.
        errorText_ = "Couldn't connect to remote host: " +
                     (address_.errorText.empty() ? std::string("host not resolved") : address_.errorText);
        close();
        return false;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address_.address;
    peer.sin_port = address_.port;
    int rc;
    do {
        rc = ::connect(handle_, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        lastError_ = errno;
        errorText_ = "Couldn't connect to remote host: " + std::to_string(lastError_);
        close();
        return false;
    }
    ::setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    boundAddress_ = peer.sin_addr.s_addr;
    boundPort_ = peer.sin_port;
    return true;
}

bool TcpSocket::send(const void* bytes, size_t length, size_t* sent)
{
    size_t dummy = 0;
    size_t& count = sent ? *sent : dummy;
    if (address_.listen || handle_ == kInvalid)
        return false;
    errno = 0;
    errorText_.clear();
    lastError_ = 0;
    const char* p = static_cast<const char*>(bytes);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::send(handle_, p + done, length - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            lastError_ = errno;
            errorText_ = "Send failed: " + std::to_string(lastError_);
            return false;
        }
        done += static_cast<size_t>(n);
        count += static_cast<size_t>(n);
    }
    return done == length;
}

bool TcpSocket::close()
{
    if (handle_ == kInvalid)
        return false;
    ::close(handle_);
    handle_ = kInvalid;
    return true;
}

} // namespace Net
