#pragma once

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/spi/loggingevent.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// log4cxx's class macros expect its namespaces to be in scope.
namespace orq_logging {
using namespace log4cxx;
using namespace log4cxx::helpers;

// Appender that hands each log event to a worker thread, which passes it on
// to the wrapped appenders. The logging call only queues the event, so a slow
// appender (file on a network share, console) never holds up the caller.
// The queue is bounded; when it is full, further events are counted and
// dropped, and the count is reported once the worker has caught up.
class cORQ_ThreadedAppender : public log4cxx::AppenderSkeleton {
public:
    DECLARE_LOG4CXX_OBJECT(cORQ_ThreadedAppender)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(cORQ_ThreadedAppender)
    LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
    END_LOG4CXX_CAST_MAP()

    static constexpr std::size_t kDefaultCapacity = 100000;

    explicit cORQ_ThreadedAppender(std::size_t capacity = kDefaultCapacity);
    ~cORQ_ThreadedAppender() override;

    void AddAppender(const log4cxx::AppenderPtr& appender);
    std::vector<log4cxx::AppenderPtr> GetAppenders() const;

    // Blocks until every event queued so far has been passed on.
    void Flush();
    std::size_t GetDroppedCount() const;

    // Stops the worker after passing on what is queued, then closes the
    // wrapped appenders.
    void close() override;
    bool requiresLayout() const override { return false; }

protected:
    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool& pool) override;

private:
    void Run();

    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<log4cxx::spi::LoggingEventPtr> m_queue;
    std::vector<log4cxx::AppenderPtr> m_appenders;
    std::size_t m_dropped = 0;
    std::size_t m_droppedReported = 0;
    std::size_t m_busy = 0; // events taken by the worker and not yet passed on
    bool m_stop = false;
    bool m_closed = false;
    std::thread m_worker;
};
LOG4CXX_PTR_DEF(cORQ_ThreadedAppender);
} // namespace orq_logging

using orq_logging::cORQ_ThreadedAppender;
using orq_logging::cORQ_ThreadedAppenderPtr;
