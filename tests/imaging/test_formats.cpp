#include "error.h"
#include "formats.h"
#include "picture_holder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <unistd.h>

using namespace imaging;
using testing_support::TempDir;

TEST(Formats, TableRowsInRegistrationOrder)
{
    const char *expected[][2] = {{"wmf", "Metafiles"},        {"emf", "Enhanced Metafiles"},
                                 {"ico", "Icons"},            {"tiff", "TIFF Images"},
                                 {"tif", "TIFF Images"},      {"bmp", "Bitmaps"},
                                 {"jpeg", "JPEG Image File"}, {"jpg", "JPEG Image File"},
                                 {"png", "Portable Network Graphics"}};
    ASSERT_EQ(PictureFormatTable().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(PictureFormatTable()[i].extension, expected[i][0]);
        EXPECT_EQ(PictureFormatTable()[i].description, expected[i][1]);
    }
}

TEST(Formats, ExtensionOfAPath)
{
    const std::pair<const char *, const char *> cases[] = {
        {"/home/u/photo.JPG", ".JPG"},
        {"/home/u/photo", ""},
        {"/home/u/photo.", "."},
        {"/home/u.d/photo", ""},          // a dot in a folder name is no extension
        {"/home/u.d/photo.tar.png", ".png"},
        {"relative.bmp", ".bmp"},
        {".hidden", ".hidden"},
        {"C:\\pics\\a.png", ".png"},      // a backslash is an ordinary character here
        {"", ""},
    };
    for (const auto &[path, ext] : cases)
        EXPECT_EQ(fileExtension(path), ext) << path;
}

TEST(Formats, LookupIgnoresCaseIncludingBeyondAscii)
{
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

TEST(Formats, UnknownExtensionIsRefusedWithoutOpeningTheFile)
{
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
    std::filesystem::permissions(path, std::filesystem::perms::none);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    // Root reads every file: ask as an ordinary user in a child process.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                std::_Exit(2);
            try {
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
    PictureHolder holder(100, 75);
    EXPECT_EQ(holder.width(), 100);
    holder.loadFromFile(dir.file("a.png"));
    const Picture *held = holder.picture();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(holder.width(), 3);
    EXPECT_EQ(holder.height(), 2);
    EXPECT_THROW(holder.loadFromFile(dir.file("missing.png")), Error);
    EXPECT_EQ(holder.picture(), held);
    EXPECT_EQ(holder.width(), 3);
}
