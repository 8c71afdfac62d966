#include "metafile_module.h"

#include "error.h"

#include <dlfcn.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

std::once_flag loadOnce;
const MetafileModule *module = nullptr;
std::string loadFailure;

// The module's place relative to the executable's folder, the same in the
// build tree and wherever the program is installed.
std::string modulePath()
{
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    if (n <= 0 || static_cast<size_t>(n) >= self.size())
        return ZANQUIL_METAFILE_MODULE;
    self.resize(static_cast<size_t>(n));
    return self.substr(0, self.find_last_of('/') + 1) + ZANQUIL_METAFILE_MODULE;
}

const MetafileModule *load()
{
    std::call_once(loadOnce, [] {
        const std::string path = modulePath();
        void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        using Entry = const MetafileModule *(*)();
        const auto entry = handle ? reinterpret_cast<Entry>(::dlsym(handle, "zanquil_metafile_module")) : nullptr;
        if (!entry) {
            const char *why = ::dlerror();
            loadFailure = imaging::format("Cannot load the metafile player \"%s\". %s", path.c_str(),
                                          why ? why : "");
            return;
        }
        module = entry();
        module->start();
    });
    return module;
}

} // namespace

void startMetafilePlayer() { load(); }

void stopMetafilePlayer()
{
    if (module)
        module->stop();
}

namespace imaging {

// The readers' entry for metafiles, here in the command line: through the module.
std::unique_ptr<Picture> readMetafile(const ByteSource &source)
{
    const MetafileModule *m = load();
    if (!m)
        throw Error(loadFailure);
    return m->read(source);
}

} // namespace imaging
