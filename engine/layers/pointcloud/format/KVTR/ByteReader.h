#pragma once

// Bounded little-endian reading of the point-cloud files: every read checks
// the bytes left before it touches them, and a failed read poisons the reader
// so that a parse can run its steps and test once at the end.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace KVTR {

class ByteReader {
public:
    ByteReader(const uint8_t* position, const uint8_t* end) : p_(position), end_(end)
    {
        if (!p_ || !end_ || end_ < p_)
            fail();
    }

    bool ok() const { return p_ != nullptr; }
    // Null after a failed read.
    const uint8_t* position() const { return p_; }
    const uint8_t* end() const { return end_; }
    size_t left() const { return p_ ? static_cast<size_t>(end_ - p_) : 0; }

    template <class T>
    T get()
    {
        static_assert(std::is_trivially_copyable<T>::value, "plain values only");
        T value{};
        if (take(sizeof(T), &value))
            return value;
        return T{};
    }

    template <class T>
    ByteReader& read(T& value)
    {
        value = get<T>();
        return *this;
    }

    bool take(size_t count, void* out)
    {
        if (!p_ || count > left()) {
            fail();
            return false;
        }
        if (count)
            std::memcpy(out, p_, count);
        p_ += count;
        return true;
    }

    bool skip(uint64_t count)
    {
        if (!p_ || count > left()) {
            fail();
            return false;
        }
        p_ += count;
        return true;
    }

    // A u16 length, then that many bytes.
    bool readText16(std::string& text)
    {
        const uint16_t n = get<uint16_t>();
        if (!p_ || n > left()) {
            fail();
            return false;
        }
        text.assign(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return true;
    }

    void fail() { p_ = nullptr; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// Truncation toward zero that a file's NaN or huge value cannot make undefined:
// NaN gives 0, values beyond the range the nearest end.
inline int64_t truncateToInt64(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 9.2233720368547758e18)
        return INT64_MAX;
    if (v <= -9.2233720368547758e18)
        return INT64_MIN;
    return static_cast<int64_t>(v);
}

template <class T>
inline T loadLE(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

} // namespace KVTR
