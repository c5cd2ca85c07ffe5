#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Net {
class TcpSocket;
}

// Streams small fixed-size timing records from anywhere in the engine to an
// outside collector over TCP (or to a callback). Recording is allocation-free
// and never waits for the network: entries go into a ring of 1000, which one
// logger thread drains.
namespace PerfLogger {

// One record, also the wire format: four little-endian u32, nothing else.
struct Entry {
    uint32_t time;    // low 32 bits of the elapsed microseconds
    uint32_t id;
    uint32_t first;
    uint32_t second;
};
static_assert(sizeof(Entry) == 16, "entries are 16 bytes on the wire");

// Receives each entry's address and its length (16) in callback mode.
using EntryCallback = void (*)(const void* entry, int length);

// 0 for the main line, 1 to 7 for the earlier release lines, -1 otherwise.
int32_t branchCode(const std::string& releaseLine);

// The logger with its ring; the engine uses one process-wide instance
// (the free functions below), tests make their own.
class Logger {
public:
    static constexpr size_t kRingSize = 1000;

    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Re-arms the stop flag before a new start (warns while a thread runs).
    void rearm();
    // Callback mode, or network mode when the host name is not empty;
    // otherwise the logger stays off and nothing is recorded. The level is
    // accepted for the engine option of that name and not used.
    void start(const std::string& hostName, int port, bool callback, int level = 0);
    // Ends the logger thread; recording stays enabled until the ring is full.
    void stop();

    void recordValue(uint32_t id, uint64_t value);
    void record(uint32_t id, uint32_t first, uint32_t second);
    void counter(uint32_t id, uint32_t value);
    void sendBuildInfo();

    // Wakes a reader blocked in take().
    void wake();
    // The oldest entry; waits while the ring is empty. Only one reader.
    Entry take();

    void setEntryCallback(EntryCallback callback);

    // Reconnection back-off: attempt n (from 0) waits min(n * step, cap)
    // microseconds after the failure before it.
    void setRetryTiming(int64_t stepMicroseconds, int64_t capMicroseconds);

    bool enabled() const { return enabled_; }
    bool running() const { return thread_.joinable(); }
    bool connected() const { return connected_; }
    uint64_t writeCount() const { return writeCount_; }
    uint64_t readCount() const { return readCount_; }
    // Elapsed microseconds of the last connection attempts (at most 64 kept).
    std::vector<int64_t> attemptTimes() const;

private:
    void store(uint32_t id, uint32_t first, uint32_t second);
    bool peek(Entry& out) const;
    void pop();
    void threadMain();
    void runCallbackMode();
    void runNetworkMode();
    bool connect();

    Entry ring_[kRingSize] = {};
    std::atomic<uint64_t> writeCount_{0};
    std::atomic<uint64_t> readCount_{0};
    std::atomic_flag writerLock_ = ATOMIC_FLAG_INIT;
    std::mutex wakeMutex_;
    std::condition_variable wakeCondition_;
    bool pending_ = false;

    std::string hostName_;
    uint16_t port_ = 0;
    bool callbackMode_ = false;
    std::atomic<bool> configured_{false};
    std::atomic<bool> enabled_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    std::thread thread_;
    std::unique_ptr<Net::TcpSocket> connection_;
    int32_t retryCount_ = 0;
    std::atomic<EntryCallback> callback_{nullptr};
    std::atomic<int64_t> retryStep_{3000000};
    std::atomic<int64_t> retryCap_{60000000};
    mutable std::mutex attemptsMutex_;
    std::vector<int64_t> attempts_;
};

// Notes the time when made; records (id, elapsed microseconds, value) when
// destroyed.
class ScopeTimer {
public:
    ScopeTimer(uint32_t id, uint32_t value, Logger* logger = nullptr);
    ~ScopeTimer();
    ScopeTimer(const ScopeTimer&) = delete;
    ScopeTimer& operator=(const ScopeTimer&) = delete;

private:
    Logger* logger_;
    uint32_t id_;
    uint32_t value_;
    int64_t start_;
};

// The process-wide logger and its forwarding functions.
Logger& instance();
void rearm();
void start(const std::string& hostName, int port, bool callback, int level = 0);
void stop();
void recordValue(uint32_t id, uint64_t value);
void record(uint32_t id, uint32_t first, uint32_t second);
void counter(uint32_t id, uint32_t value);
void wake();
Entry take();
void sendBuildInfo();
void setEntryCallback(EntryCallback callback);

// Build properties reported by sendBuildInfo.
extern const uint32_t kBuildNumber;
extern const char* const kReleaseLine;
extern const char* const kSourceRevision;

} // namespace PerfLogger
