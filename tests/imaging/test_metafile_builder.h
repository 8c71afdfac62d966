#pragma once

// Metafiles written record by record for the tests.
#include "compose.h"
#include "formats.h"
#include "picture_holder.h"
#include "readers.h"
#include "test_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace metafile_test {

using testing_support::Bytes;

// Record types of enhanced metafiles (MS-EMF RecordType), named without the
// EMR_ prefix.
namespace emr {
enum : uint32_t {
    Polygon = 3,
    Polyline = 4,
    SetWindowExt = 9,
    SetViewportExt = 11,
    SetPixelV = 15,
    SetMapMode = 17,
    SetBkMode = 18,
    SetPolyFillMode = 19,
    SetRop2 = 20,
    SetTextAlign = 22,
    SetTextColor = 24,
    SetBkColor = 25,
    MoveTo = 27,
    ExcludeClipRect = 29,
    IntersectClipRect = 30,
    SaveDc = 33,
    RestoreDc = 34,
    SetWorldTransform = 35,
    DeleteObject = 40,
    AngleArc = 41,
    Ellipse = 42,
    RoundRect = 44,
    Arc = 45,
    Chord = 46,
    Pie = 47,
    LineTo = 54,
    ArcTo = 55,
    BeginPath = 59,
    EndPath = 60,
    CloseFigure = 61,
    FillPath = 62,
    StrokeAndFillPath = 63,
    StrokePath = 64,
    SelectClipPath = 67,
    FillRgn = 71,
    FrameRgn = 72,
    InvertRgn = 73,
    ExtSelectClipRgn = 75,
    BitBlt = 76,
    StretchDiBits = 81,
    ExtTextOutW = 84,
    PolyBezier16 = 85,
    Polygon16 = 86,
    Polyline16 = 87,
    PolyBezierTo16 = 88,
    PolyPolygon16 = 91,
    CreateDibPatternBrushPt = 94,
    ExtCreatePen = 95,
    GradientFill = 118,
};
} // namespace emr

// An enhanced metafile: the header, the records given, then EOF.
class Emf {
public:
    // frame in 0.01 mm; the reference device has `devicePx` pixels over `deviceMm` millimetres.
    explicit Emf(int32_t frameRight = 10000, int32_t frameBottom = 5000, int32_t devicePx = 1000,
                 int32_t deviceMm = 1000, int32_t frameLeft = 0, int32_t frameTop = 0)
    {
        header_.u32(1).u32(108);
        header_.i32(0).i32(0).i32(0).i32(0); // bounds
        header_.i32(frameLeft).i32(frameTop).i32(frameRight).i32(frameBottom);
        header_.u32(0x464D4520).u32(0x10000);
        header_.u32(0).u32(0);        // bytes and records, filled in by bytes()
        header_.u16(16).u16(0);       // handles
        header_.u32(0).u32(0).u32(0); // description, palette
        header_.i32(devicePx).i32(devicePx).i32(deviceMm).i32(deviceMm);
        header_.u32(0).u32(0).u32(0); // pixel format, OpenGL
        header_.i32(deviceMm * 1000).i32(deviceMm * 1000);
    }

    // A record of `type` with the parameters given, padded to 4 bytes.
    Emf &record(uint32_t type, const Bytes &params = {})
    {
        std::vector<uint8_t> p = params.v;
        while (p.size() % 4)
            p.push_back(0);
        body_.u32(type).u32(static_cast<uint32_t>(8 + p.size())).raw(p);
        ++records_;
        return *this;
    }
    Emf &raw(const std::vector<uint8_t> &bytes)
    {
        body_.raw(bytes);
        return *this;
    }

    // Often used records.
    Emf &rect(int l, int t, int r, int b) { return record(43, Bytes().i32(l).i32(t).i32(r).i32(b)); }
    Emf &ellipse(int l, int t, int r, int b) { return record(42, Bytes().i32(l).i32(t).i32(r).i32(b)); }
    Emf &brush(uint32_t slot, uint32_t colour, uint32_t style = 0, uint32_t hatch = 0)
    {
        return record(39, Bytes().u32(slot).u32(style).u32(colour).u32(hatch));
    }
    Emf &pen(uint32_t slot, uint32_t style, int width, uint32_t colour)
    {
        return record(38, Bytes().u32(slot).u32(style).i32(width).i32(0).u32(colour));
    }
    Emf &select(uint32_t slot) { return record(37, Bytes().u32(slot)); }
    Emf &nullPen() { return select(0x80000008); }
    Emf &polygon16(const std::vector<std::pair<int, int>> &pts, uint32_t type = 86)
    {
        Bytes b;
        b.i32(0).i32(0).i32(0).i32(0).u32(static_cast<uint32_t>(pts.size()));
        for (auto [x, y] : pts)
            b.u16(static_cast<uint16_t>(x)).u16(static_cast<uint16_t>(y));
        return record(type, b);
    }
    Emf &u32Record(uint32_t type, uint32_t value) { return record(type, Bytes().u32(value)); }
    Emf &pointRecord(uint32_t type, int x, int y) { return record(type, Bytes().i32(x).i32(y)); }
    Emf &xformRecord(uint32_t type, float m11, float m12, float m21, float m22, float dx, float dy, int mode = -1)
    {
        Bytes b;
        for (float f : {m11, m12, m21, m22, dx, dy}) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            b.u32(bits);
        }
        if (mode >= 0)
            b.u32(static_cast<uint32_t>(mode));
        return record(type, b);
    }

    std::vector<uint8_t> bytes(bool withEof = true) const
    {
        Bytes all = header_;
        Bytes body = body_;
        uint32_t records = records_ + 1;
        if (withEof) {
            body.u32(14).u32(20).u32(0).u32(0).u32(20);
            ++records;
        }
        all.raw(body.v);
        const uint32_t size = static_cast<uint32_t>(all.v.size());
        for (int i = 0; i < 4; ++i) {
            all.v[48 + i] = static_cast<uint8_t>(size >> (8 * i));
            all.v[52 + i] = static_cast<uint8_t>(records >> (8 * i));
        }
        return all.v;
    }

private:
    Bytes header_;
    Bytes body_;
    uint32_t records_ = 0;
};

// A placeable Windows metafile with the bounding box given.
class Wmf {
public:
    Wmf(int16_t left, int16_t top, int16_t right, int16_t bottom, uint16_t unitsPerInch, uint16_t objects = 8)
        : left_(left), top_(top), right_(right), bottom_(bottom), inch_(unitsPerInch), objects_(objects)
    {
    }

    Wmf &record(uint16_t function, const Bytes &params = {})
    {
        std::vector<uint8_t> p = params.v;
        if (p.size() % 2)
            p.push_back(0);
        body_.u32(static_cast<uint32_t>(3 + p.size() / 2)).u16(function).raw(p);
        return *this;
    }
    Wmf &raw(const std::vector<uint8_t> &bytes)
    {
        body_.raw(bytes);
        return *this;
    }
    // bottom, right, top, left, as the records store them.
    Wmf &rect(int l, int t, int r, int b)
    {
        return record(0x041B, Bytes().u16(b & 0xFFFF).u16(r & 0xFFFF).u16(t & 0xFFFF).u16(l & 0xFFFF));
    }
    Wmf &brush(uint32_t colour, uint16_t style = 0, uint16_t hatch = 0)
    {
        return record(0x02FC, Bytes().u16(style).u32(colour).u16(hatch));
    }
    Wmf &pen(uint16_t style, int16_t width, uint32_t colour)
    {
        return record(0x02FA, Bytes().u16(style).u16(static_cast<uint16_t>(width)).u16(0).u32(colour));
    }
    Wmf &select(uint16_t slot) { return record(0x012D, Bytes().u16(slot)); }
    Wmf &remove(uint16_t slot) { return record(0x01F0, Bytes().u16(slot)); }
    Wmf &yx(uint16_t function, int x, int y) { return record(function, Bytes().u16(y & 0xFFFF).u16(x & 0xFFFF)); }

    std::vector<uint8_t> bytes(bool withEof = true, bool goodChecksum = true) const
    {
        Bytes all;
        all.u32(0x9AC6CDD7).u16(0);
        all.u16(static_cast<uint16_t>(left_)).u16(static_cast<uint16_t>(top_));
        all.u16(static_cast<uint16_t>(right_)).u16(static_cast<uint16_t>(bottom_));
        all.u16(inch_).u32(0);
        uint16_t sum = 0;
        for (size_t i = 0; i < 20; i += 2)
            sum ^= static_cast<uint16_t>(all.v[i] | all.v[i + 1] << 8);
        all.u16(goodChecksum ? sum : static_cast<uint16_t>(sum ^ 1));
        Bytes body = body_;
        if (withEof)
            body.u32(3).u16(0);
        all.u16(1).u16(9).u16(0x300).u32(static_cast<uint32_t>(9 + body.v.size() / 2)).u16(objects_).u32(64).u16(0);
        all.raw(body.v);
        return all.v;
    }

private:
    int16_t left_, top_, right_, bottom_;
    uint16_t inch_, objects_;
    Bytes body_;
};

inline uint32_t rgb(uint8_t r, uint8_t g, uint8_t b) { return r | g << 8 | uint32_t{b} << 16; }

const imaging::Rgb Magenta{255, 0, 255};

inline std::unique_ptr<imaging::Picture> load(const std::vector<uint8_t> &bytes)
{
    return imaging::readPicture(imaging::PictureClass::TMetafile, imaging::MemorySource(bytes.data(), bytes.size()));
}

// The picture composed as the window does, on magenta.
inline imaging::Raster compose(const std::vector<uint8_t> &bytes)
{
    imaging::PictureHolder holder;
    holder.assign(load(bytes));
    imaging::Raster raster;
    imaging::ComposeInto(raster, holder, imaging::rgbColor(Magenta.r, Magenta.g, Magenta.b));
    return raster;
}

// Pixel of the picture area (below the band).
// A reference renderer's pictures kept as a PNG under tests/data, composed
// as a picture is (the band on top) on `background`.
inline imaging::Raster composedReference(const std::string &fixture,
                                         imaging::TColor background = imaging::rgbColor(255, 255, 255))
{
    const std::vector<uint8_t> png = testing_support::readBytes(testing_support::dataFile(fixture));
    imaging::PictureHolder holder;
    holder.assign(
        imaging::readPicture(imaging::PictureClass::TPngImage, imaging::MemorySource(png.data(), png.size())));
    imaging::Raster r;
    imaging::ComposeInto(r, holder, background);
    return r;
}

// Writes case number `index` as NN_name.EXT into `dir`, where the reference
// program's script (tests/corpus/metafile_reference_fixture.sh) draws it.
inline void writeReferenceCase(const std::string &dir, size_t index, const std::string &name,
                               const std::vector<uint8_t> &bytes, const char *extension = ".emf")
{
    char number[24];
    std::snprintf(number, sizeof number, "%02zu", index);
    testing_support::writeBytes(dir + "/" + number + "_" + name + extension, bytes);
}

// The box round the pixels of a window (left and top in, right and bottom
// out) for which dark(x, y) holds; an empty one lies past the window.
struct InkBox {
    int left = 0, top = 0, right = -1, bottom = -1; // inclusive
    bool empty() const { return right < left; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

template <typename Window, typename Dark>
InkBox inkBox(const Window &w, Dark dark)
{
    InkBox b{w.right, w.bottom, w.left - 1, w.top - 1};
    for (int y = w.top; y < w.bottom; ++y)
        for (int x = w.left; x < w.right; ++x)
            if (dark(x, y)) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
    return b;
}

inline imaging::Rgb at(const imaging::Raster &r, int x, int y) { return r.pixel(x, y + imaging::TopBandHeight); }

// EMF with 1 reference pixel per millimetre: 100 x 50 pixels, one logical unit per pixel.
inline Emf canvas() { return Emf(10000, 5000, 1000, 1000); }

} // namespace metafile_test
