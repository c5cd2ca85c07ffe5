#include "Telemetry/Telemetry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Net/TestLoopback.h"
#include "Telemetry/Frame.h"

namespace {

using namespace std::chrono_literals;

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5000ms)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

std::vector<std::string>* logLines = nullptr;

// Telemetry on loopback with a short announcement interval; the UDP socket
// that receives the announcements also reserves the port number.
struct TelemetryTest : ::testing::Test {
    int udp = -1;
    uint16_t port = 0;
    std::vector<std::string> lines;

    void SetUp() override
    {
        Foundation::Clock::initialize();
        logLines = &lines;
        Foundation::Log::setSink([](int, const std::string& text) {
            if (logLines)
                logLines->push_back(text);
        });
        Telemetry::Settings s;
        s.listenAddress = "127.0.0.1";
        s.announceAddress = "127.0.0.1";
        s.announceIntervalMs = 50;
        Telemetry::setSettings(s);
        // A port number free for both UDP and TCP.
        for (int tries = 0; tries < 20 && port == 0; ++tries) {
            udp = TestLoopback::boundUdp();
            const uint16_t candidate = TestLoopback::localPort(udp);
            const int probe = TestLoopback::boundTcp(candidate);
            if (probe >= 0) {
                close(probe);
                port = candidate;
            } else {
                close(udp);
            }
        }
        ASSERT_NE(port, 0);
    }
    void TearDown() override
    {
        Telemetry::stop();
        Foundation::Log::setSink(nullptr);
        logLines = nullptr;
        if (udp >= 0)
            close(udp);
    }

    // Connects a viewer and waits until the server has taken it on.
    int connectViewer(int expectedClients)
    {
        const int fd = TestLoopback::connectTo(port);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(eventually([&] { return Telemetry::clientCount() == expectedClients; }));
        return fd;
    }

    // Reads one whole frame from a viewer's stream as a viewer would.
    static bool readFrame(int fd, std::vector<uint8_t>& bytes, Telemetry::ParsedFrame& frame)
    {
        bytes.assign(24, 0);
        if (!TestLoopback::readExactly(fd, bytes.data(), 24, 5000))
            return false;
        uint32_t length;
        std::memcpy(&length, &bytes[16], 4);
        if (length < 24 || length > 4000000)
            return false;
        bytes.resize(length);
        if (!TestLoopback::readExactly(fd, bytes.data() + 24, length - 24, 5000)) {
            ADD_FAILURE() << "frame body of " << length << " bytes not read";
            return false;
        }
        std::string error;
        const long n = Telemetry::parseFrame(bytes.data(), bytes.size(), frame, &error);
        EXPECT_EQ(n, static_cast<long>(length)) << error;
        return n == static_cast<long>(length);
    }
};

TEST(TelemetryFrame, GoldenBytesOfEveryRecord)
{
    Telemetry::Frame f;
    Telemetry::FrameRecord h;
    h.duration = 0x0102030405060708;
    f.writeHeader(h);
    ASSERT_TRUE(f.appendZone(Telemetry::ZoneBegin, 1000, "Composite_Update"));
    ASSERT_TRUE(f.appendPlain(Telemetry::ZoneEnd, 1002));
    ASSERT_TRUE(f.appendZone(Telemetry::CountedZoneBegin, -3, "QueuedState"));
    ASSERT_TRUE(f.appendPlain(Telemetry::CountedZoneEnd, 0));
    h.length = static_cast<uint32_t>(f.length());
    f.writeHeader(h);
    ASSERT_EQ(f.length(), 24 + 80 + 16 + 80 + 16);

    std::vector<uint8_t> expect(216, 0);
    const uint8_t header[24] = {3, 0, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 216, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(&expect[0], header, 24);
    expect[24] = 1;
    expect[32] = 0xE8;  // 1000
    expect[33] = 0x03;
    std::memcpy(&expect[40], "Composite_Update", 16);
    expect[104] = 2;
    expect[112] = 0xEA;  // 1002
    expect[113] = 0x03;
    expect[120] = 5;
    std::memset(&expect[128], 0xFF, 8);  // -3
    expect[128] = 0xFD;
    std::memcpy(&expect[136], "QueuedState", 11);
    expect[200] = 6;
    EXPECT_EQ(std::vector<uint8_t>(f.data(), f.data() + f.length()), expect);
    // The rest of the buffer stays zero.
    for (int i = f.length(); i < f.length() + 256; ++i)
        ASSERT_EQ(f.data()[i], 0);
}

TEST(TelemetryFrame, LongNamesAreCutAndAFullFrameDropsWholeRecords)
{
    Telemetry::Frame f;
    f.writeHeader({});
    const std::string longName(100, 'z');
    ASSERT_TRUE(f.appendZone(Telemetry::ZoneBegin, 1, longName.c_str()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data()) + 24 + 16), std::string(63, 'z'));
    // A two-byte character straddling the cut is left out whole.
    std::string utf8(62, 'a');
    utf8 += "\xC3\xA9tail";
    ASSERT_TRUE(f.appendZone(Telemetry::ZoneBegin, 1, utf8.c_str()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data()) + 104 + 16), std::string(62, 'a'));
    ASSERT_TRUE(f.appendZone(Telemetry::ZoneBegin, 1, nullptr));

    while (f.appendPlain(Telemetry::ZoneEnd, 2)) {
    }
    EXPECT_LE(f.length(), Telemetry::Frame::kCapacity);
    EXPECT_GT(f.length() + 16, Telemetry::Frame::kCapacity);
    EXPECT_FALSE(f.appendZone(Telemetry::ZoneBegin, 3, "late"));
    EXPECT_EQ(f.droppedRecords(), 2u);
}

TEST(TelemetryFrame, ParserRejectsMalformedFrames)
{
    Telemetry::Frame f;
    f.writeHeader({});
    f.appendZone(Telemetry::ZoneBegin, 5, "a");
    f.appendPlain(Telemetry::ZoneEnd, 6);
    Telemetry::FrameRecord h;
    h.length = static_cast<uint32_t>(f.length());
    f.writeHeader(h);
    std::vector<uint8_t> good(f.data(), f.data() + f.length());

    Telemetry::ParsedFrame out;
    ASSERT_EQ(Telemetry::parseFrame(good.data(), good.size(), out), 120);
    ASSERT_EQ(out.records.size(), 2u);
    EXPECT_EQ(out.records[0].name, "a");
    EXPECT_EQ(out.records[0].value, 5);
    EXPECT_EQ(out.records[1].type, Telemetry::ZoneEnd);
    EXPECT_EQ(Telemetry::parseFrame(good.data(), 100, out), 0) << "incomplete";
    EXPECT_EQ(Telemetry::parseFrame(good.data(), 10, out), 0) << "incomplete header";

    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    } cases[] = {
        {"not a header", 0, 1},
        {"length below a header", 16, 10},
        {"length past the records", 16, 110},
        {"unknown record", 24, 9},
        {"name without terminator", 40 + 63, 'x'},
        {"length above the capacity", 19, 0x7F},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        if (std::string(c.what) == "name without terminator")
            std::memset(&bad[40], 'x', 64);
        else
            bad[c.offset] = c.value;
        std::string error;
        EXPECT_EQ(Telemetry::parseFrame(bad.data(), bad.size(), out, &error), -1) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST_F(TelemetryTest, NotStartedRecordsNothing)
{
    EXPECT_FALSE(Telemetry::isStarted());
    Telemetry::beginFrame();
    Telemetry::beginZone("x");
    Telemetry::endZone();
    Telemetry::endFrame();  // no frame, no crash
    Telemetry::stop();      // not started: nothing to do, nothing logged
    EXPECT_TRUE(lines.empty());
}

TEST_F(TelemetryTest, FrameWithOneZoneReachesTheViewer)
{
    Telemetry::start(port, "studio");
    ASSERT_TRUE(Telemetry::isStarted());
    const int viewer = connectViewer(1);

    Telemetry::beginFrame();
    Telemetry::beginZone("Composite_Update");
    Telemetry::endZone();
    std::this_thread::sleep_for(3ms);
    Telemetry::endFrame();

    std::vector<uint8_t> bytes;
    Telemetry::ParsedFrame frame;
    ASSERT_TRUE(readFrame(viewer, bytes, frame));
    EXPECT_EQ(frame.length, 120u);
    EXPECT_EQ(bytes[0], 3);
    EXPECT_GE(frame.duration, 2);
    EXPECT_LT(frame.duration, 5000);
    ASSERT_EQ(frame.records.size(), 2u);
    EXPECT_EQ(frame.records[0].type, Telemetry::ZoneBegin);
    EXPECT_EQ(frame.records[0].name, "Composite_Update");
    EXPECT_EQ(frame.records[1].type, Telemetry::ZoneEnd);
    EXPECT_GE(frame.records[1].value, frame.records[0].value);
    close(viewer);

    EXPECT_NE(std::find(lines.begin(), lines.end(), "Starting telemetry port " + std::to_string(port)), lines.end());
}

TEST_F(TelemetryTest, SecondBeginFrameDropsTheOpenFrame)
{
    Telemetry::start(port, "studio");
    const int viewer = connectViewer(1);
    Telemetry::beginFrame();
    Telemetry::beginCountedZone("QueuedState", 12);
    Telemetry::beginFrame();  // the first frame is dropped unsent
    Telemetry::beginZone("second");
    Telemetry::endZone();
    Telemetry::endFrame();
    std::vector<uint8_t> bytes;
    Telemetry::ParsedFrame frame;
    ASSERT_TRUE(readFrame(viewer, bytes, frame));
    ASSERT_EQ(frame.records.size(), 2u);
    EXPECT_EQ(frame.records[0].name, "second");
    uint8_t more;
    EXPECT_FALSE(TestLoopback::readExactly(viewer, &more, 1, 50));
    close(viewer);
}

TEST_F(TelemetryTest, TwoViewersEachReceiveEveryLaterFrameInOrder)
{
    Telemetry::start(port, "studio");
    const int a = connectViewer(1);
    Telemetry::beginFrame();
    Telemetry::beginCountedZone("only-for-a", 1);
    Telemetry::endCountedZone();
    Telemetry::endFrame();
    const int b = connectViewer(2);
    for (int i = 0; i < 5; ++i) {
        Telemetry::beginFrame();
        Telemetry::beginCountedZone("frame", i);
        Telemetry::endCountedZone();
        Telemetry::endFrame();
    }
    std::vector<uint8_t> bytes;
    Telemetry::ParsedFrame frame;
    ASSERT_TRUE(readFrame(a, bytes, frame));
    EXPECT_EQ(frame.records[0].name, "only-for-a");
    for (int viewer : {a, b})
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(readFrame(viewer, bytes, frame));
            ASSERT_EQ(frame.records.size(), 2u);
            EXPECT_EQ(frame.records[0].type, Telemetry::CountedZoneBegin);
            EXPECT_EQ(frame.records[0].value, i);
            EXPECT_EQ(frame.records[1].type, Telemetry::CountedZoneEnd);
            EXPECT_EQ(frame.records[1].value, 0);
        }
    close(a);
    close(b);
}

TEST_F(TelemetryTest, DisconnectedViewerIsRemovedOthersGoOn)
{
    Telemetry::start(port, "studio");
    const int gone = connectViewer(1);
    const int stays = connectViewer(2);
    close(gone);
    // Its client fails on a send and is removed at a later hand-over.
    std::vector<uint8_t> bytes;
    Telemetry::ParsedFrame frame;
    for (int i = 0; i < 200 && Telemetry::clientCount() == 2; ++i) {
        Telemetry::beginFrame();
        Telemetry::endFrame();
        ASSERT_TRUE(readFrame(stays, bytes, frame));
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(Telemetry::clientCount(), 1);
    Telemetry::beginFrame();
    Telemetry::endFrame();
    EXPECT_TRUE(readFrame(stays, bytes, frame));
    close(stays);
}

TEST_F(TelemetryTest, StopClosesViewersAndStartWorksAgain)
{
    Telemetry::start(port, "studio");
    Telemetry::start(port, "again");  // already started: nothing happens
    const int viewer = connectViewer(1);
    Telemetry::stop();
    EXPECT_FALSE(Telemetry::isStarted());
    EXPECT_EQ(Telemetry::clientCount(), 0);
    // The viewer sees the connection end.
    EXPECT_TRUE(TestLoopback::readFor(viewer, 2000).empty());
    close(viewer);
    Telemetry::beginFrame();  // stopped: no frame
    Telemetry::endFrame();

    Telemetry::start(port, "studio");
    ASSERT_TRUE(Telemetry::isStarted());
    const int again = connectViewer(1);
    Telemetry::beginFrame();
    Telemetry::endFrame();
    std::vector<uint8_t> bytes;
    Telemetry::ParsedFrame frame;
    EXPECT_TRUE(readFrame(again, bytes, frame));
    EXPECT_EQ(frame.length, 24u);
    close(again);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Stopping telemetry."), lines.end());
}

TEST_F(TelemetryTest, AnnouncementDatagram)
{
    Telemetry::start(port, "studio");
    char buf[128];
    ASSERT_TRUE(TestLoopback::readable(udp, 3000));
    const ssize_t n = recv(udp, buf, sizeof buf, 0);
    EXPECT_EQ(n, 21);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "TARV_TELEMETRY_studio");
    ASSERT_TRUE(TestLoopback::readable(udp, 3000)) << "announced again after the interval";
    Telemetry::stop();

    // A host name too long for the 64-byte buffer is cut to 48 characters.
    Telemetry::start(port, std::string(80, 'h'));
    while (TestLoopback::readable(udp, 0))
        recv(udp, buf, sizeof buf, 0);
    ASSERT_TRUE(TestLoopback::readable(udp, 3000));
    EXPECT_EQ(recv(udp, buf, sizeof buf, 0), 63);
    EXPECT_EQ(std::string(buf + 15, 48), std::string(48, 'h'));
}

// Names of this process's threads as the system shows them (cut to 15 bytes).
std::multiset<std::string> threadNames()
{
    std::multiset<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

TEST_F(TelemetryTest, ThreadsAreNamedAndEndWithStop)
{
    Telemetry::start(port, "studio");
    const int viewer = connectViewer(1);
    const std::multiset<std::string> running = threadNames();
    EXPECT_EQ(running.count("Telemetry Accep"), 1u);
    EXPECT_EQ(running.count("Telemetry Broad"), 1u);
    EXPECT_EQ(running.count("Telemetry Clien"), 1u);
    Telemetry::stop();
    // stop() joins them; the system may still list a joined thread for a
    // moment after the join returns (it wakes the joiner before it lets the
    // thread go), so wait for the listing, bounded, rather than read it once.
    auto left = [] {
        const std::multiset<std::string> after = threadNames();
        return after.count("Telemetry Accep") + after.count("Telemetry Broad") + after.count("Telemetry Clien");
    };
    for (int i = 0; i < 5000 && left() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(left(), 0u);
    close(viewer);
}

TEST_F(TelemetryTest, InvalidPortIsRefused)
{
    Telemetry::start(0, "x");
    EXPECT_FALSE(Telemetry::isStarted());
    Telemetry::start(70000, "x");
    EXPECT_FALSE(Telemetry::isStarted());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Telemetry: invalid port 70000, telemetry not started");
}

TEST_F(TelemetryTest, SlowViewerKeepsOnlyTheNewestFrames)
{
    Telemetry::Settings s = Telemetry::settings();
    s.maxQueuedFrames = 2;
    Telemetry::setSettings(s);
    Telemetry::start(port, "studio");
    // A viewer that does not read yet: 25 MB of frames overflow the socket
    // buffers, so its client blocks in send while frames queue up.
    const int viewer = connectViewer(1);
    for (int i = 0; i < 40; ++i) {
        Telemetry::beginFrame();
        Telemetry::beginCountedZone("n", i);
        for (int k = 0; k < 8000; ++k)  // ~640 KB per frame
            Telemetry::beginZone("padding");
        Telemetry::endFrame();
    }
    // Reading now yields whole frames, ending with the newest one.
    std::vector<uint8_t> bytes;
    Telemetry::ParsedFrame frame;
    int64_t last = -1;
    int frames = 0;
    while (readFrame(viewer, bytes, frame)) {
        ++frames;
        last = frame.records[0].value;
        if (last == 39)
            break;
    }
    EXPECT_EQ(last, 39);
    EXPECT_LT(frames, 40) << "some frames were dropped while the viewer stalled";
    close(viewer);
}

} // namespace
