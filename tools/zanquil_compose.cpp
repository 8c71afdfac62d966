// zanquil-compose: the window's load, composition and export from the command line.
#include "colors.h"
#include "compose.h"
#include "error.h"
#include "export.h"
#include "formats.h"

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
    std::fputs("Usage: zanquil-compose [--color NAME|#RRGGBB] INPUT OUTPUT.jpg\n"
               "       zanquil-compose [--color NAME|#RRGGBB] --out-dir DIR INPUT...\n"
               "       zanquil-compose --list-colors\n"
               "\n"
               "Puts INPUT on a background colour with a 65-row band of it on top and\n"
               "saves the result as a JPEG file (quality 90). The default colour is clFuchsia.\n"
               "OUTPUT is written exactly as named; with --out-dir each INPUT is written\n"
               "to DIR/NAME.jpg, NAME being its file name without the extension.\n"
               "\n"
               "  --color NAME|#RRGGBB  a colour list name (any case) or an RGB value\n"
               "  --out-dir DIR         compose every INPUT into DIR, going on past failures\n"
               "  --list-colors         print the 50 colours with their RGB\n"
               "  --help                print this text\n",
               out);
}

std::optional<TColor> parseColor(const std::string &text)
{
    if (text.size() == 7 && text[0] == '#') {
        unsigned v = 0;
        for (size_t i = 1; i < 7; ++i) {
            const char c = text[i];
            unsigned d;
            if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
            else return std::nullopt;
            v = v * 16 + d;
        }
        return rgbColor(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v));
    }
    if (const auto index = findColorItem(text))
        return colorTable()[static_cast<size_t>(*index)].value;
    return std::nullopt;
}

void composeFile(const std::string &input, const std::string &output, TColor color)
{
    exportFile(input, color, output);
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
            } else if (const auto c = parseColor(value)) {
                color = *c;
            } else {
                std::fprintf(stderr, "zanquil-compose: unknown colour \"%s\" (see --list-colors)\n", value.c_str());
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
