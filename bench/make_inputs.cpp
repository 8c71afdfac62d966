// Makes the benchmark's input pictures: smooth photo-like colour with grain,
// optionally with a soft alpha, as PNG (libpng), JPEG (libjpeg), 24-bit BMP or
// TIFF in strips (libtiff: RGB with LZW, RGBA with Deflate).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <png.h>
#include <string>
#include <tiffio.h>
#include <vector>

static void makeRow(int y, int w, int h, bool alpha, std::vector<uint8_t> &row, uint32_t &seed)
{
    const int ch = alpha ? 4 : 3;
    for (int x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int grain = static_cast<int>(seed >> 28) - 8;
        const double fx = double(x) / w, fy = double(y) / h;
        const double r = 128 + 100 * std::sin(6.0 * fx + 2.0 * fy);
        const double g = 128 + 100 * std::sin(4.0 * fy + 3.0 * fx * fy + 1.0);
        const double b = 128 + 100 * std::cos(5.0 * (fx - fy));
        auto clamp = [](double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
        row[size_t(x) * ch] = clamp(r + grain);
        row[size_t(x) * ch + 1] = clamp(g + grain);
        row[size_t(x) * ch + 2] = clamp(b + grain);
        if (alpha) {
            // A soft vignette: opaque centre fading to transparent corners.
            const double d = std::hypot(fx - 0.5, fy - 0.5) * 2;
            row[size_t(x) * ch + 3] = clamp(255 * (1.3 - d));
        }
    }
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_inputs png|pngopaque|jpg|bmp|tiff-lzw|tiff-deflate-rgba WIDTH HEIGHT OUT\n");
        return 2;
    }
    const std::string kind = argv[1];
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    FILE *f = std::fopen(argv[4], "wb");
    if (!f)
        return 1;
    uint32_t seed = 12345;
    if (kind == "png" || kind == "pngopaque") {
        const bool alpha = kind == "png";
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_compression_level(png, 6);
        png_set_IHDR(png, info, w, h, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::vector<uint8_t> row(size_t(w) * (alpha ? 4 : 3));
        for (int y = 0; y < h; ++y) {
            makeRow(y, w, h, alpha, row, seed);
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
    } else if (kind == "jpg") {
        jpeg_compress_struct c{};
        jpeg_error_mgr err{};
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        jpeg_stdio_dest(&c, f);
        c.image_width = w;
        c.image_height = h;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 92, TRUE);
        jpeg_start_compress(&c, TRUE);
        std::vector<uint8_t> row(size_t(w) * 3);
        for (int y = 0; y < h; ++y) {
            makeRow(y, w, h, false, row, seed);
            JSAMPROW r = row.data();
            jpeg_write_scanlines(&c, &r, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
    } else if (kind == "bmp") {
        const uint32_t stride = (uint32_t(w) * 3 + 3) & ~3u;
        const uint32_t bits = stride * uint32_t(h);
        uint8_t head[54] = {'B', 'M'};
        auto put32 = [&](int at, uint32_t v) { std::memcpy(head + at, &v, 4); };
        put32(2, 54 + bits);
        put32(10, 54);
        put32(14, 40);
        put32(18, uint32_t(w));
        put32(22, uint32_t(h));
        head[26] = 1;
        head[28] = 24;
        put32(34, bits);
        std::fwrite(head, 1, 54, f);
        std::vector<uint8_t> row(size_t(w) * 3), out(stride, 0);
        for (int y = h - 1; y >= 0; --y) {
            makeRow(y, w, h, false, row, seed);
            for (int x = 0; x < w; ++x) {
                out[size_t(x) * 3] = row[size_t(x) * 3 + 2];
                out[size_t(x) * 3 + 1] = row[size_t(x) * 3 + 1];
                out[size_t(x) * 3 + 2] = row[size_t(x) * 3];
            }
            std::fwrite(out.data(), 1, stride, f);
        }
    } else if (kind == "tiff-lzw" || kind == "tiff-deflate-rgba") {
        std::fclose(f);
        const bool alpha = kind == "tiff-deflate-rgba";
        TIFF *t = TIFFOpen(argv[4], "w");
        if (!t)
            return 1;
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, alpha ? 4 : 3);
        if (alpha)
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, alpha ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_LZW);
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        std::vector<uint8_t> row(size_t(w) * (alpha ? 4 : 3));
        for (int y = 0; y < h; ++y) {
            makeRow(y, w, h, alpha, row, seed);
            if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0)
                return 1;
        }
        TIFFClose(t);
        return 0;
    } else {
        return 2;
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
