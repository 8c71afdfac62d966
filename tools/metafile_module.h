#pragma once

#include "readers.h"

#include <memory>

// The metafile player and the Qt it draws with live in a module of their own,
// which the command line loads only when a metafile comes: every other input
// starts and runs without Qt's libraries.

struct MetafileModule {
    // Starts Qt's GUI part (the font database text is drawn with) on the
    // calling thread; stop ends it.
    void (*start)();
    void (*stop)();
    std::unique_ptr<imaging::Picture> (*read)(const imaging::ByteSource &source);
};

// The module's one entry point.
extern "C" const MetafileModule *zanquil_metafile_module();

// In the command line. Loads the module and starts Qt's GUI part, once; the
// first caller must be the main thread. A module that cannot be loaded is
// reported by each metafile's read.
void startMetafilePlayer();
// Ends what startMetafilePlayer started, if anything.
void stopMetafilePlayer();
