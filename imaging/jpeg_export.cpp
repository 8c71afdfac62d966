#include "jpeg_export.h"

#include "buffer.h"
#include "error.h"
#include "jpeg_errors.h"

#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

namespace imaging {

namespace {

constexpr size_t MinimumBlock = 1 << 16;

// Collects the encoded bytes in one block that doubles when full, or hands
// them to a sink one block at a time.
struct Destination {
    jpeg_destination_mgr pub;
    EncodedFile *out;
    const ByteSink *sink;
    std::unique_ptr<uint8_t[]> block; // the sink's, not cleared: only written bytes are read
    size_t blockSize;
    bool failed;
};

void initDestination(j_compress_ptr cinfo)
{
    auto *d = reinterpret_cast<Destination *>(cinfo->dest);
    if (d->sink) {
        d->pub.next_output_byte = d->block.get();
        d->pub.free_in_buffer = d->blockSize;
        return;
    }
    d->pub.next_output_byte = d->out->block.data();
    d->pub.free_in_buffer = d->out->block.size();
}

bool grow(EncodedFile &out)
{
    const size_t used = out.block.size();
    try {
        MemoryBlock bigger(std::max<uint64_t>(used * 2, MinimumBlock));
        if (used)
            std::memcpy(bigger.data(), out.block.data(), used);
        out.block = std::move(bigger);
        return true;
    } catch (...) {
        return false;
    }
}

boolean emptyOutputBuffer(j_compress_ptr cinfo)
{
    auto *d = reinterpret_cast<Destination *>(cinfo->dest);
    if (d->sink) {
        // libjpeg asks for this only when the whole block is full.
        (*d->sink)(d->block.get(), d->blockSize);
        d->pub.next_output_byte = d->block.get();
        d->pub.free_in_buffer = d->blockSize;
        return TRUE;
    }
    const size_t used = d->out->block.size();
    if (!grow(*d->out)) {
        d->failed = true;
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    d->pub.next_output_byte = d->out->block.data() + used;
    d->pub.free_in_buffer = d->out->block.size() - used;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo)
{
    auto *d = reinterpret_cast<Destination *>(cinfo->dest);
    if (d->sink) {
        (*d->sink)(d->block.get(), d->blockSize - d->pub.free_in_buffer);
        return;
    }
    d->out->size = d->out->block.size() - d->pub.free_in_buffer;
}

struct Encoder {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    Destination dest;
    int errorCode = 0;
};

// Where the encoder takes its rows from: `front` gives how many rows from
// `*rows` on are ready (0: the producer gave up), `pop` says how many were
// encoded.
class RowSource {
public:
    virtual int front(JSAMPARRAY *rows) = 0;
    virtual void pop(int count) = 0;

protected:
    ~RowSource() = default;
};

// Rows made on the encoder's own thread, one at a time.
class DirectRows final : public RowSource {
public:
    DirectRows(int width, const RowProducer &produce) : scratch_(static_cast<size_t>(width) * 3), produce_(produce) {}
    int front(JSAMPARRAY *rows) override
    {
        try {
            row_ = const_cast<uint8_t *>(produce_(y_, scratch_.data())); // libjpeg only reads it
        } catch (...) {
            failure = std::current_exception();
            return 0;
        }
        *rows = &row_;
        return 1;
    }
    void pop(int count) override { y_ += count; }

    std::exception_ptr failure;

private:
    std::vector<uint8_t> scratch_;
    const RowProducer &produce_;
    JSAMPROW row_ = nullptr;
    int y_ = 0;
};

// Rows handed from the thread that makes them to the thread that encodes
// them. Either side that has to wait sleeps until a batch of rows (or of free
// slots) is there, so that the threads wake each other once a batch rather
// than once a row.
class RowQueue final : public RowSource {
public:
    static constexpr int Slots = 32;
    static constexpr int Batch = 8;

    RowQueue(int width, int height)
        : memory_(static_cast<size_t>(width) * 3 * Slots), stride_(static_cast<size_t>(width) * 3), height_(height)
    {
    }

    // Producer: the memory of the next slot, once it is free; null when the
    // encoder has stopped.
    uint8_t *slot()
    {
        std::unique_lock lock(mutex_);
        if (made_ - taken_ == Slots)
            freed_.wait(lock, [&] { return made_ - taken_ <= Slots - Batch || stopped_; });
        return stopped_ ? nullptr : memory_.data() + static_cast<size_t>(made_ % Slots) * stride_;
    }
    void push(const uint8_t *row)
    {
        bool wake;
        {
            const std::lock_guard lock(mutex_);
            rows_[made_ % Slots] = const_cast<uint8_t *>(row); // libjpeg takes non-const rows but only reads them
            ++made_;
            wake = made_ - taken_ >= wanted();
        }
        if (wake)
            filled_.notify_one();
    }
    // Encoder: how many rows from `*rows` on are ready, 0 when the producer
    // gave up.
    int front(JSAMPARRAY *rows) override
    {
        std::unique_lock lock(mutex_);
        if (made_ == taken_)
            filled_.wait(lock, [&] { return made_ - taken_ >= wanted() || abandoned_; });
        if (made_ == taken_)
            return 0;
        const int first = static_cast<int>(taken_ % Slots);
        *rows = &rows_[first];
        return static_cast<int>(std::min<int64_t>(made_ - taken_, Slots - first)); // up to the ring's end
    }
    void pop(int count) override
    {
        bool wake;
        {
            const std::lock_guard lock(mutex_);
            taken_ += count;
            wake = made_ - taken_ <= Slots - Batch;
        }
        if (wake)
            freed_.notify_one();
    }
    // Either side ends the exchange early.
    void abandon()
    {
        {
            const std::lock_guard lock(mutex_);
            abandoned_ = true;
        }
        filled_.notify_one();
    }
    void stop()
    {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        freed_.notify_one();
    }

private:
    // Rows the waiting encoder wants: a batch, or the last ones.
    int64_t wanted() const { return std::min<int64_t>(Batch, height_ - taken_); }

    std::vector<uint8_t> memory_;
    size_t stride_;
    int64_t height_;
    JSAMPROW rows_[Slots] = {};
    int64_t made_ = 0, taken_ = 0;
    bool abandoned_ = false, stopped_ = false;
    std::mutex mutex_;
    std::condition_variable filled_, freed_;
};

constexpr int Abandoned = -1; // error code: the producer gave up

bool encode(Encoder *e, int width, int height, RowSource *queue)
{
    if (setjmp(e->err.jump)) {
        e->errorCode = e->err.pub.msg_code;
        return false;
    }
    jpeg_compress_struct &c = e->cinfo;
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    c.dct_method = JDCT_FLOAT;
    c.optimize_coding = FALSE;
    c.restart_interval = 0;
    c.write_JFIF_header = TRUE;
    c.JFIF_major_version = 1;
    c.JFIF_minor_version = 1;
    c.density_unit = 0;
    c.X_density = 1;
    c.Y_density = 1;
    c.write_Adobe_marker = FALSE;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPARRAY rows = nullptr;
        const int count = queue->front(&rows);
        if (count == 0) {
            e->errorCode = Abandoned;
            return false;
        }
        queue->pop(static_cast<int>(jpeg_write_scanlines(&c, rows, static_cast<JDIMENSION>(count))));
    }
    jpeg_finish_compress(&c);
    return true;
}

struct EncoderHandle {
    std::unique_ptr<Encoder> e = std::make_unique<Encoder>();
    ~EncoderHandle() { jpeg_destroy_compress(&e->cinfo); }
};

} // namespace

namespace {

[[noreturn]] void failed(const Encoder &e)
{
    if (e.dest.failed || e.errorCode == JERR_OUT_OF_MEMORY)
        throw OutOfResources();
    throw Error(format("JPEG error #%d", e.errorCode));
}

// Up to this size a picture is encoded on the thread that makes its rows:
// starting a second thread and waking it costs more than it saves.
constexpr uint64_t OneThreadPixels = 1 << 20;

// Runs the encoder on the destination set up in `e`.
void encodeRows(Encoder *e, int width, int height, const RowProducer &produce)
{
    e->cinfo.dest = &e->dest.pub;
    e->dest.pub.init_destination = initDestination;
    e->dest.pub.empty_output_buffer = emptyOutputBuffer;
    e->dest.pub.term_destination = termDestination;
    e->dest.failed = false;

    if (uint64_t(width) * uint64_t(height) <= OneThreadPixels) {
        DirectRows rows(width, produce);
        const bool encoded = encode(e, width, height, &rows);
        if (rows.failure)
            std::rethrow_exception(rows.failure);
        if (!encoded)
            failed(*e);
        return;
    }
    // Decoding and composing here, encoding on a second thread.
    RowQueue queue(width, height);
    bool encoded = false;
    std::thread encoder([&] {
        encoded = encode(e, width, height, &queue);
        queue.stop();
    });
    std::exception_ptr producerFailure;
    try {
        for (int y = 0; y < height; ++y) {
            uint8_t *slot = queue.slot();
            if (!slot)
                break; // the encoder failed: its error is the one to report
            queue.push(produce(y, slot));
        }
    } catch (...) {
        producerFailure = std::current_exception();
        queue.abandon();
    }
    encoder.join();
    if (producerFailure)
        std::rethrow_exception(producerFailure);
    if (!encoded)
        failed(*e);
}

// What one write to a sink carries: large enough to keep system calls rare.
constexpr size_t SinkBlock = size_t{1} << 18;

} // namespace

static_assert(JpegMaxDimension == JPEG_MAX_DIMENSION);

bool fitsJpeg(int64_t width, int64_t height) { return width <= JpegMaxDimension && height <= JpegMaxDimension; }

void checkFitsJpeg(int64_t width, int64_t height)
{
    if (!fitsJpeg(width, height))
        throw Error(format("JPEG error #%d", static_cast<int>(JERR_IMAGE_TOO_BIG)));
}

void encodeJpeg(int width, int height, const RowProducer &produce, const JpegSink &sink)
{
    EncoderHandle h;
    Encoder *e = h.e.get();
    useJpegErrorManager(reinterpret_cast<j_common_ptr>(&e->cinfo), e->err);
    jpeg_create_compress(&e->cinfo);
    if (const ToMemory *memory = std::get_if<ToMemory>(&sink)) {
        // Start at a quarter of the raw pixels' bytes so that big pictures are
        // rarely copied; one that needs more doubles the block.
        const uint64_t guess = uint64_t(width) * uint64_t(height) * 3 / 4 + MinimumBlock;
        memory->file = EncodedFile{};
        memory->file.block = MemoryBlock(std::min<uint64_t>(guess, uint64_t{1} << 30));
        e->dest.out = &memory->file;
        e->dest.sink = nullptr;
    } else {
        e->dest.out = nullptr;
        e->dest.sink = &std::get<ToStream>(sink).sink;
        e->dest.block = std::make_unique_for_overwrite<uint8_t[]>(SinkBlock);
        e->dest.blockSize = SinkBlock;
    }
    encodeRows(e, width, height, produce);
}

} // namespace imaging
