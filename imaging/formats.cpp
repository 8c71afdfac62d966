#include "formats.h"

#include "error.h"
#include "inputfile.h"
#include "readers.h"

namespace imaging {

namespace {

constexpr std::array<PictureFormat, 9> Table = {{
    {"wmf", "Metafiles", PictureClass::TMetafile},
    {"emf", "Enhanced Metafiles", PictureClass::TMetafile},
    {"ico", "Icons", PictureClass::TIcon},
    {"tiff", "TIFF Images", PictureClass::TWICImage},
    {"tif", "TIFF Images", PictureClass::TWICImage},
    {"bmp", "Bitmaps", PictureClass::TBitmap},
    {"jpeg", "JPEG Image File", PictureClass::TJPEGImage},
    {"jpg", "JPEG Image File", PictureClass::TJPEGImage},
    {"png", "Portable Network Graphics", PictureClass::TPngImage},
}};

} // namespace

std::unique_ptr<PictureDecoder> openDecoder(PictureClass cls, const ByteSource &source)
{
    switch (cls) {
    case PictureClass::TPngImage:
        return openPng(source);
    case PictureClass::TJPEGImage:
        return openJpeg(source);
    case PictureClass::TBitmap:
        return openBmp(source);
    case PictureClass::TWICImage:
        return openTiff(source);
    case PictureClass::TIcon:
    case PictureClass::TMetafile:
        break;
    }
    return nullptr;
}

std::unique_ptr<Picture> readPicture(PictureClass cls, const ByteSource &source)
{
    if (const std::unique_ptr<PictureDecoder> decoder = openDecoder(cls, source))
        return decodePicture(*decoder);
    if (cls == PictureClass::TIcon)
        return readIco(source);
    if (cls == PictureClass::TMetafile)
        return readMetafile(source);
    throw Error("Unknown picture class");
}

const std::array<PictureFormat, 9> &PictureFormatTable() { return Table; }

std::string fileExtension(const std::string &path)
{
    const size_t dot = path.find_last_of('.');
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
