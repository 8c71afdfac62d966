#include "jpeg_export.h"

#include "buffer.h"
#include "error.h"

#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace imaging {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void errorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1); }
void silentOutput(j_common_ptr) {}
void ignoreMessage(j_common_ptr, int) {}

constexpr size_t MinimumBlock = 1 << 16;

// Collects the encoded bytes in one block that doubles when full.
struct Destination {
    jpeg_destination_mgr pub;
    EncodedFile *out;
    bool failed;
};

void initDestination(j_compress_ptr cinfo)
{
    auto *d = reinterpret_cast<Destination *>(cinfo->dest);
    d->pub.next_output_byte = d->out->buffer.data();
    d->pub.free_in_buffer = d->out->buffer.size();
}

bool grow(EncodedFile &out)
{
    const size_t used = out.buffer.size();
    try {
        PixelBuffer bigger(std::max<uint64_t>(used * 2, MinimumBlock));
        if (used)
            std::memcpy(bigger.data(), out.buffer.data(), used);
        out.buffer = std::move(bigger);
        return true;
    } catch (...) {
        return false;
    }
}

boolean emptyOutputBuffer(j_compress_ptr cinfo)
{
    auto *d = reinterpret_cast<Destination *>(cinfo->dest);
    const size_t used = d->out->buffer.size();
    if (!grow(*d->out)) {
        d->failed = true;
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    d->pub.next_output_byte = d->out->buffer.data() + used;
    d->pub.free_in_buffer = d->out->buffer.size() - used;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    auto *d = reinterpret_cast<Destination *>(cinfo->dest);
    d->out->size = d->out->buffer.size() - d->pub.free_in_buffer;
}

struct Encoder {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    Destination dest;
    int errorCode = 0;
};

bool encode(Encoder *e, int width, int height, const RowProducer *produce, uint8_t *scratch)
{
    if (setjmp(e->err.jump)) {
        e->errorCode = e->err.pub.msg_code;
        return false;
    }
    jpeg_compress_struct &c = e->cinfo;
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    c.dct_method = JDCT_FLOAT;
    c.optimize_coding = FALSE;
    c.restart_interval = 0;
    c.write_JFIF_header = TRUE;
    c.JFIF_major_version = 1;
    c.JFIF_minor_version = 1;
    c.density_unit = 0;
    c.X_density = 1;
    c.Y_density = 1;
    c.write_Adobe_marker = FALSE;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // libjpeg takes non-const rows but only reads them.
        JSAMPROW row = const_cast<uint8_t *>((*produce)(static_cast<int>(c.next_scanline), scratch));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    return true;
}

struct EncoderHandle {
    std::unique_ptr<Encoder> e = std::make_unique<Encoder>();
    ~EncoderHandle() { jpeg_destroy_compress(&e->cinfo); }
};

[[noreturn]] void cannotCreate(const std::string &path, int err)
{
    throw Error(format("Cannot create file \"%s\". %s", path.c_str(), systemErrorText(err).c_str()));
}

std::string directoryOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Whether a write to an existing file would be refused. Root may write
// anything, but a file without any write bit is meant to stay as it is.
int writeRefusal(const std::string &path, const struct stat &st)
{
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (geteuid() == 0)
        return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) ? 0 : EACCES;
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

bool writeAll(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

EncodedFile encodeJpeg(int width, int height, const RowProducer &produce)
{
    EncoderHandle h;
    Encoder *e = h.e.get();
    EncodedFile out;
    e->cinfo.err = jpeg_std_error(&e->err.pub);
    e->err.pub.error_exit = errorExit;
    e->err.pub.output_message = silentOutput;
    e->err.pub.emit_message = ignoreMessage;
    jpeg_create_compress(&e->cinfo);
    // Start near the expected size so that big pictures are rarely copied:
    // photographs at this quality take about a fifth of the raw pixels.
    const uint64_t guess = uint64_t(width) * uint64_t(height) * 3 / 4 + MinimumBlock;
    out.buffer = PixelBuffer(std::min<uint64_t>(guess, uint64_t{1} << 30));
    e->dest.pub.init_destination = initDestination;
    e->dest.pub.empty_output_buffer = emptyOutputBuffer;
    e->dest.pub.term_destination = termDestination;
    e->dest.out = &out;
    e->dest.failed = false;
    e->cinfo.dest = &e->dest.pub;
    std::vector<uint8_t> scratch(static_cast<size_t>(width) * 3);
    if (!encode(e, width, height, &produce, scratch.data())) {
        if (e->dest.failed || e->errorCode == JERR_OUT_OF_MEMORY)
            throw OutOfResources();
        throw Error(format("JPEG error #%d", e->errorCode));
    }
    return out;
}

EncodedFile encodeJpeg(const Raster &raster)
{
    return encodeJpeg(raster.width(), raster.height(), [&](int y, uint8_t *) { return raster.row(y); });
}

void writeFileReplacing(const std::string &path, const uint8_t *data, size_t size)
{
    // Write through a symbolic link to the file it names, so the link stays.
    std::string target = path;
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char *resolved = ::realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    if (exists) {
        if (const int err = writeRefusal(target, st))
            cannotCreate(path, err);
    }

    std::string temp = directoryOf(target) + "/.zanquil-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        cannotCreate(path, errno);
    int err = 0;
    const mode_t mode = exists ? (st.st_mode & 07777) : [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    if (!writeAll(fd, data, size))
        err = errno;
    else if (::fchmod(fd, mode) != 0)
        err = errno;
    else if (::fsync(fd) != 0)
        err = errno;
    if (exists && err == 0) {
        // Keep the owner when we may (as root); a failure here loses nothing.
        [[maybe_unused]] const int ignored = ::fchown(fd, st.st_uid, st.st_gid);
    }
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0) {
        struct stat written {};
        if (::stat(temp.c_str(), &written) != 0)
            err = errno;
        else if (static_cast<uint64_t>(written.st_size) != size)
            err = EIO;
    }
    if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        cannotCreate(path, err);
    }
}

void saveJpeg(const Raster &raster, const std::string &path)
{
    const EncodedFile file = encodeJpeg(raster);
    writeFileReplacing(path, file.data(), file.size);
}

} // namespace imaging
