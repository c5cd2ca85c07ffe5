#include "Cfd/ItemReader.h"

namespace CFD {

namespace {

void appendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

template <typename UnitAt>
std::string convertUtf16(size_t count, UnitAt unitAt)
{
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = unitAt(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
            const uint32_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low < 0xE000) {
                appendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        appendUtf8(out, c);
    }
    return out;
}

} // namespace

std::string utf16ToUtf8(const uint8_t* bytes, size_t units)
{
    return convertUtf16(units, [bytes](size_t i) {
        return static_cast<uint32_t>(bytes[2 * i]) | (static_cast<uint32_t>(bytes[2 * i + 1]) << 8);
    });
}

std::string utf16ToUtf8(const std::vector<char16_t>& units, size_t first, size_t count)
{
    if (first > units.size())
        return std::string();
    if (count > units.size() - first)
        count = units.size() - first;
    return convertUtf16(count, [&units, first](size_t i) { return static_cast<uint32_t>(units[first + i]); });
}

} // namespace CFD

namespace ImportBramletViewerClass {

void readBytes(void* destination, size_t n, CFD::ByteCursor& cursor)
{
    cursor.read(destination, n);
}

void ItemList::readItems(CFD::ByteCursor& cursor, uint64_t byteCount) const
{
    uint64_t consumed = 0;
    while (consumed < byteCount && !cursor.failed()) {
        if (cursor.remaining() < 8)
            return;
        const int32_t id = cursor.get<int32_t>();
        const uint32_t n = cursor.get<uint32_t>();
        bool handled = false;
        for (const FixedItem& item : fixedItems) {
            if (item.id != id)
                continue;
            const uint64_t bytes = item.elementSize * item.count;
            if (bytes > cursor.remaining()) {
                cursor.fail();
                return;
            }
            cursor.read(item.destination, static_cast<size_t>(bytes));
            handled = true;
            break;
        }
        if (!handled) {
            for (const std::unique_ptr<IArrayItem>& item : arrayItems) {
                if (item->id != id)
                    continue;
                item->read(cursor, n);
                handled = true;
                break;
            }
        }
        if (!handled && !cursor.skip(n))
            return;
        consumed += static_cast<uint64_t>(n) + 8;
    }
}

} // namespace ImportBramletViewerClass
