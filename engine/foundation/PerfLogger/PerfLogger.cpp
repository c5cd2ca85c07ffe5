#include "PerfLogger/PerfLogger.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Net/Socket.h"
#include "Threading/Thread.h"

namespace PerfLogger {

const uint32_t kBuildNumber = 1000;
const char* const kReleaseLine = "orq-1.0";
#ifdef ORQ_SOURCE_REVISION
const char* const kSourceRevision = ORQ_SOURCE_REVISION;
#else
const char* const kSourceRevision = "00000000";
#endif

namespace {

// The earlier release lines, oldest first (codes 1 to 7).
const char* const kReleaseLines[7] = {
    "release/2017.1", "release/2017.2", "release/2018.1", "release/2018.2",
    "release/2019.1", "release/2019.2", "release/2020.1",
};

constexpr size_t kMaxAttemptsKept = 64;

uint32_t threadHash()
{
    // FNV-1a 64 over the four bytes of the thread id, lowest byte first.
    const uint32_t id = Threading::Platform::Thread::currentThreadId();
    uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < 4; ++i) {
        h ^= (id >> (8 * i)) & 0xFFu;
        h *= 1099511628211ull;
    }
    return static_cast<uint32_t>(h);
}

void toWire(const Entry& e, uint8_t out[16])
{
    const uint32_t fields[4] = {e.time, e.id, e.first, e.second};
    for (int f = 0; f < 4; ++f)
        for (int i = 0; i < 4; ++i)
            out[f * 4 + i] = static_cast<uint8_t>(fields[f] >> (8 * i));
}

} // namespace

int32_t branchCode(const std::string& releaseLine)
{
    if (releaseLine == "master")
        return 0;
    for (int i = 0; i < 7; ++i)
        if (releaseLine == kReleaseLines[i])
            return i + 1;
    return -1;
}

Logger::Logger() = default;

Logger::~Logger()
{
    stop();
}

void Logger::rearm()
{
    if (thread_.joinable()) {
        Foundation::Log::print(Foundation::Log::Warning, "PerfLogger thread already running");
        return;
    }
    stop_ = false;
}

void Logger::start(const std::string& hostName, int port, bool callback, int)
{
    if (thread_.joinable()) {
        // A second start would leak the running thread; the first one stays.
        Foundation::Log::print(Foundation::Log::Warning, "PerfLogger thread already running");
        return;
    }
    if (callback) {
        Foundation::Log::print(Foundation::Log::Information, "Using Perflogger callback");
        callbackMode_ = true;
    }
    if (!callbackMode_ && !hostName.empty() && (port <= 0 || port > 65535)) {
        Foundation::Log::print(Foundation::Log::Warning, "PerfLogger: invalid port %d, logger not started", port);
        return;
    }
    hostName_ = hostName;
    port_ = static_cast<uint16_t>(port);
    configured_ = true;
    if (hostName.empty() && !callbackMode_)
        return;
    enabled_ = true;
    thread_ = std::thread(&Logger::threadMain, this);
    sendBuildInfo();
}

void Logger::stop()
{
    stop_ = true;
    wake();
    if (thread_.joinable())
        thread_.join();
    thread_ = std::thread();
}

void Logger::store(uint32_t id, uint32_t first, uint32_t second)
{
    if (!enabled_)
        return;
    const uint32_t time = static_cast<uint32_t>(Foundation::Clock::elapsedMicroseconds());
    while (writerLock_.test_and_set(std::memory_order_acquire)) {
    }
    const uint64_t w = writeCount_.load(std::memory_order_relaxed);
    if (w != readCount_.load(std::memory_order_acquire) + kRingSize) {
        ring_[w % kRingSize] = Entry{time, id, first, second};
        writeCount_.store(w + 1, std::memory_order_release);
        wake();
    }
    writerLock_.clear(std::memory_order_release);
}

void Logger::recordValue(uint32_t id, uint64_t value)
{
    store(id, static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value));
}

void Logger::record(uint32_t id, uint32_t first, uint32_t second)
{
    store(id, first, second);
}

void Logger::counter(uint32_t id, uint32_t value)
{
    store(id, value, threadHash());
}

void Logger::sendBuildInfo()
{
    recordValue(19, 0);  // the logger's time base
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    recordValue(22, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 1000));
    counter(20, kBuildNumber);
    counter(23, static_cast<uint32_t>(branchCode(kReleaseLine)));
    uint64_t revision = 0;
    for (int i = 0; i < 8 && kSourceRevision[i]; ++i)
        revision |= static_cast<uint64_t>(static_cast<uint8_t>(kSourceRevision[i])) << (8 * i);
    recordValue(21, revision);
}

void Logger::wake()
{
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        pending_ = true;
    }
    wakeCondition_.notify_all();
}

bool Logger::peek(Entry& out) const
{
    const uint64_t r = readCount_.load(std::memory_order_relaxed);
    if (r == writeCount_.load(std::memory_order_acquire))
        return false;
    out = ring_[r % kRingSize];
    return true;
}

void Logger::pop()
{
    readCount_.fetch_add(1, std::memory_order_release);
}

Entry Logger::take()
{
    Entry e{};
    while (!peek(e)) {
        std::unique_lock<std::mutex> lock(wakeMutex_);
        wakeCondition_.wait(lock, [&] { return pending_; });
        pending_ = false;
    }
    pop();
    return e;
}

void Logger::setEntryCallback(EntryCallback callback)
{
    callback_ = callback;
}

void Logger::setRetryTiming(int64_t stepMicroseconds, int64_t capMicroseconds)
{
    retryStep_ = stepMicroseconds;
    retryCap_ = capMicroseconds;
}

std::vector<int64_t> Logger::attemptTimes() const
{
    std::lock_guard<std::mutex> lock(attemptsMutex_);
    return attempts_;
}

void Logger::threadMain()
{
    if (callbackMode_)
        runCallbackMode();
    else
        runNetworkMode();
}

void Logger::runCallbackMode()
{
    while (!stop_) {
        Entry e;
        while (peek(e)) {
            pop();
            if (EntryCallback cb = callback_.load())
                cb(&e, 16);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Logger::runNetworkMode()
{
    while (!configured_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (stop_)
            return;
    }
    Net::startup();
    const int64_t base = Foundation::Clock::elapsedMicroseconds();
    auto elapsed = [&] { return Foundation::Clock::elapsedMicroseconds() - base; };
    int64_t nextAttempt = 0;
    auto scheduleRetry = [&] {
        const int64_t wait = std::min<int64_t>(retryCount_ * retryStep_.load(), retryCap_.load());
        nextAttempt = elapsed() + wait;
        ++retryCount_;
    };
    while (!stop_) {
        if (!connection_ && elapsed() > nextAttempt) {
            {
                std::lock_guard<std::mutex> lock(attemptsMutex_);
                if (attempts_.size() == kMaxAttemptsKept)
                    attempts_.erase(attempts_.begin());
                attempts_.push_back(elapsed());
            }
            if (connect())
                retryCount_ = 0;
            else
                scheduleRetry();
        }
        if (connection_) {
            Entry e;
            uint8_t bytes[16];
            while (peek(e)) {
                toWire(e, bytes);
                size_t sent = 0;
                if (!connection_->send(bytes, sizeof bytes, &sent)) {
                    // The collector went away: drop the dead connection and
                    // reconnect after the back-off; the entry stays in the ring
                    // and is sent first on the next connection.
                    Foundation::Log::print(Foundation::Log::Warning, "PerfLogger connection lost: %s",
                                           connection_->errorText().c_str());
                    connection_.reset();
                    connected_ = false;
                    if (retryCount_ == 0)
                        retryCount_ = 1;
                    scheduleRetry();
                    break;
                }
                pop();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (connection_) {
        connection_->close();
        connection_.reset();
        connected_ = false;
    }
    Net::cleanup();
}

bool Logger::connect()
{
    auto socket = std::make_unique<Net::TcpSocket>(hostName_, port_, false);
    if (!socket->open())
        return false;
    const uint32_t a = socket->boundAddress();  // network order: first byte first in memory
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&a);
    Foundation::Log::print(Foundation::Log::Information, "PerfLogger connected to %d.%d.%d.%d:%d", b[0], b[1], b[2],
                           b[3], static_cast<int>(ntohs(socket->boundPort())));
    connection_ = std::move(socket);
    connected_ = true;
    return true;
}

ScopeTimer::ScopeTimer(uint32_t id, uint32_t value, Logger* logger)
    : logger_(logger ? logger : &instance()), id_(id), value_(value), start_(Foundation::Clock::elapsedMicroseconds())
{
}

ScopeTimer::~ScopeTimer()
{
    logger_->record(id_, static_cast<uint32_t>(Foundation::Clock::elapsedMicroseconds() - start_), value_);
}

Logger& instance()
{
    static Logger* logger = new Logger;  // outlives every static that may still record
    return *logger;
}

void rearm() { instance().rearm(); }
void start(const std::string& hostName, int port, bool callback, int level)
{
    instance().start(hostName, port, callback, level);
}
void stop() { instance().stop(); }
void recordValue(uint32_t id, uint64_t value) { instance().recordValue(id, value); }
void record(uint32_t id, uint32_t first, uint32_t second) { instance().record(id, first, second); }
void counter(uint32_t id, uint32_t value) { instance().counter(id, value); }
void wake() { instance().wake(); }
Entry take() { return instance().take(); }
void sendBuildInfo() { instance().sendBuildInfo(); }
void setEntryCallback(EntryCallback callback) { instance().setEntryCallback(callback); }

} // namespace PerfLogger
