#pragma once

// A line of a last-resort report put together in a fixed buffer: the fault
// handlers may not allocate.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kar::report {

class Text {
public:
    Text(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

    Text& put(std::string_view s)
    {
        for (char c : s)
            if (size_ < capacity_)
                buffer_[size_++] = c;
        return *this;
    }
    // `value` in upper-case hexadecimal, `digits` wide.
    Text& hex(std::uint64_t value, int digits)
    {
        for (int i = digits - 1; i >= 0; --i)
            put(std::string_view(&"0123456789ABCDEF"[(value >> (4 * i)) & 0xF], 1));
        return *this;
    }
    std::string_view view() const { return {buffer_, size_}; }

private:
    char* buffer_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

// How much of `text` fits in `limit` bytes without cutting a UTF-8 letter.
inline std::size_t cutUtf8(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

} // namespace kar::report
