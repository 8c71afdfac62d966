#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace imaging {

// A picture file opened for reading. Opening reports "Cannot open file" the
// way the user should read it; reads are bounded by the file's size.
class InputFile {
public:
    explicit InputFile(const std::string &path);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    const std::string &path() const { return path_; }
    uint64_t size() const { return size_; }

    // Reads up to `len` bytes at `offset`; returns how many were read (short only at the end).
    size_t readAt(uint64_t offset, void *dst, size_t len) const;
    // Reads exactly `len` bytes at `offset` or returns false.
    bool readExactAt(uint64_t offset, void *dst, size_t len) const;
    // The whole file, when it is no larger than `limit` bytes; throws `tooLarge` otherwise.
    std::vector<uint8_t> readAll(uint64_t limit, const char *tooLarge) const;

private:
    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

// Sequential reads with a buffer, for decoders that pull bytes in order.
class SequentialReader {
public:
    explicit SequentialReader(const InputFile &file) : file_(file) {}
    // Up to `len` bytes; fewer only at the end of the file.
    size_t read(void *dst, size_t len);
    // Makes the next bytes available in place; returns how many (0 at the end).
    size_t fill(const uint8_t **data);

private:
    const InputFile &file_;
    uint64_t offset_ = 0; // file offset of buffer_[end_]
    size_t pos_ = 0, end_ = 0;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(1 << 16);
};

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
