#pragma once

#include "byte_cursor.h"
#include "inputfile.h"
#include "picture.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace imaging {

// The eight bytes every PNG stream starts with, also inside icons and .tif names.
inline constexpr uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Where a decoder pulls its bytes from: a file on disk or bytes in memory
// (an icon's embedded PNG, a .tif name holding another format).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Up to `len` bytes at `offset`; fewer only at the end.
    virtual size_t readAt(uint64_t offset, void *dst, size_t len) const = 0;
};

class FileSource final : public ByteSource {
public:
    explicit FileSource(const InputFile &file) : file_(file) {}
    uint64_t size() const override { return file_.size(); }
    size_t readAt(uint64_t offset, void *dst, size_t len) const override { return file_.readAt(offset, dst, len); }

private:
    const InputFile &file_;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint64_t size() const override { return size_; }
    size_t readAt(uint64_t offset, void *dst, size_t len) const override;

private:
    const uint8_t *data_;
    size_t size_;
};

// A decoder opened on a file whose header has been read: the picture's size
// and, where the file's layout allows, its rows in order, top to bottom.
class PictureDecoder {
public:
    virtual ~PictureDecoder() = default;
    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; } // 3 (RGB) or 4 (RGBA, straight alpha)

    // Whether readRow may be used: rows come from the file in order, so a
    // picture never has to be held whole.
    virtual bool streams() const { return false; }
    // The next row, width x channels bytes.
    virtual void readRow(uint8_t *row);
    // After the last row: whatever of the file loading also checks.
    virtual void finish() {}
    // The whole picture, whatever the layout (the load's road).
    virtual void decodeAll(Image &image);

protected:
    int width_ = 0, height_ = 0, channels_ = 3;
};

// One reader per format. Each throws imaging::Error with the user's message;
// opening throws what the load would throw for a bad header.
std::unique_ptr<PictureDecoder> openPng(const ByteSource &source);
std::unique_ptr<PictureDecoder> openJpeg(const ByteSource &source);
std::unique_ptr<PictureDecoder> openBmp(const ByteSource &source);
std::unique_ptr<PictureDecoder> openTiff(const ByteSource &source);
std::unique_ptr<Picture> readPng(const ByteSource &source);
std::unique_ptr<Picture> readMetafile(const ByteSource &source);
std::unique_ptr<Picture> readIco(const ByteSource &source);

// The decoded picture of an opened decoder.
std::unique_ptr<Picture> decodePicture(PictureDecoder &decoder);

} // namespace imaging
