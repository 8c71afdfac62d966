/* The libvips peer: the same composition on libvips' API, read sequentially,
 * embedded under a band of the colour, flattened on it, saved at quality 90.
 * usage: vips_compose INPUT OUTPUT.jpg R G B */
#include <stdlib.h>
#include <vips/vips.h>

#define BAND 65

int main(int argc, char **argv)
{
    if (argc != 6 || VIPS_INIT(argv[0]))
        return 2;
    double bg[4] = {atof(argv[3]), atof(argv[4]), atof(argv[5]), 0};
    VipsImage *in = vips_image_new_from_file(argv[1], "access", VIPS_ACCESS_SEQUENTIAL, NULL);
    if (!in)
        vips_error_exit(NULL);
    const int bands = vips_image_get_bands(in);
    const int alpha = vips_image_hasalpha(in);
    VipsImage *embedded, *flat;
    VipsArrayDouble *background = vips_array_double_new(bg, alpha ? 4 : 3);
    if (vips_embed(in, &embedded, 0, BAND, vips_image_get_width(in), vips_image_get_height(in) + BAND, "extend",
                   VIPS_EXTEND_BACKGROUND, "background", background, NULL))
        vips_error_exit(NULL);
    if (alpha) {
        VipsArrayDouble *rgb = vips_array_double_new(bg, 3);
        if (vips_flatten(embedded, &flat, "background", rgb, NULL))
            vips_error_exit(NULL);
        vips_area_unref(VIPS_AREA(rgb));
    } else {
        flat = embedded;
        g_object_ref(flat);
    }
    (void)bands;
    if (vips_jpegsave(flat, argv[2], "Q", 90, NULL))
        vips_error_exit(NULL);
    vips_area_unref(VIPS_AREA(background));
    g_object_unref(flat);
    g_object_unref(embedded);
    g_object_unref(in);
    vips_shutdown();
    return 0;
}
