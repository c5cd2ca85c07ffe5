#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Telemetry {

// Record types of the frame stream.
enum RecordType : uint8_t {
    ZoneBegin = 1,
    ZoneEnd = 2,
    FrameHeader = 3,
    CountedZoneBegin = 5,
    CountedZoneEnd = 6,
};

// Byte sizes of the records and of the name field.
constexpr size_t kHeaderRecordSize = 24;
constexpr size_t kNamedRecordSize = 80;
constexpr size_t kPlainRecordSize = 16;
constexpr size_t kNameFieldSize = 64;

// The 24-byte header every frame starts with (little-endian on the wire).
struct FrameRecord {
    uint8_t type = FrameHeader;
    int64_t duration = 0;  // the start time while the frame is open
    uint32_t length = 0;   // whole frame in bytes, header included
};

// The bytes of one frame: a zero-filled buffer of fixed capacity and the
// length written so far. Shared between the recorder and the clients that
// send it; never written after it was handed over.
class Frame {
public:
    static constexpr int32_t kCapacity = 4000000;

    Frame();
    const uint8_t* data() const { return bytes_.get(); }
    int32_t length() const { return length_; }
    // Records that no longer fit are dropped whole (false), so a frame never
    // holds a cut record and its length always matches its records.
    bool appendZone(RecordType type, int64_t value, const char* name);
    bool appendPlain(RecordType type, int64_t value);
    void writeHeader(const FrameRecord& header);
    FrameRecord header() const;
    size_t droppedRecords() const { return dropped_; }

private:
    struct FreeDeleter {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, FreeDeleter> bytes_;
    int32_t length_ = 0;
    size_t dropped_ = 0;

    friend void beginFrame();
};

// What a viewer reads back: one record of a frame.
struct ParsedRecord {
    uint8_t type = 0;
    int64_t value = 0;  // time, or count of a counted zone
    std::string name;   // zone names only
};

struct ParsedFrame {
    int64_t duration = 0;
    uint32_t length = 0;
    std::vector<ParsedRecord> records;
};

// Reads one frame from the front of a viewer's byte stream. Returns the bytes
// the frame takes, 0 when more bytes are needed, -1 for a malformed frame
// (the text says why). Every size is checked against the bytes present.
long parseFrame(const uint8_t* data, size_t size, ParsedFrame& out, std::string* error = nullptr);

} // namespace Telemetry
