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

InputFile::InputFile(const std::string &path)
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

} // namespace imaging
