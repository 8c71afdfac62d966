// zanquil-compose: the window's load, composition and export from the command line.
#include "color_names.h"
#include "colors.h"
#include "compose.h"
#include "error.h"
#include "export.h"
#include "formats.h"
#include "picture_holder.h"
#include "file_replace.h"
#include "jpeg_export.h"
#include "modules.h"
#include "ordered_jobs.h"
#include "standard_streams.h"
#include "zanquil_version.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <map>
#include <memory>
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
    std::fputs("Usage: zanquil-compose [--color COLOUR] INPUT OUTPUT.jpg\n"
               "       zanquil-compose [--color COLOUR] [-j N] --out-dir DIR INPUT...\n"
               "       zanquil-compose --list-colors | --help | --version\n"
               "\n"
               "Puts INPUT on a background colour with a 65-row band of it on top and\n"
               "saves the result as a JPEG file (quality 90). The default colour is clFuchsia.\n"
               "OUTPUT is written exactly as named; with --out-dir each INPUT is written\n"
               "to DIR/NAME.jpg, NAME being its file name without the extension.\n"
               "An output that would overwrite an input, or the output of an earlier\n"
               "INPUT of the same run, is refused and not written.\n"
               "An INPUT of - reads standard input, an OUTPUT of - writes standard output.\n"
               "\n"
               "  --color COLOUR   a colour list name, with or without \"cl\", in any case\n"
               "                   (clSkyBlue, skyblue), or #RRGGBB or #RGB\n"
               "  --out-dir DIR    compose every INPUT into DIR, going on past failures\n"
               "  -j, --jobs N     compose N pictures at once (default: one per processor)\n"
               "  --list-colors    print the 50 colours with their RGB\n"
               "  --help           print this text\n"
               "  --version        print the version\n"
               "\n"
               "Exit codes: 0 all saved, 1 a file failed, 2 misuse (nothing read or written).\n"
               "More in zanquil-compose(1).\n",
               out);
}

// "-" names standard input as INPUT and standard output as OUTPUT.
const std::string StandardStream = "-";
// Each save in progress takes one of the 64 slots that let a fatal signal
// remove its temporary file; more jobs than that would leave some unrecorded.
constexpr unsigned MaxJobs = 64;

void composeFile(const std::string &input, const std::string &output, TColor color)
{
    if (input == StandardStream) {
        PictureHolder holder;
        holder.assign(readPictureByContent(readStandardInput()));
        if (output != StandardStream) {
            exportComposition(HeldPicture{holder}, color, ToFile{output});
            return;
        }
        EncodedFile jpeg;
        exportComposition(HeldPicture{holder}, color, ToMemory{jpeg});
        writeStandardOutput(jpeg.data(), jpeg.size);
    } else if (output != StandardStream) {
        exportComposition(PictureFile{input}, color, ToFile{output});
    } else {
        EncodedFile jpeg;
        exportComposition(PictureFile{input}, color, ToMemory{jpeg});
        writeStandardOutput(jpeg.data(), jpeg.size);
    }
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

// The file behind a path; for "-" the regular file that the stream `fd` is
// redirected to, if any (`zanquil-compose a.png - >> a.png`).
std::optional<FileId> fileIdOf(const std::string &path, int fd)
{
    struct stat st {};
    if (path == StandardStream ? ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) : ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// An output that is the same file as any input of the run, through links
// too, would destroy that input.
void refuseOverwritingInputs(std::vector<Job> &jobs)
{
    std::set<FileId> inputs;
    for (const Job &job : jobs) {
        if (const auto id = fileIdOf(job.input, STDIN_FILENO))
            inputs.insert(*id);
    }
    for (Job &job : jobs) {
        const auto id = fileIdOf(job.output, STDOUT_FILENO);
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

// Runs the jobs, up to `parallel` at once: for each job its error, if any.
// Progress lines follow the order of the inputs, whichever finishes first.
std::vector<std::optional<std::string>> runJobs(const std::vector<Job> &jobs, TColor color, bool showProgress,
                                                unsigned parallel = 1)
{
    std::vector<std::optional<std::string>> errors(jobs.size());
    runInOrder(
        jobs.size(), parallel, [&](size_t i) { errors[i] = runJob(jobs[i], color); },
        [&](size_t i) {
            if (showProgress && jobs[i].refusal.empty())
                report(format("[%zu/%zu] %s", i + 1, jobs.size(), jobs[i].input.c_str()));
        });
    return errors;
}

// The value of -j/--jobs, or nothing when it is not a whole number from 1 to MaxJobs.
std::optional<unsigned> parseJobCount(const std::string &text)
{
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned n = static_cast<unsigned>(std::stoul(text));
    if (n < 1 || n > MaxJobs)
        return std::nullopt;
    return n;
}

// A terminal would show JPEG data as garbage and may take escape sequences in it as commands.
bool refuseTerminalOutput(const std::string &output)
{
    if (output != StandardStream || isatty(STDOUT_FILENO) == 0)
        return false;
    report("zanquil-compose: standard output is a terminal; redirect it or name an OUTPUT file");
    return true;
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

// Whether any input names a metafile: only metafile text needs a painter and
// the font database of a GUI application, whose start costs more than a small
// picture's whole export.
bool anyMetafileInput(const std::vector<std::string> &inputs)
{
    return std::any_of(inputs.begin(), inputs.end(), [](const std::string &input) {
        if (input == StandardStream)
            return false; // known only once read, on this thread
        try {
            return pictureClassOf(input) == PictureClass::TMetafile;
        } catch (const Error &) {
            return false; // refused by its extension later, like any other
        }
    });
}

} // namespace

int main(int argc, char **argv)
{
    // A metafile's player starts on this thread before any job runs (-j runs
    // them on others); standard input is read here and starts it when needed.
    struct PlayerSession {
        ~PlayerSession() { stopMetafilePlayer(); }
    } playerSession;
    const auto startPlayer = [&](const std::vector<std::string> &inputs) {
        if (anyMetafileInput(inputs))
            startMetafilePlayer();
    };
    TColor color = colorTable()[DefaultColorIndex].value;
    std::string outDir;
    bool haveOutDir = false;
    std::vector<std::string> files;
    unsigned jobCount = availableProcessors();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // --name=value and -jN read as --name value and -j N.
        std::optional<std::string> attached;
        if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            attached = arg.substr(eq + 1);
            arg.erase(eq);
        } else if (arg.starts_with("-j") && arg.size() > 2) {
            attached = arg.substr(2);
            arg = "-j";
        }
        if (!attached && (arg == "--help" || arg == "-h")) {
            usage(stdout);
            return 0;
        }
        if (!attached && (arg == "--version")) {
            std::printf("zanquil-compose (%s) %s\n", ZANQUIL_PRODUCT_NAME, ZANQUIL_VERSION);
            return 0;
        }
        if (!attached && (arg == "--list-colors")) {
            for (const ColorItem &item : colorTable()) {
                const Rgb c = resolveColor(item.value);
                std::printf("%-26.*s %3d %3d %3d%s\n", static_cast<int>(item.name.size()), item.name.data(), c.r,
                            c.g, c.b, isSystemColor(item.value) ? "  (system colour, classic default)" : "");
            }
            return 0;
        }
        if (arg == "--color" || arg == "--out-dir" || arg == "--jobs" || arg == "-j") {
            if (!attached && i + 1 >= argc) {
                report(format("zanquil-compose: %s needs a value", arg.c_str()));
                return 2;
            }
            const std::string value = attached ? *attached : argv[++i];
            if (arg == "--jobs" || arg == "-j") {
                const auto n = parseJobCount(value);
                if (!n) {
                    report(format("zanquil-compose: %s needs a whole number from 1 to %u, not \"%s\"", arg.c_str(),
                                  MaxJobs, value.c_str()));
                    return 2;
                }
                jobCount = *n;
            } else if (arg == "--out-dir") {
                outDir = value;
                haveOutDir = true;
            } else if (const auto c = parseColorArgument(value)) {
                color = *c;
            } else {
                report("zanquil-compose: " + unknownColorMessage(value));
                return 2;
            }
            continue;
        }
        if (arg == "--") {
            for (++i; i < argc; ++i)
                files.emplace_back(argv[i]);
            break;
        }
        if (attached || (arg.size() > 1 && arg[0] == '-')) {
            report(format("zanquil-compose: unknown option %s", argv[i]));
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
        if (refuseTerminalOutput(files[1]))
            return 2;
        const std::vector<Job> jobs = planSingle(files[0], files[1]);
        startPlayer({files[0]});
        return reportFailures(jobs, runJobs(jobs, color, false), false);
    }

    if (files.empty()) {
        usage(stderr);
        return 2;
    }
    // Standard input can be read only once, and its output would need a name.
    if (std::find(files.begin(), files.end(), StandardStream) != files.end()) {
        report("zanquil-compose: standard input (-) cannot be part of a batch; use zanquil-compose - OUTPUT");
        return 2;
    }
    if (const auto problem = outDirProblem(outDir)) {
        report(*problem);
        return 1;
    }
    const std::vector<Job> jobs = planBatch(files, outDir);
    startPlayer(files);
    return reportFailures(jobs, runJobs(jobs, color, isatty(STDERR_FILENO) != 0, jobCount), true);
}
