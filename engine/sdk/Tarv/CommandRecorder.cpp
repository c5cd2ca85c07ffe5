#include "Tarv/CommandRecorder.h"

#include <json/value.h>
#include <json/writer.h>

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Foundation/Clock.h"
#include "Tarv/EngineLog.h"

namespace Tarv {
namespace kTerra {

namespace {

std::unique_ptr<CommandRecorder>& activeRecorder()
{
    static auto* recorder = new std::unique_ptr<CommandRecorder>;
    return *recorder;
}

Json::Value record(const char* command)
{
    Json::Value value(Json::objectValue);
    value["command"] = command;
    return value;
}

Json::Value stamped(const char* command)
{
    Json::Value value = record(command);
    value["stamp"] = Json::Int64(Foundation::Clock::startMilliseconds);
    return value;
}

} // namespace

CommandRecorder::~CommandRecorder()
{
    if (file_)
        std::fclose(file_);
}

bool CommandRecorder::open(const std::string& replayFile, const std::string& initText, int64_t clockMilliseconds)
{
    initText_ = initText;
    std::error_code ignored;
    std::filesystem::create_directories(replayFile, ignored);
    const bool endsWithSeparator = !replayFile.empty() && replayFile.back() == '/';
    folder_ = replayFile + (endsWithSeparator ? "" : "/") + "virtual/";
    std::filesystem::create_directories(folder_, ignored);
    fileName_ = replayFile + std::to_string(clockMilliseconds) + ".json";
    printMessage(LogInfo, nullptr, "replay on file %s", fileName_.c_str());
    file_ = std::fopen(fileName_.c_str(), "wb");
    if (!file_) {
        printMessage(LogWarning, nullptr, "replay file %s cannot be written: %s; the run is not recorded",
                     fileName_.c_str(), std::strerror(errno));
        return false;
    }
    recordedBytes_ = 0;
    Json::Value start = record("replayStart");
    start["version"] = kVersion;
    writeRecord(start);
    recordInitialize();
    return file_ != nullptr;
}

void CommandRecorder::writeRecord(const Json::Value& value)
{
    if (!file_)
        return;
    const std::string text = Json::writeString(Json::StreamWriterBuilder(), value);
    const uint32_t n = static_cast<uint32_t>(text.size());
    const unsigned char length[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                     static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    // A crash loses at most the record being written.
    errno = 0;
    const bool written = std::fwrite(length, 1, sizeof length, file_) == sizeof length &&
                         std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0;
    if (written) {
        recordedBytes_ += sizeof length + text.size();
        return;
    }
    const int error = errno != 0 ? errno : EIO;
    std::fclose(file_);
    file_ = nullptr;
    // The part of the record that went in goes again: the file replays up to
    // the record before.
    const bool cut = ::truncate(fileName_.c_str(), static_cast<off_t>(recordedBytes_)) == 0;
    printMessage(LogWarning, nullptr, "replay file %s cannot be written: %s; the run is recorded no further (%s)",
                 fileName_.c_str(), std::strerror(error),
                 cut ? "the file keeps the records before" : "the file ends in the record cut off");
}

void CommandRecorder::recordInitialize()
{
    Json::Value value = stamped("initialize");
    value["json"] = initText_;
    writeRecord(value);
}

void CommandRecorder::recordCreateContext(int contextId)
{
    Json::Value value = stamped("createContext");
    value["context"] = contextId;
    writeRecord(value);
}

void CommandRecorder::recordDestroyContext(int contextId)
{
    Json::Value value = stamped("destroyContext");
    value["context"] = contextId;
    writeRecord(value);
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

void CommandRecorder::recordExecute(int contextId, const std::string& command)
{
    Json::Value value = stamped("executeOnInstance");
    value["context"] = contextId;
    value["json"] = command;
    writeRecord(value);
}

void CommandRecorder::recordRender(int contextId, int compositeId)
{
    Json::Value value = stamped("render");
    value["context"] = contextId;
    value["id"] = compositeId;
    writeRecord(value);
}

CommandRecorder* CommandRecorder::active()
{
    return activeRecorder().get();
}

void CommandRecorder::setActive(std::unique_ptr<CommandRecorder> recorder)
{
    activeRecorder() = std::move(recorder);
}

} // namespace kTerra
} // namespace Tarv
