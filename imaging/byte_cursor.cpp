#include "byte_cursor.h"

#include "error.h"

namespace imaging {

void ByteCursor::seek(size_t pos)
{
    if (pos > size_)
        fail();
    pos_ = pos;
}

void ByteCursor::skip(size_t n)
{
    if (n > remaining())
        fail();
    pos_ += n;
}

uint8_t ByteCursor::u8()
{
    if (remaining() < 1)
        fail();
    return data_[pos_++];
}

uint16_t ByteCursor::u16()
{
    const uint8_t *p = bytes(2);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t ByteCursor::u32()
{
    const uint8_t *p = bytes(4);
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
           | static_cast<uint32_t>(p[3]) << 24;
}

const uint8_t *ByteCursor::bytes(size_t n)
{
    if (n > remaining())
        fail();
    const uint8_t *p = data_ + pos_;
    pos_ += n;
    return p;
}

void ByteCursor::fail() const { throw Error(invalid_); }

} // namespace imaging
