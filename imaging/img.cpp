/*
 * Stores and moves 4-byte pixels and scales them with one of three filters. Every buffer an image
 * allocates comes from AllocPixels and goes back through FreePixels in Release, while MoveTo hands
 * a buffer on without copying it. ResampleFrom turns the two extents into 16.16 steps, then picks
 * nearest neighbour, bilinear or box averaging by ResampleQuality and those steps. ScaleOnto and
 * MakeFullFrame build on it and on CopyClipped to fit a picture to a target. The filters keep
 * their tables in thread-local vectors, so threads scaling different images share no scratch
 * memory.
 */
#include "imaging/img.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "imaging/custommm.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Only the threshold 1 matters to the scaling here: every value below it selects nearest
// neighbour, every value from it upwards the filtered paths.
int ResampleQuality = 0;

void SetResampleQuality(int quality)
{
    ResampleQuality = quality;
}

namespace {

// The allocator is chosen by whether GlobalMM is set at the moment of the call, and FreePixels
// chooses again the same way. GlobalMM must therefore be set, or unset, alike at both ends of a
// buffer's life.
uint8_t* AllocPixels(size_t bytes)
{
    // An image without bytes gets a null Buffer and Data, which IsEmpty and the null checks of the
    // drawing functions recognise.
    if (bytes == 0)
        return nullptr;
    if (GlobalMM != nullptr)
        return static_cast<uint8_t*>(GlobalMM->Alloc(bytes));
    return new uint8_t[bytes];
}

void FreePixels(uint8_t* pixels)
{
    if (pixels == nullptr)
        return;
    if (GlobalMM != nullptr)
        GlobalMM->Free(pixels);
    else
        delete[] pixels;
}

size_t ByteCount(int64_t row_bytes, int rows)
{
    // Checked before the casts, because a negative value converted to size_t would become an
    // enormous byte count.
    if (row_bytes < 0 || rows < 0)
        throw std::invalid_argument("negative image size");
    return size_t(row_bytes) * size_t(rows);
}

inline uint32_t Load32(const uint8_t* p)
{
    // Going through memcpy keeps the access valid for any alignment and free of aliasing trouble.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Store32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// 16.16 step from a source extent to a destination extent, computed in single precision.
int32_t Step(int source, int destination)
{
    // The destination extent must not be zero; ResampleFrom and ScaleOnto return before calling
    // this for sizes of zero or less. Going from 1920 to 1280 gives a ratio of 1.5 and a step of
    // 98304, and equal extents give exactly 65536.
    const float ratio = float(source) / float(destination);
    return int32_t(65536.0f * ratio);
}

// Nearest neighbour from source into the first `width` x `height` pixels of the destination
// rows; rows and columns with no source pixel are left alone.
void NearestInto(uint8_t* destination, int destination_stride, int width, int height,
                 const TImg& source, int32_t step_x, int32_t step_y)
{
    // Scratch tables stay with the thread, so that steady frame traffic allocates nothing.
    thread_local std::vector<int32_t> column_offsets;
    // clear keeps the capacity, so a table once grown is reused by later calls.
    column_offsets.clear();
    for (int j = 0; j < width; ++j) {
        // The product needs 64 bits before the shift. With a step of 98304 (1.5 source pixels),
        // columns 0, 1, 2, 3 read source columns 0, 1, 3, 4.
        const int64_t sx = (int64_t(j) * step_x) >> 16;
        if (sx < 0 || sx >= source.Width)
            break;  // the accumulator only grows, so every later column is outside too
        column_offsets.push_back(int32_t(sx * 4));
    }
    const int columns = int(column_offsets.size());
    const int32_t* offsets = column_offsets.data();
    for (int i = 0; i < height; ++i) {
        const int64_t sy = (int64_t(i) * step_y) >> 16;
        // As with the columns, later rows would lie even further out, so the remaining destination
        // rows stay untouched.
        if (sy < 0 || sy >= source.Height)
            break;
        const uint8_t* src = source.Data + sy * source.Stride;
        uint8_t* dst = destination + int64_t(i) * destination_stride;
        for (int j = 0; j < columns; ++j)
            Store32(dst + 4 * j, Load32(src + offsets[j]));
    }
}

// One sampling position along an axis. It stands for two neighbours, index with weight 256 -
// weight and index + 1 with weight, so index + 1 must exist in the source.
struct BilinearTap {
    int32_t index;   // xi (or yi)
    int32_t weight;  // dx (or dy), 0..255
};

// Turns a 16.16 position into a neighbour index and an 8-bit fraction. At a step of 32768, column
// 5 has accumulator 163840, so f = 2.5, scaled = 640, whole = 2 and the weight is 640 - 512 = 128.
BilinearTap BilinearPosition(int64_t accumulator, int extent)
{
    float f = float(accumulator) / 65536.0f;
    if (f < 1.0f)
        f = 1.0f;
    // This clamp has to come after the lower one: for an extent of 2 it brings f from 1 back to 0,
    // so that index + 1 is still 1, the last pixel. In general it caps index at extent - 2.
    if (f > float(extent - 2))
        f = float(extent - 2);
    const int32_t scaled = int32_t(256.0f * f);
    const int32_t whole = int32_t(f);
    return {whole, scaled - 256 * whole};
}

// Horizontal pass of the bilinear filter for one source row: (256 - dx) p0 + dx p1 per byte,
// at most 65280, so it fits 16 bits. `weights` holds per column the eight 16-bit factors
// (256 - dx) x 4, dx x 4 that the vector path multiplies the two neighbours with.
void BilinearRow(uint16_t* out, const uint8_t* src, const BilinearTap* taps, const uint16_t* weights,
                 int width)
{
    int j = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Two columns per round; with an odd width the last one is left to the scalar loop below.
    for (; j + 2 <= width; j += 2) {
        uint64_t first, second;
        // Eight bytes are the pixel at index and its right neighbour. The clamp in
        // BilinearPosition keeps this read inside the row.
        std::memcpy(&first, src + 4 * taps[j].index, 8);
        std::memcpy(&second, src + 4 * taps[j + 1].index, 8);
        const __m128i pixels = _mm_set_epi64x(int64_t(second), int64_t(first));
        // Keeping only the low 16 bits of each product loses nothing, since 255 x 256 = 65280. lo
        // belongs to column j and hi to column j + 1, each with the weighted left pixel in its
        // lower half and the right one in its upper half.
        const __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(pixels, zero),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8 * j)));
        const __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(pixels, zero),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8 * j + 8)));
        // Regroups the halves so that both left pixels are added to both right pixels, giving two
        // finished columns of four values.
        const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), sum);
    }
#else
    (void)weights;
#endif
    // Handles what the vector loop left over, or the whole row without SSE2. Bytes 100 and 200
    // with weight 128 give 128 x 100 + 128 x 200 = 38400, which is 150 x 256; the scale of 256 is
    // removed only in BilinearColumn.
    for (; j < width; ++j) {
        const uint8_t* p = src + 4 * taps[j].index;
        const uint32_t b = uint32_t(taps[j].weight);
        const uint32_t a = 256 - b;
        uint16_t* o = out + 4 * j;
        o[0] = uint16_t(a * p[0] + b * p[4]);
        o[1] = uint16_t(a * p[1] + b * p[5]);
        o[2] = uint16_t(a * p[2] + b * p[6]);
        o[3] = uint16_t(a * p[3] + b * p[7]);
    }
}

// Vertical pass: (a top + b bottom) >> 16 with a + b = 256. Split into high and low bytes,
// both partial sums stay below 65536, so 16-bit lanes give the exact result:
// (256 X + Y) >> 16 = (X + (Y >> 8)) >> 8.
void BilinearColumn(uint8_t* dst, const uint16_t* top, const uint16_t* bottom, uint32_t b, size_t values)
{
    const uint32_t a = 256 - b;
    size_t k = 0;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi16(int16_t(a));
    const __m128i vb = _mm_set1_epi16(int16_t(b));
    const __m128i low_byte = _mm_set1_epi16(0xFF);
    for (; k + 16 <= values; k += 16) {
        __m128i result[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + k + 8 * half));
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + k + 8 * half));
            // x weights the high bytes and y the low bytes. Each is at most 65280, and x + (y >>
            // 8) at most 65280 + 255 = 65535, so no lane wraps.
            const __m128i x = _mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(t, 8), va),
                                            _mm_mullo_epi16(_mm_srli_epi16(u, 8), vb));
            const __m128i y = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(t, low_byte), va),
                                            _mm_mullo_epi16(_mm_and_si128(u, low_byte), vb));
            result[half] = _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(y, 8)), 8);
        }
        // The shift by 8 left every lane at 255 or less, so the saturating pack changes no value.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_packus_epi16(result[0], result[1]));
    }
#endif
    for (; k < values; ++k)
        dst[k] = uint8_t((a * top[k] + b * bottom[k]) >> 16);
}

// Runs the horizontal pass on the source rows it needs and blends two of them for each destination
// row. The source must be at least 2 x 2, which ResampleFrom checks first.
void Bilinear(TImg& destination, const TImg& source, int32_t step_x, int32_t step_y)
{
    const int width = destination.Width;
    const int height = destination.Height;
    thread_local std::vector<BilinearTap> columns;
    thread_local std::vector<uint16_t> weights;
    thread_local std::vector<uint16_t> rows;
    columns.resize(static_cast<size_t>(width));
    weights.resize(static_cast<size_t>(width) * 8);
    for (int j = 0; j < width; ++j) {
        columns[size_t(j)] = BilinearPosition(int64_t(j) * step_x, source.Width);
        // The factors are repeated for all four bytes of a pixel, so that BilinearRow can load
        // eight of them and multiply two whole pixels at once.
        for (int c = 0; c < 4; ++c) {
            weights[size_t(j) * 8 + size_t(c)] = uint16_t(256 - columns[size_t(j)].weight);
            weights[size_t(j) * 8 + 4 + size_t(c)] = uint16_t(columns[size_t(j)].weight);
        }
    }
    // Two horizontally filtered rows, kept while consecutive destination rows share them.
    const size_t values = size_t(width) * 4;
    rows.resize(values * 2);
    // Taken after the resize, which may move the vector's storage. From here on only these
    // pointers are swapped, never the row contents.
    uint16_t* row[2] = {rows.data(), rows.data() + values};
    // No source row is -1, so the first destination row filters both of its rows.
    int row_source[2] = {-1, -1};
    for (int i = 0; i < height; ++i) {
        const BilinearTap tap = BilinearPosition(int64_t(i) * step_y, source.Height);
        for (int k = 0; k < 2; ++k) {
            const int wanted = tap.index + k;
            if (row_source[k] == wanted)
                continue;
            // When the position moves down one row, the old lower row becomes the new upper one.
            // With rows 1 and 2 held and 2 and 3 wanted, the swap puts 2 in front and only row 3
            // is filtered.
            if (row_source[1 - k] == wanted) {
                std::swap(row[0], row[1]);
                std::swap(row_source[0], row_source[1]);
                if (row_source[k] == wanted)
                    continue;
            }
            BilinearRow(row[k], source.Data + int64_t(wanted) * source.Stride, columns.data(),
                        weights.data(), width);
            row_source[k] = wanted;
        }
        BilinearColumn(destination.Data + int64_t(i) * destination.Stride, row[0], row[1],
                       uint32_t(tap.weight), values);
    }
}

// sum / count truncated, for the counts of one box size: (sum * m) >> 32 with
// m = floor(2^32 / count) + 1 is exact while sum x count < 2^32, which holds for sums of
// bytes over boxes of up to 4104 pixels; larger boxes divide.
struct Reciprocal {
    // Zero means that Divide has to use a real division. The field is 64 bits wide because a count
    // of 1 gives 2^32 + 1.
    uint64_t multiplier;
    uint32_t count;
    uint32_t Divide(uint32_t sum) const
    {
        // A count of 0 belongs to a box clipped away entirely; its average is defined as 0 instead
        // of dividing by zero.
        if (multiplier == 0)
            return count == 0 ? 0 : sum / count;
        return uint32_t((uint64_t(sum) * multiplier) >> 32);
    }
};

Reciprocal MakeReciprocal(uint32_t count)
{
    // Counts 1 to 4103 get a multiplier. For 3 it is 1431655765 + 1, and a sum of 10 then gives
    // 14316557660 >> 32 = 3.
    if (count == 0 || count >= 4104)
        return {0, count};
    return {(uint64_t(1) << 32) / count + 1, count};
}

// The source pixels averaged along one axis for one destination index. A count of 0 makes the
// resulting pixel 0 in all four bytes.
struct BoxSpan {
    int32_t first;  // first source index
    int32_t count;  // source indices in the span, clipped to the source
};

void BoxSpans(std::vector<BoxSpan>& spans, int destination_extent, int source_extent, int32_t step)
{
    spans.resize(static_cast<size_t>(destination_extent));
    for (int j = 0; j < destination_extent; ++j) {
        // Reducing 5 pixels to 2 has a step of 163840. Both spans count (163840 + 65535) >> 16 = 3
        // pixels, starting at 0 and 163840 >> 16 = 2, so they cover 0 to 2 and 2 to 4 and share
        // pixel 2. With a step below 65536 each span is a single pixel, which amounts to nearest
        // neighbour along that axis.
        const int64_t start = int64_t(j) * step;
        const int64_t end = int64_t(j + 1) * step;
        // positions start, start + 1, ... while below end; the first always counts
        int64_t count = (end - start + 65535) >> 16;
        if (count < 1)
            count = 1;
        const int64_t first = start >> 16;
        // Keeps a span from reading past the source's last row or column; one that starts beyond
        // the end gets count 0.
        if (first + count > source_extent)
            count = std::max<int64_t>(0, source_extent - first);
        spans[size_t(j)] = {int32_t(first), int32_t(count)};
    }
}

// sums[k] = the sum of first[r * stride + k] over the first `rows` rows, for k < count.
void SumRows(uint32_t* sums, const uint8_t* first, int32_t stride, int rows, size_t count)
{
    size_t k = 0;
#if defined(__SSE2__)
    // Up to 257 bytes add up in 16-bit lanes without overflow.
    if (rows <= 257) {
        // 257 x 255 is exactly 65535, the largest value a 16-bit lane holds.
        const __m128i zero = _mm_setzero_si128();
        for (; k + 16 <= count; k += 16) {
            __m128i low = zero, high = zero;
            const uint8_t* at = first + k;
            for (int r = 0; r < rows; ++r, at += stride) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                low = _mm_add_epi16(low, _mm_unpacklo_epi8(bytes, zero));
                high = _mm_add_epi16(high, _mm_unpackhi_epi8(bytes, zero));
            }
            auto* out = reinterpret_cast<__m128i*>(sums + k);
            // Interleaving with zero widens the 16-bit sums to 32 bits and keeps them in byte
            // order.
            _mm_storeu_si128(out, _mm_unpacklo_epi16(low, zero));
            _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(low, zero));
            _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(high, zero));
            _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(high, zero));
        }
    }
#endif
    // Takes the bytes left after the last group of 16, and all of them for boxes taller than 257
    // rows. With zero rows the sums are 0.
    for (; k < count; ++k) {
        uint32_t sum = 0;
        const uint8_t* at = first + k;
        for (int r = 0; r < rows; ++r, at += stride)
            sum += *at;
        sums[k] = sum;
    }
}

// Averages in two stages: SumRows adds each source column over the rows of the box, then every
// destination pixel adds the column sums of its span and divides by the pixel count.
void Box(TImg& destination, const TImg& source, int32_t step_x, int32_t step_y)
{
    const int width = destination.Width;
    const int height = destination.Height;
    thread_local std::vector<BoxSpan> columns;
    thread_local std::vector<BoxSpan> rows;
    thread_local std::vector<Reciprocal> reciprocals;
    thread_local std::vector<uint32_t> sums;
    BoxSpans(columns, width, source.Width, step_x);
    BoxSpans(rows, height, source.Height, step_y);
    int max_columns = 1, max_rows = 1;
    for (const BoxSpan& s : columns)
        max_columns = std::max(max_columns, int(s.count));
    for (const BoxSpan& s : rows)
        max_rows = std::max(max_rows, int(s.count));
    // The table is indexed by the number of pixels in a box, from 0 up to the largest product of
    // the two counts, hence the extra entry.
    reciprocals.resize(size_t(max_columns) * size_t(max_rows) + 1);
    for (size_t c = 0; c < reciprocals.size(); ++c)
        reciprocals[c] = MakeReciprocal(uint32_t(c));

    const size_t sums_size = size_t(source.Width) * 4;
    sums.resize(sums_size);
    int summed_first = -1, summed_count = -1;
    for (int i = 0; i < height; ++i) {
        const BoxSpan row = rows[size_t(i)];
        // Destination rows with the same span reuse the sums, which happens when the height grows
        // while the width shrinks. The initial -1 forces the first summation.
        if (row.first != summed_first || row.count != summed_count) {
            SumRows(sums.data(), source.Data + int64_t(row.first) * source.Stride, source.Stride,
                    row.count, sums_size);
            summed_first = row.first;
            summed_count = row.count;
        }
        uint8_t* dst = destination.Data + int64_t(i) * destination.Stride;
        for (int j = 0; j < width; ++j) {
            const BoxSpan column = columns[size_t(j)];
            const uint32_t* s = sums.data() + 4 * column.first;
            const Reciprocal& r = reciprocals[size_t(column.count) * size_t(row.count)];
#if defined(__SSE2__)
            __m128i sum = _mm_setzero_si128();
            for (int c = 0; c < column.count; ++c)
                sum = _mm_add_epi32(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * c)));
            // Leaves out the counts that need a division or have no pixels, and a count of 1,
            // whose multiplier does not fit a 32-bit lane. These go through Divide below.
            if (r.multiplier != 0 && r.multiplier <= 0xffffffffu) {
                // The same (sum x m) >> 32 in four lanes: even lanes, then odd ones.
                const __m128i m = _mm_set1_epi32(int32_t(uint32_t(r.multiplier)));
                // _mm_mul_epu32 multiplies only lanes 0 and 2, to 64 bits, so the shift brings
                // their quotients down into place.
                const __m128i even = _mm_srli_epi64(_mm_mul_epu32(sum, m), 32);
                // Lanes 1 and 3 are moved down for the multiplication. Their quotients land in the
                // upper halves, already where they belong, and the mask removes the lower halves.
                const __m128i odd = _mm_and_si128(_mm_mul_epu32(_mm_srli_epi64(sum, 32), m),
                                                  _mm_set_epi32(-1, 0, -1, 0));
                const __m128i quotient = _mm_or_si128(even, odd);  // every lane below 256
                const __m128i words = _mm_packs_epi32(quotient, quotient);
                Store32(dst + 4 * j, uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words))));
                continue;
            }
            alignas(16) uint32_t lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
            const uint32_t s0 = lanes[0], s1 = lanes[1], s2 = lanes[2], s3 = lanes[3];
#else
            uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            for (int c = 0; c < column.count; ++c) {
                s0 += s[4 * c];
                s1 += s[4 * c + 1];
                s2 += s[4 * c + 2];
                s3 += s[4 * c + 3];
            }
#endif
            dst[4 * j] = uint8_t(r.Divide(s0));
            dst[4 * j + 1] = uint8_t(r.Divide(s1));
            dst[4 * j + 2] = uint8_t(r.Divide(s2));
            dst[4 * j + 3] = uint8_t(r.Divide(s3));
        }
    }
}

}  // namespace

TImg::TImg(int width, int height)
{
    Allocate(width, height);
}

TImg::~TImg()
{
    Release();
}

TImg::TImg(TImg&& other) noexcept
{
    other.MoveTo(*this);
}

TImg& TImg::operator=(TImg&& other) noexcept
{
    if (this != &other)
        other.MoveTo(*this);
    return *this;
}

// Release comes first, so if the size is rejected or the allocation throws, the image is left
// empty and owns nothing.
void TImg::Allocate(int width, int height)
{
    Release();
    const size_t bytes = ByteCount(int64_t(width) * 4, height);
    Buffer = AllocPixels(bytes);
    Data = Buffer;
    Owned = true;
    Width = width;
    Height = height;
    Stride = 4 * width;
    DisplayWidth = width;
    DisplayHeight = height;
}

// The old buffer is released before data is read, so with copy data must not point into memory
// this image owns.
void TImg::Assign(int width, int height, int stride, uint8_t* data, bool copy)
{
    Release();
    if (copy) {
        const size_t bytes = ByteCount(stride, height);
        Buffer = AllocPixels(bytes);
        Owned = true;
        if (data != nullptr && Buffer != nullptr) {
            // a stride shorter than the row would run past the copy's end
            const size_t row_bytes = std::min(size_t(std::max(0, width)) * 4, size_t(std::max(0, stride)));
            // Copies row by row at the same stride; bytes between the end of a row's pixels and
            // the next row stay undefined in the copy.
            for (int y = 0; y < height; ++y)
                std::memcpy(Buffer + size_t(y) * size_t(stride), data + size_t(y) * size_t(stride),
                            row_bytes);
        }
    } else {
        Buffer = data;
        Owned = false;
    }
    Data = Buffer;
    Width = width;
    Height = height;
    Stride = stride;
    DisplayWidth = width;
    DisplayHeight = height;
}

void TImg::Assign(int width, int height, uint8_t* data, bool copy)
{
    Assign(width, height, 4 * width, data, copy);
}

void TImg::Release()
{
    // Frees Buffer, not Data, since a view may have moved Data. Clearing Owned afterwards makes a
    // second Release free nothing.
    if (Owned)
        FreePixels(Buffer);
    Owned = false;
    Data = nullptr;
    Buffer = nullptr;
    Width = 0;
    Height = 0;
    Stride = 0;
    Decoded.reset();
}

void TImg::MoveTo(TImg& target)
{
    if (&target == this)
        return;
    target.Release();
    target.Owned = Owned;
    target.Data = Data;
    target.Buffer = Buffer;
    target.Width = Width;
    target.Height = Height;
    target.Stride = Stride;
    target.DisplayWidth = DisplayWidth;
    target.DisplayHeight = DisplayHeight;
    target.Decoded = std::move(Decoded);
    // Must be cleared once target holds the buffer, or both images would free it.
    Owned = false;
    Data = nullptr;
    Buffer = nullptr;
    Width = Height = Stride = 0;
    DisplayWidth = DisplayHeight = 0;
}

void TImg::CopyFrom(const TImg& source)
{
    // Without this check Assign would release the very pixels it is about to copy.
    if (&source == this)
        return;
    // Starts from Data, so copying a view yields an image whose Data equals its Buffer, with the
    // parent's stride kept.
    Assign(source.Width, source.Height, source.Stride, source.Data, true);
    // Has to follow Assign, which sets the display size to the pixel size.
    DisplayWidth = source.DisplayWidth;
    DisplayHeight = source.DisplayHeight;
}

void TImg::ResampleFrom(const TImg& source)
{
    const int width = Width, height = Height;
    Decoded.reset();
    if (Data == nullptr || source.Data == nullptr || width <= 0 || height <= 0 ||
        source.Width <= 0 || source.Height <= 0)
        return;
    // Row by row, because the two strides may differ.
    if (source.Width == width && source.Height == height) {
        for (int y = 0; y < height; ++y)
            std::memcpy(Data + int64_t(y) * Stride, source.Data + int64_t(y) * source.Stride,
                        size_t(width) * 4);
        return;
    }
    const int32_t step_x = Step(source.Width, width);
    const int32_t step_y = Step(source.Height, height);
    if (ResampleQuality < 1) {
        // Both steps must be below 65536 for the bilinear branch that follows. Scaling 640 x 480
        // to 1280 x 480 gives steps 32768 and 65536 and therefore goes to Box.
        NearestInto(Data, Stride, width, height, source, step_x, step_y);
    } else if (step_x < 65536 && step_y < 65536) {
        if (source.Width < 2 || source.Height < 2)
            NearestInto(Data, Stride, width, height, source, step_x, step_y);
        else
            Bilinear(*this, source, step_x, step_y);
    } else {
        Box(*this, source, step_x, step_y);
    }
}

// The rectangle is relative to the current view, so views can be nested, and it must lie inside
// the current pixels. With stride 7680, left 10 and top 20 move Data by 153600 + 40 bytes. Buffer
// stays put so that Release can still free it.
void TImg::SetView(int left, int top, int right, int bottom)
{
    Decoded.reset();
    Data += int64_t(top) * Stride + int64_t(left) * 4;
    Width = right - left;
    Height = bottom - top;
}

void TImg::FillWhite()
{
    Decoded.reset();
    if (Data == nullptr || Width <= 0)
        return;
    // Filling by rows leaves the parent's pixels beside a view untouched. Byte 3 is set as well,
    // which this pixel format reads as fully transparent.
    for (int y = 0; y < Height; ++y)
        std::memset(Data + int64_t(y) * Stride, 255, size_t(Width) * 4);
}

void CopyClipped(TImg& target, const TImg& source)
{
    target.Decoded.reset();
    if (target.Data == nullptr || target.Width <= 0)
        return;
    // An image without data counts as 0 x 0, so the loop clears the whole target; ScaleOnto relies
    // on this.
    const int width = source.Data ? std::max(0, std::min(target.Width, source.Width)) : 0;
    const int height = source.Data ? std::max(0, std::min(target.Height, source.Height)) : 0;
    const size_t target_row = size_t(target.Width) * 4;
    for (int y = 0; y < target.Height; ++y) {
        uint8_t* dst = target.Data + int64_t(y) * target.Stride;
        size_t copied = 0;
        if (y < height) {
            copied = size_t(width) * 4;
            std::memcpy(dst, source.Data + int64_t(y) * source.Stride, copied);
        }
        std::memset(dst + copied, 0, target_row - copied);
    }
}

void ScaleOnto(TImg& target, const TImg& source, int width, int height)
{
    target.Decoded.reset();
    if (width == target.Width && height == target.Height) {
        CopyClipped(target, source);
        return;
    }
    if (target.Data == nullptr || target.Width <= 0)
        return;
    if (width <= 0 || height <= 0 || source.Data == nullptr || source.Width <= 0 ||
        source.Height <= 0) {
        TImg none;
        CopyClipped(target, none);
        return;
    }
    if (ResampleQuality >= 1) {
        TImg scaled(width, height);
        scaled.ResampleFrom(source);
        CopyClipped(target, scaled);
        return;
    }
    // Nearest neighbour straight into the target: clear what the picture does not cover.
    const int covered_width = std::min(width, target.Width);
    // Only the part inside the target is cleared around and written.
    const int covered_height = std::min(height, target.Height);
    const size_t target_row = size_t(target.Width) * 4;
    for (int y = 0; y < target.Height; ++y) {
        uint8_t* dst = target.Data + int64_t(y) * target.Stride;
        if (y < covered_height)
            std::memset(dst + size_t(covered_width) * 4, 0, target_row - size_t(covered_width) * 4);
        else
            std::memset(dst, 0, target_row);
    }
    // The steps come from the full requested size, not the covered one, so clipping does not
    // change the scale. Source width 640 shown at 1280 on a target 800 wide steps by 32768 and
    // reads source columns 0 to 399.
    NearestInto(target.Data, target.Stride, covered_width, covered_height, source,
                Step(source.Width, width), Step(source.Height, height));
}

void MakeFullFrame(TImg& picture, int32_t width, int32_t height)
{
    // Pixel size and display size differ when an effect wants the picture shown larger or smaller
    // than its pixels.
    const bool scaled =
        picture.Width != picture.DisplayWidth || picture.Height != picture.DisplayHeight;
    if (scaled) {
        TImg frame(width, height);
        // ScaleOnto would only copy here, since the requested size equals the frame's, so the
        // full-frame case calls ResampleFrom directly. A 960 x 540 picture displayed at 1920 x
        // 1080 is thus really enlarged.
        if (picture.DisplayWidth == width && picture.DisplayHeight == height)
            frame.ResampleFrom(picture);
        else
            ScaleOnto(frame, picture, picture.DisplayWidth, picture.DisplayHeight);
        // The old pixels are released only now, after they have been read; the display size
        // becomes the frame's.
        frame.MoveTo(picture);
    } else if (picture.DisplayWidth != width || picture.DisplayHeight != height) {
        TImg frame(width, height);
        CopyClipped(frame, picture);
        frame.MoveTo(picture);
    }
}
