#pragma once

#include <cstddef>
#include <cstdint>

namespace imaging {

// A bounded little-endian cursor over bytes in memory. Every read checks the
// bytes left and throws the reader's own "not valid" error when they run out.
class ByteCursor {
public:
    ByteCursor(const uint8_t *data, size_t size, const char *invalidMessage)
        : data_(data), size_(size), invalid_(invalidMessage)
    {
    }

    size_t size() const { return size_; }
    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    void seek(size_t pos);
    void skip(size_t n);
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    int16_t i16() { return static_cast<int16_t>(u16()); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    const uint8_t *bytes(size_t n);
    [[noreturn]] void fail() const;

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
    const char *invalid_;
};

} // namespace imaging
