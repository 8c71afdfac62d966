// The floor's first half: decoding a PNG, JPEG or 24-bit BMP into memory with
// the plainest use of the same libraries, row by row into one buffer.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <png.h>
#include <string>
#include <vector>

// Takes one path, chooses the decoder by its ending and prints the middle byte of the decoded
// pixels (plus the width for PNG). It exits with 2 for a wrong argument count and with 1 when the
// file cannot be opened or a BMP is short.
int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const std::string path = argv[1];
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 1;
    unsigned long long sum = 0;
    if (path.ends_with(".png")) {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_read_info(png, info);
        const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
        // With no transforms requested, the row bytes follow the file's format: an 8-bit RGB image
        // 100 wide gives 300.
        png_read_update_info(png, info);
        const size_t stride = png_get_rowbytes(png, info);
        std::vector<uint8_t> pixels(stride * h);
        for (png_uint_32 y = 0; y < h; ++y)
            png_read_row(png, pixels.data() + stride * y, nullptr);
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        sum = pixels[pixels.size() / 2] + w;
    } else if (path.ends_with(".jpg")) {
        jpeg_decompress_struct c{};
        jpeg_error_mgr err{};
        c.err = jpeg_std_error(&err);
        jpeg_create_decompress(&c);
        jpeg_stdio_src(&c, f);
        jpeg_read_header(&c, TRUE);
        // The stride of width*3 relies on this three-byte RGB output.
        c.out_color_space = JCS_RGB;
        jpeg_start_decompress(&c);
        const size_t stride = size_t(c.output_width) * 3;
        std::vector<uint8_t> pixels(stride * c.output_height);
        while (c.output_scanline < c.output_height) {
            JSAMPROW r = pixels.data() + stride * c.output_scanline;
            // One scanline per call, written at the row that output_scanline names.
            jpeg_read_scanlines(&c, &r, 1);
        }
        jpeg_finish_decompress(&c);
        jpeg_destroy_decompress(&c);
        sum = pixels[pixels.size() / 2];
    } else {
        uint8_t head[54];
        if (std::fread(head, 1, 54, f) != 54)
            return 1;
        int32_t w, h;
        // Width and height come from BMP header offsets 18 and 22, read in the host's byte order.
        std::memcpy(&w, head + 18, 4);
        std::memcpy(&h, head + 22, 4);
        // Rows are padded to a multiple of four bytes: width 5 gives 15 bytes, rounded up to 16.
        const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
        std::vector<uint8_t> row(stride), pixels(size_t(w) * 3 * size_t(h));
        // File rows run bottom-up, so counting y down stores them top row first.
        for (int32_t y = h - 1; y >= 0; --y) {
            if (std::fread(row.data(), 1, stride, f) != stride)
                return 1;
            uint8_t *out = pixels.data() + size_t(y) * size_t(w) * 3;
            for (int32_t x = 0; x < w; ++x) {
                // File pixels are blue, green, red; they are swapped to RGB.
                out[3 * x] = row[3 * x + 2];
                out[3 * x + 1] = row[3 * x + 1];
                out[3 * x + 2] = row[3 * x];
            }
        }
        sum = pixels[pixels.size() / 2];
    }
    std::fclose(f);
    std::printf("%llu\n", sum);
    return 0;
}
