#pragma once

// Reading chunk bodies of a CFD scene file. ByteCursor is a bounded
// little-endian cursor over one body: a read that would cross the end yields
// zeros, reads nothing and marks the cursor failed, so a lying count or size
// in the file can never move a reader outside the bytes it was given.
// ImportBramletViewerClass holds the tagged item form: every field is an
// item (id, byte count, bytes), fixed items copy into a field, array items
// fill a vector and widen each stored element to the element type in memory.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace CFD {

class ByteCursor {
public:
    ByteCursor() = default;
    ByteCursor(const uint8_t* begin, const uint8_t* end) : begin_(begin), pos_(begin), end_(end) {}

    size_t remaining() const { return static_cast<size_t>(end_ - pos_); }
    size_t offset() const { return static_cast<size_t>(pos_ - begin_); }
    size_t size() const { return static_cast<size_t>(end_ - begin_); }
    const uint8_t* here() const { return pos_; }
    bool failed() const { return failed_; }
    bool atEnd() const { return pos_ >= end_; }

    // Copies n bytes; short data: destination zeroed, cursor marked failed
    // and moved to the end.
    bool read(void* destination, size_t n)
    {
        if (n > remaining()) {
            std::memset(destination, 0, n);
            pos_ = end_;
            failed_ = true;
            return false;
        }
        if (n)
            std::memcpy(destination, pos_, n);
        pos_ += n;
        return true;
    }

    bool skip(size_t n)
    {
        if (n > remaining()) {
            pos_ = end_;
            failed_ = true;
            return false;
        }
        pos_ += n;
        return true;
    }

    template <typename T>
    T get()
    {
        static_assert(std::is_trivially_copyable<T>::value, "plain values only");
        T value;
        read(&value, sizeof(T));
        return value;
    }

    // A sub-cursor over the next n bytes (clipped to what is left); this
    // cursor moves past them.
    ByteCursor take(size_t n)
    {
        if (n > remaining()) {
            failed_ = true;
            n = remaining();
        }
        ByteCursor sub(pos_, pos_ + n);
        pos_ += n;
        return sub;
    }

    // An array of `count` records of `elementSize` bytes: false (and failed)
    // when the data does not hold them, so no storage is sized by a lie.
    bool fits(uint64_t count, uint64_t elementSize) const
    {
        return elementSize == 0 || count <= remaining() / elementSize;
    }
    void fail() { failed_ = true; }

private:
    const uint8_t* begin_ = nullptr;
    const uint8_t* pos_ = nullptr;
    const uint8_t* end_ = nullptr;
    bool failed_ = false;
};

// UTF-16LE code units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(const uint8_t* bytes, size_t units);
std::string utf16ToUtf8(const std::vector<char16_t>& units, size_t first, size_t count);

} // namespace CFD

namespace ImportBramletViewerClass {

struct FixedItem {
    int32_t id;
    void* destination;
    uint64_t elementSize;
    uint64_t count;
};

class IArrayItem {
public:
    explicit IArrayItem(int32_t itemId) : id(itemId) {}
    virtual ~IArrayItem() = default;
    // Reads an item of n stored bytes; only whole elements are stored and the
    // cursor moves past all n bytes.
    virtual void read(CFD::ByteCursor& cursor, uint32_t n) = 0;
    virtual std::unique_ptr<IArrayItem> copy() const = 0;
    int32_t id;
};

// U is the stored element type, T the element type in memory.
template <typename T, typename U>
class VectorItem : public IArrayItem {
public:
    VectorItem(int32_t itemId, std::vector<T>* vector) : IArrayItem(itemId), target(vector) {}

    void read(CFD::ByteCursor& cursor, uint32_t n) override
    {
        const size_t k = n / sizeof(U);
        if (n > cursor.remaining()) {
            // A byte count beyond the body: the item is refused.
            target->clear();
            cursor.skip(n);
            return;
        }
        target->resize(k);
        const uint8_t* source = cursor.here();
        if (k) {
            if (std::is_same<T, U>::value) {
                std::memcpy(static_cast<void*>(target->data()), source, k * sizeof(U));
            } else {
                for (size_t i = 0; i < k; ++i) {
                    U stored;
                    std::memcpy(&stored, source + i * sizeof(U), sizeof(U));
                    (*target)[i] = static_cast<T>(stored);
                }
            }
        }
        cursor.skip(n);
    }

    std::unique_ptr<IArrayItem> copy() const override { return std::make_unique<VectorItem>(id, target); }

    std::vector<T>* target;
};

template <typename T, typename U>
class CArrayItem : public VectorItem<T, U> {
public:
    using VectorItem<T, U>::VectorItem;
    std::unique_ptr<IArrayItem> copy() const override
    {
        return std::make_unique<CArrayItem>(this->id, this->target);
    }
};

class ItemList {
public:
    void addItem(int32_t id, void* destination, uint64_t elementSize, uint64_t count)
    {
        fixedItems.push_back({id, destination, elementSize, count});
    }
    void addArrayItem(const IArrayItem& item) { arrayItems.push_back(item.copy()); }

    template <typename T, typename U = T>
    void addVector(int32_t id, std::vector<T>& target)
    {
        addArrayItem(VectorItem<T, U>(id, &target));
    }

    // Reads items until byteCount bytes are consumed; an item that crosses
    // the end of the body ends the reading (the items before it stay).
    void readItems(CFD::ByteCursor& cursor, uint64_t byteCount) const;

    std::vector<FixedItem> fixedItems;
    std::vector<std::unique_ptr<IArrayItem>> arrayItems;
};

void readBytes(void* destination, size_t n, CFD::ByteCursor& cursor);

} // namespace ImportBramletViewerClass
