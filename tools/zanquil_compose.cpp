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
#include "buffer.h"
#include "zanquil_version.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <clocale>
#include <cwchar>
#include <fcntl.h>
#include <getopt.h>
#include <iterator>
#include <locale.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <new>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

using namespace imaging;

namespace {

const char *const Program = "zanquil-compose";

void usage(FILE *out)
{
    std::fputs("Usage: zanquil-compose [OPTION]... INPUT OUTPUT.jpg\n"
               "       zanquil-compose [OPTION]... --out-dir DIR INPUT...\n"
               "       zanquil-compose --list-colors | --help | --version\n"
               "\n"
               "Puts INPUT on a background colour with a 65-row band of it on top and\n"
               "saves the result as a JPEG file (quality 90). The default colour is clFuchsia.\n"
               "OUTPUT is written exactly as named, with a warning when its name does not\n"
               "end in .jpg, .jpeg, .jpe or .jfif; with --out-dir each INPUT is written\n"
               "to DIR/NAME.jpg, NAME being its file name without the extension, and a\n"
               "summary line ends the batch when any failed or standard error is a terminal.\n"
               "An output that would overwrite an input, or the output of an earlier\n"
               "INPUT of the same run (also through a link), is refused and not written.\n"
               "An INPUT of - reads standard input, an OUTPUT of - writes standard output;\n"
               "a pipe or device given by name (a FIFO, <(command)) is read the same way.\n"
               "Options may come before or after the operands; -- ends them.\n"
               "\n"
               "  --color COLOUR   a colour list name, with or without \"cl\", in any case\n"
               "                   (clSkyBlue, skyblue), or #RRGGBB or #RGB\n"
               "  --out-dir DIR    compose every INPUT into DIR, going on past failures\n"
               "  -j, --jobs N     compose N pictures at once (default: one per processor)\n"
               "  -q, --quiet      no progress, summary or warning; errors are still shown\n"
               "  --list-colors    print the 50 colours with their RGB\n"
               "  -h, --help       print this text\n"
               "  --version        print the version\n"
               "\n"
               "Exit codes: 0 all saved, 1 a file failed, 2 misuse (nothing read or written).\n"
               "More in zanquil-compose(1).\n",
               out);
}

// "-" names standard input as INPUT and standard output as OUTPUT.
const std::string StandardStream = "-";
// Each job saves one file at a time.
constexpr unsigned MaxJobs = MaxConcurrentSaves;

// ---------------------------------------------------------------------------
// Messages

// Code points shown as escapes: controls (C0, DEL, C1), which a terminal
// takes as commands or line breaks; the line and paragraph separators; and the
// invisible ones, which can make a name read as another: every format
// character (Unicode category Cf: bidirectional marks, overrides and
// isolates, zero-width spaces and joiners, the soft hyphen, tags...) and the
// Hangul fillers, which show as blanks.
bool needsEscape(char32_t c)
{
    static constexpr std::pair<char32_t, char32_t> Invisible[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x180E, 0x180E},   {0x200B, 0x200F},
        {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0x3164, 0x3164},   {0xFEFF, 0xFEFF},
        {0xFFA0, 0xFFA0},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
        {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F},
    };
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    return std::any_of(std::begin(Invisible), std::end(Invisible),
                       [c](const auto &range) { return c >= range.first && c <= range.second; });
}

// Text made safe for one line of a terminal: those code points, and bytes
// that are no UTF-8, shown as escapes.
std::string printable(const std::string &text)
{
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    static const char hex[] = "0123456789abcdef";
    const locale_t previous = utf8 ? ::uselocale(utf8) : nullptr;
    std::string out;
    out.reserve(text.size());
    std::mbstate_t state{};
    for (size_t i = 0; i < text.size();) {
        wchar_t wc = 0;
        size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &state);
        if (n == 0)
            n = 1;                 // a NUL byte
        if (n > text.size() - i) { // no UTF-8 here: one byte as it is
            state = {};
            const auto c = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
            continue;
        }
        const auto c = static_cast<char32_t>(wc);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (needsEscape(c) && c < 0x80) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (needsEscape(c)) {
            out += c > 0xFFFF ? "\\U" : "\\u";
            for (int shift = c > 0xFFFF ? 28 : 12; shift >= 0; shift -= 4)
                out += hex[(c >> shift) & 15];
        } else {
            out.append(text, i, n);
        }
        i += n;
    }
    if (previous)
        ::uselocale(previous);
    return out;
}

void report(const std::string &line) { std::fprintf(stderr, "%s\n", printable(line).c_str()); }

// A name between double quotes, its own quotes and backslashes escaped, so
// that the quotes bound it and "\n" can only mean an escaped line break.
std::string quoted(const std::string &name)
{
    std::string out = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// A name at the start of a message: as it is where it cannot be misread,
// quoted when it is empty, holds anything escaped, a quote or ": ", or
// starts or ends with a space.
std::string shownName(const std::string &name)
{
    const bool plain = !name.empty() && printable(name) == name && name.find_first_of("\"\\") == std::string::npos
                       && name.find(": ") == std::string::npos && name.front() != ' ' && name.back() != ' ';
    return plain ? name : quoted(name);
}

// The program's name first, as its peers start their messages.
void complain(const std::string &text) { report(std::string(Program) + ": " + text); }

// Misuse of the command line: the problem, then where help is.
int misuse(const std::string &text)
{
    complain(text);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", Program);
    return 2;
}

// ---------------------------------------------------------------------------
// Planning

// One input of a run and the file it goes to. A refusal decided while
// planning means the input is neither read nor written.
struct Job {
    std::string input;
    std::string output;
    std::string refusal;
};

// A failed job's line: the file's name only where the message does not
// already hold it.
std::string failureLine(const Job &job, std::string message)
{
    // The readers put a file's name between quotes as it is: quoted again here.
    const auto holds = [&](const std::string &name) {
        const std::string raw = "file \"" + name + "\"";
        const size_t at = message.find(raw);
        if (at == std::string::npos)
            return false;
        message.replace(at, raw.size(), "file " + quoted(name));
        return true;
    };
    if (holds(job.input) || holds(job.output) || message.find("standard output") != std::string::npos
        || message.find("standard input") != std::string::npos)
        return message;
    return (job.input == StandardStream ? std::string("standard input") : shownName(job.input)) + ": " + message;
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

// Whether OUTPUT is our standard output: "-", or a name for the pipe or
// device it is (/dev/stdout, /proc/self/fd/1). Both are written the same
// way; a regular file behind such a name is replaced like any other file.
bool isStandardOutput(const std::string &output)
{
    if (output == StandardStream)
        return true;
    struct stat out {
    }, named{};
    if (::fstat(STDOUT_FILENO, &out) != 0 || S_ISREG(out.st_mode) || ::stat(output.c_str(), &named) != 0)
        return false;
    return out.st_dev == named.st_dev && out.st_ino == named.st_ino && out.st_rdev == named.st_rdev;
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

// The file a save will reach: an existing one by its device and inode
// (hard links too), a new one by its name with every link resolved.
std::string outputKey(const std::string &output)
{
    if (const auto id = fileIdOf(output, STDOUT_FILENO))
        return format("%ju:%ju", static_cast<uintmax_t>(id->dev), static_cast<uintmax_t>(id->ino));
    // Appended rather than "/" + name: GCC 12 warns falsely (-Wrestrict) on that form.
    std::string key = "/";
    key += FileReplacement::finalName(output);
    return key;
}

// Inputs whose outputs reach one file, by name or through a link: the first
// keeps it, so that no output silently replaces another one of the same run.
void refuseSharedOutputs(std::vector<Job> &jobs)
{
    std::map<std::string, const Job *> owners;
    for (Job &job : jobs) {
        if (!job.refusal.empty())
            continue;
        const auto [owner, isNew] = owners.emplace(outputKey(job.output), &job);
        if (!isNew)
            job.refusal = "Output would overwrite the output of " + quoted(owner->second->input);
    }
}

// What the saves must leave alone, asked again at each save since links can
// change once the run is planned: the inputs, and each output but the job's own.
void keepFiles(const std::vector<Job> &jobs, KeptFiles &kept)
{
    for (const Job &job : jobs) {
        if (job.input != StandardStream)
            kept.keep(job.input, "Output would overwrite an input");
    }
    for (const Job &job : jobs) {
        if (job.refusal.empty() && job.output != StandardStream)
            kept.keep(job.output, "Output would overwrite the output of \"" + job.input + "\"", job.output);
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
    return format("cannot write into folder %s. %s", quoted(dir).c_str(), systemErrorText(err).c_str());
}

// ---------------------------------------------------------------------------
// Running

std::string openFailure(const std::string &path, int err)
{
    return format("Cannot open file \"%s\". %s", path.c_str(), systemErrorText(err).c_str());
}

// Whether INPUT is read by its content, as standard input is: a pipe or
// device has no extension to choose its reader (`<(curl -s URL)`, a FIFO,
// /dev/fd/N). A folder and an empty name are refused as opening them would be.
bool readByContent(const std::string &input)
{
    if (input == StandardStream)
        return true;
    if (input.empty())
        throw Error(openFailure(input, ENOENT));
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0)
        return false; // the file's reader reports it in the window's words
    if (S_ISDIR(st.st_mode))
        throw Error(openFailure(input, EISDIR));
    return !S_ISREG(st.st_mode);
}

std::unique_ptr<Picture> readStreamInput(const std::string &input)
{
    if (input == StandardStream)
        return readPictureFromStream(STDIN_FILENO);
    const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw Error(openFailure(input, errno));
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return readPictureFromStream(fd);
}

void composeFile(const std::string &input, const std::string &output, TColor color, KeptFiles &kept)
{
    const bool toStdout = isStandardOutput(output);
    const auto save = [&](const ExportSource &source) {
        if (!toStdout) {
            exportComposition(source, color, ToFile{output, &kept});
            return;
        }
        EncodedFile jpeg;
        exportComposition(source, color, ToMemory{jpeg});
        writeStandardOutput(jpeg.data(), jpeg.size);
    };
    if (readByContent(input)) {
        PictureHolder holder;
        holder.assign(readStreamInput(input));
        save(HeldPicture{holder});
    } else {
        save(PictureFile{input});
    }
}

struct Outcome {
    std::optional<std::string> error; // nothing when the file was written
    bool outOfMemory = false;
};

Outcome runJob(const Job &job, TColor color, KeptFiles &kept)
{
    if (!job.refusal.empty())
        return {job.refusal};
    try {
        composeFile(job.input, job.output, color, kept);
    } catch (const std::bad_alloc &) {
        return {OutOfResources().what(), true};
    } catch (const std::system_error &e) { // no memory for another thread
        const bool resources =
            e.code() == std::errc::resource_unavailable_try_again || e.code() == std::errc::not_enough_memory;
        return {resources ? OutOfResources().what() : e.what(), resources};
    } catch (const std::exception &e) {
        const std::string message = e.what();
        return {message, message == OutOfResources().what()};
    }
    return {};
}

// Runs the jobs, up to `parallel` at once, sharing one memory budget: a job
// that ran out of memory beside others runs again alone once they are done,
// and only then is refused. `done(i)` sees each job's error in the order of
// the inputs, whichever finishes first.
void runJobs(const std::vector<Job> &jobs, TColor color, unsigned parallel,
             const std::function<void(size_t, const std::optional<std::string> &)> &done)
{
    returnFreedMemoryToTheSystem();
    if (parallel > 1 && jobs.size() > 1)
        setSharedMemoryBudget(availableMemory());
    std::vector<std::optional<std::string>> errors(jobs.size());
    KeptFiles kept;
    keepFiles(jobs, kept);
    Turns turns;
    runInOrder(
        jobs.size(), parallel,
        [&](size_t i) {
            turns.enterShared(i);
            Outcome outcome = runJob(jobs[i], color, kept);
            const bool beside = turns.leaveShared(i);
            if (outcome.outOfMemory && beside) {
                turns.enterAlone();
                outcome = runJob(jobs[i], color, kept);
                turns.leaveAlone();
            }
            errors[i] = std::move(outcome.error);
        },
        [&](size_t i) { done(i, errors[i]); });
    setSharedMemoryBudget(0);
}

// Whether any input names a metafile: only metafile text needs a painter and
// the font database of a GUI application, whose start costs more than a small
// picture's whole export. A pipe's content is known only once read, on the
// main thread when the jobs run there.
bool anyMetafileInput(const std::vector<std::string> &inputs, bool onOtherThreads)
{
    return std::any_of(inputs.begin(), inputs.end(), [&](const std::string &input) {
        if (input == StandardStream)
            return false; // known only once read, on this thread
        struct stat st {};
        if (::stat(input.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return onOtherThreads;
        try {
            return pictureClassOf(input) == PictureClass::TMetafile;
        } catch (const Error &) {
            return false; // refused by its extension later, like any other
        }
    });
}

// A metafile's player starts on the main thread before any job runs (-j runs
// them on others); standard input is read here and starts it when needed.
struct PlayerSession {
    PlayerSession(const std::vector<std::string> &inputs, bool onOtherThreads)
    {
        if (anyMetafileInput(inputs, onOtherThreads))
            startMetafilePlayer();
    }
    ~PlayerSession() { stopMetafilePlayer(); }
    PlayerSession(const PlayerSession &) = delete;
    PlayerSession &operator=(const PlayerSession &) = delete;
};

// ---------------------------------------------------------------------------
// The steps of main

struct Options {
    TColor color = colorTable()[DefaultColorIndex].value;
    std::optional<std::string> outDir;
    unsigned jobs = availableProcessors();
    bool quiet = false;
    std::vector<std::string> operands;
};

// What coreutils' close_stdout does after printing: a write that failed (a
// full disk, a closed terminal) is an error, not a success.
int closeStandardOutput()
{
    const bool failedBefore = std::ferror(stdout) != 0;
    if (std::fclose(stdout) != 0) {
        complain("write error: " + systemErrorText(errno));
        return 1;
    }
    if (failedBefore) {
        complain("write error");
        return 1;
    }
    return 0;
}

void printVersion() { std::printf("%s (%s) %s\n", Program, ZANQUIL_PRODUCT_NAME, ZANQUIL_VERSION); }

void listColors()
{
    for (const ColorItem &item : colorTable()) {
        const Rgb c = resolveColor(item.value);
        std::printf("%-26.*s %3d %3d %3d%s\n", static_cast<int>(item.name.size()), item.name.data(), c.r, c.g, c.b,
                    isSystemColor(item.value) ? "  (system colour, classic default)" : "");
    }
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

// getopt_long, with its own complaints caught and shown through report(), so
// that an unknown option reaches the terminal escaped like any other name.
int nextOption(int argc, char **argv, const char *shortOptions, const option *longOptions)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *const terminal = stderr;
    FILE *caught = ::open_memstream(&text, &size);
    if (caught)
        stderr = caught;
    const int opt = ::getopt_long(argc, argv, shortOptions, longOptions, nullptr);
    if (caught) {
        stderr = terminal;
        std::fclose(caught);
        for (std::string rest(text, size); !rest.empty();) {
            const size_t end = std::min(rest.find('\n'), rest.size());
            report(rest.substr(0, end));
            rest.erase(0, end + 1);
        }
        std::free(text);
    }
    return opt;
}

// Reads the command line with getopt_long, options anywhere and "--" ending
// them. Either the options, or the exit code when the run ends here (help,
// version, the colour list, or misuse, already reported).
std::variant<Options, int> parseCommandLine(int argc, char **argv)
{
    enum : int { OptColor = 256, OptOutDir, OptListColors, OptVersion };
    static const option longOptions[] = {
        {"color", required_argument, nullptr, OptColor},
        {"out-dir", required_argument, nullptr, OptOutDir},
        {"jobs", required_argument, nullptr, 'j'},
        {"list-colors", no_argument, nullptr, OptListColors},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OptVersion},
        {nullptr, 0, nullptr, 0},
    };
    // getopt names the program by argv[0]; ours, whatever path started it.
    std::vector<char *> args(argv, argv + argc);
    args.push_back(nullptr);
    args[0] = const_cast<char *>(Program);
    Options options;
    bool colorList = false;
    optind = 0; // a full start, as getopt keeps state between runs
    for (int opt; (opt = nextOption(argc, args.data(), "hj:q", longOptions)) != -1;) {
        switch (opt) {
        case 'h': usage(stdout); return closeStandardOutput();
        case OptVersion: printVersion(); return closeStandardOutput();
        case OptListColors: colorList = true; break;
        case 'q': options.quiet = true; break;
        case 'j':
            if (const auto n = parseJobCount(optarg)) {
                options.jobs = *n;
                break;
            }
            return misuse(format("--jobs needs a whole number from 1 to %u, not \"%s\"", MaxJobs, optarg));
        case OptOutDir: options.outDir = optarg; break;
        case OptColor:
            if (const auto c = parseColorArgument(optarg)) {
                options.color = *c;
                break;
            }
            return misuse(unknownColorMessage(optarg));
        default: // getopt has said what was wrong
            std::fprintf(stderr, "Try '%s --help' for more information.\n", Program);
            return 2;
        }
    }
    options.operands.assign(args.begin() + optind, args.begin() + argc);
    if (colorList) {
        if (!options.operands.empty())
            return misuse(format("extra operand '%s'", options.operands[0].c_str()));
        listColors();
        return closeStandardOutput();
    }
    return options;
}

// A terminal would show JPEG data as garbage and may take escape sequences in it as commands.
bool isTerminalOutput(const std::string &output) { return isStandardOutput(output) && isatty(STDOUT_FILENO) != 0; }

// Whether OUTPUT is a file whose name hides that it holds JPEG data. It is
// written as named all the same, as scripts expect; pipes and devices have
// no type to hide.
bool misleadingOutputName(const std::string &output)
{
    struct stat st {};
    if (isStandardOutput(output) || (::stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)))
        return false;
    const size_t slash = output.find_last_of('/');
    const size_t dot = output.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return true;
    std::string ext = output.substr(dot + 1);
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext != "jpg" && ext != "jpeg" && ext != "jpe" && ext != "jfif";
}

// INPUT OUTPUT: the exit code.
int runSingle(const Options &options)
{
    const std::vector<std::string> &files = options.operands;
    if (files.size() < 2)
        return misuse("missing operand");
    if (files.size() > 2)
        return misuse(format("extra operand '%s'", files[2].c_str()));
    if (isTerminalOutput(files[1]))
        return misuse("standard output is a terminal; redirect it or name an OUTPUT file");
    const std::vector<Job> jobs = planSingle(files[0], files[1]);
    const PlayerSession player({files[0]}, false);
    int code = 0;
    runJobs(jobs, options.color, 1, [&](size_t i, const std::optional<std::string> &error) {
        if (error) {
            complain(failureLine(jobs[i], *error));
            code = 1;
        }
    });
    if (code == 0 && !options.quiet && misleadingOutputName(files[1]))
        complain("warning: JPEG data written to " + quoted(files[1])
                 + ", whose name does not end in .jpg, .jpeg, .jpe or .jfif");
    return code;
}

// --out-dir DIR INPUT...: the exit code. Progress on a terminal, the failures
// in the order of the inputs, then one summary line when any failed or on a
// terminal.
int runBatch(const Options &options)
{
    const std::vector<std::string> &files = options.operands;
    if (files.empty())
        return misuse("missing operand");
    // Standard input can be read only once, and its output would need a name.
    if (std::find(files.begin(), files.end(), StandardStream) != files.end())
        return misuse("standard input (-) cannot be part of a batch; use zanquil-compose - OUTPUT");
    if (const auto problem = outDirProblem(*options.outDir)) {
        complain(*problem);
        return 1;
    }
    const std::vector<Job> jobs = planBatch(files, *options.outDir);
    const PlayerSession player(files, options.jobs > 1 && files.size() > 1);
    const bool onTerminal = isatty(STDERR_FILENO) != 0;
    const bool showProgress = onTerminal && !options.quiet;
    size_t failed = 0;
    runJobs(jobs, options.color, options.jobs, [&](size_t i, const std::optional<std::string> &error) {
        if (showProgress)
            report(format("[%zu/%zu] %s", i + 1, jobs.size(), shownName(jobs[i].input).c_str()));
        if (error) {
            complain(failureLine(jobs[i], *error));
            ++failed;
        }
    });
    // Silent on success where nobody watches (cron, CI), as GNU tools are.
    if (!options.quiet && (failed > 0 || onTerminal))
        std::fprintf(stderr, "%zu %s: %zu saved, %zu failed\n", jobs.size(), jobs.size() == 1 ? "picture" : "pictures",
                     jobs.size() - failed, failed);
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const auto parsed = parseCommandLine(argc, argv);
    if (const int *code = std::get_if<int>(&parsed))
        return *code;
    // The help and the colour list end by SIGPIPE in `| head` as their peers do; files never may.
    ignoreBrokenPipes();
    const Options &options = std::get<Options>(parsed);
    return options.outDir ? runBatch(options) : runSingle(options);
}
