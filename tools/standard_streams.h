#pragma once

#include "picture.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// "-" on the command line: a picture from standard input, a JPEG to standard output.

// All of standard input. Each growth of the buffer is checked against the
// memory the machine can give, so an endless stream ends in "Out of system resources".
std::vector<uint8_t> readStandardInput();

// Chooses the reader by the first bytes, as a pipe has no extension:
// PNG, JPEG, BMP, TIFF, icon, EMF and placeable WMF. Anything else throws
// "Unknown picture format".
std::unique_ptr<imaging::Picture> readPictureByContent(const std::vector<uint8_t> &bytes);

// Writes all of `data` to standard output; a failed write throws the usual
// "Cannot create file" with the system's reason.
void writeStandardOutput(const uint8_t *data, size_t size);
