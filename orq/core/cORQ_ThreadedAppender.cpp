#include "cORQ_ThreadedAppender.h"

// LogLog has a member named emit, which Qt defines away where both meet.
#pragma push_macro("emit")
#undef emit
#include <log4cxx/helpers/loglog.h>
#pragma pop_macro("emit")
#include <log4cxx/helpers/pool.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/level.h>

#include <pthread.h>

#include <exception>

namespace orq_logging {
IMPLEMENT_LOG4CXX_OBJECT(cORQ_ThreadedAppender)

namespace {

// Reports a failure of the log thread itself through log4cxx's own
// diagnostics (stderr): the loggers are what failed.
void ReportFailure(const std::string& what)
{
    ::log4cxx::LogString text;
    ::log4cxx::helpers::Transcoder::decode("ORQ log thread: " + what, text);
    ::log4cxx::helpers::LogLog::error(text);
}

std::string ExceptionText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// One event to one appender; an appender that throws loses that event only.
void PassOn(const ::log4cxx::AppenderPtr& appender, const ::log4cxx::spi::LoggingEventPtr& event,
            ::log4cxx::helpers::Pool& pool)
{
    try {
        appender->doAppend(event, pool);
    } catch (...) {
        ReportFailure("an appender failed: " + ExceptionText(std::current_exception()));
    }
}

} // namespace

cORQ_ThreadedAppender::cORQ_ThreadedAppender(std::size_t capacity)
    : m_capacity(capacity > 0 ? capacity : 1)
{
    m_worker = std::thread([this] {
        pthread_setname_np(pthread_self(), "ORQ log");
        try {
            Run();
        } catch (...) {
            ReportFailure("stopped: " + ExceptionText(std::current_exception()));
            // Callers neither queue for nor wait on a thread that is gone.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_queue.clear();
            m_busy = 0;
            m_changed.notify_all();
        }
    });
}

cORQ_ThreadedAppender::~cORQ_ThreadedAppender()
{
    close();
}

void cORQ_ThreadedAppender::AddAppender(const ::log4cxx::AppenderPtr& appender)
{
    if (!appender)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_appenders.push_back(appender);
}

std::vector<::log4cxx::AppenderPtr> cORQ_ThreadedAppender::GetAppenders() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_appenders;
}

void cORQ_ThreadedAppender::append(const ::log4cxx::spi::LoggingEventPtr& event, ::log4cxx::helpers::Pool&)
{
    // Values that depend on the calling thread are taken now, before the
    // event changes threads.
    ::log4cxx::LogString ndc;
    event->getNDC(ndc);
    event->getThreadName();
    event->getMDCCopy();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        if (m_queue.size() >= m_capacity) {
            ++m_dropped;
            return;
        }
        m_queue.push_back(event);
    }
    m_changed.notify_all();
}

void cORQ_ThreadedAppender::Run()
{
    ::log4cxx::helpers::Pool pool;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty() && m_stop)
            break;
        std::deque<::log4cxx::spi::LoggingEventPtr> batch;
        batch.swap(m_queue);
        const std::vector<::log4cxx::AppenderPtr> appenders = m_appenders;
        const std::size_t dropped = m_dropped - m_droppedReported;
        m_droppedReported = m_dropped;
        m_busy = batch.size();
        lock.unlock();
        if (dropped > 0) {
            ::log4cxx::LogString text;
            ::log4cxx::helpers::Transcoder::decode(
                std::to_string(dropped) + " log events were dropped: the log queue was full", text);
            const ::log4cxx::spi::LoggingEventPtr note = std::make_shared<::log4cxx::spi::LoggingEvent>(
                LOG4CXX_STR("velmar.ORQ.Log"), ::log4cxx::Level::getWarn(), text,
                ::log4cxx::spi::LocationInfo::getLocationUnavailable());
            for (const ::log4cxx::AppenderPtr& appender : appenders)
                PassOn(appender, note, pool);
        }
        for (const ::log4cxx::spi::LoggingEventPtr& event : batch) {
            for (const ::log4cxx::AppenderPtr& appender : appenders)
                PassOn(appender, event, pool);
        }
        lock.lock();
        m_busy = 0;
        m_changed.notify_all();
    }
}

void cORQ_ThreadedAppender::Flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return (m_queue.empty() && m_busy == 0) || !m_worker.joinable() || m_closed; });
}

std::size_t cORQ_ThreadedAppender::GetDroppedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

void cORQ_ThreadedAppender::close()
{
    std::vector<::log4cxx::AppenderPtr> appenders;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return;
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
        m_worker.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        appenders.swap(m_appenders);
    }
    m_changed.notify_all();
    for (const ::log4cxx::AppenderPtr& appender : appenders)
        appender->close();
}

} // namespace orq_logging
