#include "error.h"
#include "file_replace.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace imaging;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

const std::vector<uint8_t> OldBytes = {'o', 'l', 'd'};
const std::vector<uint8_t> NewBytes = {0xFF, 0xD8, 'n', 'e', 'w', 0xFF, 0xD9};

// The message of a save, or "" when it succeeded.
std::string save(const std::string &path, const std::vector<uint8_t> &bytes = NewBytes)
{
    try {
        replaceFileContents(path, bytes.data(), bytes.size());
    } catch (const Error &e) {
        return e.what();
    }
    return "";
}

std::string cannotCreate(const std::string &path, const std::string &reason)
{
    return "Cannot create file \"" + path + "\". " + reason;
}

mode_t typeOf(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Our own device node where we may make one, so that a fault can only ever
// replace a node in the test's folder; elsewhere the system's (which an
// ordinary user cannot replace anyway).
std::string deviceNode(const TempDir &dir, const std::string &name, mode_t type, unsigned major, unsigned minor,
                       const std::string &systemPath)
{
    const std::string own = dir.file(name);
    if (::mknod(own.c_str(), type | 0666, makedev(major, minor)) == 0)
        return own;
    return systemPath;
}

std::vector<std::string> leftoverTempFiles(const fs::path &dir)
{
    std::vector<std::string> found;
    for (const auto &e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with(".zanquil-"))
            found.push_back(e.path().string());
    }
    return found;
}

// Reads a FIFO or pipe to its end on a thread of its own. The read end is
// opened at once without waiting for a writer, and a save that never writes
// into it ends the reading after a while instead of hanging the test.
struct Reader {
    int fd;
    std::vector<uint8_t> got;
    std::thread thread;
    explicit Reader(int readEnd)
        : fd(readEnd), thread([this] {
              ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
              pollfd p{fd, POLLIN, 0};
              while (::poll(&p, 1, 5000) > 0) {
                  uint8_t buf[4096];
                  const ssize_t n = ::read(fd, buf, sizeof buf);
                  if (n == 0 || (n < 0 && errno != EAGAIN))
                      break;
                  if (n > 0)
                      got.insert(got.end(), buf, buf + n);
              }
              ::close(fd);
          })
    {
    }
    std::vector<uint8_t> finish()
    {
        thread.join();
        return got;
    }
};

} // namespace

// Every kind of target: what the save says, and what is left there.
TEST(FileReplace, SaveTargets)
{
    TempDir dir;
    const std::string folder = dir.path().string();
    std::vector<std::string> kept; // names whose old bytes must survive

    struct Case {
        std::string name;
        std::string path;
        std::string message; // "" for success
        std::function<void()> check;
    };
    std::vector<Case> cases;

    {
        const std::string p = dir.file("regular.jpg");
        testing_support::writeBytes(p, OldBytes);
        ::chmod(p.c_str(), 0640);
        cases.push_back({"regular file", p, "", [p] {
                             EXPECT_EQ(testing_support::readBytes(p), NewBytes);
                             struct stat st {};
                             ::stat(p.c_str(), &st);
                             EXPECT_EQ(st.st_mode & 07777, 0640u);
                         }});
    }
    {
        const std::string p = dir.file("readonly.jpg");
        testing_support::writeBytes(p, OldBytes);
        ::chmod(p.c_str(), 0444);
        kept.push_back(p);
        cases.push_back({"read-only file", p, cannotCreate(p, "Permission denied"), {}});
    }
    {
        const std::string p = dir.file("free.jpg");
        cases.push_back({"free name", p, "", [p] { EXPECT_EQ(testing_support::readBytes(p), NewBytes); }});
    }
    {
        const std::string p = dir.file("fifo.jpg");
        ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
        auto reader = std::make_shared<Reader>(::open(p.c_str(), O_RDONLY | O_NONBLOCK));
        cases.push_back({"FIFO with a reader", p, "", [p, reader] {
                             EXPECT_EQ(reader->finish(), NewBytes);
                             EXPECT_EQ(typeOf(p), S_IFIFO);
                         }});
    }
    {
        const std::string p = deviceNode(dir, "full.jpg", S_IFCHR, 1, 7, "/dev/full");
        cases.push_back(
            {"full device", p, cannotCreate(p, "No space left on device"), [p] { EXPECT_EQ(typeOf(p), S_IFCHR); }});
    }
    {
        const std::string p = deviceNode(dir, "null.jpg", S_IFCHR, 1, 3, "/dev/null");
        cases.push_back({"null device", p, "", [p] { EXPECT_EQ(typeOf(p), S_IFCHR); }});
    }
    {
        const std::string p = dir.file("dangling.jpg");
        fs::create_symlink("made.jpg", p);
        cases.push_back({"dangling link", p, "", [p, &dir] {
                             EXPECT_EQ(typeOf(p), S_IFLNK);
                             EXPECT_EQ(testing_support::readBytes(dir.file("made.jpg")), NewBytes);
                         }});
    }
    {
        const std::string p = dir.file("dangling_nowhere.jpg");
        fs::create_symlink("no/such/folder/x.jpg", p);
        cases.push_back({"dangling link into a missing folder", p, cannotCreate(p, "No such file or directory"),
                         [p] { EXPECT_EQ(typeOf(p), S_IFLNK); }});
    }
    {
        const std::string p = dir.file("loop.jpg");
        fs::create_symlink("loop2.jpg", p);
        fs::create_symlink("loop.jpg", dir.file("loop2.jpg"));
        cases.push_back({"looping link", p, cannotCreate(p, "Too many levels of symbolic links"),
                         [p] { EXPECT_EQ(typeOf(p), S_IFLNK); }});
    }
    {
        const std::string p = dir.file("link.jpg");
        fs::create_directory(dir.file("sub"));
        testing_support::writeBytes(dir.file("sub/target.jpg"), OldBytes);
        fs::create_symlink("sub/target.jpg", p);
        cases.push_back({"link to an existing file", p, "", [p, &dir] {
                             EXPECT_EQ(typeOf(p), S_IFLNK);
                             EXPECT_EQ(testing_support::readBytes(dir.file("sub/target.jpg")), NewBytes);
                         }});
    }
    {
        const std::string p = dir.file("folder.jpg");
        fs::create_directory(p);
        cases.push_back({"directory", p, cannotCreate(p, "Is a directory"), [p] { EXPECT_EQ(typeOf(p), S_IFDIR); }});
    }
    {
        // As /dev/stdout is when the output goes into a pipe.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const std::string p = "/proc/self/fd/" + std::to_string(fds[1]);
        const int readEnd = fds[0], writeEnd = fds[1];
        auto reader = std::make_shared<Reader>(readEnd);
        cases.push_back({"/proc/self/fd link to a pipe", p, "", [reader, writeEnd] {
                             ::close(writeEnd);
                             EXPECT_EQ(reader->finish(), NewBytes);
                         }});
    }
    {
        // As /dev/stdout is when the output is redirected into a file.
        const std::string file = dir.file("redirected.jpg");
        testing_support::writeBytes(file, OldBytes);
        const int fd = ::open(file.c_str(), O_WRONLY);
        const std::string p = "/proc/self/fd/" + std::to_string(fd);
        cases.push_back({"/proc/self/fd link to a file", p, "", [file, fd] {
                             ::close(fd);
                             EXPECT_EQ(testing_support::readBytes(file), NewBytes);
                         }});
    }
    {
        const std::string p = dir.file("socket.jpg");
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(p.size(), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        cases.push_back({"socket", p, cannotCreate(p, "No such device or address"), [p, s] {
                             ::close(s);
                             EXPECT_EQ(typeOf(p), S_IFSOCK);
                         }});
    }
    {
        const std::string p = dir.file("disk.jpg");
        if (::mknod(p.c_str(), S_IFBLK | 0666, makedev(7, 0)) == 0)
            cases.push_back({"block device", p, cannotCreate(p, "Operation not supported"),
                             [p] { EXPECT_EQ(typeOf(p), S_IFBLK); }});
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(save(c.path), c.message);
        if (c.check)
            c.check();
    }
    for (const std::string &p : kept)
        EXPECT_EQ(testing_support::readBytes(p), OldBytes) << p;
    EXPECT_EQ(leftoverTempFiles(folder), std::vector<std::string>{});
    EXPECT_EQ(leftoverTempFiles(dir.file("sub")), std::vector<std::string>{});
}

TEST(FileReplace, ReaderThatGoesAwayIsReportedAsABrokenPipe)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int readEnd = fds[0];
    // More than a pipe holds, so the write is still going when the reader leaves.
    const std::vector<uint8_t> big(4 << 20, 0x5A);
    std::thread reader([readEnd] {
        uint8_t few[16];
        [[maybe_unused]] const ssize_t n = ::read(readEnd, few, sizeof few);
        ::close(readEnd);
    });
    const std::string path = "/proc/self/fd/" + std::to_string(fds[1]);
    const std::string message = save(path, big);
    ::close(fds[1]);
    reader.join();
    // The process is still here to say so: SIGPIPE did not end it.
    EXPECT_EQ(message, cannotCreate(path, "Broken pipe"));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// A signal that ends the process in the middle of saving leaves no temporary
// file; one that the process ignores stays ignored.
TEST(FileReplace, SignalDuringASaveLeavesNoTemporaryFile)
{
    struct Row {
        int first;    // sent once the child saves
        bool ignored; // the child ignores `first`
        int endsBy;   // the signal the child dies of
    };
    const Row rows[] = {
        {SIGINT, false, SIGINT}, {SIGTERM, false, SIGTERM}, {SIGHUP, false, SIGHUP}, {SIGHUP, true, SIGTERM}};
    const std::vector<uint8_t> bytes(8 << 20, 0xA5);
    for (const Row &row : rows) {
        SCOPED_TRACE(strsignal(row.first));
        TempDir dir;
        const std::string target = dir.file("out.jpg");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (row.ignored)
                std::signal(row.first, SIG_IGN);
            for (;;)
                replaceFileContents(target, bytes.data(), bytes.size());
        }
        // Strike while a temporary file is there.
        for (int i = 0; i < 200000 && leftoverTempFiles(dir.path()).empty(); ++i)
            ::usleep(10);
        ::kill(child, row.first);
        if (row.ignored) {
            ::usleep(30000);
            ::kill(child, SIGTERM);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), row.endsBy);
        EXPECT_EQ(leftoverTempFiles(dir.path()), std::vector<std::string>{});
    }
    // Outside a save the program's own signal dispositions are back.
    const std::vector<uint8_t> small = NewBytes;
    TempDir dir;
    EXPECT_EQ(save(dir.file("x.jpg"), small), "");
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// What stands at the target can change while the bytes are written: the
// folder moved away (and maybe another made in its place), or a FIFO put
// where the file was to go. The save ends where it was asked to, or fails,
// and never leaves its temporary file or replaces what is not a file.
TEST(FileReplace, TargetChangingDuringTheSave)
{
    struct Row {
        const char *name;
        bool existing;      // the target is a file when the save begins
        bool folderMoved;   // the folder is renamed away
        bool folderRemade;  // and another one made under its old name
        const char *linkTo; // or a link put under its old name, leading here
        bool fifoPut;       // a FIFO takes the target's name
        const char *reason; // the failure, or "" for a save
    };
    const Row rows[] = {
        {"folder moved away", false, true, false, nullptr, false, "No such file or directory"},
        {"folder moved, another in its place", false, true, true, nullptr, false, ""},
        {"folder moved, a link elsewhere in its place", false, true, false, "elsewhere", false,
         "No such file or directory"},
        {"folder moved, a link to it in its place", true, true, false, "moved", false, ""},
        {"FIFO in place of a free name", false, false, false, nullptr, true, "File exists"},
        {"FIFO in place of a file", true, false, false, nullptr, true, "File exists"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string folder = dir.file("out"), moved = dir.file("moved"), target = folder + "/a.jpg";
        const std::string elsewhere = dir.file("elsewhere");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
        if (row.existing)
            testing_support::writeBytes(target, OldBytes);
        auto replacement = FileReplacement::begin(target);
        ASSERT_TRUE(replacement);
        replacement->write(NewBytes.data(), NewBytes.size());
        if (row.folderMoved) {
            ASSERT_EQ(::rename(folder.c_str(), moved.c_str()), 0);
        }
        if (row.folderRemade) {
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        }
        if (row.linkTo) {
            ASSERT_EQ(::symlink(row.linkTo, folder.c_str()), 0);
        }
        if (row.fifoPut) {
            ::unlink(target.c_str());
            ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
        }
        std::string message;
        try {
            replacement->commit();
        } catch (const Error &e) {
            message = e.what();
        }
        EXPECT_EQ(message, *row.reason ? cannotCreate(target, row.reason) : "");
        replacement.reset(); // as a failed save's caller lets go of it
        if (!*row.reason) {
            EXPECT_EQ(testing_support::readBytes(target), NewBytes);
        }
        if (row.fifoPut) {
            EXPECT_EQ(typeOf(target), static_cast<mode_t>(S_IFIFO));
        }
        EXPECT_EQ(leftoverTempFiles(row.folderMoved ? moved : folder), std::vector<std::string>{});
        // Nothing reaches a folder the save was not begun in.
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
}
