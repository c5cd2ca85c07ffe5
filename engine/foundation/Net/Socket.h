#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A small blocking TCP socket for the performance logger.
namespace Net {

// Counted start-up and clean-up of the socket layer: a socket opens only
// while at least one user has started it.
bool startup();
void cleanup();
int userCount();
// Set when start-up failed.
std::string startupError();

// An IPv4 address and port, both kept in network byte order.
class SocketAddress {
public:
    // A client (non-listening) address is resolved at once.
    SocketAddress(const std::string& hostName, uint16_t port, bool listen);

    bool resolve();

    std::string errorText;
    std::string hostName;
    uint32_t address = 0;  // network byte order, 0 until resolved
    uint16_t port = 0;     // network byte order
    bool resolved = false;
    bool listen = false;
};

class TcpSocket {
public:
    TcpSocket(const std::string& hostName, uint16_t port, bool listen);
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Listening: bind to any address at the port and listen (non-blocking,
    // no Nagle). Client: a blocking connect to the resolved address (no Nagle).
    bool open();
    // Sends every byte (one call per partial result); false on error or on a
    // listening socket. `sent` counts the bytes that went out.
    bool send(const void* bytes, size_t length, size_t* sent);
    // True when a socket was held and is now closed.
    bool close();

    const std::string& errorText() const { return errorText_; }
    int lastError() const { return lastError_; }
    const SocketAddress& socketAddress() const { return address_; }
    uint32_t boundAddress() const { return boundAddress_; }  // network order
    uint16_t boundPort() const { return boundPort_; }        // network order
    int handle() const { return handle_; }

private:
    std::string errorText_;
    int lastError_ = 0;
    SocketAddress address_;
    uint32_t boundAddress_ = 0;
    uint16_t boundPort_ = 0;
    int handle_ = -1;
};

} // namespace Net
