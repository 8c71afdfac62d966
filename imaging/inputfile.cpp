#include "inputfile.h"

#include "buffer.h"
#include "error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imaging {

InputFile::InputFile(const std::string &path) : path_(path)
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    int err = errno;
    if (fd_ >= 0) {
        struct stat st {};
        if (fstat(fd_, &st) != 0) {
            err = errno;
        } else if (S_ISDIR(st.st_mode)) {
            err = EISDIR; // opening a folder for reading succeeds here; it is no picture
        } else if (!S_ISREG(st.st_mode)) {
            err = EINVAL; // a device or pipe could block or never end
        } else {
            size_ = static_cast<uint64_t>(st.st_size);
            // Reads below block normally; the non-blocking open only keeps a FIFO from hanging us.
            fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
            return;
        }
        ::close(fd_);
        fd_ = -1;
    }
    throw Error(format("Cannot open file \"%s\". %s", path.c_str(), systemErrorText(err).c_str()));
}

InputFile::~InputFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

size_t InputFile::readAt(uint64_t offset, void *dst, size_t len) const
{
    size_t done = 0;
    auto *out = static_cast<uint8_t *>(dst);
    while (done < len && offset + done < size_) {
        const ssize_t n = ::pread(fd_, out + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool InputFile::readExactAt(uint64_t offset, void *dst, size_t len) const
{
    if (offset > size_ || len > size_ - offset)
        return false;
    return readAt(offset, dst, len) == len;
}

std::vector<uint8_t> InputFile::readAll(uint64_t limit, const char *tooLarge) const
{
    if (size_ > limit)
        throw Error(tooLarge);
    checkAllocation(size_);
    std::vector<uint8_t> bytes(static_cast<size_t>(size_));
    bytes.resize(readAt(0, bytes.data(), bytes.size()));
    return bytes;
}

size_t SequentialReader::read(void *dst, size_t len)
{
    auto *out = static_cast<uint8_t *>(dst);
    size_t done = 0;
    while (done < len) {
        if (pos_ == end_) {
            const uint8_t *ignored = nullptr;
            if (fill(&ignored) == 0)
                break;
        }
        const size_t n = std::min(len - done, end_ - pos_);
        std::memcpy(out + done, buffer_.data() + pos_, n);
        pos_ += n;
        done += n;
    }
    return done;
}

size_t SequentialReader::fill(const uint8_t **data)
{
    if (pos_ == end_) {
        end_ = file_.readAt(offset_, buffer_.data(), buffer_.size());
        offset_ += end_;
        pos_ = 0;
    }
    *data = buffer_.data() + pos_;
    const size_t n = end_ - pos_;
    pos_ = end_; // the caller consumes everything it was given
    return n;
}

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
