#include "graphics/Jpeg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio> // jpeglib.h uses FILE and size_t without including them
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPainter>

#include <jerror.h>
#include <jpeglib.h>

#include "base/Error.h"
#include "graphics/Bmp.h"
#include "graphics/ByteReader.h"
#include "graphics/Dib.h"

// libjpeg reports errors through a callback that must not return; it longjmps
// back into the function that set the jump. Those functions hold no C++
// objects with destructors between setjmp and any libjpeg call, so the jump
// skips no destructor; everything owned lives in a Decompressor outside them.

namespace kar {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub; // first member: libjpeg sees only this part
    std::jmp_buf jump;
    bool hitMarker = false; // the scan's data ended: every later block is zero
};

struct ProgressManager {
    jpeg_progress_mgr pub; // first member, as above
    int maxScans;
    const std::stop_token* stop = nullptr;
    bool stopped = false;
};

[[noreturn]] void onError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (corrupt data, data ending early) and traces are not reported;
// the end of a scan's data is noted.
void onMessage(j_common_ptr cinfo, int level)
{
    if (level < 0 && cinfo->err->msg_code == JWRN_HIT_MARKER)
        reinterpret_cast<ErrorManager*>(cinfo->err)->hitMarker = true;
}
void onOutput(j_common_ptr) {}

// Called by libjpeg while it reads the data; stops files that repeat scans
// without end.
void onProgress(j_common_ptr cinfo)
{
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* progress = reinterpret_cast<ProgressManager*>(cinfo->progress);
    if (dinfo->input_scan_number > progress->maxScans)
        ERREXIT(cinfo, JERR_BAD_PROGRESSION);
    // Called often enough (each row of blocks while reading) to leave a
    // cancelled decode quickly; the error path unwinds libjpeg.
    if (progress->stop && progress->stop->stop_requested()) {
        progress->stopped = true;
        ERREXIT(cinfo, JERR_UNKNOWN_MARKER);
    }
}

// --- Reading a progressive file without the luma's AC scans ------------------
//
// At 1/8 libjpeg computes a full-resolution component from its DC coefficient
// alone; subsampled components are enlarged by a small inverse DCT that reads
// some of their AC coefficients. So a source that hands libjpeg every segment
// except the AC scans of the full-resolution components gives the same pixels,
// provided block smoothing (which would guess the missing coefficients) is off.
// The file is walked first; anything unusual makes the walk give up and the
// file is decoded whole, so that its output and errors stay exactly as they are.

struct ByteRange {
    std::size_t begin;
    std::size_t end;
};

struct ScanPlan {
    std::vector<ByteRange> ranges; // what libjpeg reads, in order
    int scans = 0;                 // scans in the file, skipped ones included
    long long blocks = 0;          // 8x8 blocks of all components
};

std::size_t be16(const Bytes& f, std::size_t at) { return (std::size_t{f[at]} << 8) | f[at + 1]; }

// End of the entropy-coded data that starts at `from`: the next marker that
// is neither a stuffed zero nor a restart marker; f.size() when there is none.
std::size_t scanDataEnd(const Bytes& f, std::size_t from)
{
    std::size_t i = from;
    while (i < f.size()) {
        const void* hit = std::memchr(f.data() + i, 0xFF, f.size() - i);
        if (!hit)
            return f.size();
        i = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - f.data());
        if (i + 1 >= f.size())
            return f.size();
        const unsigned char m = f[i + 1];
        if (m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0xFF) {
            i += m == 0xFF ? 1 : 2;
            continue;
        }
        return i;
    }
    return f.size();
}

// The start-of-scan markers libjpeg meets in the file, counting up to `most`
// + 1 at most: segments are passed by their lengths, a scan's data up to its
// next marker, bytes between segments are skipped to the next marker (as
// libjpeg skips them), and counting ends at the end of the image or of the
// file.
int scansInFile(const Bytes& f, int most)
{
    int scans = 0;
    std::size_t pos = 2; // after the start of image
    while (pos < f.size() && scans <= most) {
        const void* hit = std::memchr(f.data() + pos, 0xFF, f.size() - pos);
        if (!hit)
            break;
        pos = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - f.data());
        while (pos < f.size() && f[pos] == 0xFF)
            ++pos;
        if (pos >= f.size())
            break;
        const unsigned char m = f[pos++];
        // A stuffed byte in garbage, a marker without parameters, or one below
        // the frame markers, which libjpeg either fails at or skips as damage
        // while it resynchronises (it has no length libjpeg would heed).
        if (m < 0xC0 || (m >= 0xD0 && m <= 0xD7))
            continue;
        if (m == 0xD8 || m == 0xD9)
            break; // libjpeg ends here (a second start of image is an error)
        if (pos + 2 > f.size())
            break;
        const std::size_t length = be16(f, pos);
        if (length < 2 || !rangeFits(pos, length, f.size()))
            break;
        pos += length;
        if (m == 0xDA) {
            ++scans;
            pos = scanDataEnd(f, pos);
        }
    }
    return scans;
}

// Whether a Huffman table's 16 code-length counts make a code libjpeg
// accepts (it refuses a table whose codes overflow their length).
bool validHuffmanCounts(const unsigned char* counts)
{
    int total = 0;
    for (int i = 0; i < 16; ++i)
        total += counts[i];
    long code = 0;
    int done = 0;
    for (int si = 1; done < total; ++si) {
        code += counts[si - 1];
        done += counts[si - 1];
        if (code >= (1L << si))
            return false;
        code <<= 1;
    }
    return true;
}

std::optional<ScanPlan> planDcScans(const Bytes& f)
{
    struct Component {
        int id, h, v;
        // Point transform of the last scan that carried each of the first ten
        // coefficients (-1: none yet), as libjpeg keeps it.
        std::array<int, 10> bits{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    };
    if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8)
        return std::nullopt;
    ScanPlan plan;
    std::vector<Component> components;
    int maxH = 0, maxV = 0;
    bool acTable[4] = {false, false, false, false}; // defined and valid
    bool skippedAny = false;
    auto keep = [&](std::size_t b, std::size_t e) {
        if (!plan.ranges.empty() && plan.ranges.back().end == b)
            plan.ranges.back().end = e;
        else
            plan.ranges.push_back({b, e});
    };
    keep(0, 2);
    std::size_t pos = 2;
    for (;;) {
        if (pos + 1 >= f.size() || f[pos] != 0xFF)
            return std::nullopt; // no end marker, or garbage between segments
        const std::size_t start = pos;
        while (pos < f.size() && f[pos] == 0xFF)
            ++pos;
        if (pos >= f.size())
            return std::nullopt;
        const unsigned char m = f[pos++];
        if (m == 0xD9) { // end of image
            keep(start, pos);
            break;
        }
        // A marker below the frame markers is an error between segments, but
        // where an image has restart intervals, libjpeg meeting one at a
        // restart skips it as damage and reads on: not planned.
        if (m < 0xC0 || (m >= 0xD0 && m <= 0xD8) || pos + 2 > f.size())
            return std::nullopt;
        const std::size_t length = be16(f, pos);
        if (length < 2 || !rangeFits(pos, length, f.size()))
            return std::nullopt;
        const std::size_t body = pos + 2, end = pos + length;
        if (m == 0xC2) { // progressive, Huffman-coded: the only frame planned
            if (!components.empty() || length < 8)
                return std::nullopt;
            const std::size_t n = f[body + 5];
            if (n == 0 || length != 8 + 3 * n)
                return std::nullopt;
            const long long width = be16(f, body + 3), height = be16(f, body + 1);
            for (std::size_t c = 0; c < n; ++c) {
                const unsigned char hv = f[body + 7 + 3 * c];
                const Component comp{f[body + 6 + 3 * c], hv >> 4, hv & 15};
                if (comp.h < 1 || comp.h > 4 || comp.v < 1 || comp.v > 4)
                    return std::nullopt;
                maxH = std::max(maxH, comp.h);
                maxV = std::max(maxV, comp.v);
                components.push_back(comp);
            }
            for (const Component& c : components) {
                const long long wb = (width * c.h + maxH * 8LL - 1) / (maxH * 8LL);
                const long long hb = (height * c.v + maxV * 8LL - 1) / (maxV * 8LL);
                plan.blocks += wb * hb;
            }
            keep(start, end);
        } else if ((m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xCC) || m == 0xDC) {
            return std::nullopt; // another process, or a height given later (DNL)
        } else if (m == 0xC4) { // Huffman tables: note which AC ones exist
            std::size_t t = body;
            while (t < end) {
                if (t + 17 > end)
                    return std::nullopt;
                const int cls = f[t] >> 4, id = f[t] & 15;
                std::size_t count = 0;
                for (int i = 1; i <= 16; ++i)
                    count += f[t + i];
                if (cls > 1 || id > 3 || count > 256 || t + 17 + count > end)
                    return std::nullopt;
                if (cls == 1)
                    acTable[id] = validHuffmanCounts(f.data() + t + 1);
                t += 17 + count;
            }
            keep(start, end);
        } else if (m == 0xDA) { // start of scan
            if (components.empty() || length < 6)
                return std::nullopt;
            const std::size_t n = f[body];
            if (n < 1 || n > 4 || length != 6 + 2 * n)
                return std::nullopt;
            const std::size_t params = body + 1 + 2 * n;
            const int ss = f[params], se = f[params + 1], ah = f[params + 2] >> 4, al = f[params + 2] & 15;
            const std::size_t dataEnd = scanDataEnd(f, end);
            ++plan.scans;
            for (std::size_t c = 0; c < n; ++c) {
                const int id = f[body + 1 + 2 * c];
                const auto comp = std::find_if(components.begin(), components.end(),
                                               [&](const Component& k) { return k.id == id; });
                if (comp == components.end())
                    return std::nullopt;
                for (int k = ss; k <= std::min(se, 9); ++k)
                    comp->bits[static_cast<std::size_t>(k)] = al;
            }
            bool skip = false;
            if (ss != 0) {
                // What libjpeg would refuse in an AC scan, it must see.
                if (n != 1 || se < ss || se > 63 || al > 13 || (ah != 0 && al != ah - 1))
                    return std::nullopt;
                const int id = f[body + 1], table = f[body + 2] & 15;
                const auto c = std::find_if(components.begin(), components.end(),
                                            [&](const Component& k) { return k.id == id; });
                if (c == components.end() || table > 3 || !acTable[table])
                    return std::nullopt;
                skip = c->h == maxH && c->v == maxV;
            }
            if (skip)
                skippedAny = true;
            else
                keep(start, dataEnd);
            pos = dataEnd;
            continue;
        } else {
            keep(start, end);
        }
        pos = end;
    }
    // The whole decode smooths blocks whose first coefficients a file leaves
    // unrefined, which the 1/8 output would show; only files that refine them
    // all are planned.
    for (const Component& c : components)
        for (std::size_t k = 1; k < c.bits.size(); ++k)
            if (c.bits[k] != 0)
                return std::nullopt;
    if (!skippedAny || components.empty())
        return std::nullopt;
    return plan;
}

// A libjpeg source that reads the planned ranges of the file one after the
// other, then an end marker.
struct RangeSource {
    jpeg_source_mgr pub; // first member: libjpeg sees only this part
    const unsigned char* data;
    const std::vector<ByteRange>* ranges;
    std::size_t next;
};

void rangeInit(j_decompress_ptr) {}
void rangeTerm(j_decompress_ptr) {}

boolean rangeFill(j_decompress_ptr cinfo)
{
    static const JOCTET kEnd[2] = {0xFF, 0xD9};
    auto* src = reinterpret_cast<RangeSource*>(cinfo->src);
    if (src->next < src->ranges->size()) {
        const ByteRange& r = (*src->ranges)[src->next++];
        src->pub.next_input_byte = src->data + r.begin;
        src->pub.bytes_in_buffer = r.end - r.begin;
    } else {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->pub.next_input_byte = kEnd;
        src->pub.bytes_in_buffer = 2;
    }
    return TRUE;
}

void rangeSkip(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<RangeSource*>(cinfo->src);
    if (count <= 0)
        return;
    auto n = static_cast<std::size_t>(count);
    while (n > src->pub.bytes_in_buffer) {
        n -= src->pub.bytes_in_buffer;
        rangeFill(cinfo);
    }
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= n;
}

void useRanges(j_decompress_ptr cinfo, RangeSource& src, const Bytes& file, const std::vector<ByteRange>& ranges)
{
    src.pub.init_source = rangeInit;
    src.pub.fill_input_buffer = rangeFill;
    src.pub.skip_input_data = rangeSkip;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = rangeTerm;
    src.pub.bytes_in_buffer = 0;
    src.pub.next_input_byte = nullptr;
    src.data = file.data();
    src.ranges = &ranges;
    src.next = 0;
    cinfo->src = &src.pub;
}

// --- Keeping only the DC coefficients of the components whose AC is skipped ---
//
// libjpeg keeps every coefficient of a progressive image, 128 bytes a block:
// 144 MB for a 48-megapixel 4:2:0 photo, of which the luma takes two thirds.
// When a planned 1/8 decode leaves out a component's AC scans, nothing but
// its DC coefficients is ever written, and its 1x1 inverse DCT reads nothing
// else. Its coefficient array is then kept here, one value a block, behind a
// window of whole blocks (AC zero) that libjpeg reads and writes: libjpeg's
// own virtual arrays promise only that rows stay where they are until the
// next access, which is all the window keeps. The other components stay in
// libjpeg's arrays.

struct DcArray {
    JDIMENSION blocksPerRow = 0, rows = 0, maxAccess = 0;
    std::vector<JCOEF> dc;              // rows x blocksPerRow
    std::vector<JCOEF> window;          // maxAccess x blocksPerRow blocks of DCTSIZE2
    std::vector<JBLOCKROW> rowPointers; // one a window row
    JDIMENSION first = 0, count = 0;    // the rows in the window
    bool dirty = false;

    void flush()
    {
        if (!dirty)
            return;
        for (JDIMENSION r = 0; r < count; ++r) {
            JCOEF* to = dc.data() + static_cast<std::size_t>(first + r) * blocksPerRow;
            const JCOEF* from = window.data() + static_cast<std::size_t>(r) * blocksPerRow * DCTSIZE2;
            for (JDIMENSION b = 0; b < blocksPerRow; ++b)
                to[b] = from[static_cast<std::size_t>(b) * DCTSIZE2];
        }
        dirty = false;
    }

    void load(JDIMENSION start)
    {
        first = start;
        count = std::min(maxAccess, rows - start);
        for (JDIMENSION r = 0; r < count; ++r) {
            const JCOEF* from = dc.data() + static_cast<std::size_t>(first + r) * blocksPerRow;
            JCOEF* to = window.data() + static_cast<std::size_t>(r) * blocksPerRow * DCTSIZE2;
            for (JDIMENSION b = 0; b < blocksPerRow; ++b)
                to[static_cast<std::size_t>(b) * DCTSIZE2] = from[b];
        }
    }
};

struct DcStore {
    jpeg_memory_mgr original{};      // libjpeg's own methods
    std::array<bool, MAX_COMPONENTS> dcOnly{};
    int requests = 0;                // coefficient arrays asked for so far
    std::vector<std::unique_ptr<DcArray>> arrays;

    DcArray* find(jvirt_barray_ptr p) const
    {
        for (const auto& a : arrays)
            if (reinterpret_cast<jvirt_barray_ptr>(a.get()) == p)
                return a.get();
        return nullptr;
    }
};

DcStore& storeOf(j_common_ptr cinfo) { return *static_cast<DcStore*>(cinfo->client_data); }

// libjpeg asks for one coefficient array a component, in component order.
jvirt_barray_ptr dcRequest(j_common_ptr cinfo, int pool, boolean preZero, JDIMENSION blocksPerRow,
                           JDIMENSION rows, JDIMENSION maxAccess)
{
    DcStore& store = storeOf(cinfo);
    const int ci = store.requests++;
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    bool ours = pool == JPOOL_IMAGE && preZero && ci < dinfo->num_components
        && store.dcOnly[static_cast<std::size_t>(ci)] && maxAccess > 0 && rows > 0;
    if (ours) {
        const jpeg_component_info& c = dinfo->comp_info[ci];
        const auto roundUp = [](JDIMENSION n, int m) { return (n + static_cast<JDIMENSION>(m) - 1) / m * m; };
        ours = blocksPerRow == roundUp(c.width_in_blocks, c.h_samp_factor)
            && rows == roundUp(c.height_in_blocks, c.v_samp_factor);
    }
    if (!ours)
        return store.original.request_virt_barray(cinfo, pool, preZero, blocksPerRow, rows, maxAccess);
    bool allocated = true;
    DcArray* array = nullptr;
    try {
        store.arrays.push_back(std::make_unique<DcArray>());
        array = store.arrays.back().get();
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    if (!allocated)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    array->blocksPerRow = blocksPerRow;
    array->rows = rows;
    array->maxAccess = std::min(maxAccess, rows);
    return reinterpret_cast<jvirt_barray_ptr>(array);
}

void dcRealize(j_common_ptr cinfo)
{
    DcStore& store = storeOf(cinfo);
    store.original.realize_virt_arrays(cinfo);
    bool allocated = true;
    try {
        for (const auto& a : store.arrays) {
            const std::size_t blocks = static_cast<std::size_t>(a->rows) * a->blocksPerRow;
            a->dc.assign(blocks, 0);
            a->window.assign(static_cast<std::size_t>(a->maxAccess) * a->blocksPerRow * DCTSIZE2, 0);
            a->rowPointers.resize(a->maxAccess);
            for (JDIMENSION r = 0; r < a->maxAccess; ++r)
                a->rowPointers[r] = reinterpret_cast<JBLOCKROW>(
                    a->window.data() + static_cast<std::size_t>(r) * a->blocksPerRow * DCTSIZE2);
        }
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    if (!allocated)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
}

JBLOCKARRAY dcAccess(j_common_ptr cinfo, jvirt_barray_ptr p, JDIMENSION start, JDIMENSION count, boolean writable)
{
    DcStore& store = storeOf(cinfo);
    DcArray* a = store.find(p);
    if (!a)
        return store.original.access_virt_barray(cinfo, p, start, count, writable);
    if (a->dc.empty() || start >= a->rows || count > a->maxAccess || count > a->rows - start)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    if (start < a->first || start + count > a->first + a->count) {
        a->flush();
        a->load(start);
    }
    if (writable)
        a->dirty = true;
    return a->rowPointers.data() + (start - a->first);
}

// Has libjpeg keep the DC coefficients only of the components that are at
// full resolution and decoded at 1x1 (prepareOutput has set the scale).
// The memory limit still counts every coefficient, so what a file may cost
// in time (each scan walks every block) stays bounded by its size, and a
// file refused before is refused still.
void keepOnlyDc(j_decompress_ptr cinfo, DcStore& store)
{
    long long whole = 0;
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        const jpeg_component_info& c = cinfo->comp_info[ci];
        const long long w = (c.width_in_blocks + c.h_samp_factor - 1) / c.h_samp_factor * c.h_samp_factor;
        const long long h = (c.height_in_blocks + c.v_samp_factor - 1) / c.v_samp_factor * c.v_samp_factor;
        whole += w * h * static_cast<long long>(sizeof(JBLOCK));
    }
    if (whole > cinfo->mem->max_memory_to_use)
        return; // libjpeg refuses it as before
    bool any = false;
    for (int ci = 0; ci < cinfo->num_components && ci < MAX_COMPONENTS; ++ci) {
        const jpeg_component_info& c = cinfo->comp_info[ci];
        const bool dcOnly = c.h_samp_factor == cinfo->max_h_samp_factor && c.v_samp_factor == cinfo->max_v_samp_factor
            && c.DCT_scaled_size == 1;
        store.dcOnly[static_cast<std::size_t>(ci)] = dcOnly;
        any = any || dcOnly;
    }
    if (!any)
        return;
    store.original = *cinfo->mem;
    cinfo->client_data = &store;
    cinfo->mem->request_virt_barray = dcRequest;
    cinfo->mem->realize_virt_arrays = dcRealize;
    cinfo->mem->access_virt_barray = dcAccess;
}

struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    ProgressManager progress{};
    RangeSource ranges{};
    DcStore dcStore;
    bool created = false;

    Decompressor() = default;
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    ~Decompressor()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo); // also abandons an unfinished decode
    }
};

Error jpegError(int code)
{
    return Error(kJpegError, "JPEG error #" + std::to_string(code));
}

// Creates the decompressor on `file` (only its `plan`'s ranges when given)
// and reads the header up to the first scan. False with libjpeg's message
// code in `code` on failure.
bool readHeader(Decompressor& d, const Bytes& file, int& code, const ScanPlan* plan = nullptr)
{
    d.cinfo.err = jpeg_std_error(&d.err.pub);
    d.err.pub.error_exit = onError;
    d.err.pub.emit_message = onMessage;
    d.err.pub.output_message = onOutput;
    if (setjmp(d.err.jump)) {
        code = d.err.pub.msg_code;
        return false;
    }
    d.created = true; // destroying a half-created decompressor is safe
    jpeg_create_decompress(&d.cinfo);
    d.cinfo.mem->max_memory_to_use = jpegMemoryLimit(file.size());
    d.progress.pub.progress_monitor = onProgress;
    d.progress.maxScans = kJpegMaxScans;
    d.cinfo.progress = &d.progress.pub;
    if (plan)
        useRanges(&d.cinfo, d.ranges, file, plan->ranges);
    else
        jpeg_mem_src(&d.cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d.cinfo, TRUE);
    const long long w = d.cinfo.image_width, h = d.cinfo.image_height;
    if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels)
        ERREXIT1(&d.cinfo, JERR_IMAGE_TOO_BIG, static_cast<unsigned>(kMaxSide));
    long long blocks = 0;
    for (int ci = 0; ci < d.cinfo.num_components; ++ci)
        blocks += static_cast<long long>(d.cinfo.comp_info[ci].width_in_blocks) * d.cinfo.comp_info[ci].height_in_blocks;
    if (d.cinfo.arith_code && blocks > jpegArithBlockLimit(file.size()))
        ERREXIT1(&d.cinfo, JERR_IMAGE_TOO_BIG, static_cast<unsigned>(kMaxSide));
    d.progress.maxScans = jpegScanLimit(blocks, file.size());
    return true;
}

enum class Output { Rgb, Gray, Cmyk };

// Sets the scale and colour space and computes the output size. `qrgb`:
// colour rows come as opaque QRgb (B, G, R, 255 in memory) instead of RGBX.
bool prepareOutput(Decompressor& d, int scale, Output out, bool qrgb, int& code)
{
    if (setjmp(d.err.jump)) {
        code = d.err.pub.msg_code;
        return false;
    }
    d.cinfo.scale_num = static_cast<unsigned>(scale);
    d.cinfo.scale_denom = 8;
    d.cinfo.out_color_space = out == Output::Gray ? JCS_GRAYSCALE
        : out == Output::Cmyk                     ? JCS_CMYK
        : qrgb                                    ? JCS_EXT_BGRA
                                                  : JCS_EXT_RGBX;
    jpeg_calc_output_dimensions(&d.cinfo);
    return true;
}

// Adobe applications store CMYK inverted (0 = full ink) and say so with their
// APP14 marker; other writers store it plainly.
void cmykToRgbx(const unsigned char* in, unsigned char* out, unsigned width, bool inverted)
{
    for (unsigned x = 0; x < width; ++x, in += 4, out += 4) {
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[0] = static_cast<unsigned char>((c * k + 127) / 255);
        out[1] = static_cast<unsigned char>((m * k + 127) / 255);
        out[2] = static_cast<unsigned char>((y * k + 127) / 255);
        out[3] = 255;
    }
}

// Where decoded rows go: either into `image` (RGBX8888 or Grayscale8 at the
// output size), or converted to opaque QRgb in `argb` and handed to
// `reducer`, which keeps only the box. `cmykRow` (4 bytes a pixel) and
// `grayRow` (1 byte a pixel) take a row before it is converted.
struct RowTarget {
    QImage* image = nullptr;
    dib::RowReducer* reducer = nullptr;
    std::uint32_t* argb = nullptr;
    unsigned char* cmykRow = nullptr;
    unsigned char* grayRow = nullptr;
    unsigned char* previous = nullptr; // the last raw row (4 bytes a pixel), for the early end
    bool everyRow = false;             // never end early
    bool* repeated = nullptr;          // set when the last rows were repeated
};

// Whether the rest of a single-scan Huffman image is known without decoding
// it: once the scan's data has ended at a marker (libjpeg warned, and keeps
// the marker for later), every later block is zero, so after the upsampling
// context has passed, every later output row repeats the last one. Where the
// image has restart intervals, each interval's end resynchronises: a restart
// marker resumes the data, and so does a marker below the frame markers
// (libjpeg takes it for damage and searches on for the next marker, which
// may be a restart); only a frame or other valid marker stops the scan for
// good. Without restart intervals no marker is read during the scan.
bool restIsRepeated(const Decompressor& d)
{
    const int marker = d.cinfo.unread_marker;
    const bool resumes = d.cinfo.restart_interval != 0 && (marker < 0xC0 || (marker >= 0xD0 && marker <= 0xD7));
    return d.err.hitMarker && marker != 0 && !resumes && !d.cinfo.arith_code
        && !jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&d.cinfo));
}

void cmykToQRgb(const unsigned char* in, std::uint32_t* out, unsigned width, bool inverted)
{
    cmykToRgbx(in, reinterpret_cast<unsigned char*>(out), width, inverted);
    for (unsigned x = 0; x < width; ++x) {
        const std::uint32_t v = out[x]; // R, G, B, 255 in memory
        out[x] = 0xff000000u | ((v & 0xff) << 16) | (v & 0xff00) | ((v >> 16) & 0xff);
    }
}

// Hands output row `y` (raw, as libjpeg gave it in `raw`, or already in the
// image row) to `t`.
void deliverRow(const RowTarget& t, int y, const unsigned char* raw, unsigned width, bool inverted)
{
    if (t.image) {
        if (t.cmykRow)
            cmykToRgbx(raw, t.image->scanLine(y), width, inverted);
    } else if (t.reducer->wants(y)) {
        if (t.cmykRow) {
            cmykToQRgb(raw, t.argb, width, inverted);
        } else if (t.grayRow) {
            for (unsigned x = 0; x < width; ++x)
                t.argb[x] = 0xff000000u | (0x010101u * raw[x]);
        } else if (raw != reinterpret_cast<const unsigned char*>(t.argb)) {
            std::memcpy(t.argb, raw, static_cast<std::size_t>(width) * 4);
        }
        t.reducer->add(y, t.argb);
    }
}

// Decodes every scanline into `t`, then finishes the decompression, whose
// errors count too (a frame marker after the scan). A stop request ends it
// early with d.progress.stopped set.
bool readPixels(Decompressor& d, const RowTarget& t, int& code)
{
    if (setjmp(d.err.jump)) {
        code = d.err.pub.msg_code;
        return false;
    }
    jpeg_start_decompress(&d.cinfo);
    const bool inverted = d.cinfo.saw_Adobe_marker;
    const unsigned width = d.cinfo.output_width;
    const unsigned height = d.cinfo.output_height;
    const std::size_t rawBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(d.cinfo.output_components);
    // Output rows of one row of MCUs; the zero blocks must be three of them
    // past the end of the data before rows are taken as repeating.
    const unsigned mcuRows = static_cast<unsigned>(d.cinfo.max_v_samp_factor * d.cinfo.min_DCT_scaled_size);
    unsigned endedAt = 0;
    bool ended = false, repeating = false;
    while (d.cinfo.output_scanline < height && !repeating) {
        const int y = static_cast<int>(d.cinfo.output_scanline);
        unsigned char* row = t.image ? t.image->scanLine(y) : reinterpret_cast<unsigned char*>(t.argb);
        JSAMPROW target = t.cmykRow ? t.cmykRow : (t.grayRow && !t.image) ? t.grayRow : row;
        if (jpeg_read_scanlines(&d.cinfo, &target, 1) != 1)
            break; // cannot happen with a memory source; guards the loop
        if (!t.everyRow && t.previous) {
            if (!ended && restIsRepeated(d)) {
                ended = true;
                endedAt = d.cinfo.output_scanline;
            }
            repeating = ended && d.cinfo.output_scanline >= endedAt + 3 * mcuRows
                && std::memcmp(target, t.previous, rawBytes) == 0;
            std::memcpy(t.previous, target, rawBytes);
        }
        deliverRow(t, y, target, width, inverted);
        if (d.progress.stop && d.progress.stop->stop_requested()) {
            d.progress.stopped = true;
            return false;
        }
    }
    if (repeating) {
        // The rows left are the last raw row again: made without libjpeg,
        // which then only walks past them (its entropy decoder has nothing
        // left to read), so that finishing reads on exactly as it would.
        const unsigned first = d.cinfo.output_scanline;
        for (unsigned y = first; y < height; ++y) {
            if (t.image && !t.cmykRow)
                std::memcpy(t.image->scanLine(static_cast<int>(y)), t.previous, rawBytes);
            deliverRow(t, static_cast<int>(y), t.previous, width, inverted);
        }
        // Skipping to the very end would mark the end of the image as read
        // and hide a bad marker after the data: the last row is read.
        if (height - first > 1)
            jpeg_skip_scanlines(&d.cinfo, height - first - 1);
        JSAMPROW last = t.previous;
        if (d.cinfo.output_scanline < height)
            jpeg_read_scanlines(&d.cinfo, &last, 1);
    }
    // Reads on to the end marker; data merely missing there is a warning.
    jpeg_finish_decompress(&d.cinfo);
    if (t.repeated)
        *t.repeated = repeating;
    return true;
}

} // namespace

long jpegMemoryLimit(std::size_t fileSize)
{
    const auto bytes = static_cast<long long>(std::min<std::size_t>(fileSize, kJpegMaxMemory));
    const long long perFile = kJpegBaseMemory + bytes * kJpegMemoryPerByte;
    return static_cast<long>(std::min<long long>(kJpegMaxMemory, perFile));
}

long long jpegArithBlockLimit(std::size_t fileSize)
{
    const auto bytes = static_cast<long long>(std::min<std::size_t>(fileSize, std::size_t{1} << 40));
    return kJpegArithBaseBlocks + bytes * kJpegArithBlocksPerByte;
}

int jpegScanLimit(long long blocks, std::size_t fileSize)
{
    constexpr long long kBlockVisits = 1LL << 29; // about a second of scanning
    if (blocks <= 0)
        return kJpegMaxScans;
    const long long byTime = std::clamp<long long>(kBlockVisits / blocks, 64, kJpegMaxScans);
    const auto bytes = static_cast<long long>(std::min<std::size_t>(fileSize, std::size_t{1} << 40));
    const long long byBytes = std::max<long long>(kJpegMinScans, kJpegBlockVisitsPerByte * bytes / blocks);
    return static_cast<int>(std::min(byTime, byBytes));
}

std::unique_ptr<Graphic> decodeJpeg(Bytes file)
{
    QSize size;
    {
        Decompressor d;
        int code = 0;
        if (!readHeader(d, file, code))
            throw jpegError(code);
        size = QSize(static_cast<int>(d.cinfo.image_width), static_cast<int>(d.cinfo.image_height));
    }
    return std::make_unique<JpegGraphic>(std::move(file), size);
}

JpegGraphic::JpegGraphic(Bytes file, QSize size)
    : file_(std::move(file))
    , size_(size)
{
}

int JpegGraphic::scaleFor(QSize natural, QSize box)
{
    for (int n = 1; n < 8; ++n) {
        // libjpeg's output size: each side times n/8, rounded up.
        const long long w = (static_cast<long long>(natural.width()) * n + 7) / 8;
        const long long h = (static_cast<long long>(natural.height()) * n + 7) / 8;
        if (w >= box.width() && h >= box.height())
            return n;
    }
    // Beyond full size libjpeg could enlarge (up to 16/8), but that only costs
    // memory; the painter enlarges just as well.
    return 8;
}

QImage JpegGraphic::decodeAtScale(int scale, bool allScans, std::stop_token stop, bool everyRow)
{
    return decodeInto(scale, allScans, stop, QSize(), everyRow);
}

QImage JpegGraphic::decodeInto(int scale, bool allScans, const std::stop_token& stop, QSize box, bool everyRow)
{
    skipped_ = false;
    repeated_ = false;
    dcOnly_ = false;
    std::optional<ScanPlan> plan;
    if (scale == 1 && !allScans)
        plan = planDcScans(file_);
    // A file that repeats scans past the limit fails whole, as it would
    // unplanned.
    if (plan && plan->scans > jpegScanLimit(plan->blocks, file_.size()))
        plan.reset();
    const bool reduce = !box.isEmpty();
    int code = 0;
    Decompressor d;
    d.progress.stop = &stop;
    bool ok = readHeader(d, file_, code, plan ? &*plan : nullptr);
    Output out = Output::Rgb;
    if (ok) {
        if (d.cinfo.jpeg_color_space == JCS_GRAYSCALE)
            out = Output::Gray;
        else if (d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK)
            out = Output::Cmyk;
        ok = prepareOutput(d, scale, out, reduce, code);
        if (plan) {
            d.cinfo.do_block_smoothing = FALSE;
            if (ok)
                keepOnlyDc(&d.cinfo, d.dcStore);
        }
    }
    // Past the scan limit libjpeg would fail anyway, once it had allocated
    // every coefficient and walked them all up to the limit.
    if (ok && jpeg_has_multiple_scans(&d.cinfo) && scansInFile(file_, d.progress.maxScans) > d.progress.maxScans) {
        ok = false;
        code = JERR_BAD_PROGRESSION;
    }
    const int width = ok ? static_cast<int>(d.cinfo.output_width) : 0;
    const int height = ok ? static_cast<int>(d.cinfo.output_height) : 0;
    QImage image;
    std::optional<dib::RowReducer> reducer;
    std::vector<std::uint32_t> argb;
    std::vector<unsigned char> cmykRow, grayRow;
    RowTarget target;
    if (ok && reduce) {
        reducer.emplace(QSize(width, height), box);
        argb.resize(static_cast<std::size_t>(width));
        target.reducer = &*reducer;
        target.argb = argb.data();
        if (out == Output::Gray) {
            grayRow.resize(static_cast<std::size_t>(width));
            target.grayRow = grayRow.data();
        }
    } else if (ok) {
        image = QImage(width, height, out == Output::Gray ? QImage::Format_Grayscale8 : QImage::Format_RGBX8888);
        if (image.isNull()) {
            ok = false;
            code = JERR_OUT_OF_MEMORY;
        }
        target.image = &image;
    }
    if (ok && out == Output::Cmyk) {
        cmykRow.resize(static_cast<std::size_t>(width) * 4);
        target.cmykRow = cmykRow.data();
    }
    std::vector<unsigned char> previous;
    if (ok) {
        previous.resize(static_cast<std::size_t>(width) * 4);
        target.previous = previous.data();
        target.everyRow = everyRow;
        target.repeated = &repeated_;
    }
    if (ok)
        ok = readPixels(d, target, code);
    if (d.progress.stopped)
        return {};
    if (!ok)
        throw jpegError(code);
    skipped_ = plan.has_value();
    dcOnly_ = !d.dcStore.arrays.empty();
    if (reduce) {
        image = reducer->finish();
        if (image.isNull())
            throw jpegError(JERR_OUT_OF_MEMORY);
    }
    return image;
}

int JpegGraphic::decodedScale() const
{
    return renderedImage().isNull() ? 0 : scaleFor(size_, renderedImage().size());
}

QImage JpegGraphic::decodeBox(QSize box, const std::stop_token& stop)
{
    return decodeInto(scaleFor(size_, box), false, stop, box, false);
}

} // namespace kar
