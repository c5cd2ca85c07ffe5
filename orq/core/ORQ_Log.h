// Per-file logger of the library core: put ORQ_LOGGER("velmar.ORQ.<Unit>") in
// an anonymous namespace of the .cpp, then log with the ORQ_LOG_* macros
// (stream syntax). log4cxx records the call site's function and file.
#pragma once

#include <log4cxx/logger.h>

// A unity build (cmake/OrqBuild.cmake) compiles several .cpp files as one
// translation unit and names each apart with ORQ_UNITY_ID, so that every file
// keeps a logger of its own.
#ifndef ORQ_UNITY_ID
#define ORQ_UNITY_ID orq_this_file
#endif

#define ORQ_LOGGER(name)                                                                   \
    namespace ORQ_UNITY_ID {                                                               \
    log4cxx::LoggerPtr orqLogger()                                                         \
    {                                                                                      \
        static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger(name);        \
        return logger;                                                                     \
    }                                                                                      \
    }

#define ORQ_LOG_TRACE(msg) LOG4CXX_TRACE(ORQ_UNITY_ID::orqLogger(), msg)
#define ORQ_LOG_DEBUG(msg) LOG4CXX_DEBUG(ORQ_UNITY_ID::orqLogger(), msg)
#define ORQ_LOG_INFO(msg) LOG4CXX_INFO(ORQ_UNITY_ID::orqLogger(), msg)
#define ORQ_LOG_WARN(msg) LOG4CXX_WARN(ORQ_UNITY_ID::orqLogger(), msg)
#define ORQ_LOG_ERROR(msg) LOG4CXX_ERROR(ORQ_UNITY_ID::orqLogger(), msg)
