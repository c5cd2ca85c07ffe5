#include "cORQ_Logging.h"
#include "cORQ_ThreadedAppender.h"

#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace log4cxx;
using namespace log4cxx::helpers;

// An appender as slow as it can be: it holds every event until the test opens
// its gate, and records what it got.
class GateAppender : public AppenderSkeleton {
public:
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    std::vector<std::string> messages() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    void close() override {}
    bool requiresLayout() const override { return false; }

protected:
    void append(const spi::LoggingEventPtr& event, Pool&) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
        std::string text;
        Transcoder::encode(event->getMessage(), text);
        m_messages.push_back(text);
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    std::vector<std::string> m_messages;
};

TEST(ThreadedAppender, CallersDoNotWaitForASlowAppender)
{
    auto gate = std::make_shared<GateAppender>();
    auto threaded = std::make_shared<cORQ_ThreadedAppender>();
    threaded->AddAppender(gate);
    LoggerPtr logger = Logger::getLogger("velmar.ORQ.Test.Slow");
    logger->setAdditivity(false);
    logger->setLevel(Level::getTrace());
    logger->addAppender(threaded);

    constexpr int kThreads = 8;
    constexpr int kPerThread = 250;
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&logger, t] {
            for (int i = 0; i < kPerThread; ++i)
                LOG4CXX_INFO(logger, t << ":" << i);
        });
    }
    // Every caller finishes although the appender has not written anything.
    for (std::thread& c : callers)
        c.join();
    EXPECT_TRUE(gate->messages().empty());

    gate->open();
    threaded->Flush();
    const std::vector<std::string> got = gate->messages();
    ASSERT_EQ(got.size(), std::size_t(kThreads * kPerThread));
    std::map<int, int> next;
    for (const std::string& m : got) {
        const int t = std::stoi(m.substr(0, m.find(':')));
        const int i = std::stoi(m.substr(m.find(':') + 1));
        ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
        ++next[t];
    }
    logger->removeAllAppenders();
    threaded->close();
}

// An appender that throws stops neither the log thread nor the process; the
// other appenders get every event.
class ThrowingAppender : public AppenderSkeleton {
public:
    void close() override {}
    bool requiresLayout() const override { return false; }

protected:
    void append(const spi::LoggingEventPtr&, Pool&) override { throw std::runtime_error("disk full"); }
};

TEST(ThreadedAppender, AThrowingAppenderLosesOnlyItsOwnEvents)
{
    auto gate = std::make_shared<GateAppender>();
    gate->open();
    auto threaded = std::make_shared<cORQ_ThreadedAppender>();
    threaded->AddAppender(std::make_shared<ThrowingAppender>());
    threaded->AddAppender(gate);
    LoggerPtr logger = Logger::getLogger("velmar.ORQ.Test.Throwing");
    logger->setAdditivity(false);
    logger->addAppender(threaded);

    LOG4CXX_WARN(logger, "first");
    threaded->Flush();
    LOG4CXX_WARN(logger, "second");
    threaded->Flush();
    EXPECT_EQ(gate->messages(), (std::vector<std::string>{"first", "second"}));
    logger->removeAllAppenders();
    threaded->close();
}

TEST(ThreadedAppender, AFullQueueDropsAndReportsTheCount)
{
    auto gate = std::make_shared<GateAppender>();
    auto threaded = std::make_shared<cORQ_ThreadedAppender>(10);
    threaded->AddAppender(gate);
    LoggerPtr logger = Logger::getLogger("velmar.ORQ.Test.Full");
    logger->setAdditivity(false);
    logger->addAppender(threaded);

    for (int i = 0; i < 100; ++i)
        LOG4CXX_WARN(logger, "line " << i);
    const std::size_t dropped = threaded->GetDroppedCount();
    EXPECT_GT(dropped, 0u);
    gate->open();
    threaded->Flush();
    // A further event makes the worker report the drops.
    LOG4CXX_WARN(logger, "after");
    threaded->Flush();
    // The drops are reported as they are noticed, possibly in more than one
    // note; together they count every dropped event.
    std::size_t lines = 0;
    std::size_t notes = 0;
    std::size_t reported = 0;
    for (const std::string& m : gate->messages()) {
        const std::size_t at = m.find(" log events were dropped");
        if (at != std::string::npos) {
            ++notes;
            reported += std::stoul(m.substr(0, at));
        } else {
            ++lines;
        }
    }
    EXPECT_GE(notes, 1u);
    EXPECT_EQ(reported, dropped);
    EXPECT_EQ(lines, 100 - dropped + 1);
    logger->removeAllAppenders();
}

TEST(ThreadedAppender, WrapsTheAppendersOfALoggerOnce)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "orq_log_wrap_test";
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "out.log").string();
    std::filesystem::remove(file);

    LoggerPtr logger = Logger::getLogger("velmar.ORQ.Test.Wrap");
    logger->setAdditivity(false);
    auto layout = std::make_shared<PatternLayout>(LOG4CXX_STR("%m%n"));
    LogString fileName;
    Transcoder::decode(file, fileName);
    logger->addAppender(std::make_shared<FileAppender>(layout, fileName, false));

    EXPECT_EQ(gORQ_WrapLoggerAppenders("velmar.ORQ.Test.Wrap"), 1);
    EXPECT_EQ(gORQ_WrapLoggerAppenders("velmar.ORQ.Test.Wrap"), 0);
    const AppenderList appenders = logger->getAllAppenders();
    ASSERT_EQ(appenders.size(), 1u);
    auto threaded = log4cxx::cast<cORQ_ThreadedAppender>(appenders.front());
    ASSERT_TRUE(threaded);
    ASSERT_EQ(threaded->GetAppenders().size(), 1u);

    LOG4CXX_ERROR(logger, "written through the worker");
    threaded->close(); // passes on what is queued, then closes the file
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("written through the worker"), std::string::npos);
    logger->removeAllAppenders();
    std::filesystem::remove_all(folder);
}

} // namespace
