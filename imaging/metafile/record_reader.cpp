#include "record_reader.h"

#include <cstring>

namespace imaging::metafile {

uint16_t readU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t readU32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
           | static_cast<uint32_t>(p[3]) << 24;
}

void Record::require(size_t offset, size_t length) const
{
    if (!has(offset, length))
        throw DamagedRecord{};
}

uint8_t Record::u8(size_t offset) const { return *bytes(offset, 1); }
uint16_t Record::u16(size_t offset) const { return readU16(bytes(offset, 2)); }
uint32_t Record::u32(size_t offset) const { return readU32(bytes(offset, 4)); }

float Record::f32(size_t offset) const
{
    const uint32_t bits = u32(offset);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

const uint8_t *Record::bytes(size_t offset, size_t length) const
{
    require(offset, length);
    return data_ + offset;
}

const uint8_t *Record::array(size_t offset, uint64_t count, size_t itemSize) const
{
    if (offset > size_ || count > (size_ - offset) / (itemSize ? itemSize : 1))
        throw DamagedRecord{};
    return data_ + offset;
}

std::optional<Record> EmfRecordReader::next()
{
    if (size_ - pos_ < 8)
        return std::nullopt;
    const uint8_t *p = data_ + pos_;
    const uint32_t type = readU32(p);
    const uint32_t length = readU32(p + 4);
    if (length < 8 || length % 4 != 0 || length > size_ - pos_)
        return std::nullopt;
    pos_ += length;
    return Record(type, p, length);
}

std::optional<Record> WmfRecordReader::next()
{
    if (pos_ > size_ || size_ - pos_ < 6)
        return std::nullopt;
    const uint8_t *p = data_ + pos_;
    const uint64_t length = uint64_t{readU32(p)} * 2;
    const uint16_t function = readU16(p + 4);
    if (length < 6 || length > size_ - pos_)
        return std::nullopt;
    pos_ += static_cast<size_t>(length);
    return Record(function, p, static_cast<size_t>(length));
}

} // namespace imaging::metafile
