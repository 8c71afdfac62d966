// JPEG pictures through libjpeg. Decoded at load, so a file the decoder
// rejects fails the import instead of a later composition.
#include "buffer.h"
#include "error.h"
#include "jpeg_errors.h"
#include "readers.h"

#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <vector>

namespace imaging {

namespace {

constexpr size_t SourceBufferSize = 1 << 16;
constexpr uint64_t TruncationFreePixels = uint64_t{1} << 24;

// Blocks a complete file can code per byte of the data that follows its
// first scan header; every block of every component is coded at least once.
// Huffman coding: each block's DC difference is a code of at least one bit
// (sequential and first progressive DC scans alike): 8 blocks per byte.
constexpr uint64_t MaxHuffmanBlocksPerByte = 8;
// Arithmetic coding: a block takes at least one binary decision. The decoder
// takes in a bit whenever its interval register, kept at 0x8000 or more,
// falls below 0x8000, and each decision lowers it by at least 1 (the smallest
// probability estimate), so a bit carries at most 2^15 decisions: 2^18 blocks
// per byte. (An encoder may drop zero bytes at the very end of a scan; a
// picture coded almost wholly in those is beyond what we accept.)
constexpr uint64_t MaxArithmeticBlocksPerByte = uint64_t{1} << 18;
// Bytes a decoder may read past the data (the arithmetic decoder starts by
// reading two), allowed on top.
constexpr uint64_t SlackBytes = 4;

// A valid progression codes each bit of each coefficient of each component
// at most once: per component one first DC scan and up to 13 refinements,
// and for each of the 63 AC coefficients a first scan and up to 13 refinements.
constexpr int MaxValidScans = 4 * (14 + 63 * 14);

// Each scan costs a pass over the blocks it covers whatever its data: a run
// of empty blocks codes thousands of them in a byte, so a small file can ask
// for thousands of passes over a large picture. Counted in steps of about the
// same time: a block costs four, and a refinement of AC coefficients one more
// for each coefficient of its band (it looks at each for a correction). The
// scans of a file together may take three steps per coefficient of the
// picture (libjpeg's own progressions take less than 2.4), and on top of that
// this many, or this many per byte of the file, whichever is more; past that
// the file is beyond our limits.
constexpr uint64_t BlockSteps = 4;
constexpr uint64_t ScanStepsPerCoefficient = 3;
constexpr uint64_t FreeScanSteps = uint64_t{1} << 26;
constexpr uint64_t ScanStepsPerByte = 64;

struct SourceManager {
    jpeg_source_mgr pub;
    const ByteSource *source;
    uint64_t offset;
    JOCTET *buffer;
};

void initSource(j_decompress_ptr) {}

boolean fillInputBuffer(j_decompress_ptr cinfo)
{
    auto *src = reinterpret_cast<SourceManager *>(cinfo->src);
    size_t n = src->source->readAt(src->offset, src->buffer, SourceBufferSize);
    src->offset += n;
    if (n == 0 && src->offset == 0)
        ERREXIT(cinfo, JERR_INPUT_EMPTY);
    if (n == 0) {
        // Past the end: hand the decoder an end marker, as libjpeg's own sources do.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count)
{
    auto *src = reinterpret_cast<SourceManager *>(cinfo->src);
    if (count <= 0)
        return;
    auto n = static_cast<size_t>(count);
    if (n <= src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += n;
        src->pub.bytes_in_buffer -= n;
        return;
    }
    n -= src->pub.bytes_in_buffer;
    src->pub.bytes_in_buffer = 0;
    src->offset += n;
}

void termSource(j_decompress_ptr) {}

struct Progress {
    jpeg_progress_mgr pub;
    bool watchFirstScan = false; // a large arithmetic-coded picture
    int scan = 0;                // the last scan counted in scanSteps
    uint64_t scanSteps = 0, maxScanSteps = 0;
    bool beyondLimits = false;
};

// Whether the arithmetic decoder has met a marker other than a restart in the
// middle of a scan: the scan's data has ended and the decoder now reads zeros.
bool dataEndedInScan(const jpeg_decompress_struct &cinfo)
{
    const int m = cinfo.unread_marker;
    return m != 0 && !(m >= JPEG_RST0 && m <= JPEG_RST0 + 7) && cinfo.input_iMCU_row < cinfo.total_iMCU_rows;
}

// Called before each row of coefficients is decoded. Ends a file with more
// scans than any valid progression, and one whose scans ask for more work
// than the bounds above. And ends a large arithmetic-coded picture whose first
// scan runs out of data within its first 64th of rows. An arithmetic encoder
// may leave out the zero bytes at the end of a scan and the decoder reads on
// from zeros, so a complete file can code a flat tail in next to nothing; but
// a first scan (it codes every block of its components) whose data ends that
// early is a cut-off file or a header claiming a size its data never had, and
// decoding its rest would cost seconds and gigabytes (a progressive file holds
// every coefficient). Such a file ends like any other early end of data.
void watchProgress(j_common_ptr common)
{
    auto *cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->input_scan_number > MaxValidScans)
        ERREXIT(cinfo, JERR_BAD_PROGRESSION);
    auto *progress = reinterpret_cast<Progress *>(cinfo->progress);
    if (cinfo->input_scan_number != progress->scan) {
        progress->scan = cinfo->input_scan_number;
        // (A sequential file's scan fields mean nothing: libjpeg ignores them.)
        const bool refinesAc = cinfo->progressive_mode && cinfo->Ah > 0 && cinfo->Ss > 0 && cinfo->Se >= cinfo->Ss;
        const uint64_t stepsPerBlock = BlockSteps + (refinesAc ? uint64_t(cinfo->Se - cinfo->Ss + 1) : 0);
        for (int i = 0; i < cinfo->comps_in_scan; ++i)
            progress->scanSteps += uint64_t{cinfo->cur_comp_info[i]->width_in_blocks}
                                   * cinfo->cur_comp_info[i]->height_in_blocks * stepsPerBlock;
        if (progress->scanSteps > progress->maxScanSteps) {
            progress->beyondLimits = true;
            ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
        }
    }
    if (progress->watchFirstScan && cinfo->input_scan_number == 1 && dataEndedInScan(*cinfo)
        && uint64_t{cinfo->input_iMCU_row} * 64 < cinfo->total_iMCU_rows)
        ERREXIT(cinfo, JERR_INPUT_EOF);
}

struct Decoder {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    SourceManager src;
    Progress progress;
    JOCTET buffer[SourceBufferSize];
    int errorCode = 0;
};

bool readHeader(Decoder *d)
{
    if (setjmp(d->err.jump)) {
        d->errorCode = d->err.pub.msg_code;
        return false;
    }
    jpeg_read_header(&d->cinfo, TRUE);
    const J_COLOR_SPACE in = d->cinfo.jpeg_color_space;
    d->cinfo.out_color_space = (in == JCS_CMYK || in == JCS_YCCK) ? JCS_CMYK : JCS_RGB;
    d->cinfo.dct_method = JDCT_ISLOW;
    jpeg_calc_output_dimensions(&d->cinfo);
    return true;
}

bool start(Decoder *d)
{
    if (setjmp(d->err.jump)) {
        d->errorCode = d->err.pub.msg_code;
        return false;
    }
    jpeg_start_decompress(&d->cinfo);
    return true;
}

// One row into `out`, converting CMYK through `cmykRow`.
bool decodeRow(Decoder *d, uint8_t *out, JSAMPLE *cmykRow)
{
    if (setjmp(d->err.jump)) {
        d->errorCode = d->err.pub.msg_code;
        return false;
    }
    const bool cmyk = d->cinfo.out_color_space == JCS_CMYK;
    JSAMPROW row = cmyk ? cmykRow : out;
    jpeg_read_scanlines(&d->cinfo, &row, 1);
    if (!cmyk)
        return true;
    // Adobe writes CMYK inverted; plain CMYK files store ink amounts.
    const bool inverted = d->cinfo.saw_Adobe_marker;
    for (JDIMENSION x = 0; x < d->cinfo.output_width; ++x) {
        unsigned c = cmykRow[4 * x], m = cmykRow[4 * x + 1], y = cmykRow[4 * x + 2], k = cmykRow[4 * x + 3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[3 * x] = static_cast<uint8_t>((c * k + 127) / 255);
        out[3 * x + 1] = static_cast<uint8_t>((m * k + 127) / 255);
        out[3 * x + 2] = static_cast<uint8_t>((y * k + 127) / 255);
    }
    return true;
}

bool finishDecoding(Decoder *d)
{
    if (setjmp(d->err.jump)) {
        d->errorCode = d->err.pub.msg_code;
        return false;
    }
    jpeg_finish_decompress(&d->cinfo);
    return true;
}

// File offset of the first byte the decoder has not yet taken: after the
// header, the start of the first scan's coded data.
uint64_t dataOffset(const SourceManager &src) { return src.offset - src.pub.bytes_in_buffer; }

// The 8x8 blocks of all components of the frame.
uint64_t frameBlocks(const jpeg_decompress_struct &cinfo)
{
    uint64_t blocks = 0;
    for (int ci = 0; ci < cinfo.num_components; ++ci)
        blocks += uint64_t{cinfo.comp_info[ci].width_in_blocks} * cinfo.comp_info[ci].height_in_blocks;
    return blocks;
}

// Whether the frame has more blocks than `dataBytes` of coded data could hold.
bool blocksBeyondData(const jpeg_decompress_struct &cinfo, uint64_t dataBytes)
{
    const uint64_t blocks = frameBlocks(cinfo);
    const uint64_t perByte = cinfo.arith_code ? MaxArithmeticBlocksPerByte : MaxHuffmanBlocksPerByte;
    return blocks / perByte > dataBytes + SlackBytes;
}

// Whether libjpeg keeps the whole picture's coefficients: a progressive file,
// or a sequential one whose components come in scans of their own, is
// decoded scan by scan into them before any row comes out.
bool keepsCoefficients(const jpeg_decompress_struct &cinfo)
{
    return cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components;
}

// Beside the coefficients: the pools' headers and slack, the decoder's
// tables and the like, whatever the picture's size.
constexpr uint64_t LibjpegFixedBytes = uint64_t{512} << 10;
// Alignment and padding libjpeg may add to each row of samples.
constexpr uint64_t SampleRowSlack = 128;

// The memory libjpeg takes for itself to decode the picture, known from its
// header: the coefficients it keeps (64 of 2 bytes a block, as it asks for
// them, rows and columns rounded up to whole MCUs), the rows of samples its
// main buffer holds for each component (at most one and a half MCU rows;
// counted twice over), the upsampler's rows and the fixed part above.
uint64_t libjpegBytes(const jpeg_decompress_struct &cinfo)
{
    const auto roundUp = [](uint64_t n, uint64_t step) { return (n + step - 1) / step * step; };
    uint64_t bytes = LibjpegFixedBytes;
    for (int ci = 0; ci < cinfo.num_components; ++ci) {
        const jpeg_component_info &c = cinfo.comp_info[ci];
        const uint64_t rowBytes = uint64_t{c.width_in_blocks} * uint64_t(c.DCT_scaled_size) + SampleRowSlack;
        bytes += rowBytes * uint64_t(c.v_samp_factor) * uint64_t(c.DCT_scaled_size) * 3;
        bytes += (uint64_t{cinfo.output_width} + uint64_t(cinfo.max_h_samp_factor) * DCTSIZE + SampleRowSlack)
                 * uint64_t(cinfo.max_v_samp_factor);
        if (keepsCoefficients(cinfo))
            bytes += roundUp(c.width_in_blocks, uint64_t(c.h_samp_factor))
                     * roundUp(c.height_in_blocks, uint64_t(c.v_samp_factor)) * sizeof(JBLOCK);
    }
    return bytes;
}

struct DecoderHandle {
    std::unique_ptr<Decoder> d = std::make_unique<Decoder>();
    ~DecoderHandle() { jpeg_destroy_decompress(&d->cinfo); }
};

[[noreturn]] void fail(const Decoder &d)
{
    if (d.errorCode == JERR_OUT_OF_MEMORY || d.errorCode == JERR_NO_BACKING_STORE || d.progress.beyondLimits)
        throw OutOfResources();
    throw Error(format("JPEG error #%d", d.errorCode));
}

class JpegDecoder final : public PictureDecoder {
public:
    explicit JpegDecoder(const ByteSource &source)
    {
        Decoder *d = h_.d.get();
        useJpegErrorManager(reinterpret_cast<j_common_ptr>(&d->cinfo), d->err);
        jpeg_create_decompress(&d->cinfo);
        d->src.pub.init_source = initSource;
        d->src.pub.fill_input_buffer = fillInputBuffer;
        d->src.pub.skip_input_data = skipInputData;
        d->src.pub.resync_to_restart = jpeg_resync_to_restart;
        d->src.pub.term_source = termSource;
        d->src.pub.bytes_in_buffer = 0;
        d->src.pub.next_input_byte = nullptr;
        d->src.source = &source;
        d->src.offset = 0;
        d->src.buffer = d->buffer;
        d->cinfo.src = &d->src.pub;
        d->progress.pub.progress_monitor = watchProgress;
        d->cinfo.progress = &d->progress.pub;

        if (!readHeader(d))
            fail(*d);
        width_ = static_cast<int>(d->cinfo.output_width);
        height_ = static_cast<int>(d->cinfo.output_height);
        // A huge claim far beyond its bytes is a cut-off file whose rest the
        // decoder would spend seconds and gigabytes inventing: it ends like any
        // early end. Small pictures decode quickly whatever they claim.
        const uint64_t pixels = uint64_t(width_) * uint64_t(height_);
        if (pixels > TruncationFreePixels && blocksBeyondData(d->cinfo, source.size() - dataOffset(d->src)))
            throw Error(format("JPEG error #%d", static_cast<int>(JERR_INPUT_EOF)));
        d->progress.watchFirstScan = pixels > TruncationFreePixels && d->cinfo.arith_code;
        d->progress.maxScanSteps = frameBlocks(d->cinfo) * DCTSIZE2 * ScanStepsPerCoefficient
                                   + std::max(FreeScanSteps, ScanStepsPerByte * source.size());
        if (d->cinfo.out_color_space == JCS_CMYK)
            cmykRow_.resize(static_cast<size_t>(width_) * 4);
    }

    // Progressive files keep every coefficient until their last scan.
    bool streams() const override { return !h_.d->cinfo.progressive_mode; }
    void readRow(uint8_t *row) override
    {
        begin();
        Decoder *d = h_.d.get();
        if (!decodeRow(d, row, cmykRow_.data()))
            fail(*d);
    }
    void finish() override
    {
        begin();
        Decoder *d = h_.d.get();
        if (!finishDecoding(d))
            fail(*d);
        charge_ = MemoryCharge(); // libjpeg has given its image memory back
    }

private:
    // Starts decoding; a file of several scans is read whole here. What
    // libjpeg takes for itself is charged to the budget first, like a buffer
    // of ours (beside the picture, allocated but not yet written, where that
    // is held whole), and is all libjpeg may take for its coefficients: past
    // it, it stops ("no backing store") rather than allocate.
    void begin()
    {
        if (started_)
            return;
        Decoder *d = h_.d.get();
        const uint64_t own = libjpegBytes(d->cinfo);
        if (!streams())
            checkAllocation(own + pixelBytes(width_, height_, 3));
        charge_ = MemoryCharge(own);
        d->cinfo.mem->max_memory_to_use = static_cast<long>(own);
        if (!start(d))
            fail(*d);
        started_ = true;
    }

    MemoryCharge charge_; // given back after libjpeg's memory, which h_ frees
    DecoderHandle h_;
    std::vector<JSAMPLE> cmykRow_;
    bool started_ = false;
};

} // namespace

std::unique_ptr<PictureDecoder> openJpeg(const ByteSource &source) { return std::make_unique<JpegDecoder>(source); }

} // namespace imaging
