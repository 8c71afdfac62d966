#include "compose.h"
#include "error.h"
#include "export.h"
#include "formats.h"
#include "picture_holder.h"
#include "jpeg_export.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <csignal>
#include <filesystem>
#include <functional>
#include <jpeglib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace imaging;
using testing_support::TempDir;

namespace {

// Position in the 8x8 block (row-major) of the k-th coefficient in zig-zag order.
constexpr int ZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                            41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                            30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct Segment {
    uint8_t marker;
    std::vector<uint8_t> data;
};

// The marker segments up to the start of the scan.
std::vector<Segment> segmentsOf(const std::vector<uint8_t> &f)
{
    std::vector<Segment> out;
    EXPECT_GE(f.size(), 4u);
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1], 0xD8);
    size_t i = 2;
    while (i + 4 <= f.size()) {
        EXPECT_EQ(f[i], 0xFF);
        const uint8_t marker = f[i + 1];
        const size_t len = static_cast<size_t>(f[i + 2] << 8 | f[i + 3]);
        out.push_back({marker, std::vector<uint8_t>(f.begin() + static_cast<long>(i) + 4,
                                                    f.begin() + static_cast<long>(i + 2 + len))});
        i += 2 + len;
        if (marker == 0xDA)
            break;
    }
    return out;
}

// What libjpeg itself sets up for RGB input at quality 90 with baseline forced.
struct Reference {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    Reference()
    {
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        cinfo.in_color_space = JCS_RGB;
        cinfo.input_components = 3;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
    }
    ~Reference() { jpeg_destroy_compress(&cinfo); }
};

// A held RGB picture of w x h pixels of one colour: its composition on that
// colour is w x (h + 65) of it.
PictureHolder solidPicture(int w, int h, Rgb c)
{
    Image image(w, h, 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::copy_n(&c.r, 3, image.row(y) + 3 * x);
    PictureHolder holder;
    holder.assign(std::make_unique<PixelPicture>(std::move(image)));
    return holder;
}

// A held RGB picture of w x h pixels of a repeatable noise.
PictureHolder noisyPicture(int w, int h, const std::function<uint8_t(int x, int y)> &sample)
{
    Image image(w, h, 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            image.row(y)[x] = sample(x, y);
    PictureHolder holder;
    holder.assign(std::make_unique<PixelPicture>(std::move(image)));
    return holder;
}

void saveHeld(const PictureHolder &holder, const std::string &path, Rgb colour = {0, 0, 0})
{
    exportComposition(HeldPicture{holder}, rgbColor(colour.r, colour.g, colour.b), ToFile{path});
}

// The encoder given w x h rows of one colour.
void encodeSolid(int w, int h)
{
    EncodedFile file;
    encodeJpeg(
        w, h,
        [w](int, uint8_t *scratch) {
            std::fill_n(scratch, 3 * static_cast<size_t>(w), uint8_t{7});
            return scratch;
        },
        ToMemory{file});
}

std::string messageOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Error &e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(Export, FileHasExactlyTheSegmentsAndSettingsExpected)
{
    TempDir dir;
    const std::string path = dir.file("out.jpg");
    saveHeld(solidPicture(37, 5, {255, 0, 255}), path, {255, 0, 255});
    const auto segments = segmentsOf(testing_support::readBytes(path));
    std::vector<uint8_t> markers;
    for (const auto &s : segments)
        markers.push_back(s.marker);
    // JFIF, two quantisation tables, baseline frame, four Huffman tables, one scan.
    const std::vector<uint8_t> expected = {0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA};
    ASSERT_EQ(markers, expected);

    const auto &app0 = segments[0].data;
    ASSERT_EQ(app0.size(), 14u);
    EXPECT_EQ(std::string(app0.begin(), app0.begin() + 5), std::string("JFIF\0", 5));
    EXPECT_EQ(app0[5], 1); // version 1.01
    EXPECT_EQ(app0[6], 1);
    EXPECT_EQ(app0[7], 0); // no density unit, aspect 1:1
    EXPECT_EQ(app0[8] << 8 | app0[9], 1);
    EXPECT_EQ(app0[10] << 8 | app0[11], 1);
    EXPECT_EQ(app0[12], 0); // no thumbnail
    EXPECT_EQ(app0[13], 0);

    Reference ref;
    for (int t = 0; t < 2; ++t) {
        const auto &dqt = segments[1 + static_cast<size_t>(t)].data;
        ASSERT_EQ(dqt.size(), 65u);
        EXPECT_EQ(dqt[0], t); // 8-bit precision, table t
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ(dqt[1 + static_cast<size_t>(k)], ref.cinfo.quant_tbl_ptrs[t]->quantval[ZigZag[k]])
                << t << " " << k;
    }

    const auto &sof = segments[3].data;
    EXPECT_EQ(sof[0], 8);
    EXPECT_EQ(sof[1] << 8 | sof[2], 70);
    EXPECT_EQ(sof[3] << 8 | sof[4], 37);
    ASSERT_EQ(sof[5], 3);
    EXPECT_EQ(sof[7], 0x22); // Y 2x2
    EXPECT_EQ(sof[10], 0x11);
    EXPECT_EQ(sof[13], 0x11);

    // The standard tables, not ones optimised for this picture.
    for (int h = 0; h < 4; ++h) {
        const auto &dht = segments[4 + static_cast<size_t>(h)].data;
        const int cls = dht[0] >> 4, id = dht[0] & 15;
        const JHUFF_TBL *std = cls ? ref.cinfo.ac_huff_tbl_ptrs[id] : ref.cinfo.dc_huff_tbl_ptrs[id];
        int count = 0;
        for (int k = 1; k <= 16; ++k) {
            ASSERT_EQ(dht[static_cast<size_t>(k)], std->bits[k]);
            count += std->bits[k];
        }
        ASSERT_EQ(dht.size(), 17u + static_cast<size_t>(count));
        for (int k = 0; k < count; ++k)
            ASSERT_EQ(dht[17 + static_cast<size_t>(k)], std->huffval[k]);
    }
    EXPECT_EQ(segments[8].data[0], 3); // one interleaved scan of all three components

    // No restart markers anywhere in the entropy-coded data.
    const auto bytes = testing_support::readBytes(path);
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        ASSERT_FALSE(bytes[i] == 0xFF && bytes[i + 1] >= 0xD0 && bytes[i + 1] <= 0xD7) << i;
}

TEST(Export, ComposedPictureRoundTripsWithinJpegTolerance)
{
    TempDir dir;
    testing_support::RgbaPixels px{64, 48, {}};
    for (int i = 0; i < 64 * 48; ++i)
        px.rgba.insert(px.rgba.end(), {0, 0, 0, 0}); // fully transparent: all colour
    for (int i = 0; i < 64 * 24; ++i)
        px.rgba[static_cast<size_t>(i) * 4 + 3] = 255; // top half black
    testing_support::writePngRgba(dir.file("p.png"), px);
    PictureHolder holder;
    holder.loadFromFile(dir.file("p.png"));
    saveHeld(holder, dir.file("out.jpg"), {166, 202, 240});
    const Raster back = testing_support::decodeJpegFile(dir.file("out.jpg"));
    ASSERT_EQ(back.width(), 64);
    ASSERT_EQ(back.height(), 48 + 65);
    for (auto [x, y] : {std::pair{0, 0}, {63, 60}, {30, 110}}) {
        const Rgb c = back.pixel(x, y);
        EXPECT_NEAR(c.r, 166, 4);
        EXPECT_NEAR(c.g, 202, 4);
        EXPECT_NEAR(c.b, 240, 4);
    }
    EXPECT_LE(back.pixel(20, 70).r, 6);
}

TEST(Export, SixtyFiveThousandFiveHundredRowsIsTheLimit)
{
    EXPECT_NO_THROW(encodeSolid(1, 65500));
    EXPECT_EQ(messageOf([] { encodeSolid(1, 65501); }), "JPEG error #41");
    EXPECT_EQ(messageOf([] { encodeSolid(65501, 1); }), "JPEG error #41");
    // Large enough for an encoder thread of its own, which fails while rows are still being made.
    EXPECT_EQ(messageOf([] { encodeSolid(65501, 40); }), "JPEG error #41");
}

// The rows encoded by libjpeg in one call each, on this thread, with the
// settings the export uses: what the export must give byte for byte.
std::vector<uint8_t> referenceEncoding(const Raster &raster)
{
    return testing_support::encodeJpeg(
        raster.width(), raster.height(), JCS_RGB, 3,
        [](jpeg_compress_struct &c) {
            jpeg_set_quality(&c, 90, TRUE);
            c.dct_method = JDCT_FLOAT;
            c.density_unit = 0;
            c.X_density = 1;
            c.Y_density = 1;
        },
        [&raster](int y, uint8_t *row) { std::copy_n(raster.row(y), 3 * static_cast<size_t>(raster.width()), row); });
}

TEST(Export, RowsArriveInOrderWhetherEncodedOnOneThreadOrTwo)
{
    // Small pictures are encoded where their rows are made, large ones on a
    // second thread fed in batches; a row out of place, lost or taken twice
    // changes the bytes.
    for (const auto &[width, height] : {std::pair{100, 333}, {1000, 1500}}) {
        SCOPED_TRACE(width);
        uint32_t seed = 3;
        const PictureHolder holder = noisyPicture(width, height - TopBandHeight, [&](int, int) {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<uint8_t>(seed >> 24);
        });
        Raster raster;
        ComposeInto(raster, holder, rgbColor(1, 2, 3));
        TempDir dir;
        saveHeld(holder, dir.file("out.jpg"), {1, 2, 3});
        EXPECT_TRUE(testing_support::readBytes(dir.file("out.jpg")) == referenceEncoding(raster));
        EncodedFile inMemory;
        exportComposition(HeldPicture{holder}, rgbColor(1, 2, 3), ToMemory{inMemory});
        EXPECT_TRUE(std::vector<uint8_t>(inMemory.data(), inMemory.data() + inMemory.size)
                    == referenceEncoding(raster));
    }
}

// Which targets are refused, and that they keep their bytes, is
// FileReplace.SaveTargets' table; here the export reports what stands in the
// way before its streamed road can begin.
TEST(Export, FailuresLeaveTheTargetAsItWas)
{
    TempDir dir;
    const PictureHolder holder = solidPicture(8, 1, {0, 0, 0});
    const std::pair<std::string, std::string> cases[] = {
        {dir.file("missing/out.jpg"), "No such file or directory"},
        {dir.file(std::string(300, 'n') + ".jpg"), "File name too long"},
    };
    for (const auto &[path, reason] : cases) {
        EXPECT_EQ(messageOf([&] { saveHeld(holder, path); }), "Cannot create file \"" + path + "\". " + reason);
    }
    // Nothing was left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

TEST(Export, ReplacesAnExistingFileKeepingItsPermissions)
{
    // The streamed road through a symbolic link: the file it names is
    // replaced, keeping its permissions, and the link stays.
    TempDir dir;
    const std::string path = dir.file("old.jpg");
    testing_support::writeBytes(path, {'o', 'l', 'd'});
    ::chmod(path.c_str(), 0640);
    const std::string link = dir.file("link.jpg");
    std::filesystem::create_symlink(path, link);
    saveHeld(solidPicture(4, 2, {9, 9, 9}), link);
    const auto bytes = testing_support::readBytes(path);
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_EQ(bytes[0], 0xFF);
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(testing_support::decodeJpegFile(path).height(), 67);
}

TEST(Export, ShortWriteIsReportedAndTheOldFileStays)
{
    // A file size limit makes the write come up short, as a full disk does.
    TempDir dir;
    const std::string path = dir.file("full.jpg");
    testing_support::writeBytes(path, {'o', 'l', 'd'});
    const PictureHolder noisy =
        noisyPicture(300, 235, [](int x, int y) { return static_cast<uint8_t>((x * 7919 + y * 104729) >> 3); });
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    const std::string message = messageOf([&] { saveHeld(noisy, path); });
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(message, "Cannot create file \"" + path + "\". File too large");
    EXPECT_EQ(testing_support::readBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

TEST(Export, FullFileSystemIsReportedAndTheOldFileStays)
{
    TempDir dir;
    const std::string mountPoint = dir.file("tiny");
    std::filesystem::create_directory(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    const std::string path = mountPoint + "/out.jpg";
    testing_support::writeBytes(path, {'o', 'l', 'd'});
    const PictureHolder noisy =
        noisyPicture(400, 335, [](int x, int y) { return static_cast<uint8_t>((x * 7919 + y * 104729) >> 3); });
    const std::string message = messageOf([&] { saveHeld(noisy, path); });
    const auto kept = testing_support::readBytes(path);
    int entries = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(mountPoint))
        ++entries;
    ::umount(mountPoint.c_str());
    EXPECT_EQ(message, "Cannot create file \"" + path + "\". No space left on device");
    EXPECT_EQ(kept, (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(entries, 1);
}

TEST(Export, ReaderFailingHalfwayWritesNothingAndSaysWhatTheLoadSays)
{
    // Noise does not compress, so the cut falls in the middle of the rows,
    // and by then the encoder has written far more than one block of the
    // output's temporary file. The larger picture is encoded on a thread of
    // its own, which must stop too.
    for (const auto &[width, height] : {std::pair{1000, 700}, {1100, 1000}}) {
        SCOPED_TRACE(width);
        TempDir dir;
        testing_support::RgbaPixels px{width, height, {}};
        uint32_t seed = 7;
        for (int i = 0; i < width * height * 4; ++i) {
            seed = seed * 1664525u + 1013904223u;
            px.rgba.push_back(static_cast<uint8_t>(seed >> 24));
        }
        testing_support::writePngRgba(dir.file("whole.png"), px);
        auto bytes = testing_support::readBytes(dir.file("whole.png"));
        bytes.resize(bytes.size() / 2);
        testing_support::writeBytes(dir.file("half.png"), bytes);
        testing_support::writeBytes(dir.file("out.jpg"), {'o', 'l', 'd'});

        const std::string loadMessage = messageOf([&] { loadPictureFile(dir.file("half.png")); });
        EXPECT_EQ(loadMessage, "This \"Portable Network Graphics\" image is invalid because the decoder found an "
                               "unexpected end of the file.");
        EXPECT_EQ(messageOf([&] {
                      exportComposition(PictureFile{dir.file("half.png")}, rgbColor(1, 2, 3),
                                        ToFile{dir.file("out.jpg")});
                  }),
                  loadMessage);
        EXPECT_EQ(testing_support::readBytes(dir.file("out.jpg")), (std::vector<uint8_t>{'o', 'l', 'd'}));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3); // no temporary left
        EXPECT_TRUE(
            exportComposition(PictureFile{dir.file("whole.png")}, rgbColor(1, 2, 3), ToFile{dir.file("out.jpg")}));
        EXPECT_EQ(testing_support::decodeJpegFile(dir.file("out.jpg")).height(), height + 65);
    }
}

TEST(Export, SignalWhileAStreamedExportReadsLeavesNoTemporaryFile)
{
    // The output's temporary file exists from the first row on, while the
    // picture is still being read; a fatal signal then must remove it.
    TempDir dir;
    testing_support::RgbaPixels px{1500, 1500, {}};
    uint32_t seed = 11;
    for (int i = 0; i < 1500 * 1500 * 4; ++i) {
        seed = seed * 1664525u + 1013904223u;
        px.rgba.push_back(static_cast<uint8_t>(seed >> 24));
    }
    testing_support::writePngRgba(dir.file("big.png"), px);
    testing_support::writeBytes(dir.file("out.jpg"), {'o', 'l', 'd'});
    const auto temporaries = [&] {
        int n = 0;
        for (const auto &e : std::filesystem::directory_iterator(dir.path()))
            n += e.path().filename().string().starts_with(".zanquil-");
        return n;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;)
            exportComposition(PictureFile{dir.file("big.png")}, rgbColor(1, 2, 3), ToFile{dir.file("out.jpg")});
    }
    for (int i = 0; i < 200000 && temporaries() == 0; ++i)
        ::usleep(10);
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(temporaries(), 0);
    const auto kept = testing_support::readBytes(dir.file("out.jpg"));
    EXPECT_TRUE(kept == (std::vector<uint8_t>{'o', 'l', 'd'}) || kept.size() > 1000); // old, or a whole new one
}
