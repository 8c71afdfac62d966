/* The row-streaming limit: one thread decodes a PNG or JPEG one row at a time,
 * blends it over the colour and hands it straight to the encoder, with the
 * export's settings (quality 90, baseline, float DCT, 2x2 chroma, JFIF 1.01
 * without density). No whole picture, no composition raster.
 * usage: row_stream INPUT OUTPUT.jpg R G B */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <png.h>

#define BAND 65

static struct jpeg_compress_struct enc;
static struct jpeg_error_mgr encErr;

static void startEncoder(FILE *out, unsigned w, unsigned h)
{
    enc.err = jpeg_std_error(&encErr);
    jpeg_create_compress(&enc);
    jpeg_stdio_dest(&enc, out);
    enc.image_width = w;
    enc.image_height = h + BAND;
    enc.input_components = 3;
    enc.in_color_space = JCS_RGB;
    jpeg_set_defaults(&enc);
    jpeg_set_quality(&enc, 90, TRUE);
    enc.dct_method = JDCT_FLOAT;
    enc.comp_info[0].h_samp_factor = 2;
    enc.comp_info[0].v_samp_factor = 2;
    enc.write_JFIF_header = TRUE;
    enc.JFIF_major_version = 1;
    enc.JFIF_minor_version = 1;
    enc.density_unit = 0;
    enc.X_density = 1;
    enc.Y_density = 1;
    jpeg_start_compress(&enc, TRUE);
}

static void writeBand(unsigned char *row, unsigned w, const unsigned char *c)
{
    for (unsigned x = 0; x < w; ++x)
        memcpy(row + 3 * x, c, 3);
    for (int y = 0; y < BAND; ++y)
        jpeg_write_scanlines(&enc, &row, 1);
}

static unsigned char blend(unsigned p, unsigned bg, unsigned a)
{
    unsigned t = p * a + bg * (255 - a) + 128;
    return (unsigned char)((t + (t >> 8)) >> 8);
}

int main(int argc, char **argv)
{
    if (argc != 6)
        return 2;
    const unsigned char colour[3] = {(unsigned char)atoi(argv[3]), (unsigned char)atoi(argv[4]),
                                     (unsigned char)atoi(argv[5])};
    FILE *in = fopen(argv[1], "rb"), *out = fopen(argv[2], "wb");
    if (!in || !out)
        return 1;
    unsigned char sig[8];
    if (fread(sig, 1, 8, in) != 8)
        return 1;
    rewind(in);
    if (png_sig_cmp(sig, 0, 8) == 0) {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png)))
            return 1;
        png_init_io(png, in);
        png_read_info(png, info);
        png_set_expand(png);
        png_set_scale_16(png);
        png_set_gray_to_rgb(png);
        png_read_update_info(png, info);
        const unsigned w = png_get_image_width(png, info), h = png_get_image_height(png, info);
        const int ch = png_get_channels(png, info);
        unsigned char *src = malloc((size_t)w * ch), *row = malloc((size_t)w * 3);
        startEncoder(out, w, h);
        writeBand(row, w, colour);
        for (unsigned y = 0; y < h; ++y) {
            png_read_row(png, ch == 4 ? src : row, NULL);
            if (ch == 4)
                for (unsigned x = 0; x < w; ++x) {
                    const unsigned char *p = src + 4 * x;
                    unsigned char *d = row + 3 * x;
                    const unsigned a = p[3];
                    d[0] = blend(p[0], colour[0], a);
                    d[1] = blend(p[1], colour[1], a);
                    d[2] = blend(p[2], colour[2], a);
                }
            jpeg_write_scanlines(&enc, &row, 1);
        }
        png_read_end(png, NULL);
        png_destroy_read_struct(&png, &info, NULL);
    } else {
        struct jpeg_decompress_struct dec;
        struct jpeg_error_mgr decErr;
        dec.err = jpeg_std_error(&decErr);
        jpeg_create_decompress(&dec);
        jpeg_stdio_src(&dec, in);
        jpeg_read_header(&dec, TRUE);
        dec.out_color_space = JCS_RGB;
        jpeg_start_decompress(&dec);
        const unsigned w = dec.output_width, h = dec.output_height;
        unsigned char *row = malloc((size_t)w * 3);
        startEncoder(out, w, h);
        writeBand(row, w, colour);
        while (dec.output_scanline < h) {
            jpeg_read_scanlines(&dec, &row, 1);
            jpeg_write_scanlines(&enc, &row, 1);
        }
        jpeg_finish_decompress(&dec);
        jpeg_destroy_decompress(&dec);
    }
    jpeg_finish_compress(&enc);
    jpeg_destroy_compress(&enc);
    return fclose(out) == 0 ? 0 : 1;
}
