#pragma once

// Test support: the messages one logger (and its children) logs while a
// capture lives, as they are logged. The library's own log file is written
// by a thread of its own and lies in the application-data folder the
// process started logging with, so a test that asks what was logged asks
// here rather than reading the file.

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/logger.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <string>

namespace OrqTesting {

// Records the messages of one logger (and its children) at debug level.
class LogCapture {
public:
    explicit LogCapture(const char* loggerName = "velmar.ORQ")
        : m_logger(log4cxx::Logger::getLogger(loggerName)), m_appender(std::make_shared<Appender>())
    {
        m_level = m_logger->getLevel();
        m_logger->setLevel(log4cxx::Level::getDebug());
        m_logger->addAppender(m_appender);
    }
    ~LogCapture()
    {
        m_logger->removeAppender(m_appender);
        m_logger->setLevel(m_level);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList Messages() const { return m_appender->Messages(); }
    // Every message, one a line.
    QString Text() const { return Messages().join('\n'); }

private:
    class Appender : public log4cxx::AppenderSkeleton {
    public:
        QStringList Messages() const
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_messages;
        }
        void close() override {}
        bool requiresLayout() const override { return false; }

    protected:
        void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override
        {
            std::string text;
            log4cxx::helpers::Transcoder::encode(event->getMessage(), text);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages << QString::fromStdString(text);
        }

    private:
        mutable std::mutex m_mutex;
        QStringList m_messages;
    };

    log4cxx::LoggerPtr m_logger;
    std::shared_ptr<Appender> m_appender;
    log4cxx::LevelPtr m_level;
};

} // namespace OrqTesting
