#include "cORQ_Logging.h"

#include "cORQ_ThreadedAppender.h"

#include <log4cxx/fileappender.h>
// LogLog has a member named emit, which Qt defines away where both meet.
#pragma push_macro("emit")
#undef emit
#include <log4cxx/helpers/loglog.h>
#pragma pop_macro("emit")
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/propertyconfigurator.h>

#include <filesystem>
#include <mutex>

namespace {

std::once_flag gLoggingOnce;

log4cxx::LoggerPtr loggerByName(const std::string& name)
{
    return name.empty() ? log4cxx::Logger::getRootLogger() : log4cxx::Logger::getLogger(name);
}

} // namespace

int gORQ_WrapLoggerAppenders(const std::string& loggerName)
{
    const log4cxx::LoggerPtr logger = loggerByName(loggerName);
    const log4cxx::AppenderList appenders = logger->getAllAppenders();
    if (appenders.empty())
        return 0;
    if (appenders.size() == 1 && log4cxx::cast<cORQ_ThreadedAppender>(appenders.front()))
        return 0;
    auto threaded = std::make_shared<cORQ_ThreadedAppender>();
    threaded->setName(LOG4CXX_STR("ORQThreaded"));
    int wrapped = 0;
    for (const log4cxx::AppenderPtr& appender : appenders) {
        if (log4cxx::cast<cORQ_ThreadedAppender>(appender))
            continue;
        threaded->AddAppender(appender);
        logger->removeAppender(appender);
        ++wrapped;
    }
    logger->addAppender(threaded);
    return wrapped;
}

void gORQ_QuietUntilLoggingStarts()
{
    // Lines logged before Init configures logging have nowhere to go; that is
    // expected, so log4cxx need not warn about it on the host's console.
    log4cxx::helpers::LogLog::setQuietMode(true);
}

bool gORQ_StartLogging(const std::string& appDataFolder)
{
    bool started = false;
    std::call_once(gLoggingOnce, [&] {
        started = true;
        std::error_code ec;
        const std::filesystem::path file = std::filesystem::path(appDataFolder) / "ORQ.logger";
        if (!appDataFolder.empty() && std::filesystem::is_regular_file(file, ec)) {
            log4cxx::PropertyConfigurator::configure(file.string());
        } else if (!appDataFolder.empty() && log4cxx::Logger::getRootLogger()->getAllAppenders().empty()) {
            // Without a configuration the library still keeps a log: ORQ.log
            // beside where ORQ.logger would be, information and above.
            auto layout = std::make_shared<log4cxx::PatternLayout>(
                LOG4CXX_STR("%d{yyyy-MM-dd HH:mm:ss,SSS} %-5p [%t] %c - %m%n"));
            const std::string logFile = (std::filesystem::path(appDataFolder) / "ORQ.log").string();
            auto appender = std::make_shared<log4cxx::FileAppender>(layout, logFile, true);
            appender->setName(LOG4CXX_STR("ORQFile"));
            log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
            root->addAppender(appender);
            root->setLevel(log4cxx::Level::getInfo());
        }
        log4cxx::helpers::LogLog::setQuietMode(false);
        gORQ_WrapLoggerAppenders(std::string());
        gORQ_WrapLoggerAppenders("velmar");
    });
    return started;
}
