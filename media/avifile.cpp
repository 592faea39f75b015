/*
 * Reads pictures and sound from RIFF files through a chunk index, handing out pictures of four
 * bytes a pixel and 16-bit PCM. Open takes the first video and the first audio stream and gives
 * each its own decoder object; both keep pointers into Reader, so they must be destroyed before it
 * is closed. GetDIB, GetFrame and ReadFrame all end in ProducePicture, which turns VideoPosition
 * into a chunk index and then advances it, and GetAudio moves AudioPosition in the same way.
 * Requests in rising order carry on from the codec's present state, while a jump makes it flush
 * and restart. Plain RGB pictures and PCM or float sound bypass FFmpeg and are found by
 * arithmetic.
 */
#include "media/avifile.h"
#include "media/decodedpicture.h"
#include "media/ffhandles.h"
#include "media/fflog.h"
#include "media/littleendian.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

using ff::CodecPtr;
using ff::FramePtr;
using ff::PacketPtr;
using ff::SwrPtr;
using ff::SwsPtr;
using le::Get16;
using le::Get32;

// Compressed audio chunks are split into packets by a parser; the shared handles have none.
struct ParserDeleter {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserDeleter>;

// Upper bound on what one GetAudio call returns, cut down there to whole sample frames: 16-bit
// stereo gives 44100 / 4 = 11025 frames.
constexpr int kAudioChunkBytes = 44100;
// Both picture sides are held to this before any buffer size is multiplied out from them.
constexpr int kMaxDimension = TAVFile::MaxPictureSide;

// Upper-cases a fourcc, for writers that store "xvid" where the tables say "XVID".
uint32_t UpperFourCC(uint32_t tag)
{
    // The first character sits in the low byte, so "xvid" is 0x64697678 and comes out as
    // 0x44495658. Bytes outside a to z, such as digits and spaces, pass unchanged.
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        uint8_t c = uint8_t(tag >> (8 * k));
        if (c >= 'a' && c <= 'z')
            c = uint8_t(c - 'a' + 'A');
        out |= uint32_t(c) << (8 * k);
    }
    return out;
}

// Computes a * b / c, rounded towards zero, with a 128-bit product so that large positions cannot
// overflow half way. A zero divisor gives 0. For example, frame 10 at 25 per second and 44100 Hz
// is 10 * 44100 / 25 = 17640.
int64_t MulDiv(int64_t a, int64_t b, int64_t c)
{
    if (c == 0)
        return 0;
    const __int128 q = (__int128)a * b / c;
    // Stopping at a quarter of the 64-bit range leaves callers room to add or subtract two results
    // without overflow.
    return int64_t(std::clamp<__int128>(q, INT64_MIN / 4, INT64_MAX / 4));
}

// Gives context a copy of the stream's extra codec data (padded, as decoders read past its end)
// and opens it on codec; false with the reason when either fails.
bool OpenDecoder(AVCodecContext* context, const AVCodec* codec, const uint8_t* extra,
                 size_t extra_size, std::string& why)
{
    // The context frees its extradata itself, so it must get its own av_malloc block and not a
    // pointer into the stream's format. Without extra data the field stays null.
    if (extra_size > 0) {
        context->extradata =
            static_cast<uint8_t*>(av_mallocz(extra_size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context->extradata == nullptr) {
            why = "out of memory";
            return false;
        }
        std::memcpy(context->extradata, extra, extra_size);
        context->extradata_size = int(extra_size);
    }
    // Codecs read their parameters while opening, so the caller must have filled in the context's
    // fields by now.
    if (avcodec_open2(context, codec, nullptr) < 0) {
        why = "decoder refused the stream";
        return false;
    }
    return true;
}

// The fourth byte of decoded pictures means transparency here: make them opaque.
void ClearFourthBytes(uint8_t* first_row, int64_t stride, int width, int height)
{
    // The stride may be negative for bottom-up targets; the row offset is therefore signed 64-bit
    // arithmetic.
    for (int y = 0; y < height; ++y) {
        uint8_t* row = first_row + y * stride;
        int x = 0;
#if defined(__SSE2__)
        // In little-endian order the mask's zero byte falls on offset 3 of each pixel. Loads and
        // stores are the unaligned kind because the rows may lie in a caller's buffer.
        const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
        for (; x + 4 <= width; x += 4) {
            __m128i* p = reinterpret_cast<__m128i*>(row + 4 * x);
            _mm_storeu_si128(p, _mm_and_si128(_mm_loadu_si128(p), keep));
        }
#endif
        // Finishes the pixels left over from groups of four, or the whole row without SSE2. At
        // width 10 the vector loop covers 0 to 7 and this one 8 and 9.
        for (; x < width; ++x)
            row[4 * x + 3] = 0;
    }
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Video

class TAVIFile::TVideoDecoder {
public:
    // False (with the reason) when the stream's pictures cannot be produced.
    bool Init(const TRIFFReader& reader, size_t stream, std::string& why);
    // The decoder, for naming its lines in FFmpeg's log.
    const void* LogContext() const { return Context.get(); }
    // Writes the picture of frame index into rows `stride` bytes apart; false when none.
    bool Produce(int64_t index, uint8_t* first_row, int64_t stride);
    // One chunk stands for one frame, empty chunks included, so a frame index is also a chunk
    // index.
    int Count() const { return int(std::min<size_t>(S->Chunks.size(), size_t(INT32_MAX))); }

    int Width = 0;
    int Height = 0;
    // Packets the codec has accepted, including those decoded merely to reach a later picture. Raw
    // streams leave it at 0.
    int64_t Sent = 0;

private:
    bool ProduceRaw(int chunk, uint8_t* first_row, int64_t stride);
    bool DecodeTo(int chunk);
    void Restart(int chunk);
    bool SendChunk(int chunk);
    void Convert(const AVFrame* frame, uint8_t* first_row, int64_t stride);
    int KeyAtOrBefore(int chunk) const;

    // Both pointers are borrowed from the reader given to Init, which must outlive this object
    // with its Streams unchanged.
    const TRIFFReader* R = nullptr;
    const TRIFFReader::TStream* S = nullptr;
    bool Raw = false;
    int Bits = 0;
    bool BottomUp = true;
    // Colours for 8-bit pictures with the fourth byte already zeroed; entries the file does not
    // supply stay black.
    uint32_t Palette[256] = {};
    std::vector<uint8_t> ChunkData;
    // The chunk whose bytes ChunkData holds, or -1 for none, so that drawing the same raw frame
    // again needs no file read.
    int ChunkDataIndex = -1;

    CodecPtr Context;
    FramePtr Frame;
    // The last picture DecodeTo kept, belonging to CachedChunk. Repeats and the empty chunks after
    // it are converted from here without decoding.
    FramePtr Cached;
    PacketPtr Packet;
    SwsPtr Scaler;
    bool ScalerFullRange = false;
    // Numbers of the non-empty key chunks in ascending order, which the binary search in
    // KeyAtOrBefore relies on.
    std::vector<int> Keys;
    std::deque<int> InFlight;  // chunks sent whose pictures have not come out yet
    // The next chunk to hand to the codec; everything from the last restart point up to here has
    // been sent or skipped as empty.
    int NextSend = 0;
    int CachedChunk = -1;
    // Set once the end-of-stream packet has gone in; the codec then takes no more input until
    // Restart flushes it.
    bool Draining = false;
    // Set at the start and after any failure that leaves the codec's state unusable, forcing the
    // next DecodeTo back to a key chunk.
    bool NeedsRestart = true;
};

// Reads the bitmap header, then settles on one of two routes: common RGB depths are unpacked by
// ProduceRaw, and everything else needs an FFmpeg decoder. On false the object must be thrown
// away.
bool TAVIFile::TVideoDecoder::Init(const TRIFFReader& reader, size_t stream, std::string& why)
{
    R = &reader;
    S = &reader.Streams[stream];
    const std::vector<uint8_t>& f = S->Format;
    // Every fixed header field read below lies within these 40 bytes.
    if (f.size() < 40) {
        why = "short bitmap header";
        return false;
    }
    const uint32_t header_size = Get32(f.data());
    const int32_t width = int32_t(Get32(f.data() + 4));
    const int32_t height = int32_t(Get32(f.data() + 8));
    Bits = Get16(f.data() + 14);
    const uint32_t compression = Get32(f.data() + 16);
    // INT32_MIN has no positive counterpart, so it is refused before std::abs sees it. A negative
    // height is legal and means that rows are stored top down.
    if (width <= 0 || width > kMaxDimension || height == 0 || height == INT32_MIN ||
        std::abs(height) > kMaxDimension) {
        why = width > 0 && height != 0 && height != INT32_MIN
                  ? TAVFile::PictureSizeMessage(width, std::abs(int64_t(height)))
                  : "bad picture size";
        return false;
    }
    Width = width;
    Height = std::abs(height);
    BottomUp = height > 0;

    const bool rgb = compression == 0 || compression == TRIFFReader::FourCC("DIB ") ||
                     compression == TRIFFReader::FourCC("RGB ");
    // RGB of other depths, such as 4 bits, falls through to FFmpeg's raw video decoder below.
    if (rgb && (Bits == 32 || Bits == 24 || Bits == 16 || Bits == 8)) {
        Raw = true;
        if (Bits == 8) {
            // The palette follows the header, which is taken as at least 40 bytes even if its size
            // field says less.
            const size_t palette_at = std::max<uint32_t>(header_size, 40);
            // A count of 0 or above 256 is read as 256, and the loop still stops where the format
            // data ends. With a 40-byte header and 104 bytes in all, 16 entries fit: 40 + 4 * 16 =
            // 104.
            uint32_t colours = Get32(f.data() + 32);
            if (colours == 0 || colours > 256)
                colours = 256;
            for (uint32_t k = 0; k < colours && palette_at + 4 * (k + 1) <= f.size(); ++k)
                Palette[k] = Get32(f.data() + palette_at + 4 * k) & 0x00FFFFFF;
        }
        return true;
    }

    const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
    // The codec is looked up by the compression code as stored, then upper-cased, then by the
    // stream's handler in the same two ways; the first match wins.
    AVCodecID id = rgb ? AV_CODEC_ID_RAWVIDEO : av_codec_get_id(tags, compression);
    if (id == AV_CODEC_ID_NONE)
        id = av_codec_get_id(tags, UpperFourCC(compression));
    if (id == AV_CODEC_ID_NONE)
        id = av_codec_get_id(tags, S->Handler);
    if (id == AV_CODEC_ID_NONE)
        id = av_codec_get_id(tags, UpperFourCC(S->Handler));
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (codec == nullptr) {
        why = "no decoder";
        return false;
    }
    Context.reset(avcodec_alloc_context3(codec));
    Frame = ff::MakeFrame();
    Cached = ff::MakeFrame();
    Packet = ff::MakePacket();
    if (!Context || !Frame || !Cached || !Packet) {
        why = "out of memory";
        return false;
    }
    Context->width = Width;
    Context->height = Height;
    Context->codec_tag = compression;
    Context->bits_per_coded_sample = Bits;
    // Frame threading would hold back extra pictures per thread; with one thread the only delay is
    // the codec's own reordering.
    Context->thread_count = 1;
    // Whatever follows the header is codec data. The clamp keeps the offset inside the block: a
    // header size of 0 gives 40, and one beyond the end gives no extra data. Its bounds are in
    // order because f.size() is at least 40 here.
    const size_t extra_at = std::clamp<size_t>(header_size, 40, f.size());
    if (!OpenDecoder(Context.get(), codec, f.data() + extra_at, f.size() - extra_at, why))
        return false;
    // Empty chunks are left out even when flagged as key, since there is nothing in them to start
    // decoding from.
    for (size_t k = 0; k < S->Chunks.size(); ++k)
        if (S->Chunks[k].Key && S->Chunks[k].Size > 0)
            Keys.push_back(int(k));
    return true;
}

// Finds where decoding must start to reach chunk. With Keys 0, 12 and 24, chunk 20 gives 12, and
// chunk 12 gives itself because upper_bound steps past equal entries.
int TAVIFile::TVideoDecoder::KeyAtOrBefore(int chunk) const
{
    auto it = std::upper_bound(Keys.begin(), Keys.end(), chunk);
    if (it == Keys.begin())
        return 0;  // no key flags at all before it: start at the beginning
    return *(it - 1);
}

// Frames are counted from 0 at the stream's first chunk, without the stream's start offset. The
// stride may be negative to fill the rows from the bottom up.
bool TAVIFile::TVideoDecoder::Produce(int64_t index, uint8_t* first_row, int64_t stride)
{
    if (index < 0 || index >= Count())
        return false;
    // An empty chunk repeats the picture before it.
    int chunk = int(index);
    // With chunk sizes 500, 0, 0, frame 2 walks back to chunk 0, which is then normally served
    // from the cache.
    while (chunk >= 0 && S->Chunks[size_t(chunk)].Size == 0)
        --chunk;
    // Nothing but empty chunks so far: a black picture counts as success.
    if (chunk < 0) {
        for (int y = 0; y < Height; ++y)
            std::memset(first_row + y * stride, 0, size_t(Width) * 4);
        return true;
    }
    if (Raw)
        return ProduceRaw(chunk, first_row, stride);
    // A failed DecodeTo may have replaced Cached with a later picture, so its result decides
    // whether there is something to convert.
    if (chunk != CachedChunk && !DecodeTo(chunk))
        return false;
    Convert(Cached.get(), first_row, stride);
    return true;
}

bool TAVIFile::TVideoDecoder::ProduceRaw(int chunk, uint8_t* first_row, int64_t stride)
{
    const TRIFFReader::TChunk& c = S->Chunks[size_t(chunk)];
    // Stored rows are padded to multiples of four bytes. At width 5 and 24 bits a row is 120 bits,
    // rounded up to 16 bytes, while the final row needs just 15.
    const size_t row_bytes = ((size_t(Width) * size_t(Bits) + 31) / 32) * 4;
    // The last row needs no padding.
    const size_t needed = row_bytes * size_t(Height - 1) + (size_t(Width) * size_t(Bits) + 7) / 8;
    if (c.Size < needed)
        return false;
    if (ChunkDataIndex != chunk) {
        ChunkData.resize(needed);
        if (!R->Read(c.Offset, ChunkData.data(), needed)) {
            // The buffer may be partly overwritten by now, so it must not pass for the chunk it
            // held before.
            ChunkDataIndex = -1;
            return false;
        }
        ChunkDataIndex = chunk;
    }
    for (int y = 0; y < Height; ++y) {
        // Output rows run from the top, so for a bottom-up picture row 0 is taken from the last
        // stored row.
        const uint8_t* in = ChunkData.data() + size_t(BottomUp ? Height - 1 - y : y) * row_bytes;
        uint8_t* out = first_row + y * stride;
        switch (Bits) {
        case 32:
            std::memcpy(out, in, size_t(Width) * 4);
            break;
        case 24:
            for (int x = 0; x < Width; ++x, in += 3, out += 4) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out[3] = 0;
            }
            break;
        case 16:
            for (int x = 0; x < Width; ++x, in += 2, out += 4) {
                const uint16_t v = Get16(in);  // x1r5g5b5
                const uint8_t b = uint8_t(v & 31), g = uint8_t((v >> 5) & 31), r = uint8_t((v >> 10) & 31);
                // Copying the top bits into the low ones stretches 0..31 over the full 0..255: 31
                // gives 248 | 7 = 255, and 16 gives 128 | 4 = 132.
                out[0] = uint8_t(b << 3 | b >> 2);
                out[1] = uint8_t(g << 3 | g >> 2);
                out[2] = uint8_t(r << 3 | r >> 2);
                out[3] = 0;
            }
            break;
        default:
            // Init lets no other depth but 8 bits reach this case; a byte indexes all 256 palette
            // entries, so it needs no range check.
            for (int x = 0; x < Width; ++x, out += 4)
                std::memcpy(out, &Palette[in[x]], 4);
            break;
        }
    }
    return true;
}

// Makes the codec forget its references and queued pictures so that chunk can go in next; chunk
// should be a key chunk or the first. Cached and CachedChunk are left alone because that picture
// is still valid.
void TAVIFile::TVideoDecoder::Restart(int chunk)
{
    avcodec_flush_buffers(Context.get());
    InFlight.clear();
    NextSend = chunk;
    Draining = false;
    NeedsRestart = false;
}

// Expects a codec with room for input, which DecodeTo ensures by receiving until EAGAIN first.
// False means that memory or the file failed, not that the data was bad.
bool TAVIFile::TVideoDecoder::SendChunk(int chunk)
{
    const TRIFFReader::TChunk& c = S->Chunks[size_t(chunk)];
    av_packet_unref(Packet.get());
    if (av_new_packet(Packet.get(), int(c.Size)) < 0)
        return false;
    if (!R->Read(c.Offset, Packet->data, c.Size))
        return false;
    Packet->pts = Packet->dts = chunk;
    if (c.Key)
        Packet->flags |= AV_PKT_FLAG_KEY;
    const int result = avcodec_send_packet(Context.get(), Packet.get());
    if (result == 0) {
        // Queue accepted chunks alone: each entry is later paired with one picture coming out, and
        // an entry for a rejected packet would shift all the following pairs.
        InFlight.push_back(chunk);
        ++Sent;
    }
    return true;  // a packet the decoder rejects gives no picture; its frame cannot be had
}

// Leaves the picture of chunk in Cached, decoding as many chunks before it as needed. Pictures are
// numbered by pairing them with InFlight in order, so where the codec reorders, frame numbers
// follow the order of output, not of storage.
bool TAVIFile::TVideoDecoder::DecodeTo(int chunk)
{
    const int key = KeyAtOrBefore(chunk);
    // The chunk the next picture out will be paired with; a target below it has already gone by.
    const int next_out = InFlight.empty() ? NextSend : InFlight.front();
    // Backwards, or forwards past a key frame not yet sent: start over from the key frame.
    if (NeedsRestart || chunk < next_out || chunk <= CachedChunk || key >= NextSend)
        Restart(key);
    const int count = Count();
    // Takes out all the pictures the codec has ready before sending it one more chunk, so it is
    // not asked to accept input while its output is full.
    for (;;) {
        const int result = avcodec_receive_frame(Context.get(), Frame.get());
        if (result == 0) {
            // A picture beyond the number of chunks sent has no frame number to go by, so it is
            // dropped.
            if (InFlight.empty()) {
                av_frame_unref(Frame.get());
                continue;
            }
            const int out = InFlight.front();
            InFlight.pop_front();
            // Going past the target means its own packet gave no picture. The later picture is
            // still kept under its own number, so a request for that frame can use it, but this
            // call fails.
            if (out >= chunk) {
                // Swapping the handles keeps the picture without copying it; the unref then
                // releases the one cached before.
                std::swap(Frame, Cached);
                av_frame_unref(Frame.get());
                CachedChunk = out;
                return out == chunk;
            }
            av_frame_unref(Frame.get());
            continue;
        }
        // Either a decoding error or the end of the drained stream; in both cases the codec is of
        // no use until flushed.
        if (result != AVERROR(EAGAIN)) {
            NeedsRestart = true;
            return false;
        }
        // Empty chunks are stepped over here, as they hold no picture data; Produce maps their
        // frames to an earlier chunk.
        while (NextSend < count && S->Chunks[size_t(NextSend)].Size == 0)
            ++NextSend;
        if (NextSend < count) {
            if (!SendChunk(NextSend)) {
                NeedsRestart = true;
                return false;
            }
            ++NextSend;
        } else if (!Draining) {
            // A null packet makes the codec release the pictures it holds back for reordering;
            // without it the last frames of such a stream could not be reached.
            avcodec_send_packet(Context.get(), nullptr);
            Draining = true;
        } else {
            NeedsRestart = true;
            return false;
        }
    }
}

// Scales to the size in the stream header, even if the codec reports another, and writes four
// bytes a pixel in blue, green, red order.
void TAVIFile::TVideoDecoder::Convert(const AVFrame* frame, uint8_t* first_row, int64_t stride)
{
    // The "J" formats are the plain ones at full range; the scaler wants them said so.
    AVPixelFormat format = AVPixelFormat(frame->format);
    bool full_range = frame->color_range == AVCOL_RANGE_JPEG;
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: format = AV_PIX_FMT_YUV420P; full_range = true; break;
    case AV_PIX_FMT_YUVJ422P: format = AV_PIX_FMT_YUV422P; full_range = true; break;
    case AV_PIX_FMT_YUVJ444P: format = AV_PIX_FMT_YUV444P; full_range = true; break;
    case AV_PIX_FMT_YUVJ440P: format = AV_PIX_FMT_YUV440P; full_range = true; break;
    case AV_PIX_FMT_YUVJ411P: format = AV_PIX_FMT_YUV411P; full_range = true; break;
    default: break;
    }
    SwsContext* previous = Scaler.get();
    // The call takes over the old context: it returns it when the parameters still match and
    // otherwise frees it and makes a new one. That is why the handle is released and not merely
    // read.
    Scaler.reset(sws_getCachedContext(Scaler.release(), frame->width, frame->height, format, Width,
                                      Height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr));
    // A new context starts with default colour details, and the range can change while size and
    // format stay the same; either case calls for setting it again. The remaining details are
    // passed back as they were read.
    if (Scaler && (Scaler.get() != previous || full_range != ScalerFullRange)) {
        int* inv_table;
        int* table;
        int src_range, dst_range, brightness, contrast, saturation;
        if (sws_getColorspaceDetails(Scaler.get(), &inv_table, &src_range, &table, &dst_range,
                                     &brightness, &contrast, &saturation) >= 0)
            sws_setColorspaceDetails(Scaler.get(), inv_table, full_range ? 1 : 0, table, dst_range,
                                     brightness, contrast, saturation);
        ScalerFullRange = full_range;
    }
    // Without a scaler the rows are blacked out, so the caller does not see stale memory.
    if (!Scaler) {
        for (int y = 0; y < Height; ++y)
            std::memset(first_row + y * stride, 0, size_t(Width) * 4);
        return;
    }
    ScaleToRows(Scaler.get(), frame, first_row, stride, Width, Height);
    ClearFourthBytes(first_row, stride, Width, Height);
}

// ------------------------------------------------------------------------------------------
// Audio

class TAVIFile::TAudioDecoder {
public:
    bool Init(const TRIFFReader& reader, size_t stream, std::string& why);
    const void* LogContext() const { return Context.get(); }
    // Up to max_frames sample frames of 16-bit PCM from position into out; 0 when the data
    // has ended. Throws the family's audio errors.
    int Read(int64_t position, uint8_t* out, int max_frames);

    int Channels = 0;
    int SampleRate = 0;
    // Length and start are both in sample frames at SampleRate, whatever unit the stream itself
    // counts in. Positions given to Read do not include StartFrames.
    int64_t LengthFrames = 0;
    int64_t StartFrames = 0;

private:
    // The first two kinds are read straight from the chunks by ReadPCM; Codec goes through FFmpeg
    // and Pending.
    enum TKind { PCM, Float, Codec };
    int ReadPCM(int64_t position, uint8_t* out, int max_frames);
    bool ReadStreamBytes(uint64_t byte, uint8_t* out, size_t size);
    int ReadCodec(int64_t position, uint8_t* out, int max_frames);
    void Reseek(int64_t position);
    void DecodeMore();
    void SendAndReceive(AVPacket* packet);
    void Receive();

    const TRIFFReader* R = nullptr;
    const TRIFFReader::TStream* S = nullptr;
    TKind Kind = PCM;
    int Bits = 16;
    // Bytes per sample frame for PCM and Float, corrected by Init if the file's value cannot be
    // right; for Codec it is the file's own value.
    int BlockAlign = 0;
    // Holds raw sample bytes in ReadPCM and one compressed chunk in DecodeMore; its content does
    // not last beyond a call.
    std::vector<uint8_t> Scratch;

    CodecPtr Context;
    ParserPtr Parser;
    FramePtr Frame;
    PacketPtr Packet;
    SwrPtr Resampler;
    AVCodecID CodecId = AV_CODEC_ID_NONE;
    // The input the resampler was built for; Receive rebuilds it when a frame differs. A format of
    // -1 matches no real one.
    int ResamplerFormat = -1, ResamplerRate = 0, ResamplerChannels = 0;
    std::vector<int16_t> Pending;  // decoded samples not handed out, from PendingBegin on
    size_t PendingBegin = 0;
    int64_t NextPosition = -1;  // the position Pending's first frame belongs to
    int64_t Skip = 0;           // frames still to drop after a seek
    size_t NextChunk = 0;
    uint32_t ChunkOffset = 0;   // where to start inside NextChunk
    // The end-of-stream packet has been sent and must not be sent again before a seek.
    bool Flushed = false;
    // No more samples will come, so ReadCodec hands out what is left, even if that is less than
    // was asked for.
    bool Ended = false;
};

// Validates the wave header, then chooses between direct reading and an FFmpeg decoder. Lengths
// come from the indexed data, not from a length stated in the header.
bool TAVIFile::TAudioDecoder::Init(const TRIFFReader& reader, size_t stream, std::string& why)
{
    R = &reader;
    S = &reader.Streams[stream];
    const std::vector<uint8_t>& f = S->Format;
    if (f.size() < 14) {
        why = "short wave format";
        return false;
    }
    uint16_t tag = Get16(f.data());
    Channels = Get16(f.data() + 2);
    // The cap of 16777216 keeps the value within int and its product with a 32-bit scale within 56
    // bits.
    SampleRate = int(std::min<uint32_t>(Get32(f.data() + 4), 1u << 24));
    BlockAlign = Get16(f.data() + 12);
    Bits = f.size() >= 16 ? Get16(f.data() + 14) : 0;
    // The size the header claims for its extra bytes is cut to what is really there.
    const size_t extra = f.size() >= 18 ? std::min<size_t>(Get16(f.data() + 16), f.size() - 18) : 0;
    if (tag == 0xFFFE && extra >= 22)  // WAVE_FORMAT_EXTENSIBLE: the sub-format names the coding
        tag = Get16(f.data() + 18 + 6);
    if (Channels <= 0 || Channels > 64 || SampleRate <= 0) {
        why = "bad wave format";
        return false;
    }

    if ((tag == 1 && (Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32)) ||
        (tag == 3 && (Bits == 32 || Bits == 64))) {
        Kind = tag == 1 ? PCM : Float;
        // Samples may sit in wider containers: stereo 24-bit with a block of 8 has 4 bytes each
        // and is kept. Stereo 16-bit with a block of 2 would leave one byte per sample, so the
        // block is recomputed as 2 * 2 = 4.
        const int container = BlockAlign / Channels;
        if (BlockAlign <= 0 || BlockAlign % Channels != 0 || container * 8 < Bits || container > 8)
            BlockAlign = Channels * ((Bits + 7) / 8);
        // The division drops an incomplete frame at the end of the data.
        LengthFrames = int64_t(S->TotalBytes / uint64_t(BlockAlign));
        // Start counts stream units of Scale / Rate seconds; multiplying by SampleRate turns them
        // into sample frames.
        StartFrames = MulDiv(S->Start, int64_t(S->Scale) * SampleRate, S->Rate);
        return true;
    }

    Kind = Codec;
    const AVCodecTag* const tags[] = {avformat_get_riff_audio_tags(), nullptr};
    CodecId = av_codec_get_id(tags, tag);
    const AVCodec* codec = CodecId == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(CodecId);
    if (codec == nullptr) {
        why = "no decoder";
        return false;
    }
    Context.reset(avcodec_alloc_context3(codec));
    Frame = ff::MakeFrame();
    Packet = ff::MakePacket();
    if (!Context || !Frame || !Packet) {
        why = "out of memory";
        return false;
    }
    av_channel_layout_default(&Context->ch_layout, Channels);
    Context->sample_rate = SampleRate;
    Context->block_align = BlockAlign;
    Context->bit_rate = int64_t(Get32(f.data() + 8)) * 8;
    Context->bits_per_coded_sample = Bits;
    Context->codec_tag = tag;
    // In the extensible form the extra bytes describe the sub-format and are not codec data, so
    // the decoder does not get them.
    const bool copy_extra = extra > 0 && Get16(f.data()) != 0xFFFE;
    if (!OpenDecoder(Context.get(), codec, copy_extra ? f.data() + 18 : nullptr,
                     copy_extra ? extra : 0, why))
        return false;
    // Null when FFmpeg has no parser for this codec; DecodeMore then sends each chunk whole.
    Parser.reset(av_parser_init(CodecId));
    // Length from what the index holds, in the stream's samples, then in sample frames.
    const uint64_t samples = S->SampleSize > 0 ? S->TotalBytes / S->SampleSize : S->Chunks.size();
    LengthFrames = MulDiv(int64_t(samples), int64_t(S->Scale) * SampleRate, S->Rate);
    StartFrames = MulDiv(S->Start, int64_t(S->Scale) * SampleRate, S->Rate);
    return true;
}

// Treats the stream's chunks as one run of bytes, since a sample frame or a request may straddle
// them. With two chunks of 100 bytes, 20 bytes from 90 on take 10 from each. On false, out may be
// partly filled.
bool TAVIFile::TAudioDecoder::ReadStreamBytes(uint64_t byte, uint8_t* out, size_t size)
{
    while (size > 0) {
        const size_t k = S->ChunkOfByte(byte);
        if (k >= S->Chunks.size())
            return false;
        const uint64_t inside = byte - S->ByteStarts[k];
        const size_t take = size_t(std::min<uint64_t>(size, S->Chunks[k].Size - inside));
        if (!R->Read(S->Chunks[k].Offset + inside, out, take))
            return false;
        out += take;
        byte += take;
        size -= take;
    }
    return true;
}

int TAVIFile::TAudioDecoder::Read(int64_t position, uint8_t* out, int max_frames)
{
    if (position < 0 || max_frames <= 0)
        return 0;
    return Kind == Codec ? ReadCodec(position, out, max_frames) : ReadPCM(position, out, max_frames);
}

// Converts directly from file bytes and keeps no position of its own, so jumping about costs
// nothing extra.
int TAVIFile::TAudioDecoder::ReadPCM(int64_t position, uint8_t* out, int max_frames)
{
    if (position >= LengthFrames)
        return 0;
    const int frames = int(std::min<int64_t>(max_frames, LengthFrames - position));
    const uint64_t byte = uint64_t(position) * uint64_t(BlockAlign);
    auto* samples = reinterpret_cast<int16_t*>(out);
    // Packed 16-bit samples already have the output's layout and go straight into the caller's
    // buffer.
    if (Kind == PCM && Bits == 16 && BlockAlign == 2 * Channels) {
        if (!ReadStreamBytes(byte, out, size_t(frames) * size_t(BlockAlign)))
            throw AVFileErrorGetAudio();
        return frames;
    }
    Scratch.resize(size_t(frames) * size_t(BlockAlign));
    if (!ReadStreamBytes(byte, Scratch.data(), Scratch.size()))
        throw AVFileErrorGetAudio();
    const int container = BlockAlign / Channels;
    for (int k = 0; k < frames; ++k)
        for (int c = 0; c < Channels; ++c) {
            const uint8_t* p = Scratch.data() + size_t(k) * size_t(BlockAlign) + size_t(c) * size_t(container);
            int16_t v;
            if (Kind == Float) {
                double x;
                if (Bits == 32) {
                    float f;
                    std::memcpy(&f, p, 4);
                    x = f;
                } else {
                    std::memcpy(&x, p, 8);
                }
                // NaN would pass through the clamp and has no integer value, so it becomes
                // silence. Full scale 1.0 gives 32768 and is held to 32767.
                x = std::isnan(x) ? 0.0 : std::clamp(x * 32768.0, -32768.0, 32767.0);
                v = int16_t(std::lrint(x));
            } else if (container == 1) {
                // Eight-bit samples are unsigned around 128: 0 gives -32768, 128 gives 0 and 255
                // gives 32512.
                v = int16_t((int(p[0]) - 128) * 256);
            } else {
                // the sample is left-justified in its container: its top two bytes
                v = int16_t(p[container - 2] | p[container - 1] << 8);
            }
            samples[size_t(k) * size_t(Channels) + size_t(c)] = v;
        }
    return frames;
}

// Prepares decoding so that the next frame handed out is the one at position: it starts at the
// stream sample containing it and drops the frames before it through Skip.
void TAVIFile::TAudioDecoder::Reseek(int64_t position)
{
    avcodec_flush_buffers(Context.get());
    // The old parser and resampler may still hold data from before the jump, which would otherwise
    // be heard at the new place.
    Parser.reset(av_parser_init(CodecId));
    Resampler.reset();
    ResamplerFormat = -1;
    Pending.clear();
    PendingBegin = 0;
    Flushed = Ended = false;
    // The stream sample that holds the position, and the sample frame it starts at.
    const int64_t per_second = int64_t(S->Scale) * SampleRate;
    int64_t sample = S->Rate > 0 && per_second > 0 ? MulDiv(position, S->Rate, per_second) : 0;
    if (S->SampleSize > 0) {
        // Fixed-size samples are located by byte, possibly in the middle of a chunk, hence
        // ChunkOffset. Otherwise the sample number is the chunk number.
        const uint64_t byte = uint64_t(sample) * S->SampleSize;
        NextChunk = S->ChunkOfByte(byte);
        ChunkOffset = NextChunk < S->Chunks.size() ? uint32_t(byte - S->ByteStarts[NextChunk]) : 0;
    } else {
        NextChunk = size_t(std::min<int64_t>(sample, int64_t(S->Chunks.size())));
        ChunkOffset = 0;
    }
    // Past the last chunk there is nothing to decode: DecodeMore goes straight to flushing, and
    // the read returns 0 frames.
    if (NextChunk >= S->Chunks.size()) {
        NextChunk = S->Chunks.size();
        sample = 0;
    }
    // With a scale of 1152 and both rates 44100, position 3000 lies in sample 2, which starts at
    // 2304, so 696 frames are dropped.
    const int64_t start = MulDiv(sample, per_second, S->Rate);
    NextPosition = std::min(start, position);
    Skip = position - NextPosition;
    // Frames still to be skipped do not count, so Pending is taken to begin at the requested
    // position.
    NextPosition = position;
}

// Empties the codec of finished frames and appends them to Pending as interleaved 16-bit samples
// in the header's channel count and rate. It returns when the codec wants more input or has ended.
void TAVIFile::TAudioDecoder::Receive()
{
    for (;;) {
        const int result = avcodec_receive_frame(Context.get(), Frame.get());
        if (result == AVERROR(EAGAIN))
            return;
        if (result == AVERROR_EOF) {
            Ended = true;
            return;
        }
        if (result < 0)
            throw AVFileErrorGetAudio("Could not decompress audio!");
        // The true sample format is known only from a decoded frame and may change along the
        // stream, so the resampler is built here and not in Init.
        if (!Resampler || Frame->format != ResamplerFormat || Frame->sample_rate != ResamplerRate ||
            Frame->ch_layout.nb_channels != ResamplerChannels) {
            AVChannelLayout out_layout;
            // The output has the header's channel count whatever the frame holds, so the frame
            // size of Pending stays constant.
            av_channel_layout_default(&out_layout, Channels);
            SwrContext* swr = nullptr;
            if (swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_S16, SampleRate, &Frame->ch_layout,
                                    AVSampleFormat(Frame->format), Frame->sample_rate, 0, nullptr) < 0 ||
                swr_init(swr) < 0) {
                swr_free(&swr);
                av_channel_layout_uninit(&out_layout);
                throw AVFileErrorGetAudio("Could not decompress audio!");
            }
            av_channel_layout_uninit(&out_layout);
            Resampler.reset(swr);
            ResamplerFormat = Frame->format;
            ResamplerRate = Frame->sample_rate;
            ResamplerChannels = Frame->ch_layout.nb_channels;
        }
        // This is an upper bound that includes samples the resampler holds back; Pending grows by
        // it and is trimmed below to what was really written.
        const int room = swr_get_out_samples(Resampler.get(), Frame->nb_samples);
        const size_t old = Pending.size();
        Pending.resize(old + size_t(std::max(room, 0)) * size_t(Channels));
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(Pending.data() + old)};
        const int got = swr_convert(Resampler.get(), out, room,
                                    const_cast<const uint8_t**>(Frame->extended_data), Frame->nb_samples);
        av_frame_unref(Frame.get());
        if (got < 0)
            throw AVFileErrorGetAudio("Could not decompress audio!");
        Pending.resize(old + size_t(got) * size_t(Channels));
    }
}

// A null packet tells the codec that the stream is over, which makes it release its last frames.
void TAVIFile::TAudioDecoder::SendAndReceive(AVPacket* packet)
{
    int result = avcodec_send_packet(Context.get(), packet);
    // The codec's output is full: taking its frames makes room, and the same packet must then be
    // offered again or its sound would be lost.
    if (result == AVERROR(EAGAIN)) {
        Receive();
        result = avcodec_send_packet(Context.get(), packet);
    }
    // Damaged packets are skipped; anything else means the decoder cannot go on.
    if (result < 0 && result != AVERROR_INVALIDDATA && result != AVERROR_EOF)
        throw AVFileErrorGetAudio("Could not decompress audio!");
    Receive();
}

// One step of progress for ReadCodec: feeds the next chunk or, after the last, flushes parser and
// codec. Each call either moves NextChunk on or sets Ended, so the loop calling it comes to an
// end.
void TAVIFile::TAudioDecoder::DecodeMore()
{
    if (NextChunk >= S->Chunks.size()) {
        if (!Flushed) {
            if (Parser) {
                uint8_t* data = nullptr;
                int size = 0;
                // Empty input tells the parser that the data is over, and it gives out the packet
                // it was still collecting.
                av_parser_parse2(Parser.get(), Context.get(), &data, &size, nullptr, 0,
                                 AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
                if (size > 0) {
                    av_packet_unref(Packet.get());
                    if (av_new_packet(Packet.get(), size) == 0) {
                        std::memcpy(Packet->data, data, size_t(size));
                        SendAndReceive(Packet.get());
                    }
                }
            }
            // Set before sending, so that an exception from the codec does not lead to a second
            // flush.
            Flushed = true;
            SendAndReceive(nullptr);
        }
        // Set here whatever the codec reported, as ReadCodec waits for it.
        Ended = true;
        return;
    }
    const TRIFFReader::TChunk& c = S->Chunks[NextChunk];
    const uint32_t offset = std::min(ChunkOffset, c.Size);
    const uint32_t size = c.Size - offset;
    // Moving on before the read means that a chunk which fails is passed over by the next call.
    // The offset applies to the first chunk after a seek and is cleared for the others.
    ++NextChunk;
    ChunkOffset = 0;
    // The parser may read beyond the data it is given, so the chunk is followed by zeroed padding.
    Scratch.resize(size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memset(Scratch.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    if (!R->Read(c.Offset + offset, Scratch.data(), size))
        throw AVFileErrorGetAudio();
    if (!Parser) {
        av_packet_unref(Packet.get());
        if (av_new_packet(Packet.get(), int(size)) < 0)
            throw AVFileErrorMemory();
        std::memcpy(Packet->data, Scratch.data(), size);
        SendAndReceive(Packet.get());
        return;
    }
    const uint8_t* in = Scratch.data();
    int left = int(size);
    while (left > 0) {
        uint8_t* data = nullptr;
        int packet_size = 0;
        // Chunk borders need not match packet borders: a chunk can hold several packets, and the
        // parser keeps an unfinished one until the next chunk completes it.
        const int used = av_parser_parse2(Parser.get(), Context.get(), &data, &packet_size, in, left,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0)
            break;
        in += used;
        left -= used;
        if (packet_size > 0) {
            av_packet_unref(Packet.get());
            if (av_new_packet(Packet.get(), packet_size) < 0)
                throw AVFileErrorMemory();
            std::memcpy(Packet->data, data, size_t(packet_size));
            SendAndReceive(Packet.get());
        }
        // Neither input used nor a packet made: going round again would not end.
        if (used == 0 && packet_size == 0)
            break;
    }
}

// Serves reads from Pending, decoding more until the request can be met in full or the stream has
// ended. A position that follows on from the last read keeps the codec running; any other costs a
// Reseek.
int TAVIFile::TAudioDecoder::ReadCodec(int64_t position, uint8_t* out, int max_frames)
{
    if (position != NextPosition)
        Reseek(position);
    const size_t channels = size_t(Channels);
    for (;;) {
        size_t available = (Pending.size() - PendingBegin) / channels;
        // Frames before the sought position are dropped as they arrive, which may take several
        // rounds of decoding.
        if (Skip > 0 && available > 0) {
            const size_t dropped = size_t(std::min<int64_t>(Skip, int64_t(available)));
            PendingBegin += dropped * channels;
            Skip -= int64_t(dropped);
            available -= dropped;
        }
        if ((Skip == 0 && available >= size_t(max_frames)) || Ended) {
            const int frames = int(std::min<size_t>(available, size_t(max_frames)));
            if (frames > 0)
                std::memcpy(out, Pending.data() + PendingBegin, size_t(frames) * channels * 2);
            PendingBegin += size_t(frames) * channels;
            // Used samples are removed once they make up more than half the buffer, so the
            // remainder is not moved on every small read.
            if (PendingBegin > Pending.size() / 2) {
                Pending.erase(Pending.begin(), Pending.begin() + long(PendingBegin));
                PendingBegin = 0;
            }
            NextPosition = position + frames;
            return frames;
        }
        DecodeMore();
    }
}

// ------------------------------------------------------------------------------------------

TAVIFile::TAVIFile()
{
    Extensions = {"avi", "wav"};
    Description = "Video for Windows file input and output";
    Capabilities = CapGetFrame | CapReadFrame | CapGetDIB;
}

TAVIFile::~TAVIFile()
{
    // Close takes the decoders out of the log's names while their contexts still exist, which
    // destroying the members alone would not do.
    TAVIFile::Close();
}

// Each wanted stream is tried on its own, so a file whose video cannot be decoded still opens for
// its sound. A mode other than ModeRead opens nothing here and goes straight to CheckOpened.
void TAVIFile::Open(const std::string& name, int mode, int streams, bool raise)
{
    Close();
    Refusal.clear();
    if (mode == ModeRead) {
        // Nothing of a file read before may linger: without video, Seek counts milliseconds.
        TAVFile defaults;
        const TVideoFormat video_format = defaults.GetVideoFormat();
        Width = video_format.Width;
        Height = video_format.Height;
        Rate = video_format.Rate;
        Scale = video_format.Scale;
        try {
            Reader.Open(name);
        } catch (const TRIFFReader::Error&) {
            if (raise)
                throw AVFileErrorOpen();
            return;
        }
        std::string why;
        if (streams & StreamVideo) {
            for (size_t n = 0; n < Reader.Streams.size(); ++n) {
                const TRIFFReader::TStream& s = Reader.Streams[n];
                if (!s.IsVideo())
                    continue;
                auto video = std::make_unique<TVideoDecoder>();
                // Both steps must succeed before the decoder is taken over; otherwise it is
                // dropped at the end of this round and the video counts as not opened.
                if (video->Init(Reader, n, why) && AllocateFrameBuffer(size_t(video->Width) * 4 * size_t(video->Height))) {
                    Video = std::move(video);
                    fflog::Name(Video->LogContext(), name);
                    Width = Video->Width;
                    Height = Video->Height;
                    Rate = int32_t(std::min<uint32_t>(s.Rate, INT32_MAX));
                    Scale = int32_t(std::min<uint32_t>(s.Scale, INT32_MAX));
                    // Seek divides by Rate, so unusable values give way to 25 frames per second.
                    if (Rate <= 0 || Scale <= 0) {
                        Rate = 25;
                        Scale = 1;
                    }
                    VideoStart = int32_t(std::min<uint32_t>(s.Start, 1u << 30));
                    VideoPosition = VideoStart;
                    FrameRowBytes = Width * 4;
                    BitmapRowBytes = (Width * 4) & ~3;
                    ImageSize = FrameRowBytes * Height;
                    Mode = ModeRead;
                    Streams |= StreamVideo;
                }
                // The wording of the message matters here: this prefix alone marks an oversized
                // picture, and other reasons are not kept.
                if (!Video && why.rfind("Picture too large", 0) == 0)
                    Refusal = why;
                break;  // the first video stream only
            }
        }
        if (streams & StreamAudio) {
            for (size_t n = 0; n < Reader.Streams.size(); ++n) {
                if (!Reader.Streams[n].IsAudio())
                    continue;
                auto audio = std::make_unique<TAudioDecoder>();
                if (audio->Init(Reader, n, why)) {
                    Audio = std::move(audio);
                    fflog::Name(Audio->LogContext(), name);
                    Channels = Audio->Channels;
                    SampleRate = Audio->SampleRate;
                    AudioPosition = int32_t(std::min<int64_t>(Audio->StartFrames, INT32_MAX));
                    Mode = ModeRead;
                    Streams |= StreamAudio;
                }
                // As with video, later audio streams are not tried if the first one fails.
                break;
            }
        }
        // Neither stream could be used, so the reader must not keep the file open.
        if (Mode == ModeClosed)
            Close();
    }
    CheckOpened(mode, streams, raise);
}

// The order matters: log names are removed while the contexts exist, and the decoders go before
// the reader they point into. It also works when nothing is open, as Open calls it first.
void TAVIFile::Close()
{
    if (Audio)
        fflog::Forget(Audio->LogContext());
    if (Video)
        fflog::Forget(Video->LogContext());
    Audio.reset();
    Video.reset();
    Reader.Close();
    FrameBuffer.reset();
    AudioChunk.clear();
    // Clearing alone would keep the capacity allocated.
    AudioChunk.shrink_to_fit();
    TAVFile::Close();
}

bool TAVIFile::AllocateFrameBuffer(size_t bytes)
{
    // Not cleared: pages that are never written are never taken from the system.
    try {
        FrameBuffer.reset(new uint8_t[bytes]);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The common end of the three picture calls. VideoPosition includes the stream's start, so with
// VideoStart 5, position 7 draws chunk 2.
void TAVIFile::ProducePicture(uint8_t* first_row, int64_t stride)
{
    CheckReading();
    if (!Video)
        throw AVFileErrorGetVideo("Decompressor is not initialized!");
    if (!Video->Produce(int64_t(VideoPosition) - VideoStart, first_row, stride))
        throw AVFileErrorGetVideo();
    // Reached on success alone; after a failure the position still names the same frame, and a
    // caller wanting to go on must seek.
    ++VideoPosition;
}

TBitmapInfoHeader* TAVIFile::GetDIB()
{
    CheckReading();
    if (!Video)
        throw AVFileErrorGetVideo("Decompressor is not initialized!");
    // This must come before BitmapBuffer.data() is taken, as preparing the buffer may move it.
    TBitmapInfoHeader* header = PrepareBitmapBuffer();
    uint8_t* pixels = BitmapBuffer.data() + sizeof(TBitmapInfoHeader);
    // bottom-up: the frame's top row is the bitmap's last
    ProducePicture(pixels + size_t(Height - 1) * size_t(BitmapRowBytes), -int64_t(BitmapRowBytes));
    return header;
}

// The returned buffer belongs to this object and is overwritten by the next call and freed by
// Close.
uint8_t* TAVIFile::GetFrame()
{
    CheckReading();
    if (!Video)
        throw AVFileErrorGetVideo("Decompressor is not initialized!");
    ProducePicture(FrameBuffer.get(), FrameRowBytes);
    return FrameBuffer.get();
}

// The buffer must have room for FrameRowBytes * Height bytes, with the rows stored top down.
void TAVIFile::ReadFrame(uint8_t* buffer)
{
    CheckReading();
    if (!Video)
        throw AVFileErrorGetVideo("Decompressor is not initialized!");
    ProducePicture(buffer, FrameRowBytes);
}

// Takes a frame number and moves both streams to the same moment. The position is not checked
// here; a frame outside the stream makes the next picture call throw.
void TAVIFile::Seek(int position)
{
    CheckReading();
    if (Streams & StreamVideo)
        VideoPosition = position;
    if (Streams & StreamAudio) {
        int64_t frames;
        if (Streams & StreamVideo) {
            // With video at 25 frames per second and 44100 Hz, position 100 gives 100 * 44100 / 25
            // = 176400.
            frames = MulDiv(position, int64_t(Scale) * SampleRate, Rate);
        } else {
            // the time in milliseconds, nearest with halves away from zero, then the sample
            // at or before it
            const double ms = std::round(double(position) * 1000.0 * Scale / Rate);
            // Rounding to milliseconds first affects the result: with Rate 30 and Scale 1,
            // position 1 becomes 33 ms and at 44100 Hz 1455.3, so frame 1455.
            frames = int64_t(std::floor(ms * SampleRate / 1000.0));
        }
        AudioPosition = int32_t(std::clamp<int64_t>(frames, INT32_MIN, INT32_MAX));
    }
}

// The start offset is included, so this is the position just past the last frame and not the
// number of frames stored.
int TAVIFile::GetVideoLength()
{
    CheckVideo();
    return int(std::min<int64_t>(int64_t(VideoStart) + Video->Count(), INT32_MAX));
}

int TAVIFile::GetAudioLength()
{
    CheckAudio();
    return int(std::min<int64_t>(Audio->StartFrames + Audio->LengthFrames, INT32_MAX));
}

// Returns the next piece of sound and moves on by as much. The data stays valid until the next
// call or Close, and a size of 0 means that the end has been reached.
uint8_t* TAVIFile::GetAudio(int& size_bytes)
{
    size_bytes = 0;
    CheckReading();
    if (!(Streams & StreamAudio) || !Audio)
        throw AVFileErrorAudioNotOpened();
    const int frame_bytes = 2 * Channels;
    const int max_frames = kAudioChunkBytes / frame_bytes;
    AudioChunk.resize(size_t(max_frames) * size_t(frame_bytes));
    // AudioPosition includes the stream's start, which the decoder does not count.
    int frames = Audio->Read(int64_t(AudioPosition) - Audio->StartFrames, AudioChunk.data(), max_frames);
    const int64_t length = GetAudioLength();
    if (frames == 0 && AudioPosition < length) {
        // the data ended before the length the stream promised: silence up to it
        frames = int(std::min<int64_t>(max_frames, length - AudioPosition));
        std::memset(AudioChunk.data(), 0, size_t(frames) * size_t(frame_bytes));
    }
    AudioPosition += frames;
    size_bytes = frames * frame_bytes;
    return AudioChunk.data();
}

// Counts packets sent to the codec since the file was opened, so it shows the extra decoding that
// seeks cause; it stays 0 for raw video.
int64_t TAVIFile::DecodedPictures() const
{
    return Video ? Video->Sent : 0;
}
