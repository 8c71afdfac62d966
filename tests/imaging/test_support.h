#pragma once

#include "picture.h"
#include "raster.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <jpeglib.h>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder for one test, removed again afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::string dataFile(const std::string &relative);

// A picture's pixel as red, green, blue and alpha (255 where it has none);
// all -1 when the picture holds no pixels.
using Rgba = std::array<int, 4>;
Rgba rgbaAt(const imaging::Picture &picture, int x, int y);
void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> readBytes(const std::string &path);

// Little-endian byte building for inline fixtures.
struct Bytes {
    std::vector<uint8_t> v;
    Bytes &u8(unsigned x)
    {
        v.push_back(static_cast<uint8_t>(x));
        return *this;
    }
    Bytes &u16(unsigned x) { return u8(x & 0xFF).u8(x >> 8 & 0xFF); }
    Bytes &u32(uint32_t x) { return u16(x & 0xFFFF).u16(x >> 16); }
    Bytes &i32(int32_t x) { return u32(static_cast<uint32_t>(x)); }
    Bytes &raw(const std::vector<uint8_t> &b)
    {
        v.insert(v.end(), b.begin(), b.end());
        return *this;
    }
    Bytes &text(const char *s)
    {
        while (*s)
            u8(static_cast<uint8_t>(*s++));
        return *this;
    }
    Bytes &pad(size_t n, uint8_t value = 0)
    {
        v.insert(v.end(), n, value);
        return *this;
    }
};

// An RGBA test picture, written as PNG by libpng (colour type 6, 8 bits).
struct RgbaPixels {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
void writePngRgba(const std::string &path, const RgbaPixels &pixels);
// w x h pixels all of one RGBA value.
RgbaPixels solid(int w, int h, std::array<uint8_t, 4> rgba);

// Exports a picture file both ways, streamed from its decoder and from the
// held picture: expects the same bytes, or the same message and no file.
// `streams` says whether the first way is expected to stream its rows.
void expectExportBothWays(const std::string &path, bool streams);
// The same for a file of these bytes named with `extension` (no dot).
void expectExportBothWays(const std::vector<uint8_t> &bytes, const std::string &extension, bool streams);

// A JPEG from libjpeg of width x height pixels of `components` samples in
// `space`: `setUp` changes libjpeg's defaults, `fillRow(y, samples)` gives each row.
std::vector<uint8_t> encodeJpeg(int width, int height, J_COLOR_SPACE space, int components,
                                const std::function<void(jpeg_compress_struct &)> &setUp,
                                const std::function<void(int, uint8_t *)> &fillRow);

// Decodes a JPEG file with libjpeg into RGB.
imaging::Raster decodeJpegFile(const std::string &path);

} // namespace testing_support
