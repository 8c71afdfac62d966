/*
 * Maps picture formats to their readers through one table whose rows give an extension, a
 * description, a picture class, a content signature, and either a decoder opener for streaming or
 * a reader that reads a whole picture. Rows are found by class (the first row of that class), by
 * extension with ASCII case ignored, or by the first bytes of the content. readPicture and
 * openDecoder pick a row by class, and loadPictureFile takes the class from the path's extension
 * and reads the file through that row. Signature checks take a flag for whether more bytes may
 * follow, so a short head is judged either as complete or as the start of a longer one.
 */
#include "formats.h"

#include "error.h"
#include "inputfile.h"
#include "outside_readers.h"
#include "readers.h"

#include <algorithm>

namespace imaging {

namespace {

// Whether `head` holds `bytes` at `at`; with `more` (bytes may follow that
// are not read yet), whether it still can.
bool startsWith(std::span<const uint8_t> head, bool more, std::span<const uint8_t> bytes, size_t at = 0)
{
    // When the head reaches past the whole key at `at`, the match is exact and `more` plays no
    // part.
    if (head.size() >= at + bytes.size())
        return std::equal(bytes.begin(), bytes.end(), head.subspan(at).begin());
    if (!more)
        return false;
    // Only the bytes the head already holds are compared. An `at` beyond its end leaves none, so
    // the answer is true. With a 2-byte head, a 4-byte key and `more`, the two known bytes decide.
    const size_t known = head.size() > at ? head.size() - at : 0;
    return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(known), head.subspan(at).begin());
}

template <size_t N>
bool startsWith(std::span<const uint8_t> head, bool more, const uint8_t (&bytes)[N], size_t at = 0)
{
    return startsWith(head, more, std::span<const uint8_t>(bytes, N), at);
}

// A placeable Windows metafile: its key.
bool wmfSignature(std::span<const uint8_t> h, bool more) { return startsWith(h, more, {0xD7, 0xCD, 0xC6, 0x9A}); }

// An enhanced metafile: a header record (type 1) carrying " EMF" at byte 40.
bool emfSignature(std::span<const uint8_t> h, bool more)
{
    return startsWith(h, more, {1, 0, 0, 0}) && startsWith(h, more, {' ', 'E', 'M', 'F'}, 40);
}

// An icon directory: reserved 0, type 1, at least one image.
bool icoSignature(std::span<const uint8_t> h, bool more)
{
    // Fewer than 6 bytes leave the image count unknown, so only `more` lets such a head pass.
    return startsWith(h, more, {0, 0, 1, 0}) && (h.size() >= 6 ? (h[4] | h[5]) != 0 : more);
}

// Classic and big TIFF, either byte order.
bool tiffSignature(std::span<const uint8_t> h, bool more)
{
    return startsWith(h, more, {'I', 'I', 42, 0}) || startsWith(h, more, {'M', 'M', 0, 42})
           || startsWith(h, more, {'I', 'I', 43, 0}) || startsWith(h, more, {'M', 'M', 0, 43});
}

bool bmpSignature(std::span<const uint8_t> h, bool more) { return startsWith(h, more, {'B', 'M'}); }

bool jpegSignature(std::span<const uint8_t> h, bool more) { return startsWith(h, more, {0xFF, 0xD8, 0xFF}); }

bool pngSignature(std::span<const uint8_t> h, bool more) { return startsWith(h, more, PngSignature); }

// TIFF and metafiles come from whichever readers the program was given.
std::unique_ptr<PictureDecoder> openOutsideTiff(const ByteSource &source) { return outsideReaders().openTiff(source); }
std::unique_ptr<Picture> readOutsideMetafile(const ByteSource &source) { return outsideReaders().readMetafile(source); }

// Order matters here. recogniseContent returns the first row whose signature matches, and rowOf
// returns the first row of a class, so a class shared by two rows resolves to the wmf, tiff or
// jpeg row. Each row has either an opener or a reader, never both.
constexpr std::array<PictureFormat, 9> Table = {{
    {"wmf", "Metafiles", PictureClass::TMetafile, wmfSignature, nullptr, readOutsideMetafile},
    {"emf", "Enhanced Metafiles", PictureClass::TMetafile, emfSignature, nullptr, readOutsideMetafile},
    {"ico", "Icons", PictureClass::TIcon, icoSignature, nullptr, readIco},
    {"tiff", "TIFF Images", PictureClass::TWICImage, tiffSignature, openOutsideTiff, nullptr},
    {"tif", "TIFF Images", PictureClass::TWICImage, tiffSignature, openOutsideTiff, nullptr},
    {"bmp", "Bitmaps", PictureClass::TBitmap, bmpSignature, openBmp, nullptr},
    {"jpeg", "JPEG Image File", PictureClass::TJPEGImage, jpegSignature, openJpeg, nullptr},
    {"jpg", "JPEG Image File", PictureClass::TJPEGImage, jpegSignature, openJpeg, nullptr},
    {"png", "Portable Network Graphics", PictureClass::TPngImage, pngSignature, openPng, nullptr},
}};

const PictureFormat &rowOf(PictureClass cls)
{
    for (const PictureFormat &row : Table) {
        if (row.pictureClass == cls)
            return row;
    }
    throw Error("Unknown picture class");
}

} // namespace

std::unique_ptr<PictureDecoder> openDecoder(PictureClass cls, const ByteSource &source)
{
    const PictureFormat &row = rowOf(cls);
    // Null for the classes that are read whole (metafiles and icons), because their rows have no
    // opener.
    return row.open ? row.open(source) : nullptr;
}

std::unique_ptr<Picture> readPicture(PictureClass cls, const ByteSource &source)
{
    const PictureFormat &row = rowOf(cls);
    // A streaming format is decoded here into a whole picture.
    if (row.open)
        return decodePicture(*row.open(source));
    return row.read(source);
}

const PictureFormat *recogniseContent(const ByteSource &source)
{
    uint8_t head[SignatureBytes] = {};
    // A source shorter than SignatureBytes gives a shorter span, and it is judged with `more`
    // false, so a key cut short fails.
    const std::span<const uint8_t> got(head, source.readAt(0, head, sizeof head));
    for (const PictureFormat &row : Table) {
        if (row.signature(got, false))
            return &row;
    }
    return nullptr;
}

bool mayBeginPicture(std::span<const uint8_t> head)
{
    // True while any format's key could still appear once more bytes are read.
    return std::any_of(Table.begin(), Table.end(), [&](const PictureFormat &row) { return row.signature(head, true); });
}

const std::array<PictureFormat, 9> &PictureFormatTable() { return Table; }

std::string fileExtension(const std::string &path)
{
    const size_t dot = path.find_last_of('.');
    // The dot must be in the last path component, so "a.d/b" has no extension, while "x.PNG" gives
    // ".PNG" with the dot included.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return {};
    return path.substr(dot);
}

const PictureFormat *findPictureFormat(const std::string &extension)
{
    // Case is ignored as Unicode lower-casing does. Of all letters beyond
    // ASCII only KELVIN SIGN lower-cases to an ASCII letter (k), which none
    // of the names holds, so any other byte means no match.
    std::string lower = extension;
    for (char &ch : lower) {
        if (static_cast<unsigned char>(ch) >= 0x80)
            return nullptr;
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    for (auto it = Table.rbegin(); it != Table.rend(); ++it) {
        if (lower == it->extension)
            return &*it;
    }
    return nullptr;
}

PictureClass pictureClassOf(const std::string &path)
{
    std::string ext = fileExtension(path);
    // Strips the dot. A path with no extension searches for the empty name, which no row has, and
    // the error reads "(.)".
    if (!ext.empty())
        ext.erase(0, 1);
    const PictureFormat *format = findPictureFormat(ext);
    if (!format)
        throw Error(imaging::format("Unknown picture file extension (.%s)", ext.c_str()));
    return format->pictureClass;
}

std::unique_ptr<Picture> loadPictureFile(const std::string &path)
{
    const PictureClass cls = pictureClassOf(path);
    const InputFile file(path);
    return readPicture(cls, FileSource(file));
}

} // namespace imaging
