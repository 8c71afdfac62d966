// libFuzzer entry for the export road of one picture class (chosen at compile
// time): the file's rows go from the decoder through the composition into the
// JPEG encoder in memory. Where they stream, the held picture's export must give
// the same bytes or the same message.
#include "error.h"
#include "export.h"
#include "readers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

// Larger pictures only measure the encoder.
constexpr uint64_t MaxPixels = 4u << 20;

struct Outcome {
    bool failed = false;
    std::string message;
    imaging::EncodedFile file;
};

template <typename F>
Outcome run(F &&f)
{
    Outcome out;
    try {
        f(out.file);
    } catch (const std::exception &e) {
        out.failed = true;
        out.message = e.what();
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace imaging;
    constexpr PictureClass cls = PictureClass::ZANQUIL_FUZZ_CLASS;
    const MemorySource source(data, size);
    bool streams = false;
    try {
        const auto decoder = openDecoder(cls, source);
        if (decoder) {
            if (static_cast<uint64_t>(decoder->width()) * static_cast<uint64_t>(decoder->height()) > MaxPixels)
                return 0;
            streams = decoder->streams();
        } else {
            const auto picture = readPicture(cls, source);
            if (static_cast<uint64_t>(picture->width()) * static_cast<uint64_t>(picture->height()) > MaxPixels)
                return 0;
        }
    } catch (const std::exception &) {
        // Refused at the header: the export refuses it the same way.
    }
    // Both a named colour and a system colour, chosen by the input.
    const TColor colour = (size & 1) ? systemColor(5) : rgbColor(10, 200, 30);
    bool streamed = false;
    const Outcome road = run([&](EncodedFile &file) {
        streamed = exportComposition(PictureBytes{cls, source}, colour, ToMemory{file});
    });
    if (!streams || !streamed)
        return 0;
    const Outcome held = run([&](EncodedFile &file) {
        PictureHolder holder;
        holder.assign(readPicture(cls, source));
        exportComposition(HeldPicture{holder}, colour, ToMemory{file});
    });
    const bool same = road.failed == held.failed && road.message == held.message
                      && (road.failed
                          || (road.file.size == held.file.size
                              && std::memcmp(road.file.data(), held.file.data(), road.file.size) == 0));
    if (!same)
        std::abort(); // the two roads of one file disagree
    return 0;
}
