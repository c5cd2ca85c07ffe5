#pragma once

// Binds a command's JSON parameters to a plain record, the way the CAE layer
// reads its commands: unknown keys are skipped, a missing optional key leaves
// its field, a missing required key or a value of the wrong kind is an error
// whose description names the error, shows the JSON text and puts a "^" under
// the failing place.

#include <json/value.h>

#include <string>

#include "Cae/CaeCommands.h"

namespace CAE {

// Each answers false with error filled when the parameters do not bind; the
// record is only written on success. styled: the text of the description
// spans several lines (as "add" writes it), else one line.
bool bindRecord(const Json::Value& params, FileSeriesDescription& out, std::string& error, bool styled = true);
bool bindRecord(const Json::Value& params, FileSeries& out, std::string& error, bool styled = false);
bool bindRecord(const Json::Value& params, DisplayOptions& out, std::string& error, bool styled = false);
bool bindRecord(const Json::Value& params, ColorTextureDescription& out, std::string& error, bool styled = false);
bool bindRecord(const Json::Value& params, NameSelection& out, std::string& error, bool styled = false);

} // namespace CAE
