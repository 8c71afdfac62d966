#pragma once

#include "buffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

namespace imaging {

// Saves that may be in progress at once with their temporary files still
// removed by a fatal signal: callers running saves side by side stay below it.
constexpr unsigned MaxConcurrentSaves = 64;

// Writes all of `data` to `fd`, going on after short writes and interruptions.
// False on failure, with errno set; a write that takes nothing counts as a
// full device (ENOSPC) rather than being tried forever.
bool writeAll(int fd, const uint8_t *data, size_t size);

// The files the saves of one run must leave alone, each with the reason a save
// that would replace it is refused: the run's inputs, and each output for
// every save but its own. Asked as each save begins, by device and inode and
// by final name, since links can change between planning and saving.
class KeptFiles {
public:
    // Keeps what `path` reaches now: an existing file by its device and inode,
    // a free name by its final name. A save to `owner`, if given, may replace it.
    void keep(const std::string &path, const std::string &why, const std::string &owner = {});
    // Why a save to `owner` may not replace the file `finalName` (`existing`
    // when one is there); empty when it may.
    std::string refusal(const std::string &owner, const std::string &finalName, const struct stat *existing) const;
    // The file a save to `owner` made is kept from the other saves from now on.
    void made(const std::string &owner, dev_t dev, ino_t ino);

private:
    struct Entry {
        std::string why, owner;
    };
    mutable std::mutex mutex_;
    std::map<std::pair<dev_t, ino_t>, Entry> files_;
    std::map<std::string, Entry> names_;
    std::map<std::string, std::string> outputs_; // owner -> why
};

// Makes `data` the content of the file at `path`, never leaving a half-written
// file behind:
// - a regular file or a free name, also at the end of a symbolic link (a
//   dangling one creates the file it names), is written beside it under a
//   temporary name, flushed and renamed over it, keeping an existing file's
//   permission bits and the link;
// - a FIFO or a character device, also behind a link such as /dev/stdout, is
//   opened and written directly (a FIFO waits for its reader, as with cp);
// - directories, block devices, sockets and looping links are refused.
// Every failure throws "Cannot create file "%s". %s" with the system's text,
// and an existing regular file keeps its bytes. A signal that ends the process
// during the write removes the temporary file first. The temporary file stays
// in the folder it was made in, even if that folder is moved, so a failure
// removes it wherever it went; and a FIFO, device or folder that took the
// target's place during the write is not replaced. The file is renamed into
// the folder it was made in, and only while the target's folder name still
// leads there (or to a folder made anew at the same place). With `kept`, a
// file it keeps from this save is refused with its reason.
void replaceFileContents(const std::string &path, const uint8_t *data, size_t size, KeptFiles *kept = nullptr);

// The same replacement of a regular file or a free name, written while its
// bytes are being made, so that they are never held whole. Until commit the
// target keeps its bytes; destroying an uncommitted replacement (a failed
// read or encode) removes the temporary file, and so does a fatal signal.
class FileReplacement {
public:
    // Null when `path` names anything else (a FIFO or a device must not see a
    // byte of a save that may still fail) or cannot be prepared: the caller
    // then makes the bytes first and calls replaceFileContents, which reports
    // whatever stood in the way, as it would have without this.
    // A file `kept` keeps from this save is refused at once, by its reason.
    static std::unique_ptr<FileReplacement> begin(const std::string &path, KeptFiles *kept = nullptr);
    ~FileReplacement();
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    // Appends bytes. A failed write is kept for commit to report, so that a
    // read failing later still gives the read's message.
    void write(const uint8_t *data, size_t size);
    // Flushes the file and renames it over the target; throws "Cannot create file".
    void commit();

    struct Target;

    // The name a save to `path` ends up under: links followed (a dangling one
    // to the name it points at) and the folder made absolute and free of
    // links, so that two paths reaching one file give one name.
    static std::string finalName(const std::string &path);

private:
    friend void replaceFileContents(const std::string &, const uint8_t *, size_t, KeptFiles *);
    FileReplacement(const std::string &path, const Target &target, KeptFiles *kept);
    struct State;
    std::unique_ptr<State> state_;
};

// Makes the file at `path` out of bytes made in order, as replaceFileContents
// would: into a regular file or a free name they go as `stream` hands them to
// its sink, never held whole; a FIFO or a device must not see a byte of a save
// that may still fail, so it takes them once `whole` has made and returned them.
void saveEncoded(const std::string &path, const std::function<void(const ByteSink &)> &stream,
                 const std::function<std::span<const uint8_t>()> &whole, KeptFiles *kept = nullptr);

} // namespace imaging
