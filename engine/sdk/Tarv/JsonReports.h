#pragma once

// Reports for a command's reply whose log line is written already.

#include <string>

namespace Json {
class Value;
}

namespace Tarv {
// Appends {"warning": text} (level 2) or {"error": text} (any other level) to
// result, as Tarv::reportError does, but without logging: for a reason whose
// log line is written already.
void appendReport(Json::Value& result, int level, const std::string& text);
} // namespace Tarv
