#pragma once

#include <string>

// Silences log4cxx's own warnings until gORQ_StartLogging has run.
void gORQ_QuietUntilLoggingStarts();

// Starts the library's logging once per process: reads the log4cxx
// properties file "ORQ.logger" from the application-data folder (without
// one, information and above go to "ORQ.log" there) and wraps the appenders of the top-level logger and of the
// "velmar" logger into threaded appenders. Later calls do nothing.
// Returns true when this call did the start.
bool gORQ_StartLogging(const std::string& appDataFolder);

// Moves the appenders of one logger (empty name: the root logger) into a
// threaded appender attached in their place. A logger whose only appender
// is already threaded is left alone. Returns the number of appenders wrapped.
int gORQ_WrapLoggerAppenders(const std::string& loggerName);
