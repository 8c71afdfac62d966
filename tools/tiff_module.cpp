/*
 * Hands openTiff to the core through this module's entry table.
 */
#include "modules.h"

namespace {

const TiffModule Module{imaging::openTiff};

} // namespace

extern "C" __attribute__((visibility("default"))) const TiffModule *zanquil_tiff_module() { return &Module; }
