#pragma once

// Records every call a host makes to the entry functions into one binary
// file, so a run can be replayed offline: records of a 4-byte little-endian
// length followed by one JSON object's text.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace Json {
class Value;
}

namespace Tarv {
namespace kTerra {

class CommandRecorder {
public:
    // The engine build the start record names.
    static constexpr int kVersion = 59964;

    ~CommandRecorder();

    // Makes the folders `replayFile` and `replayFile`/virtual/, opens the
    // file `replayFile` + clock milliseconds + ".json" and writes the start
    // and initialize records. False, logged with the file and the system's
    // reason, when the file cannot be opened or those records written.
    bool open(const std::string& replayFile, const std::string& initText, int64_t clockMilliseconds);
    // A record that cannot be written (a full disk) ends the recording: the
    // log names the file and why, the record cut off is taken off the file,
    // which keeps every whole record before it, and later calls write nothing.
    void writeRecord(const Json::Value& record);

    void recordInitialize();
    void recordCreateContext(int contextId);
    // Closes the file after its record: later calls write nothing.
    void recordDestroyContext(int contextId);
    void recordExecute(int contextId, const std::string& command);
    void recordRender(int contextId, int compositeId);

    const std::string& fileName() const { return fileName_; }
    const std::string& folder() const { return folder_; }
    bool isOpen() const { return file_ != nullptr; }

    // The process's recorder: made by initialize when replayFile is set,
    // deleted by destroy. Null when nothing records.
    static CommandRecorder* active();
    static void setActive(std::unique_ptr<CommandRecorder> recorder);

private:
    std::FILE* file_ = nullptr;
    uint64_t recordedBytes_ = 0;  // of whole records in the file
    std::string fileName_;
    std::string folder_;
    std::string initText_;
};

} // namespace kTerra
} // namespace Tarv
