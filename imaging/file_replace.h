#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace imaging {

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
// during the write removes the temporary file first.
void replaceFileContents(const std::string &path, const uint8_t *data, size_t size);

} // namespace imaging
