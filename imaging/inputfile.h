#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace imaging {

// A picture file opened for reading. Opening reports "Cannot open file" the
// way the user should read it; reads are bounded by the file's size.
class InputFile {
public:
    explicit InputFile(const std::string &path);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    uint64_t size() const { return size_; }

    // Reads up to `len` bytes at `offset`; returns how many were read (short only at the end).
    size_t readAt(uint64_t offset, void *dst, size_t len) const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

} // namespace imaging
