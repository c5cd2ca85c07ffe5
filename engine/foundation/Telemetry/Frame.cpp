#include "Telemetry/Frame.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Telemetry {

namespace {

void putU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putI64(uint8_t* p, int64_t v)
{
    const uint64_t u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(u >> (8 * i));
}

uint32_t getU32(const uint8_t* p)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

int64_t getI64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return static_cast<int64_t>(v);
}

// Length of a name cut to 63 bytes, never inside a UTF-8 sequence.
size_t nameLength(const char* name)
{
    if (!name)
        return 0;
    size_t n = strnlen(name, kNameFieldSize);
    if (n < kNameFieldSize)
        return n;
    n = kNameFieldSize - 1;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

long fail(std::string* error, const char* text)
{
    if (error)
        *error = text;
    return -1;
}

} // namespace

void Frame::FreeDeleter::operator()(uint8_t* p) const
{
    std::free(p);
}

Frame::Frame()
{
    // calloc: the zero-filled pages come from the system without a memset.
    bytes_.reset(static_cast<uint8_t*>(std::calloc(kCapacity, 1)));
    if (!bytes_)
        throw std::bad_alloc();
}

bool Frame::appendZone(RecordType type, int64_t value, const char* name)
{
    if (static_cast<size_t>(length_) + kNamedRecordSize > static_cast<size_t>(kCapacity)) {
        ++dropped_;
        return false;
    }
    uint8_t* p = bytes_.get() + length_;
    p[0] = type;
    putI64(p + 8, value);
    const size_t n = nameLength(name);
    if (n > 0)
        std::memcpy(p + 16, name, n);
    p[16 + n] = 0;
    length_ += static_cast<int32_t>(kNamedRecordSize);
    return true;
}

bool Frame::appendPlain(RecordType type, int64_t value)
{
    if (static_cast<size_t>(length_) + kPlainRecordSize > static_cast<size_t>(kCapacity)) {
        ++dropped_;
        return false;
    }
    uint8_t* p = bytes_.get() + length_;
    p[0] = type;
    putI64(p + 8, value);
    length_ += static_cast<int32_t>(kPlainRecordSize);
    return true;
}

void Frame::writeHeader(const FrameRecord& header)
{
    uint8_t* p = bytes_.get();
    p[0] = header.type;
    putI64(p + 8, header.duration);
    putU32(p + 16, header.length);
    if (length_ < static_cast<int32_t>(kHeaderRecordSize))
        length_ = static_cast<int32_t>(kHeaderRecordSize);
}

FrameRecord Frame::header() const
{
    const uint8_t* p = bytes_.get();
    FrameRecord h;
    h.type = p[0];
    h.duration = getI64(p + 8);
    h.length = getU32(p + 16);
    return h;
}

long parseFrame(const uint8_t* data, size_t size, ParsedFrame& out, std::string* error)
{
    if (size < kHeaderRecordSize)
        return 0;
    if (data[0] != FrameHeader)
        return fail(error, "frame does not start with a header record");
    const uint32_t length = getU32(data + 16);
    if (length < kHeaderRecordSize || length > static_cast<uint32_t>(Frame::kCapacity))
        return fail(error, "frame length out of range");
    if (size < length)
        return 0;
    out.duration = getI64(data + 8);
    out.length = length;
    out.records.clear();
    size_t pos = kHeaderRecordSize;
    while (pos < length) {
        const uint8_t type = data[pos];
        size_t recordSize;
        switch (type) {
        case ZoneBegin:
        case CountedZoneBegin:
            recordSize = kNamedRecordSize;
            break;
        case ZoneEnd:
        case CountedZoneEnd:
            recordSize = kPlainRecordSize;
            break;
        default:
            return fail(error, "unknown record type");
        }
        if (length - pos < recordSize)
            return fail(error, "record runs past the end of its frame");
        ParsedRecord r;
        r.type = type;
        r.value = getI64(data + pos + 8);
        if (recordSize == kNamedRecordSize) {
            const char* name = reinterpret_cast<const char*>(data + pos + 16);
            const size_t n = strnlen(name, kNameFieldSize);
            if (n == kNameFieldSize)
                return fail(error, "zone name without terminator");
            r.name.assign(name, n);
        }
        out.records.push_back(std::move(r));
        pos += recordSize;
    }
    return static_cast<long>(length);
}

} // namespace Telemetry
