#include "modules.h"

#include "error.h"
#include "outside_readers.h"

#include <dlfcn.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// A module's place relative to the executable's folder, the same in the
// build tree and wherever the program is installed.
std::string modulePath(const char *relative)
{
    // Never fall back to the bare relative path: it would load code from
    // whatever the current folder holds.
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    if (n <= 0 || static_cast<size_t>(n) >= self.size())
        return {};
    self.resize(static_cast<size_t>(n));
    return self.substr(0, self.find_last_of('/') + 1) + relative;
}

// One module, loaded at its first use; `what` names it in the message when
// it cannot be.
template <typename Table>
class Module {
public:
    Module(const char *relativePath, const char *entryName, const char *what)
        : relativePath_(relativePath), entryName_(entryName), what_(what)
    {
    }
    // Null when it cannot be loaded; `onLoad` runs once, right after loading.
    template <typename OnLoad>
    const Table *get(OnLoad onLoad)
    {
        std::call_once(once_, [&] {
            const std::string path = modulePath(relativePath_);
            if (path.empty()) {
                failure_ = imaging::format("Cannot load the %s \"%s\". The program's own folder cannot be found.",
                                           what_, relativePath_);
                return;
            }
            void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            using Entry = const Table *(*)();
            const auto entry = handle ? reinterpret_cast<Entry>(::dlsym(handle, entryName_)) : nullptr;
            if (!entry) {
                const char *why = ::dlerror();
                failure_ = imaging::format("Cannot load the %s \"%s\". %s", what_, path.c_str(), why ? why : "");
                return;
            }
            table_ = entry();
            onLoad(*table_);
        });
        return table_;
    }
    const Table *get()
    {
        return get([](const Table &) {});
    }
    const Table &require()
    {
        if (const Table *t = get())
            return *t;
        throw imaging::Error(failure_);
    }
    const Table *loaded() const { return table_; }

private:
    const char *relativePath_, *entryName_, *what_;
    std::once_flag once_;
    const Table *table_ = nullptr;
    std::string failure_;
};

Module<MetafileModule> metafiles(ZANQUIL_METAFILE_MODULE, "zanquil_metafile_module", "metafile player");
Module<TiffModule> tiffs(ZANQUIL_TIFF_MODULE, "zanquil_tiff_module", "TIFF reader");

const MetafileModule &metafilePlayer()
{
    metafiles.get([](const MetafileModule &m) { m.start(); });
    return metafiles.require();
}

} // namespace

void startMetafilePlayer()
{
    metafiles.get([](const MetafileModule &m) { m.start(); });
}

void stopMetafilePlayer()
{
    if (const MetafileModule *m = metafiles.loaded())
        m->stop();
}

namespace imaging {

// The readers of the core's table, here in the command line: through the modules.
const OutsideReaders &outsideReaders()
{
    static constexpr OutsideReaders FromModules{
        [](const ByteSource &source) { return tiffs.require().open(source); },
        [](const ByteSource &source) { return metafilePlayer().read(source); },
    };
    return FromModules;
}

} // namespace imaging
