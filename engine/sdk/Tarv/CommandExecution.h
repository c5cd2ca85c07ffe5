#pragma once

// What happens to a command text inside execute: variable expansion, parsing,
// the choice of a context for commands sent without one, routing through the
// instance and the assembly of the reply.

#include <string>

namespace Json {
class Value;
}

namespace Compositing {
class Instance;
}

namespace Tarv {
namespace kTerra {

// Variables set by the setEnv command; references read "$(name)".
void setVariable(const std::string& name, const std::string& value);
std::string lookupVariable(const std::string& reference);
std::string expandVariables(const std::string& text);
void clearVariables();

// The process-wide instance, made on first use.
Compositing::Instance& getInstance();

int findContextOfComposite(int compositeId);
// False: the command is skipped.
bool resolveContextForCommand(int contextId, const Json::Value& command, bool onApiThread);

// The pipeline behind execute, after its entry checks (the API lock is held).
bool executeCommandText(int contextId, const std::string& text, std::string& reply);

} // namespace kTerra
} // namespace Tarv
