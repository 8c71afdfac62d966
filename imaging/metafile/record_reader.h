#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace imaging::metafile {

// Thrown when a record's fields do not fit inside it: playback of the file
// ends there and what was drawn so far stays.
struct DamagedRecord {};

// One record, as a bounded view of its bytes (header included). Every field
// read names its offset from the record's start and is checked against the
// record's own size; reads copy bytes, so alignment never matters.
class Record {
public:
    Record(uint32_t type, const uint8_t *data, size_t size) : type_(type), data_(data), size_(size) {}

    uint32_t type() const { return type_; }
    size_t size() const { return size_; }
    bool has(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }
    // Throws DamagedRecord unless [offset, offset + length) lies in the record.
    void require(size_t offset, size_t length) const;

    uint8_t u8(size_t offset) const;
    uint16_t u16(size_t offset) const;
    int16_t i16(size_t offset) const { return static_cast<int16_t>(u16(offset)); }
    uint32_t u32(size_t offset) const;
    int32_t i32(size_t offset) const { return static_cast<int32_t>(u32(offset)); }
    float f32(size_t offset) const;
    const uint8_t *bytes(size_t offset, size_t length) const;
    // Bytes of an array of `count` items of `itemSize` bytes at `offset`,
    // with the multiplication checked.
    const uint8_t *array(size_t offset, uint64_t count, size_t itemSize) const;

private:
    uint32_t type_;
    const uint8_t *data_;
    size_t size_;
};

// Walks the records of an enhanced metafile: 32-bit type and byte size,
// each size at least 8, a multiple of 4, and within the bytes left.
class EmfRecordReader {
public:
    EmfRecordReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    // The next record, or nothing at the end or at a record that does not fit.
    std::optional<Record> next();

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Walks the records of a Windows metafile after its headers: 32-bit size in
// 16-bit words (at least 3) and a 16-bit function number.
class WmfRecordReader {
public:
    WmfRecordReader(const uint8_t *data, size_t size, size_t start) : data_(data), size_(size), pos_(start) {}
    std::optional<Record> next();

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_;
};

uint16_t readU16(const uint8_t *p);
uint32_t readU32(const uint8_t *p);

} // namespace imaging::metafile
