// zanquil-compose: the window's load, composition and export from the command line.
#include "color_names.h"
#include "colors.h"
#include "compose.h"
#include "error.h"
#include "formats.h"
#include "jpeg_export.h"
#include "zanquil_version.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace imaging;

namespace {

void usage(FILE *out)
{
    std::fputs("Usage: zanquil-compose [--color COLOUR] INPUT OUTPUT.jpg\n"
               "       zanquil-compose [--color COLOUR] --out-dir DIR INPUT...\n"
               "       zanquil-compose --list-colors | --help | --version\n"
               "\n"
               "Puts INPUT on a background colour with a 65-row band of it on top and\n"
               "saves the result as a JPEG file (quality 90). The default colour is clFuchsia.\n"
               "OUTPUT is written exactly as named; with --out-dir each INPUT is written\n"
               "to DIR/NAME.jpg, NAME being its file name without the extension.\n"
               "\n"
               "  --color COLOUR   a colour list name, with or without \"cl\", in any case\n"
               "                   (clSkyBlue, skyblue), or #RRGGBB or #RGB\n"
               "  --out-dir DIR    compose every INPUT into DIR, going on past failures\n"
               "  --list-colors    print the 50 colours with their RGB\n"
               "  --help           print this text\n"
               "  --version        print the version\n"
               "\n"
               "Exit codes: 0 all saved, 1 a file failed, 2 misuse (nothing read or written).\n"
               "More in zanquil-compose(1).\n",
               out);
}

void composeFile(const std::string &input, const std::string &output, TColor color)
{
    PictureHolder holder;
    holder.loadFromFile(input);
    const Raster raster = composeForExport(holder, color);
    saveJpeg(raster, output);
}

std::string stem(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

} // namespace

int main(int argc, char **argv)
{
    // Metafile text needs the font database of a GUI application, not a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Our messages are the only ones on stderr: Qt's own notes (a missing
    // runtime folder and the like) would read as errors about the picture.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QGuiApplication app(argc, argv);
    TColor color = colorTable()[DefaultColorIndex].value;
    std::string outDir;
    bool haveOutDir = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("zanquil-compose (%s) %s\n", ZANQUIL_PRODUCT_NAME, ZANQUIL_VERSION);
            return 0;
        }
        if (arg == "--list-colors") {
            for (const ColorItem &item : colorTable()) {
                const Rgb c = resolveColor(item.value);
                std::printf("%-26.*s %3d %3d %3d%s\n", static_cast<int>(item.name.size()), item.name.data(), c.r,
                            c.g, c.b, isSystemColor(item.value) ? "  (system colour, classic default)" : "");
            }
            return 0;
        }
        if (arg == "--color" || arg == "--out-dir") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zanquil-compose: %s needs a value\n", arg.c_str());
                return 2;
            }
            const std::string value = argv[++i];
            if (arg == "--out-dir") {
                outDir = value;
                haveOutDir = true;
            } else if (const auto c = parseColorArgument(value)) {
                color = *c;
            } else {
                std::fprintf(stderr, "zanquil-compose: %s\n", unknownColorMessage(value).c_str());
                return 2;
            }
            continue;
        }
        if (arg == "--") {
            for (++i; i < argc; ++i)
                files.emplace_back(argv[i]);
            break;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "zanquil-compose: unknown option %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
        files.push_back(arg);
    }

    if (!haveOutDir) {
        if (files.size() != 2) {
            usage(stderr);
            return 2;
        }
        try {
            composeFile(files[0], files[1], color);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s: %s\n", files[0].c_str(), e.what());
            return 1;
        }
        return 0;
    }

    if (files.empty()) {
        usage(stderr);
        return 2;
    }
    const bool progress = isatty(STDERR_FILENO) != 0;
    std::vector<std::pair<std::string, std::string>> failures;
    for (size_t i = 0; i < files.size(); ++i) {
        if (progress)
            std::fprintf(stderr, "[%zu/%zu] %s\n", i + 1, files.size(), files[i].c_str());
        try {
            composeFile(files[i], outDir + "/" + stem(files[i]) + ".jpg", color);
        } catch (const std::exception &e) {
            failures.emplace_back(files[i], e.what());
        }
    }
    for (const auto &[file, message] : failures)
        std::fprintf(stderr, "%s: %s\n", file.c_str(), message.c_str());
    if (!failures.empty())
        std::fprintf(stderr, "%zu of %zu files failed\n", failures.size(), files.size());
    return failures.empty() ? 0 : 1;
}
