// zanquil-compose: the window's load, composition and export from the command line.
#include "colors.h"
#include "compose.h"
#include "error.h"
#include "export.h"
#include "formats.h"

#include <QGuiApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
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
               "An output that would overwrite an input, or the output of an earlier\n"
               "INPUT of the same run, is refused and not written.\n"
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

// Control characters shown as escapes, so that one message stays one line
// whatever the file names hold.
std::string printable(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) {
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void report(const std::string &line) { std::fprintf(stderr, "%s\n", printable(line).c_str()); }

// One input of a run and the file it goes to. A refusal decided while
// planning means the input is neither read nor written.
struct Job {
    std::string input;
    std::string output;
    std::string refusal;
};

struct FileId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FileId &) const = default;
};

std::optional<FileId> fileIdOf(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// An output that is the same file as any input of the run, through links
// too, would destroy that input.
void refuseOverwritingInputs(std::vector<Job> &jobs)
{
    std::set<FileId> inputs;
    for (const Job &job : jobs) {
        if (const auto id = fileIdOf(job.input))
            inputs.insert(*id);
    }
    for (Job &job : jobs) {
        const auto id = fileIdOf(job.output);
        if (job.refusal.empty() && id && inputs.count(*id))
            job.refusal = "Output would overwrite an input";
    }
}

// Inputs that share an output name: the first keeps it, so that no output
// silently replaces another one of the same run.
void refuseSharedOutputs(std::vector<Job> &jobs)
{
    std::map<std::string, const Job *> owners;
    for (Job &job : jobs) {
        if (!job.refusal.empty())
            continue;
        const auto [owner, isNew] = owners.emplace(job.output, &job);
        if (!isNew)
            job.refusal = "Output would overwrite the output of \"" + owner->second->input + "\"";
    }
}

std::vector<Job> planSingle(const std::string &input, const std::string &output)
{
    std::vector<Job> jobs{{input, output, {}}};
    refuseOverwritingInputs(jobs);
    return jobs;
}

std::vector<Job> planBatch(const std::vector<std::string> &inputs, const std::string &outDir)
{
    const std::string prefix = outDir.ends_with('/') ? outDir : outDir + "/";
    std::vector<Job> jobs;
    jobs.reserve(inputs.size());
    for (const std::string &input : inputs)
        jobs.push_back({input, prefix + stem(input) + ".jpg", {}});
    refuseOverwritingInputs(jobs);
    refuseSharedOutputs(jobs);
    return jobs;
}

// Why the output folder cannot take the batch, or nothing when it can.
std::optional<std::string> outDirProblem(const std::string &dir)
{
    struct stat st {};
    int err = 0;
    if (::stat(dir.c_str(), &st) != 0)
        err = errno;
    else if (!S_ISDIR(st.st_mode))
        err = ENOTDIR;
    else if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        err = errno;
    if (err == 0)
        return std::nullopt;
    return format("zanquil-compose: cannot write into folder \"%s\". %s", dir.c_str(), systemErrorText(err).c_str());
}

// Runs one planned job: the error message, or nothing when the file was written.
std::optional<std::string> runJob(const Job &job, TColor color)
{
    if (!job.refusal.empty())
        return job.refusal;
    try {
        composeFile(job.input, job.output, color);
    } catch (const std::exception &e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// Runs the jobs in order: for each job its error, if any.
std::vector<std::optional<std::string>> runJobs(const std::vector<Job> &jobs, TColor color, bool showProgress)
{
    std::vector<std::optional<std::string>> errors(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (showProgress && jobs[i].refusal.empty())
            report(format("[%zu/%zu] %s", i + 1, jobs.size(), jobs[i].input.c_str()));
        errors[i] = runJob(jobs[i], color);
    }
    return errors;
}

// Lists every failure in the order of the inputs: the exit code.
int reportFailures(const std::vector<Job> &jobs, const std::vector<std::optional<std::string>> &errors,
                   bool withCount)
{
    size_t failed = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (errors[i]) {
            report(jobs[i].input + ": " + *errors[i]);
            ++failed;
        }
    }
    if (failed > 0 && withCount)
        std::fprintf(stderr, "%zu of %zu files failed\n", failed, jobs.size());
    return failed == 0 ? 0 : 1;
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
                report(format("zanquil-compose: %s needs a value", arg.c_str()));
                return 2;
            }
            const std::string value = argv[++i];
            if (arg == "--out-dir") {
                outDir = value;
                haveOutDir = true;
            } else if (const auto c = parseColor(value)) {
                color = *c;
            } else {
                report(format("zanquil-compose: unknown colour \"%s\" (see --list-colors)", value.c_str()));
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
            report(format("zanquil-compose: unknown option %s", arg.c_str()));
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
        const std::vector<Job> jobs = planSingle(files[0], files[1]);
        return reportFailures(jobs, runJobs(jobs, color, false), false);
    }

    if (files.empty()) {
        usage(stderr);
        return 2;
    }
    if (const auto problem = outDirProblem(outDir)) {
        report(*problem);
        return 1;
    }
    const std::vector<Job> jobs = planBatch(files, outDir);
    return reportFailures(jobs, runJobs(jobs, color, isatty(STDERR_FILENO) != 0), true);
}
