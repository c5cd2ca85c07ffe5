#pragma once

#include <cstdint>
#include <string>

// Frame-by-frame telemetry for an outside profiling viewer: while started,
// every rendered frame collects timed zones into one buffer that is sent over
// TCP to every connected viewer, and a UDP datagram announces the engine
// every few seconds. The engine only sends, never reads from a viewer.
namespace Telemetry {

// Where telemetry listens and announces. Taken at the next start.
struct Settings {
    std::string listenAddress = "0.0.0.0";          // IPv4 address the TCP server binds
    std::string announceAddress = "255.255.255.255"; // destination of the UDP announcement
    uint32_t announceIntervalMs = 5000;
    // A viewer that falls this many frames behind loses its oldest queued
    // frames, so a stalled viewer cannot exhaust memory (4 MB per frame).
    size_t maxQueuedFrames = 16;
};
void setSettings(const Settings& settings);
Settings settings();

// Starts the accept and announcement threads; does nothing when started.
// Ports outside 1..65535 are refused with a warning.
void start(int port, const std::string& hostName);
// Closes every viewer connection and ends every telemetry thread.
void stop();
bool isStarted();
// Viewers currently connected (for tests and diagnostics).
int clientCount();

// Recording; all from one thread at a time, and no-ops while no frame is open
// (beginFrame opens one only while telemetry is started).
void beginFrame();
void endFrame();
void beginZone(const char* name);
void endZone();
void beginCountedZone(const char* name, int64_t count);
void endCountedZone();

// A zone from construction to destruction.
class Zone {
public:
    explicit Zone(const char* name) { beginZone(name); }
    ~Zone() { endZone(); }
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;
};

// A counted zone from construction to destruction.
class CountedZone {
public:
    CountedZone(const char* name, int64_t count) { beginCountedZone(name, count); }
    ~CountedZone() { endCountedZone(); }
    CountedZone(const CountedZone&) = delete;
    CountedZone& operator=(const CountedZone&) = delete;
};

} // namespace Telemetry
