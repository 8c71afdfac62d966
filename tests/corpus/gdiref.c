/* A GDI reference render of a metafile, by hand (no test depends on it).
 *
 *   x86_64-w64-mingw32-gcc -O2 gdiref.c -o gdiref.exe -lgdi32
 *   WINEDEBUG=-all wine gdiref.exe IN W H OUT.ppm
 *
 * An EMF is played with PlayEnhMetaFile onto (0, 0, W, H). A placeable WMF
 * is played with PlayMetaFile under MM_ANISOTROPIC, its header's box as the
 * window and W x H as the viewport (SetWinMetaFileBits would scale it by a few
 * per cent); a WMF without that header goes through SetWinMetaFileBits and is
 * played as an EMF. The target is a white 32-bit top-down DIB section; OUT is
 * a binary PPM. Exit status 1 on a usage or file error, 2 when GDI refuses the
 * file, 3 when playback reports failure (the picture is written all the same). */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char *read_all(const char *path, DWORD *size)
{
    FILE *f = fopen(path, "rb");
    long n;
    unsigned char *data;
    if (!f)
        return NULL;
    fseek(f, 0, SEEK_END);
    n = ftell(f);
    fseek(f, 0, SEEK_SET);
    data = n > 0 ? malloc((size_t)n) : NULL;
    if (data && fread(data, 1, (size_t)n, f) != (size_t)n) {
        free(data);
        data = NULL;
    }
    fclose(f);
    *size = (DWORD)n;
    return data;
}

static unsigned rd16(const unsigned char *p) { return (unsigned)p[0] | (unsigned)p[1] << 8; }
static unsigned long rd32(const unsigned char *p) { return rd16(p) | (unsigned long)rd16(p + 2) << 16; }

struct loaded {
    HENHMETAFILE emf;
    HMETAFILE wmf;
    int left, top, width, height; /* a placeable WMF's box */
};

static int load(const unsigned char *data, DWORD size, struct loaded *out)
{
    METAFILEPICT pict;
    memset(out, 0, sizeof *out);
    if (size >= 44 && rd32(data) == 1 && rd32(data + 40) == 0x464D4520UL)
        return (out->emf = SetEnhMetaFileBits(size, data)) != NULL;
    if (size >= 22 && rd32(data) == 0x9AC6CDD7UL) {
        out->left = (short)rd16(data + 6);
        out->top = (short)rd16(data + 8);
        out->width = (short)rd16(data + 10) - out->left;
        out->height = (short)rd16(data + 12) - out->top;
        return (out->wmf = SetMetaFileBitsEx(size - 22, data + 22)) != NULL;
    }
    memset(&pict, 0, sizeof pict);
    pict.mm = MM_ANISOTROPIC;
    return (out->emf = SetWinMetaFileBits(size, data, NULL, &pict)) != NULL;
}

static int write_ppm(const char *path, const unsigned char *bgra, int w, int h)
{
    FILE *f = fopen(path, "wb");
    unsigned char *row = malloc((size_t)w * 3);
    int x, y;
    if (!f || !row) {
        if (f)
            fclose(f);
        free(row);
        return 0;
    }
    fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (y = 0; y < h; ++y) {
        const unsigned char *src = bgra + (size_t)y * w * 4;
        for (x = 0; x < w; ++x) {
            row[x * 3] = src[x * 4 + 2];
            row[x * 3 + 1] = src[x * 4 + 1];
            row[x * 3 + 2] = src[x * 4];
        }
        fwrite(row, 1, (size_t)w * 3, f);
    }
    free(row);
    return fclose(f) == 0;
}

int main(int argc, char **argv)
{
    DWORD size = 0;
    unsigned char *data, *bits = NULL;
    int w, h, played;
    struct loaded file;
    BITMAPINFO info;
    HDC dc;
    HBITMAP dib;
    RECT rect;

    if (argc != 5 || (w = atoi(argv[2])) <= 0 || (h = atoi(argv[3])) <= 0 || (long long)w * h > (1LL << 28)) {
        fprintf(stderr, "usage: gdiref IN W H OUT.ppm\n");
        return 1;
    }
    data = read_all(argv[1], &size);
    if (!data) {
        fprintf(stderr, "gdiref: cannot read %s\n", argv[1]);
        return 1;
    }
    if (!load(data, size, &file)) {
        free(data);
        fprintf(stderr, "gdiref: GDI refused %s\n", argv[1]);
        return 2;
    }
    free(data);
    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h; /* top-down rows */
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc = CreateCompatibleDC(NULL);
    dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, (void **)&bits, NULL, 0);
    if (!dc || !dib || !bits) {
        fprintf(stderr, "gdiref: no %dx%d DIB section\n", w, h);
        return 1;
    }
    SelectObject(dc, dib);
    memset(bits, 0xff, (size_t)w * h * 4);
    rect.left = 0;
    rect.top = 0;
    rect.right = w;
    rect.bottom = h;
    if (file.wmf) {
        SetMapMode(dc, MM_ANISOTROPIC);
        SetWindowOrgEx(dc, file.left, file.top, NULL);
        SetWindowExtEx(dc, file.width ? file.width : 1, file.height ? file.height : 1, NULL);
        SetViewportExtEx(dc, w, h, NULL);
        played = PlayMetaFile(dc, file.wmf);
    } else {
        played = PlayEnhMetaFile(dc, file.emf, &rect);
    }
    GdiFlush();
    if (!write_ppm(argv[4], bits, w, h)) {
        fprintf(stderr, "gdiref: cannot write %s\n", argv[4]);
        return 1;
    }
    if (file.wmf)
        DeleteMetaFile(file.wmf);
    else
        DeleteEnhMetaFile(file.emf);
    DeleteDC(dc);
    DeleteObject(dib);
    return played ? 0 : 3;
}
