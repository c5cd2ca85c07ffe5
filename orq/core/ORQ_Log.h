// Per-file logger of the library core: put ORQ_LOGGER("velmar.ORQ.<Unit>") in
// an anonymous namespace of the .cpp, then log with the ORQ_LOG_* macros
// (stream syntax). log4cxx records the call site's function and file.
#pragma once

#include <log4cxx/logger.h>

#define ORQ_LOGGER(name)                                                                   \
    log4cxx::LoggerPtr orqLogger()                                                         \
    {                                                                                      \
        static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger(name);        \
        return logger;                                                                     \
    }

#define ORQ_LOG_TRACE(msg) LOG4CXX_TRACE(orqLogger(), msg)
#define ORQ_LOG_DEBUG(msg) LOG4CXX_DEBUG(orqLogger(), msg)
#define ORQ_LOG_INFO(msg) LOG4CXX_INFO(orqLogger(), msg)
#define ORQ_LOG_WARN(msg) LOG4CXX_WARN(orqLogger(), msg)
#define ORQ_LOG_ERROR(msg) LOG4CXX_ERROR(orqLogger(), msg)
