#include "file_replace.h"

#include "error.h"

#include <atomic>
#include <cerrno>
#include <climits>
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

// ---------------------------------------------------------------------------
// Temporary files and signals. Each save records its temporary file's path in
// a slot before the file exists; a handler for the signals that would end the
// process removes every recorded file, then lets the signal do what it would
// have done. Slots are static so that the handler touches no allocator.

constexpr size_t TempSlots = 64;
enum SlotState : int { Free, Held, Armed };
char tempPaths[TempSlots][PATH_MAX];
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
            ::unlink(tempPaths[i]);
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
        handlerInstalled[i] = ::sigaction(CleanupSignals[i], nullptr, &current) == 0
                              && !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL
                              && ::sigaction(CleanupSignals[i], &ours, nullptr) == 0;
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
    void arm(const std::string &path)
    {
        if (slot_ < 0 || path.size() >= PATH_MAX)
            return;
        const auto s = static_cast<size_t>(slot_);
        std::memcpy(tempPaths[s], path.c_str(), path.size() + 1);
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

// A temporary name beside the target; the random part comes from the kernel,
// or from the clock should that fail.
std::string temporaryName(const std::string &directory)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[12];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        static std::atomic<uint64_t> counter{0};
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(::getpid()) << 32) ^ ++counter;
        for (unsigned char &r : random) {
            x = x * 6364136223846793005u + 1442695040888963407u;
            r = static_cast<unsigned char>(x >> 56);
        }
    }
    std::string name = directory + "/.zanquil-";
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
                const timespec noWait {};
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

// Writes a new file beside `target` and renames it over `target`. `existing`
// is the file being replaced, or null for a free name.
void replaceByRename(const std::string &path, const std::string &target, const struct stat *existing,
                     const uint8_t *data, size_t size)
{
    if (existing) {
        if (const int err = writeRefusal(target, *existing))
            cannotCreate(path, err);
    }
    const std::string directory = directoryOf(target);
    TempFileRecord record;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = temporaryName(directory);
        record.arm(temp);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int err = errno;
            record.disarm();
            if (err != EEXIST || attempt == 100)
                cannotCreate(path, err);
        }
    }
    int err = 0;
    const mode_t mode = existing ? (existing->st_mode & 07777) : [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    if (!writeAll(fd, data, size))
        err = errno;
    else if (::fchmod(fd, mode) != 0)
        err = errno;
    else if (::fsync(fd) != 0)
        err = errno;
    if (existing && err == 0) {
        // Keep the owner when we may (as root); a failure here loses nothing.
        [[maybe_unused]] const int ignored = ::fchown(fd, existing->st_uid, existing->st_gid);
    }
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0) {
        struct stat written {};
        if (::stat(temp.c_str(), &written) != 0)
            err = errno;
        else if (static_cast<uint64_t>(written.st_size) != size)
            err = EIO;
    }
    if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        record.disarm();
        cannotCreate(path, err);
    }
    record.disarm();
    // Make the new name itself durable; the file's bytes already are.
    const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace

void replaceFileContents(const std::string &path, const uint8_t *data, size_t size)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A free name, or a link to one: create the file it names.
        if (errno != ENOENT)
            cannotCreate(path, errno);
        int err = 0;
        const std::string target = followLinks(path, err);
        if (err != 0)
            cannotCreate(path, err);
        replaceByRename(path, target, nullptr, data, size);
        return;
    }
    if (S_ISREG(st.st_mode)) {
        // Rename over the file itself, not over a link to it. The name must
        // still lead to the same file (a deleted file open at /proc/self/fd
        // has none).
        int err = 0;
        const std::string target = followLinks(path, err);
        struct stat there {};
        if (err == 0 && ::stat(target.c_str(), &there) != 0)
            err = errno;
        else if (err == 0 && (there.st_dev != st.st_dev || there.st_ino != st.st_ino))
            err = ENOENT;
        if (err != 0)
            cannotCreate(path, err);
        replaceByRename(path, target, &st, data, size);
        return;
    }
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        writeIntoStream(path, st, data, size);
        return;
    }
    if (S_ISDIR(st.st_mode))
        cannotCreate(path, EISDIR);
    // What open(2) says of a socket; a block device is a disk, not a file.
    cannotCreate(path, S_ISSOCK(st.st_mode) ? ENXIO : ENOTSUP);
}

} // namespace imaging
