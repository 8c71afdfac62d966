#include "file_replace.h"

#include "error.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imaging {

namespace {

[[noreturn]] void cannotCreate(const std::string &path, int err)
{
    throw Error(format("Cannot create file \"%s\". %s", path.c_str(), systemErrorText(err).c_str()));
}

std::string directoryOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Whether a write to an existing file would be refused. Root may write
// anything, but a file without any write bit is meant to stay as it is.
int writeRefusal(const std::string &path, const struct stat &st)
{
    if (geteuid() == 0)
        return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) ? 0 : EACCES;
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// ---------------------------------------------------------------------------
// Temporary files and signals. Each save records its temporary file (its
// folder, held open, and its name there) in a slot before the file exists; a
// handler for the signals that would end the process removes every recorded
// file, then lets the signal do what it would have done. Slots are static so
// that the handler touches no allocator.

constexpr size_t TempSlots = MaxConcurrentSaves;
enum SlotState : int { Free, Held, Armed };
constexpr size_t TempNameMax = 64;
int tempFolders[TempSlots];
char tempNames[TempSlots][TempNameMax];
std::atomic<int> tempStates[TempSlots];
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

// Signals whose default action ends the process and that a terminal, a
// service manager or a resource limit may send while we write.
constexpr int CleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXCPU, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2};
constexpr size_t CleanupSignalCount = std::size(CleanupSignals);

std::mutex handlerMutex;
int savesInProgress = 0;
bool handlerInstalled[CleanupSignalCount];

extern "C" void removeTempFilesAndDie(int sig)
{
    for (size_t i = 0; i < TempSlots; ++i) {
        if (tempStates[i].load() == Armed)
            ::unlinkat(tempFolders[i], tempNames[i], 0);
    }
    // Die by the same signal: it stays blocked until this handler returns,
    // then the default action takes it.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    ::raise(sig);
}

// Catches the signals while at least one save is writing. Only signals left
// at their default action are taken: an ignored signal cannot end the process,
// and one the program handles itself is its own business.
void installHandlers()
{
    struct sigaction ours {};
    ours.sa_handler = removeTempFilesAndDie;
    sigemptyset(&ours.sa_mask);
    for (const int sig : CleanupSignals)
        sigaddset(&ours.sa_mask, sig);
    ours.sa_flags = SA_RESTART;
    for (size_t i = 0; i < CleanupSignalCount; ++i) {
        struct sigaction current {};
        handlerInstalled[i] = ::sigaction(CleanupSignals[i], nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO)
                              && current.sa_handler == SIG_DFL && ::sigaction(CleanupSignals[i], &ours, nullptr) == 0;
    }
}

void removeHandlers()
{
    for (size_t i = 0; i < CleanupSignalCount; ++i) {
        struct sigaction current {};
        if (!handlerInstalled[i] || ::sigaction(CleanupSignals[i], nullptr, &current) != 0)
            continue;
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == removeTempFilesAndDie) {
            struct sigaction fallback {};
            fallback.sa_handler = SIG_DFL;
            sigemptyset(&fallback.sa_mask);
            ::sigaction(CleanupSignals[i], &fallback, nullptr);
        }
        handlerInstalled[i] = false;
    }
}

// One save's claim on a slot, with the handlers installed while it lasts.
class TempFileRecord {
public:
    TempFileRecord()
    {
        {
            const std::lock_guard lock(handlerMutex);
            if (savesInProgress++ == 0)
                installHandlers();
        }
        for (size_t i = 0; i < TempSlots; ++i) {
            int expected = Free;
            if (tempStates[i].compare_exchange_strong(expected, Held)) {
                slot_ = static_cast<int>(i);
                break;
            }
        }
        // With every slot taken (more saves at once than anyone runs), this
        // save goes unrecorded rather than waiting.
    }
    ~TempFileRecord()
    {
        if (slot_ >= 0)
            tempStates[static_cast<size_t>(slot_)].store(Free);
        const std::lock_guard lock(handlerMutex);
        if (--savesInProgress == 0)
            removeHandlers();
    }
    TempFileRecord(const TempFileRecord &) = delete;
    TempFileRecord &operator=(const TempFileRecord &) = delete;

    // Recorded before the file is created, so that no moment exists in which
    // the file is there and the handler does not know it.
    void arm(int folder, const std::string &name)
    {
        if (slot_ < 0 || name.size() >= TempNameMax)
            return;
        const auto s = static_cast<size_t>(slot_);
        tempFolders[s] = folder;
        std::memcpy(tempNames[s], name.c_str(), name.size() + 1);
        tempStates[s].store(Armed);
    }
    void disarm()
    {
        if (slot_ >= 0)
            tempStates[static_cast<size_t>(slot_)].store(Held);
    }

private:
    int slot_ = -1;
};

// A temporary name for the target's folder; the random part comes from the
// kernel, or from the clock should that fail.
std::string temporaryName()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[12];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        static std::atomic<uint64_t> counter{0};
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 32) ^ ++counter;
        for (unsigned char &r : random) {
            x = x * 6364136223846793005u + 1442695040888963407u;
            r = static_cast<unsigned char>(x >> 56);
        }
    }
    std::string name = ".zanquil-";
    for (const unsigned char r : random)
        name += alphabet[r % (sizeof alphabet - 1)];
    return name;
}

// ---------------------------------------------------------------------------
// Where the bytes go.

constexpr int MaxLinkHops = 40; // as the kernel allows

// Follows symbolic links one at a time, so that a dangling link yields the
// name it points at: the first name that is not a link, or a free name.
std::string followLinks(const std::string &path, int &err)
{
    std::string current = path;
    for (int hops = 0; hops <= MaxLinkHops; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT)
                err = errno;
            return current;
        }
        if (!S_ISLNK(st.st_mode))
            return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) {
            err = errno;
            return current;
        }
        if (static_cast<size_t>(n) >= target.size()) {
            err = ENAMETOOLONG;
            return current;
        }
        target.resize(static_cast<size_t>(n));
        current = target.starts_with('/') ? target : directoryOf(current) + "/" + target;
    }
    err = ELOOP;
    return current;
}

// `file`, a name that is no link, with its folder made absolute and free of links.
std::string resolvedName(const std::string &file)
{
    const size_t slash = file.find_last_of('/');
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    char *folder = ::realpath(directoryOf(file).c_str(), nullptr);
    if (!folder)
        return file;
    std::string resolved = folder;
    std::free(folder);
    return (resolved == "/" ? "" : resolved) + "/" + name;
}

// Where the folder held open as `fd` is now, by the kernel's account.
std::string folderPathOf(int fd)
{
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size())
        return {};
    path.resize(static_cast<size_t>(n));
    return path;
}

bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Writes into a FIFO or a character device as it stands. A reader that went
// away gives "Broken pipe" rather than ending the whole program.
void writeIntoStream(const std::string &path, const struct stat &st, const uint8_t *data, size_t size)
{
    if (const int err = writeRefusal(path, st))
        cannotCreate(path, err);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        cannotCreate(path, errno);
    struct stat opened {};
    int err = 0;
    if (::fstat(fd, &opened) != 0)
        err = errno;
    else if (!S_ISFIFO(opened.st_mode) && !S_ISCHR(opened.st_mode))
        err = ENXIO; // replaced by something else since we looked
    if (err == 0) {
        sigset_t pipeSignal, previousMask, pending;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
        sigpending(&pending);
        const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
        if (!writeAll(fd, data, size)) {
            err = errno;
            if (err == EPIPE && !alreadyPending) {
                const timespec noWait{};
                sigtimedwait(&pipeSignal, nullptr, &noWait);
            }
        }
        pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    }
    if (::close(fd) != 0 && err == 0 && errno != EINTR)
        err = errno;
    if (err != 0)
        cannotCreate(path, err);
}

} // namespace

// Where the bytes for a path go.
struct FileReplacement::Target {
    bool stream = false; // a FIFO or a character device, written as it stands
    std::string file;    // otherwise the name renamed over, links followed
    struct stat st {};
    bool existing = false; // whether `file` is a file being replaced
};

namespace {

// Throws for the targets that are refused.
FileReplacement::Target targetOf(const std::string &path)
{
    FileReplacement::Target t;
    if (::stat(path.c_str(), &t.st) != 0) {
        // A free name, or a link to one: create the file it names.
        if (errno != ENOENT)
            cannotCreate(path, errno);
        int err = 0;
        t.file = followLinks(path, err);
        if (err != 0)
            cannotCreate(path, err);
        return t;
    }
    if (S_ISREG(t.st.st_mode)) {
        // Rename over the file itself, not over a link to it. The name must
        // still lead to the same file (a deleted file open at /proc/self/fd
        // has none).
        int err = 0;
        t.file = followLinks(path, err);
        struct stat there {};
        if (err == 0 && ::stat(t.file.c_str(), &there) != 0)
            err = errno;
        else if (err == 0 && (there.st_dev != t.st.st_dev || there.st_ino != t.st.st_ino))
            err = ENOENT;
        if (err != 0)
            cannotCreate(path, err);
        t.existing = true;
        return t;
    }
    if (S_ISFIFO(t.st.st_mode) || S_ISCHR(t.st.st_mode)) {
        t.stream = true;
        return t;
    }
    if (S_ISDIR(t.st.st_mode))
        cannotCreate(path, EISDIR);
    // What open(2) says of a socket; a block device is a disk, not a file.
    cannotCreate(path, S_ISSOCK(t.st.st_mode) ? ENXIO : ENOTSUP);
}

// Throws the reason `kept` keeps the target from a save to `path`.
void checkKept(const KeptFiles *kept, const std::string &path, const FileReplacement::Target &target)
{
    if (!kept || target.stream)
        return;
    const std::string why = kept->refusal(path, resolvedName(target.file), target.existing ? &target.st : nullptr);
    if (!why.empty())
        throw Error(why);
}

} // namespace

bool writeAll(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void KeptFiles::keep(const std::string &path, const std::string &why, const std::string &owner)
{
    const std::lock_guard lock(mutex_);
    if (!owner.empty())
        outputs_[owner] = why;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        files_.insert({{st.st_dev, st.st_ino}, {why, owner}});
    else
        names_.insert({FileReplacement::finalName(path), {why, owner}});
}

std::string KeptFiles::refusal(const std::string &owner, const std::string &finalName,
                               const struct stat *existing) const
{
    const std::lock_guard lock(mutex_);
    const auto refused = [&](const Entry &e) { return e.owner.empty() || e.owner != owner; };
    if (existing) {
        const auto it = files_.find({existing->st_dev, existing->st_ino});
        if (it != files_.end() && refused(it->second))
            return it->second.why;
    }
    const auto it = names_.find(finalName);
    if (it != names_.end() && refused(it->second))
        return it->second.why;
    return {};
}

void KeptFiles::made(const std::string &owner, dev_t dev, ino_t ino)
{
    const std::lock_guard lock(mutex_);
    const auto it = outputs_.find(owner);
    if (it != outputs_.end())
        files_.insert_or_assign({dev, ino}, Entry{it->second, owner});
}

// A new file beside the target, renamed over it at commit.
struct FileReplacement::State {
    std::string path, target, name, directory, temp;
    int folder = -1;         // the target's folder, where the temporary file stays
    std::string folderPlace; // where that folder was when the save began
    KeptFiles *kept = nullptr;
    const struct stat *existing = nullptr;
    struct stat existingStat {};
    TempFileRecord record;
    int fd = -1;
    int err = 0; // first failed write
    uint64_t written = 0;
    bool committed = false;
};

FileReplacement::FileReplacement(const std::string &path, const Target &target, KeptFiles *kept)
    : state_(std::make_unique<State>())
{
    State &s = *state_;
    s.path = path;
    s.target = target.file;
    s.kept = kept;
    if (target.existing) {
        s.existingStat = target.st;
        s.existing = &s.existingStat;
        if (const int err = writeRefusal(s.target, *s.existing))
            cannotCreate(path, err);
    }
    s.directory = directoryOf(s.target);
    s.folder = ::open(s.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); // no read permission needed
    if (s.folder < 0)
        cannotCreate(path, errno);
    s.folderPlace = folderPathOf(s.folder);
    const size_t slash = s.target.find_last_of('/');
    s.name = slash == std::string::npos ? s.target : s.target.substr(slash + 1);
    for (int attempt = 0; s.fd < 0; ++attempt) {
        s.temp = temporaryName();
        s.record.arm(s.folder, s.temp);
        s.fd = ::openat(s.folder, s.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (s.fd < 0) {
            const int err = errno;
            s.record.disarm();
            if (err != EEXIST || attempt == 100) {
                ::close(s.folder); // no destructor runs for a constructor that throws
                cannotCreate(path, err);
            }
        }
    }
}

FileReplacement::~FileReplacement()
{
    State &s = *state_;
    if (s.fd >= 0)
        ::close(s.fd);
    if (!s.committed && s.folder >= 0 && !s.temp.empty()) {
        ::unlinkat(s.folder, s.temp.c_str(), 0);
        s.record.disarm();
    }
    if (s.folder >= 0)
        ::close(s.folder);
}

std::unique_ptr<FileReplacement> FileReplacement::begin(const std::string &path, KeptFiles *kept)
{
    Target target;
    try {
        target = targetOf(path);
    } catch (const Error &) {
        return nullptr;
    }
    if (target.stream)
        return nullptr;
    checkKept(kept, path, target);
    try {
        return std::unique_ptr<FileReplacement>(new FileReplacement(path, target, kept));
    } catch (const Error &) {
        return nullptr;
    }
}

void FileReplacement::write(const uint8_t *data, size_t size)
{
    State &s = *state_;
    if (s.err != 0)
        return;
    if (!writeAll(s.fd, data, size))
        s.err = errno;
    s.written += size;
}

void FileReplacement::commit()
{
    State &s = *state_;
    int err = s.err;
    const mode_t mode = s.existing ? (s.existing->st_mode & 07777) : [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    if (err == 0 && ::fchmod(s.fd, mode) != 0)
        err = errno;
    else if (err == 0 && ::fsync(s.fd) != 0)
        err = errno;
    if (s.existing && err == 0) {
        // Keep the owner when we may (as root); a failure here loses nothing.
        [[maybe_unused]] const int ignored = ::fchown(s.fd, s.existing->st_uid, s.existing->st_gid);
    }
    const int fd = s.fd;
    s.fd = -1;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    struct stat written {};
    if (err == 0) {
        if (::fstatat(s.folder, s.temp.c_str(), &written, 0) != 0)
            err = errno;
        else if (static_cast<uint64_t>(written.st_size) != s.written)
            err = EIO;
    }
    // The folder the target's folder name leads to now takes the file: the
    // held one, or one made anew at the same place. A folder moved away, or a
    // link to elsewhere put in its place, gets nothing of ours (the destructor
    // removes the file from the held folder).
    int into = s.folder, opened = -1;
    if (err == 0) {
        struct stat held {};
        struct stat named {};
        if (::fstat(s.folder, &held) != 0 || ::stat(s.directory.c_str(), &named) != 0)
            err = errno;
        else if (!sameFile(held, named)) {
            opened = ::open(s.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (opened < 0)
                err = errno;
            else if (s.folderPlace.empty() || folderPathOf(opened) != s.folderPlace)
                err = ENOENT;
            else
                into = opened;
        }
    }
    // What stands at the target now: a FIFO, a device or a folder put there
    // since the save began is not ours to replace.
    struct stat now {};
    if (err == 0 && ::fstatat(into, s.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(now.st_mode)
        && !S_ISLNK(now.st_mode))
        err = S_ISDIR(now.st_mode) ? EISDIR : EEXIST;
    if (err == 0 && ::renameat(s.folder, s.temp.c_str(), into, s.name.c_str()) != 0)
        err = errno;
    if (err != 0) {
        if (opened >= 0)
            ::close(opened);
        cannotCreate(s.path, err); // the destructor removes the temporary file
    }
    s.committed = true;
    s.record.disarm();
    if (s.kept)
        s.kept->made(s.path, written.st_dev, written.st_ino);
    // Make the new name itself durable; the file's bytes already are.
    const int dirFd = ::openat(into, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    if (opened >= 0)
        ::close(opened);
}

std::string FileReplacement::finalName(const std::string &path)
{
    int err = 0;
    return resolvedName(followLinks(path, err));
}

void replaceFileContents(const std::string &path, const uint8_t *data, size_t size, KeptFiles *kept)
{
    const FileReplacement::Target target = targetOf(path);
    if (target.stream) {
        writeIntoStream(path, target.st, data, size);
        return;
    }
    checkKept(kept, path, target);
    FileReplacement replacement(path, target, kept);
    replacement.write(data, size);
    replacement.commit();
}

void saveEncoded(const std::string &path, const std::function<void(const ByteSink &)> &stream,
                 const std::function<std::span<const uint8_t>()> &whole, KeptFiles *kept)
{
    const auto replacement = FileReplacement::begin(path, kept);
    if (!replacement) {
        const std::span<const uint8_t> bytes = whole();
        replaceFileContents(path, bytes.data(), bytes.size(), kept);
        return;
    }
    const ByteSink sink = [&](const uint8_t *data, size_t size) { replacement->write(data, size); };
    stream(sink);
    replacement->commit();
}

} // namespace imaging
