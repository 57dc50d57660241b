#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/Error.h"

namespace kar {

// True when [offset, offset + length) lies within a buffer of `size` bytes.
// Never overflows, whatever the operands.
constexpr bool rangeFits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) noexcept
{
    return offset <= size && length <= size - offset;
}

// a * b into `out`; false (and `out` untouched) when the product overflows.
constexpr bool checkedMul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) noexcept
{
    if (a != 0 && b > UINT64_MAX / a)
        return false;
    out = a * b;
    return true;
}

// a + b into `out`; false (and `out` untouched) when the sum overflows.
constexpr bool checkedAdd(std::uint64_t a, std::uint64_t b, std::uint64_t& out) noexcept
{
    if (b > UINT64_MAX - a)
        return false;
    out = a + b;
    return true;
}

// Little-endian loads from a pointer the caller has already bounds-checked.
inline std::uint16_t loadLe16(const unsigned char* p) noexcept
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t loadLe32(const unsigned char* p) noexcept
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A bounds-checked little-endian cursor over bytes it does not own (the span
// must outlive it). Every read past the end, and every seek or skip beyond
// it, throws Error(kind, message); the cursor is then left where it was.
// `message` and `kind` must have static storage (string literals): they are
// kept as pointers so that sub-readers cost nothing.
class ByteReader {
public:
    ByteReader(std::span<const unsigned char> data, const char* message, const char* kind = kPictureError) noexcept
        : data_(data), message_(message), kind_(kind) {}

    std::size_t size() const noexcept { return data_.size(); }
    std::size_t position() const noexcept { return pos_; }
    std::size_t remaining() const noexcept { return data_.size() - pos_; }
    bool atEnd() const noexcept { return pos_ == data_.size(); }
    std::span<const unsigned char> data() const noexcept { return data_; }

    // Moves to an absolute position; `pos == size()` is allowed (at end).
    void seek(std::uint64_t pos)
    {
        require(pos <= data_.size());
        pos_ = static_cast<std::size_t>(pos);
    }
    void skip(std::uint64_t n)
    {
        require(n <= remaining());
        pos_ += static_cast<std::size_t>(n);
    }

    std::uint8_t u8()
    {
        require(remaining() >= 1);
        return data_[pos_++];
    }
    std::uint16_t u16()
    {
        require(remaining() >= 2);
        const std::uint16_t v = loadLe16(data_.data() + pos_);
        pos_ += 2;
        return v;
    }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::uint32_t u32()
    {
        require(remaining() >= 4);
        const std::uint32_t v = loadLe32(data_.data() + pos_);
        pos_ += 4;
        return v;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }

    // The next `n` bytes as a view into the same buffer; advances past them.
    std::span<const unsigned char> bytes(std::uint64_t n)
    {
        require(n <= remaining());
        const auto view = data_.subspan(pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return view;
    }

    // A reader over [offset, offset + length) of this one's buffer, with the
    // same message; throws when that range does not fit.
    ByteReader sub(std::uint64_t offset, std::uint64_t length) const
    {
        require(rangeFits(offset, length, data_.size()));
        return ByteReader(data_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)),
                          message_, kind_);
    }

    // Throws this reader's error unless `condition` holds.
    void require(bool condition) const
    {
        if (!condition)
            fail();
    }
    [[noreturn]] void fail() const { throw Error(kind_, message_); }

private:
    std::span<const unsigned char> data_;
    std::size_t pos_ = 0;
    const char* message_;
    const char* kind_;
};

} // namespace kar
