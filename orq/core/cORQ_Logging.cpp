#include "cORQ_Logging.h"

#include "cORQ_ThreadedAppender.h"

#include <log4cxx/logmanager.h>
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

bool gORQ_StartLogging(const std::string& appDataFolder)
{
    bool started = false;
    std::call_once(gLoggingOnce, [&] {
        started = true;
        std::error_code ec;
        const std::filesystem::path file = std::filesystem::path(appDataFolder) / "ORQ.logger";
        if (!appDataFolder.empty() && std::filesystem::is_regular_file(file, ec))
            log4cxx::PropertyConfigurator::configure(file.string());
        gORQ_WrapLoggerAppenders(std::string());
        gORQ_WrapLoggerAppenders("velmar");
    });
    return started;
}
