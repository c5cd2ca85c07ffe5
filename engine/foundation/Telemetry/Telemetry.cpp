#include "Telemetry/Telemetry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Telemetry/Frame.h"
#include "Threading/CriticalSection.h"
#include "Threading/Event.h"
#include "Threading/Runnable.h"
#include "Threading/Thread.h"

namespace Telemetry {

namespace {

constexpr int kInvalidSocket = -1;
constexpr const char* kAnnouncePrefix = "TARV_TELEMETRY_";
constexpr size_t kAnnounceBufferSize = 64;

bool parseAddress(const std::string& text, in_addr& out)
{
    return inet_pton(AF_INET, text.c_str(), &out) == 1;
}

// Sends one viewer its frames, in order, on its own thread.
class ClientRunnable : public Threading::Runnable {
public:
    ClientRunnable(int socket, size_t maxQueued) : socket_(socket), maxQueued_(maxQueued)
    {
        event_.create(true, false);
        lock_.initialize();
    }
    ~ClientRunnable() override
    {
        if (socket_ != kInvalidSocket)
            ::close(socket_);
    }

    // False once the client stopped or its connection failed.
    bool queueFrame(const std::shared_ptr<Frame>& frame)
    {
        if (stop_ || failed_)
            return false;
        {
            std::lock_guard<Threading::CriticalSection> lock(lock_);
            queue_.push_back(frame);
            while (maxQueued_ > 0 && queue_.size() > maxQueued_)
                queue_.pop_front();  // the viewer is too slow: lose the oldest waiting frame
        }
        event_.set();
        return true;
    }

    int run(void*) override
    {
        std::shared_ptr<Frame> inHand;
        int32_t sent = 0;
        for (;;) {
            if (stop_ || failed_)
                return 0;
            if (inHand) {
                const ssize_t n = ::send(socket_, inHand->data() + sent,
                                         static_cast<size_t>(inHand->length() - sent), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    failed_ = true;
                } else {
                    sent += static_cast<int32_t>(n);
                    if (sent >= inHand->length())
                        inHand.reset();
                }
                continue;
            }
            if (event_.wait() == Threading::Platform::Event::Other)
                continue;
            std::lock_guard<Threading::CriticalSection> lock(lock_);
            if (!queue_.empty()) {
                inHand = std::move(queue_.front());
                queue_.pop_front();
                event_.set();  // so the next wait finds the frames still queued
            }
            sent = 0;
        }
    }

    void requestStop() override
    {
        stop_ = true;
        // Wakes a blocking send; the descriptor itself is closed with the runnable.
        ::shutdown(socket_, SHUT_RDWR);
        event_.set();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    Threading::Platform::Event event_;
    std::list<std::shared_ptr<Frame>> queue_;
    Threading::CriticalSection lock_;
    int socket_;
    size_t maxQueued_;
};

// Accepts viewers and hands every finished frame to each of them.
class ServerRunnable : public Threading::Runnable {
public:
    ServerRunnable(int port, const Settings& settings) : maxQueued_(settings.maxQueuedFrames)
    {
        lock_.initialize();
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        Foundation::Log::print(Foundation::Log::Information, "Telemetry socket : %d", listen_);
        if (listen_ == kInvalidSocket)
            return;
        int one = 1;
        // A restarted telemetry must be able to listen again while old
        // connections of the same port linger.
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        if (!parseAddress(settings.listenAddress, addr.sin_addr)) {
            Foundation::Log::print(Foundation::Log::Warning, "Telemetry: invalid listen address '%s'", settings.listenAddress.c_str());
            return;
        }
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 1) != 0)
            Foundation::Log::print(Foundation::Log::Warning, "Telemetry: cannot listen on port %d: %s", port, std::strerror(errno));
    }

    ~ServerRunnable() override
    {
        stopClients();
        if (listen_ != kInvalidSocket)
            ::close(listen_);
    }

    int run(void*) override
    {
        for (;;) {
            const int client = ::accept(listen_, nullptr, nullptr);
            Foundation::Log::print(Foundation::Log::Information, "Telemetry client socket %d", client);
            if (client == kInvalidSocket) {
                if ((errno == EINTR || errno == ECONNABORTED) && !stopping_)
                    continue;
                return 0;
            }
            auto body = std::make_shared<ClientRunnable>(client, maxQueued_);
            std::lock_guard<Threading::CriticalSection> lock(lock_);
            if (stopping_)
                return 0;  // accepted while stopping: the runnable closes it
            auto thread = std::make_unique<Threading::Thread>();
            thread->setName("Telemetry Client Network Thread");
            thread->start(body, nullptr);
            clients_.emplace_back(std::move(thread), std::move(body));
        }
    }

    void requestStop() override
    {
        {
            std::lock_guard<Threading::CriticalSection> lock(lock_);
            stopping_ = true;
            // Wakes the pending accept, which then fails and ends the loop.
            if (listen_ != kInvalidSocket)
                ::shutdown(listen_, SHUT_RDWR);
        }
        stopClients();
    }

    void sendFrame(const std::shared_ptr<Frame>& frame)
    {
        std::lock_guard<Threading::CriticalSection> lock(lock_);
        for (size_t i = 0; i < clients_.size();) {
            if (clients_[i].second->queueFrame(frame)) {
                ++i;
                continue;
            }
            clients_[i].first->stop();
            clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    int clientCount()
    {
        std::lock_guard<Threading::CriticalSection> lock(lock_);
        return static_cast<int>(clients_.size());
    }

private:
    void stopClients()
    {
        std::lock_guard<Threading::CriticalSection> lock(lock_);
        for (auto& client : clients_)
            client.first->stop();
        clients_.clear();
    }

    int listen_ = kInvalidSocket;
    size_t maxQueued_;
    bool stopping_ = false;
    Threading::CriticalSection lock_;
    std::vector<std::pair<std::unique_ptr<Threading::Thread>, std::shared_ptr<ClientRunnable>>> clients_;
};

// Announces the engine and its host name by UDP at a fixed interval.
class BroadcastRunnable : public Threading::Runnable {
public:
    BroadcastRunnable(int port, const std::string& hostName, const Settings& settings)
        : hostName_(hostName), intervalMs_(settings.announceIntervalMs)
    {
        event_.create(false, false);
        socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        if (::setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
            Foundation::Log::print(Foundation::Log::Warning, "%s failed to setsockopt", "Telemetry::BroadcastRunnable::BroadcastRunnable");
        Foundation::Log::print(Foundation::Log::Information, "Telemetry broadcast socket : %d", socket_);
        port_ = htons(static_cast<uint16_t>(port));
        destinationValid_ = parseAddress(settings.announceAddress, destination_);
        if (!destinationValid_)
            Foundation::Log::print(Foundation::Log::Warning, "Telemetry: invalid announcement address '%s'", settings.announceAddress.c_str());
    }
    ~BroadcastRunnable() override
    {
        if (socket_ != kInvalidSocket)
            ::close(socket_);
    }

    int run(void*) override
    {
        if (stop_)
            return 0;
        while (!stop_) {
            if (event_.waitFor(intervalMs_) != Threading::Platform::Event::TimedOut)
                continue;
            announce();
        }
        return 0;
    }

    void requestStop() override
    {
        stop_ = true;
        event_.set();  // manual-reset: stays set, so the loop never waits again
    }

private:
    void announce()
    {
        if (!destinationValid_ || socket_ == kInvalidSocket)
            return;
        // Prefix plus the host name, cut to fit the buffer with its terminator.
        char payload[kAnnounceBufferSize] = {};
        std::snprintf(payload, sizeof payload, "%s%s", kAnnouncePrefix, hostName_.c_str());
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = port_;
        to.sin_addr = destination_;
        ::sendto(socket_, payload, std::strlen(payload), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    uint16_t port_ = 0;
    int socket_ = kInvalidSocket;
    std::atomic<bool> stop_{false};
    Threading::Platform::Event event_;
    std::string hostName_;
    uint32_t intervalMs_;
    in_addr destination_{};
    bool destinationValid_ = false;
};

struct State {
    std::mutex settingsMutex;
    Settings settings;
    std::shared_ptr<Frame> current;
    std::shared_ptr<ServerRunnable> server;
    std::shared_ptr<BroadcastRunnable> broadcast;
    std::unique_ptr<Threading::Thread> acceptThread;
    std::unique_ptr<Threading::Thread> broadcastThread;
};

State& state()
{
    static State* s = new State;  // never destroyed: telemetry may be stopped during exit
    return *s;
}

} // namespace

void setSettings(const Settings& s)
{
    std::lock_guard<std::mutex> lock(state().settingsMutex);
    state().settings = s;
}

Settings settings()
{
    std::lock_guard<std::mutex> lock(state().settingsMutex);
    return state().settings;
}

void start(int port, const std::string& hostName)
{
    State& s = state();
    if (s.acceptThread)
        return;
    if (port <= 0 || port > 65535) {
        Foundation::Log::print(Foundation::Log::Warning, "Telemetry: invalid port %d, telemetry not started", port);
        return;
    }
    Foundation::Log::print(Foundation::Log::Information, "Starting telemetry port %d", port);
    const Settings current = settings();
    s.server = std::make_shared<ServerRunnable>(port, current);
    s.broadcast = std::make_shared<BroadcastRunnable>(port, hostName, current);
    s.acceptThread = std::make_unique<Threading::Thread>();
    s.acceptThread->setName("Telemetry Accept Thread");
    s.acceptThread->start(s.server, nullptr);
    s.broadcastThread = std::make_unique<Threading::Thread>();
    s.broadcastThread->setName("Telemetry Broadcast Thread");
    s.broadcastThread->start(s.broadcast, nullptr);
}

void stop()
{
    State& s = state();
    if (!s.acceptThread)
        return;
    Foundation::Log::print(Foundation::Log::Information, "Stopping telemetry.");
    s.acceptThread->stop();
    s.acceptThread.reset();
    if (s.broadcastThread) {
        s.broadcastThread->stop();
        s.broadcastThread.reset();
    }
    s.broadcast.reset();
    s.server.reset();
    s.current.reset();
}

bool isStarted()
{
    return state().acceptThread != nullptr;
}

int clientCount()
{
    State& s = state();
    return s.server ? s.server->clientCount() : 0;
}

void beginFrame()
{
    State& s = state();
    if (!s.server)
        return;
    try {
        s.current = std::make_shared<Frame>();
    } catch (const std::bad_alloc&) {
        s.current.reset();  // no memory for a frame: this one goes unrecorded
        return;
    }
    FrameRecord header;
    header.duration = Foundation::Clock::nowMilliseconds();  // the start time until the frame ends
    s.current->writeHeader(header);
}

void endFrame()
{
    State& s = state();
    if (!s.current)
        return;
    FrameRecord header = s.current->header();
    header.duration = Foundation::Clock::nowMilliseconds() - header.duration;
    header.length = static_cast<uint32_t>(s.current->length());
    s.current->writeHeader(header);
    std::shared_ptr<Frame> done = std::move(s.current);
    s.current.reset();
    if (s.server)
        s.server->sendFrame(done);
}

void beginZone(const char* name)
{
    if (Frame* f = state().current.get())
        f->appendZone(ZoneBegin, Foundation::Clock::nowMilliseconds(), name);
}

void endZone()
{
    if (Frame* f = state().current.get())
        f->appendPlain(ZoneEnd, Foundation::Clock::nowMilliseconds());
}

void beginCountedZone(const char* name, int64_t count)
{
    if (Frame* f = state().current.get())
        f->appendZone(CountedZoneBegin, count, name);
}

void endCountedZone()
{
    if (Frame* f = state().current.get())
        f->appendPlain(CountedZoneEnd, 0);
}

} // namespace Telemetry
