/*
 * Helpers shared by the imaging tests: a temporary folder that removes itself, byte file reading
 * and writing, pixel lookup, PNG and JPEG encoding and decoding through libpng and libjpeg, and a
 * check that runs one picture file through both export paths. The export check writes into its own
 * TempDir and compares the streamed and held results byte for byte, so a caller needs only the
 * input file. encodeJpeg and decodeJpegFile follow libjpeg's required order: create, set
 * destination or source, defaults or header, start, scanlines, finish, destroy.
 */
#include "test_support.h"

#include "export.h"
#include "formats.h"
#include "picture_holder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <jpeglib.h>
#include <png.h>
#include <random>
#include <stdexcept>

namespace testing_support {

void expectExportBothWays(const std::string &path, bool streams)
{
    // Both exports write into a fresh folder, so output left by an earlier call can never pass for
    // a new one.
    SCOPED_TRACE(path);
    const TempDir out;
    const imaging::TColor color = imaging::rgbColor(40, 150, 60);
    std::string streamedError, heldError;
    bool streamed = false;
    // The streamed path decodes straight from the file; an exception's message is kept so the two
    // paths can be compared, even when both fail.
    try {
        streamed =
            imaging::exportComposition(imaging::PictureFile{path}, color, imaging::ToFile{out.file("streamed.jpg")});
    } catch (const std::exception &e) {
        streamedError = e.what();
    }
    // The held path loads the whole picture first, so a failure either in loading or in exporting
    // ends up in the same message.
    try {
        imaging::PictureHolder holder;
        holder.loadFromFile(path);
        imaging::exportComposition(imaging::HeldPicture{holder}, color, imaging::ToFile{out.file("held.jpg")});
    } catch (const std::exception &e) {
        heldError = e.what();
    }
    EXPECT_EQ(streamedError, heldError);
    // When the held path failed, the streamed one must have failed with the same text and left no
    // file behind; the stream flag is not checked in that case.
    if (!heldError.empty()) {
        EXPECT_FALSE(std::filesystem::exists(out.file("streamed.jpg")));
        return;
    }
    // Only after success: whether the first path streamed must match the caller's expectation, and
    // both files must hold the same bytes.
    EXPECT_EQ(streamed, streams);
    const std::vector<uint8_t> a = readBytes(out.file("streamed.jpg")), b = readBytes(out.file("held.jpg"));
    // An empty held file would let an empty streamed file match, so the held output must have
    // content.
    EXPECT_FALSE(b.empty());
    EXPECT_TRUE(a == b) << "the two exports differ";
}

void expectExportBothWays(const std::vector<uint8_t> &bytes, const std::string &extension, bool streams)
{
    const TempDir dir;
    // Both export paths start from a path, so the bytes are written to a file named with the given
    // extension first.
    writeBytes(dir.file("picture." + extension), bytes);
    expectExportBothWays(dir.file("picture." + extension), streams);
}

TempDir::TempDir()
{
    std::random_device rd;
    // The random number in the name keeps test processes that run at the same time in separate
    // folders.
    path_ = std::filesystem::temp_directory_path() / ("zanquil-test-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir()
{
    // Every filesystem call below takes this error code, so a missing or locked entry does not
    // make the destructor throw.
    std::error_code ec;
    // Restore write permission on anything a test locked, so it can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
    std::filesystem::remove_all(path_, ec);
}

Rgba rgbaAt(const imaging::Picture &picture, int x, int y)
{
    const imaging::Image *image = picture.pixels();
    if (!image)
        return {-1, -1, -1, -1};
    // Pixels are addressed by the image's channel count, so x steps 3 bytes in an RGB image and 4
    // in an RGBA one.
    const uint8_t *p = image->row(y) + static_cast<size_t>(x) * image->channels();
    return {p[0], p[1], p[2], image->hasAlpha() ? p[3] : 255};
}

std::string dataFile(const std::string &relative) { return std::string(ZANQUIL_TEST_DATA) + "/" + relative; }

void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Checking the stream after the write catches failure to open as well as failure to write, and
    // turns it into an exception.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty vector rather than an exception.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writePngRgba(const std::string &path, const RgbaPixels &pixels)
{
    // libpng's simplified API needs the struct zeroed, with only version, size and format set.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(pixels.width);
    image.height = static_cast<png_uint_32>(pixels.height);
    image.format = PNG_FORMAT_RGBA;
    // A row stride of 0 lets libpng derive it from the width and the RGBA format, 4 bytes a pixel;
    // no colour map is passed.
    if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.rgba.data(), 0, nullptr))
        throw std::runtime_error("cannot write PNG " + path);
}

RgbaPixels solid(int w, int h, std::array<uint8_t, 4> rgba)
{
    RgbaPixels px{w, h, {}};
    // Appends the four bytes w x h times, so a 2 x 3 picture holds 24 bytes.
    for (int i = 0; i < w * h; ++i)
        px.rgba.insert(px.rgba.end(), rgba.begin(), rgba.end());
    return px;
}

std::vector<uint8_t> encodeJpeg(int width, int height, J_COLOR_SPACE space, int components,
                                const std::function<void(jpeg_compress_struct &)> &setUp,
                                const std::function<void(int, uint8_t *)> &fillRow)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output buffer and reports its address and size through these two
    // variables.
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // The defaults depend on the colour space and component count, so they must follow them; setUp
    // runs afterwards so its changes are not overwritten.
    jpeg_set_defaults(&cinfo);
    if (setUp)
        setUp(cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width) * static_cast<size_t>(components));
    // next_scanline goes up by one for each row written, so fillRow sees y from 0 to height - 1 in
    // order.
    while (cinfo.next_scanline < cinfo.image_height) {
        fillRow(static_cast<int>(cinfo.next_scanline), row.data());
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(mem, mem + size);
    // A buffer from jpeg_mem_dest is the caller's to free, after its bytes have been copied out.
    std::free(mem);
    return out;
}

imaging::Raster decodeJpegFile(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw std::runtime_error("cannot open " + path);
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // The output colour space must be set between reading the header and starting decompression,
    // so the samples written into the raster are RGB.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    imaging::Raster raster(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each scanline is decoded straight into its raster row, with no buffer in between.
        JSAMPROW row = raster.row(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return raster;
}

} // namespace testing_support
