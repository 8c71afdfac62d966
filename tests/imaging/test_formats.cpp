/*
 * Checks the picture format table and the lookups built on it: the order of the table's rows, the
 * extension taken from a path, case-insensitive lookup by extension, and recognition of content by
 * its signature bytes. It also checks the messages `loadPictureFile` raises for unknown extensions
 * and for files that cannot be opened. The last test checks that a `PictureHolder` keeps its
 * picture and size when a later load fails.
 */
#include "error.h"
#include "formats.h"
#include "picture_holder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <unistd.h>
#include <vector>

using namespace imaging;
using testing_support::TempDir;

TEST(Formats, TableRowsInRegistrationOrder)
{
    // Each row pairs an extension with its description. tif and tiff, and jpeg and jpg, share one
    // description, so nine rows carry seven descriptions.
    const char *expected[][2] = {
        {"wmf", "Metafiles"},        {"emf", "Enhanced Metafiles"}, {"ico", "Icons"},
        {"tiff", "TIFF Images"},     {"tif", "TIFF Images"},        {"bmp", "Bitmaps"},
        {"jpeg", "JPEG Image File"}, {"jpg", "JPEG Image File"},    {"png", "Portable Network Graphics"}};
    // The size is asserted, not expected, so the loop below never indexes past the end of a
    // shorter table.
    ASSERT_EQ(PictureFormatTable().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(PictureFormatTable()[i].extension, expected[i][0]);
        EXPECT_EQ(PictureFormatTable()[i].description, expected[i][1]);
    }
}

TEST(Formats, ExtensionOfAPath)
{
    // The extension is taken only from the last path component, from its last dot, with the dot
    // kept. "photo." gives ".", a name with no dot gives "", and ".hidden" counts wholly as its
    // extension.
    const std::pair<const char *, const char *> cases[] = {
        {"/home/u/photo.JPG", ".JPG"},
        {"/home/u/photo", ""},
        {"/home/u/photo.", "."},
        {"/home/u.d/photo", ""}, // a dot in a folder name is no extension
        {"/home/u.d/photo.tar.png", ".png"},
        {"relative.bmp", ".bmp"},
        {".hidden", ".hidden"},
        {"C:\\pics\\a.png", ".png"}, // a backslash is an ordinary character here
        {"", ""},
    };
    for (const auto &[path, ext] : cases)
        EXPECT_EQ(fileExtension(path), ext) << path;
}

TEST(Formats, LookupIgnoresCaseIncludingBeyondAscii)
{
    // Lookup takes the extension without its dot, and matching ignores case.
    EXPECT_EQ(findPictureFormat("PNG")->pictureClass, PictureClass::TPngImage);
    EXPECT_EQ(findPictureFormat("Jpeg")->pictureClass, PictureClass::TJPEGImage);
    EXPECT_EQ(findPictureFormat("TIF")->pictureClass, PictureClass::TWICImage);
    EXPECT_EQ(findPictureFormat("ＰＮＧ"), nullptr); // full-width letters lower-case to other letters
    EXPECT_EQ(findPictureFormat(""), nullptr);
    EXPECT_EQ(findPictureFormat("gif"), nullptr);
    // KELVIN SIGN lower-cases to a plain k: "\u212A" is no extension of ours, but the
    // rule must not crash or match falsely on it.
    EXPECT_EQ(findPictureFormat("\u212Aml"), nullptr);
}

// A stream is refused as soon as its first bytes can begin no signature.
TEST(Formats, ContentChoosesTheRowBySignature)
{
    using B = std::vector<uint8_t>;
    // A header of 44 bytes, all zero except a first byte of 1 and the four bytes " EMF" at offset
    // 40. The copy with a first byte of 2 keeps the signature, and the cases below expect it to be
    // refused.
    B emf(44, 0);
    emf[0] = 1;
    std::copy_n(" EMF", 4, emf.begin() + 40);
    B emfWrongType = emf;
    emfWrongType[0] = 2;
    const std::vector<uint8_t> png(std::begin(PngSignature), std::end(PngSignature));
    // `mayBegin` can be true where no row is chosen, for a prefix cut short. A single zero byte
    // can still grow into an icon's 0, 0, 1, 0, but three zero bytes cannot, so the two cases
    // differ.
    const struct {
        const char *name;
        B head;
        const char *extension; // the row chosen, or null for none
        bool mayBegin;         // whether more bytes could still make it one
    } cases[] = {
        {"png", png, "png", true},
        {"png signature cut short", B(png.begin(), png.end() - 1), nullptr, true},
        {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0}, "jpg", true},
        {"jpeg without its first marker", {0xFF, 0xD8}, nullptr, true},
        {"bitmap", {'B', 'M', 0, 0}, "bmp", true},
        {"little-endian tiff", {'I', 'I', 42, 0}, "tif", true},
        {"big-endian tiff", {'M', 'M', 0, 42}, "tif", true},
        {"big tiff", {'I', 'I', 43, 0}, "tif", true},
        {"big-endian big tiff", {'M', 'M', 0, 43}, "tif", true},
        {"tiff with the other order's magic", {'I', 'I', 0, 42}, nullptr, false},
        {"icon", {0, 0, 1, 0, 1, 0}, "ico", true},
        {"icon of 256 images", {0, 0, 1, 0, 0, 1}, "ico", true},
        {"icon without images", {0, 0, 1, 0, 0, 0}, nullptr, false},
        {"cursor", {0, 0, 2, 0, 1, 0}, nullptr, false},
        {"enhanced metafile", emf, "emf", true},
        {"enhanced metafile signature after another record", emfWrongType, nullptr, false},
        {"enhanced metafile cut before its signature", B(emf.begin(), emf.end() - 1), nullptr, true},
        {"placeable metafile", {0xD7, 0xCD, 0xC6, 0x9A, 0, 0}, "wmf", true},
        {"gif", {'G', 'I', 'F', '8', '9', 'a'}, nullptr, false},
        {"icon with half of its image count", {0, 0, 1, 0, 0}, nullptr, true},
        {"enhanced metafile cut inside its signature", B(emf.begin(), emf.end() - 2), nullptr, true},
        {"enhanced metafile with a wrong signature byte",
         B{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,  0,
           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ' ', 'E', 'X'},
         nullptr, false},
        {"a zero byte", {0}, nullptr, true},
        {"three zero bytes", {0, 0, 0}, nullptr, false},
        {"empty", {}, nullptr, true},
    };
    // Both checks see the same bytes: `recogniseContent` reads them through a `MemorySource`, and
    // `mayBeginPicture` takes the vector itself.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PictureFormat *row = recogniseContent(MemorySource(c.head.data(), c.head.size()));
        EXPECT_EQ(mayBeginPicture(c.head), c.mayBegin);
        if (!c.extension) {
            // The streamed extension is evaluated only when the expectation fails, that is when
            // `row` is not null.
            EXPECT_EQ(row, nullptr) << row->extension;
            continue;
        }
        ASSERT_NE(row, nullptr);
        // The row of the same class as the extension's: tif and tiff, jpg and jpeg read alike.
        EXPECT_EQ(row->pictureClass, findPictureFormat(c.extension)->pictureClass);
        EXPECT_EQ(row->signature, findPictureFormat(c.extension)->signature);
    }
}

TEST(Formats, UnknownExtensionIsRefusedWithoutOpeningTheFile)
{
    // The message quotes the extension as written, case kept. A path whose last component has no
    // extension, or ends in a dot, is reported as "(.)". None of these paths exist, yet no "Cannot
    // open file" message comes, so the extension is judged before any opening.
    const std::pair<const char *, const char *> cases[] = {
        {"/nonexistent/picture.gif", "Unknown picture file extension (.gif)"},
        {"/nonexistent/PICTURE.GIF", "Unknown picture file extension (.GIF)"},
        {"/nonexistent/PICTURE", "Unknown picture file extension (.)"},
        {"/nonexistent/trailing.", "Unknown picture file extension (.)"},
        {"/nonexistent/dir.png/file", "Unknown picture file extension (.)"},
    };
    for (const auto &[path, message] : cases) {
        try {
            loadPictureFile(path);
            ADD_FAILURE() << path;
        } catch (const Error &e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(Formats, FilesThatCannotBeOpened)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder.jpg"));
    // Each expected message is the quoted path followed by the system's error text. A folder named
    // like a picture passes the extension check and fails only when opened.
    const std::pair<std::string, std::string> cases[] = {
        {dir.file("missing.png"), "No such file or directory"},
        {dir.file("folder.jpg"), "Is a directory"},
        {dir.file("no/such/folder.bmp"), "No such file or directory"},
    };
    for (const auto &[path, reason] : cases) {
        try {
            loadPictureFile(path);
            ADD_FAILURE() << path;
        } catch (const Error &e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path + "\". " + reason);
        }
    }
}

TEST(Formats, UnreadableFileReportsPermission)
{
    TempDir dir;
    const std::string path = dir.file("locked.png");
    testing_support::writeBytes(path, {0x89, 'P', 'N', 'G'});
    // The file gets no permission bits while its folder gets all of them, so only the file's own
    // mode can refuse the read.
    std::filesystem::permissions(path, std::filesystem::perms::none);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    // Root reads every file: ask as an ordinary user in a child process.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                std::_Exit(2);
            try {
                // The child's exit code reports the outcome: 0 for the expected message, 3 for any
                // other message, 4 when the load succeeded, and 2 when it could not drop root.
                // Only 0 passes.
                loadPictureFile(path);
            } catch (const Error &e) {
                std::_Exit(std::string(e.what()) == "Cannot open file \"" + path + "\". Permission denied" ? 0 : 3);
            }
            std::_Exit(4);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Formats, HolderKeepsItsPictureAndSizeWhenALoadFails)
{
    TempDir dir;
    testing_support::writePngRgba(dir.file("a.png"), {3, 2, std::vector<uint8_t>(3 * 2 * 4, 255)});
    // The holder starts with the size given to it. A successful load replaces that size with the
    // picture's, 3 by 2 here.
    PictureHolder holder(100, 75);
    EXPECT_EQ(holder.width(), 100);
    holder.loadFromFile(dir.file("a.png"));
    const Picture *held = holder.picture();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(holder.width(), 3);
    EXPECT_EQ(holder.height(), 2);
    // After the failed load the same picture object is still held, and its width stays at 3, not
    // 100.
    EXPECT_THROW(holder.loadFromFile(dir.file("missing.png")), Error);
    EXPECT_EQ(holder.picture(), held);
    EXPECT_EQ(holder.width(), 3);
}
