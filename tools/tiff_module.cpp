#include "modules.h"

namespace {

const TiffModule Module{imaging::openTiff, imaging::readTiff};

} // namespace

extern "C" __attribute__((visibility("default"))) const TiffModule *zanquil_tiff_module() { return &Module; }
