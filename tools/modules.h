#pragma once

#include "readers.h"

#include <memory>

// Readers whose libraries only some inputs need live in modules of their
// own, which the command line loads when such an input comes: the metafile
// player with Qt, the TIFF reader with libtiff. Every other input starts and
// runs without those libraries. The command line hands them to the core as
// its imaging::outsideReaders().

struct MetafileModule {
    // Starts Qt's GUI part (the font database text is drawn with) on the
    // calling thread; stop ends it (left to the process's end when no text
    // was drawn).
    void (*start)();
    void (*stop)();
    std::unique_ptr<imaging::Picture> (*read)(const imaging::ByteSource &source);
};

struct TiffModule {
    std::unique_ptr<imaging::PictureDecoder> (*open)(const imaging::ByteSource &source);
};

// Each module's one entry point, the only symbol it shows; the command line
// finds it with dlsym.
extern "C" const MetafileModule *zanquil_metafile_module();
extern "C" const TiffModule *zanquil_tiff_module();

// In the command line. Loads the metafile module and starts Qt's GUI part,
// once; the first caller must be the main thread. A module that cannot be
// loaded is reported by each read that needs it.
void startMetafilePlayer();
// Ends what startMetafilePlayer started, if anything.
void stopMetafilePlayer();
