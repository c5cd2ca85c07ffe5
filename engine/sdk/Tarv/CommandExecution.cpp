#include "Tarv/CommandExecution.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Compositing/CompositeManager.h"
#include "Compositing/Instance.h"
#include "Tarv/EngineCore.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "Utils/JsonFastRead.h"

namespace Tarv {
namespace kTerra {

namespace {

// Process-wide state is never destroyed: a host may still call the entry
// from its own exit handlers.
std::map<std::string, std::string>& variables()
{
    static auto* store = new std::map<std::string, std::string>;
    return *store;
}

// A variable whose value refers to itself would otherwise expand forever.
constexpr int kMaxSubstitutions = 4096;

void unwrap(Json::Value& reply)
{
    while (reply.isArray() && reply.size() == 1 && (reply[0].isObject() || reply[0].isArray())) {
        Json::Value inner = reply[0];
        reply = std::move(inner);
    }
}

// How a failed element of a command array is named in the log: its command
// name, else its text (shortened).
std::string describeArrayElement(const Json::Value& command)
{
    if (command.isObject())
        if (const Json::Value* name = findMember(command, "command"))
            if (name->isString())
                return "'" + name->asString() + "'";
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    std::string text = Json::writeString(writer, command);
    constexpr size_t kShown = 80;
    if (text.size() > kShown)
        text = text.substr(0, kShown) + "...";
    return "'" + text + "'";
}

// The command reader's nesting limit (jsoncpp's default).
constexpr size_t kCommandStackLimit = 1000;

// Made once: building the reader and writer settings costs more than a small
// command. Used only under the API lock, and never while another parse or
// write is running.
Json::CharReader& commandReader()
{
    static Json::CharReader* reader = [] {
        Json::CharReaderBuilder builder;  // comments allowed
        builder["stackLimit"] = static_cast<Json::UInt>(kCommandStackLimit);
        return builder.newCharReader();
    }();
    return *reader;
}

// Member names that commands repeat for each of their objects (features,
// points, styles). A member with one of these names refers to the name here
// instead of holding a copy, which jsoncpp would otherwise allocate twice per
// member while inserting it. Sorted.
const char* const kCommandSharedMemberNames[] = {
    "a", "alignment", "b", "closed", "color", "command", "composite", "elementids", "execute-on-hidden", "g",
    "group", "holes", "id", "layer", "metadata", "name", "nx", "ny", "nz", "objects", "points", "properties",
    "r", "radius", "rotation", "stop-at-first-success", "styles", "text", "type", "visible", "x", "y", "z",
};

const char* sharedCommandMemberName(const char* s, size_t length)
{
    static const std::vector<std::string_view> sorted(std::begin(kCommandSharedMemberNames),
                                                      std::end(kCommandSharedMemberNames));
    const std::string_view name(s, length);
    const auto found = std::lower_bound(sorted.begin(), sorted.end(), name);
    return found != sorted.end() && *found == name ? found->data() : nullptr;
}

// Most command texts are read by the fast reader, which gives the tree the
// command reader would; whatever it leaves (comments, looser text) and every
// refusal with its wording stay with the command reader.
bool readCommandFast(const std::string& text, Json::Value& parsed)
{
    ::Utils::JsonFastReadSettings settings;
    settings.stackLimit = kCommandStackLimit;
    settings.sharedMemberName = sharedCommandMemberName;
    return ::Utils::readJsonFast(text.data(), text.data() + text.size(), parsed, settings);
}

std::string writeReply(const Json::Value& reply)
{
    static Json::StreamWriter* writer =
        Json::StreamWriterBuilder().newStreamWriter();  // tab indentation, 17 significant digits
    std::ostringstream out;
    writer->write(reply, &out);
    return out.str();
}

} // namespace

void setVariable(const std::string& name, const std::string& value)
{
    const std::string key = !name.empty() && name[0] == '$' ? name : "$(" + name + ")";
    variables()[key] = value;
}

std::string lookupVariable(const std::string& reference)
{
    const auto it = variables().find(reference);
    if (it == variables().end()) {
        printMessage(LogWarning, nullptr, "variable %s not found", reference.c_str());
        return reference;
    }
    return it->second;
}

std::string expandVariables(const std::string& input)
{
    std::string text = input;
    size_t position = 0;
    int substitutions = 0;
    for (;;) {
        const size_t dollar = text.find('$', position);
        if (dollar == std::string::npos)
            return text;
        if (dollar + 1 >= text.size() || text[dollar + 1] != '(') {
            position = dollar + 1;
            continue;
        }
        const size_t close = text.find(')', dollar);
        if (close == std::string::npos)
            return text;
        const std::string reference = text.substr(dollar, close - dollar + 1);
        const std::string value = lookupVariable(reference);
        if (value == reference) {
            position = close + 1;
            continue;
        }
        if (++substitutions > kMaxSubstitutions) {
            printMessage(LogWarning, nullptr,
                         "variable %s still refers to variables after %d substitutions; expansion stopped",
                         reference.c_str(), kMaxSubstitutions);
            return text;
        }
        // Search again where the reference began: the value may hold references.
        text.replace(dollar, reference.size(), value);
        position = dollar;
    }
}

void clearVariables()
{
    variables().clear();
}

Compositing::Instance& getInstance()
{
    static Compositing::Instance* instance = new Compositing::Instance;
    return *instance;
}

int findContextOfComposite(int compositeId)
{
    if (auto manager = Compositing::CompositeManager::instance()) {
        const auto it = manager->compositeContexts.find(compositeId);
        if (it != manager->compositeContexts.end())
            return it->second;
    }
    printMessage(LogWarning, nullptr, "Can't find context for Composite ID %d", compositeId);
    return -1;
}

bool resolveContextForCommand(int contextId, const Json::Value& command, bool onApiThread)
{
    if (!onApiThread || contextId >= 0)
        return true;
    const Json::Value* composite = Tarv::findMember(command, "composite");
    if (!composite) {
        printMessage(LogWarning, nullptr,
                     "Tarv::execute requires either a valid context Id or a valid composite Id for all commands "
                     "when running on the main thread.");
        return false;
    }
    if (composite->isInt() && composite->asInt() == -1) {
        printMessage(LogWarning, nullptr,
                     "Tarv::execute requires either a valid context Id or a composite Id other than Tarv::ALL when "
                     "running on the main thread.");
        return false;
    }
    // A composite id that is no integer cannot name a context; routing reports it.
    if (!composite->isInt())
        return true;
    const int owner = findContextOfComposite(composite->asInt());
    if (owner == -1) {
        // Running it without a render context could reach a device that is
        // not there; the command is skipped instead.
        printMessage(LogError, nullptr, "Invalid context ID detected. This may crash.");
        return false;
    }
    makeContextCurrent(owner);
    return true;
}

bool executeCommandText(int contextId, const std::string& input, std::string& reply)
{
    const std::string text = expandVariables(input);

    Json::Value parsed;
    std::string errors;
    if (!readCommandFast(text, parsed) &&
        !commandReader().parse(text.data(), text.data() + text.size(), &parsed, &errors)) {
        printMessage(LogWarning, nullptr, "Cannot parse JSON query: %s \n %s", errors.c_str(), text.c_str());
        Json::Value error(Json::objectValue);
        error["error"] = errors;
        reply = writeReply(error);
        return false;
    }
    if (parsed.isNull()) {
        printMessage(LogWarning, nullptr, "Cannot parse JSON query: %s \n %s", errors.c_str(), text.c_str());
        return false;
    }

    Json::Value replies(Json::arrayValue);
    Compositing::Instance& instance = getInstance();
    const bool onApiThread = isApiThread();
    bool ok = false;
    if (parsed.isObject()) {
        if (!resolveContextForCommand(contextId, parsed, onApiThread))
            return false;
        ok = instance.executeJson(parsed, replies);
    } else if (parsed.isArray()) {
        std::vector<Json::ArrayIndex> refused;
        for (Json::ArrayIndex i = 0; i < parsed.size(); ++i) {
            const Json::Value& command = parsed[i];
            if (resolveContextForCommand(contextId, command, onApiThread) && instance.executeJson(command, replies))
                ok = true;
            else
                refused.push_back(i);
        }
        // The array answers true when any of its commands succeeded; the
        // host would never learn which of the others did nothing.
        if (ok)
            for (Json::ArrayIndex i : refused)
                printMessage(LogWarning, nullptr,
                             "The command %s (element %u of %u of the command array) failed; the array answers true "
                             "because other commands of it succeeded.",
                             describeArrayElement(parsed[i]).c_str(), i + 1, parsed.size());
    } else {
        // A number or a text runs nothing; the instance says so in the reply.
        instance.executeJson(parsed, replies);
    }
    unwrap(replies);
    reply = writeReply(replies);
    return ok;
}

} // namespace kTerra
} // namespace Tarv
