#include "Net/Socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "Net/TestLoopback.h"

namespace {

// Keeps the socket layer started for one test.
struct SocketTest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(Net::startup()); }
    void TearDown() override { Net::cleanup(); }
};

TEST(Socket, UserCountGatesOpen)
{
    const int before = Net::userCount();
    Net::TcpSocket early("127.0.0.1", 9, false);
    if (before == 0) {
        EXPECT_FALSE(early.open());
        EXPECT_EQ(early.errorText(), "Network subsystem not init()'ed");
    }
    ASSERT_TRUE(Net::startup());
    ASSERT_TRUE(Net::startup());
    EXPECT_EQ(Net::userCount(), before + 2);
    Net::cleanup();
    Net::cleanup();
    EXPECT_EQ(Net::userCount(), before);
    for (int i = 0; i < before + 3; ++i)
        Net::cleanup();  // never below zero
    EXPECT_EQ(Net::userCount(), 0);
    EXPECT_EQ(Net::startupError(), "");
}

TEST(SocketAddress, Resolution)
{
    Net::SocketAddress dotted("127.0.0.1", 8080, false);
    EXPECT_TRUE(dotted.resolved);
    EXPECT_EQ(dotted.address, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(dotted.port, htons(8080));

    Net::SocketAddress named("localhost", 1, false);  // answered from the hosts file
    EXPECT_TRUE(named.resolved);
    EXPECT_EQ(named.address, htonl(INADDR_LOOPBACK));

    Net::SocketAddress empty("", 1, false);
    EXPECT_FALSE(empty.resolved);
    EXPECT_EQ(empty.errorText, "Empty hostname");

    Net::SocketAddress bogus("no-such-host.invalid", 1, false);
    EXPECT_FALSE(bogus.resolved);
    EXPECT_EQ(bogus.errorText, "gethostbyname failed");

    Net::SocketAddress listening("127.0.0.1", 1, true);
    EXPECT_FALSE(listening.resolved) << "a listening address is not resolved at once";
}

TEST_F(SocketTest, ConnectSendAndClose)
{
    uint16_t port = 0;
    const int server = TestLoopback::listeningTcp(port);
    ASSERT_GE(server, 0);
    Net::TcpSocket sock("127.0.0.1", port, false);
    ASSERT_TRUE(sock.open()) << sock.errorText();
    EXPECT_EQ(sock.boundAddress(), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(sock.boundPort(), htons(port));
    const int peer = TestLoopback::acceptWithin(server, 2000);
    ASSERT_GE(peer, 0);

    size_t sent = 0;
    const char text[] = "0123456789abcdef";
    EXPECT_TRUE(sock.send(text, 16, &sent));
    EXPECT_EQ(sent, 16u);
    EXPECT_EQ(sock.errorText(), "");
    char got[16];
    ASSERT_TRUE(TestLoopback::readExactly(peer, got, 16, 2000));
    EXPECT_EQ(std::string(got, 16), std::string(text, 16));

    EXPECT_TRUE(sock.close());
    EXPECT_FALSE(sock.close());
    EXPECT_FALSE(sock.send(text, 1, &sent)) << "no socket";
    close(peer);
    close(server);
}

TEST_F(SocketTest, RefusedConnectionReportsTheCode)
{
    uint16_t port = 0;
    const int reserved = TestLoopback::boundTcp();  // bound, not listening: refuses
    ASSERT_GE(reserved, 0);
    port = TestLoopback::localPort(reserved);
    Net::TcpSocket sock("127.0.0.1", port, false);
    EXPECT_FALSE(sock.open());
    EXPECT_EQ(sock.lastError(), ECONNREFUSED);
    EXPECT_EQ(sock.errorText(), "Couldn't connect to remote host: " + std::to_string(ECONNREFUSED));
    EXPECT_EQ(sock.handle(), -1);
    close(reserved);
}

TEST_F(SocketTest, UnresolvedHostNeverConnectsToAddressZero)
{
    Net::TcpSocket sock("", 80, false);
    EXPECT_FALSE(sock.open());
    EXPECT_EQ(sock.errorText(), "Couldn't connect to remote host: Empty hostname");
    EXPECT_EQ(sock.handle(), -1);
}

TEST_F(SocketTest, ListeningSocket)
{
    uint16_t port = 0;
    const int probe = TestLoopback::boundTcp();
    port = TestLoopback::localPort(probe);
    close(probe);

    Net::TcpSocket listener("", port, true);
    ASSERT_TRUE(listener.open()) << listener.errorText();
    EXPECT_EQ(listener.boundAddress(), htonl(INADDR_ANY));
    EXPECT_EQ(listener.boundPort(), htons(port));
    size_t sent = 0;
    EXPECT_FALSE(listener.send("x", 1, &sent)) << "a listening socket sends nothing";

    Net::TcpSocket second("", port, true);
    EXPECT_FALSE(second.open());
    EXPECT_EQ(second.errorText(), "Couldn't bind to local port, WSAErrno = " + std::to_string(EADDRINUSE));
}

TEST_F(SocketTest, SendToAClosedPeerFailsWithTheCode)
{
    uint16_t port = 0;
    const int server = TestLoopback::listeningTcp(port);
    Net::TcpSocket sock("127.0.0.1", port, false);
    ASSERT_TRUE(sock.open());
    const int peer = TestLoopback::acceptWithin(server, 2000);
    ASSERT_GE(peer, 0);
    close(peer);
    close(server);
    size_t sent = 0;
    bool ok = true;
    for (int i = 0; i < 50 && ok; ++i) {  // the first sends may still be buffered
        ok = sock.send("0123456789abcdef", 16, &sent);
        usleep(2000);
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(sock.lastError() == EPIPE || sock.lastError() == ECONNRESET) << sock.lastError();
    EXPECT_EQ(sock.errorText(), "Send failed: " + std::to_string(sock.lastError()));
}

} // namespace
