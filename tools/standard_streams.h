#pragma once

#include "picture.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// "-" on the command line: a picture from standard input, a JPEG to standard output.

// The picture in the stream `fd` (standard input for "-"). The reader is
// chosen by the first bytes, as a pipe has no extension: PNG, JPEG, BMP, TIFF,
// icon, EMF and placeable WMF; a stream is refused with "Unknown picture
// format" as soon as its first bytes can begin none of them. The
// rest is read up to the most a file of its format can hold, each growth of
// the buffer refused ("Out of system resources") unless as much memory again
// is left to decode it.
std::unique_ptr<imaging::Picture> readPictureFromStream(int fd);

// Keeps a pipe that went away, standard error's above all, from ending the
// run by SIGPIPE in the middle of a save: such writes fail instead, and the
// messages that were to go there are lost, not the files. Called once,
// before any file is read.
void ignoreBrokenPipes();

// Writes all of `data` to standard output; a failed write throws "Cannot
// write standard output" with the system's reason. A reader that went away
// ends the program by SIGPIPE, as it ends its peers in a pipeline (unless
// SIGPIPE was ignored when the program started: then it is that failure).
void writeStandardOutput(const uint8_t *data, size_t size);
