#pragma once
// The buffered sources: every media file and camera of a recording on one millisecond clock.
//
// Each step moves all sources to the output time and keeps, per source, a ring of the last
// depth + 1 frames with the audio of each step. Offset 0 of the ring is the oldest frame (the
// one the output shows), offset depth the newest (the one the detectors look at). Audio is
// handed out in exact per-step amounts computed from the absolute time, so nothing drifts; a
// positive offset delays a source's sound as it delays its frames.
//
// Ownership: the sources own their backends and their ring slots. An image or wave returned
// here belongs to its slot and stays valid until the next Step, Reset or Clear; at depth 0 and
// full size the image is the backend's own frame buffer (no copy), valid until the next frame
// operation on that source; at depth 0 the frame is read at the first GetSourceImage of a step
// and later calls of that step return the same image.
//
// Reading ahead (SetReadAhead, for runs whose steps follow one another at a fixed length): each
// source's pictures are read and converted on a thread of its own (media/readahead.h) a few
// steps before they are due, so a step only takes ready pictures. The pictures, the sound and
// what is reported are those of reading step by step. At depth 0 a source is read ahead while
// the steps ask for its picture (GetSourceImage); the frames of the others are decoded,
// unconverted, up to the current step's, a frame or so a step, as the next step that asks for
// one would (a cut then decodes its own frame alone), and a step
// that asks for the decoded picture alone (GetSourceDecoded) reads it in the step itself. A move backwards (a looping source's
// start, an error) is made in its own step. Images are then never the backend's own buffer.

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "events/impexp.h"
#include "imaging/img.h"
#include "imaging/wave.h"
#include "media/avfile.h"
#include "media/readahead.h"

class TExtendedSource : public TImpExp::TSource {
public:
    // One ring slot: the frame and the audio of one step (either may be absent).
    struct TBuffer {
        std::unique_ptr<TImg> Image;
        std::unique_ptr<TWave> Wave;
    };

    std::unique_ptr<TAVFile> File;    // the open backend (a closed camera when nothing opened)
    int32_t AudioConsumed = 0;        // sample frames handed out since Reset, silence included
    // The sound ran out. It stays out until Reset: a looping video's seek back to its start
    // also rewinds the sound, which would otherwise come out at once for all the time since.
    bool AudioEnded = false;
    std::vector<uint8_t> PendingAudio;  // decoded, not yet handed out
    std::vector<TBuffer> Ring;        // depth + 1 slots after Reset
    // A live camera: its length grows while it captures, so it is asked again when the clock
    // reaches it.
    bool Live = false;
    // Why the file did not open (its name, the reason and the folders it was looked for in);
    // empty when it did.
    std::string NotOpened;
    // The last frame index that was read without error, -1 none; a damaged frame shows it.
    int LastGoodFrame = -1;
    bool Damaged = false;             // a damaged frame has been reported
    bool AudioDamaged = false;        // damaged sound has been reported

    // Reading ahead (TExtendedSources::SetReadAhead); declared after File, so that the thread
    // ends before the file closes.
    std::unique_ptr<TReadAhead> Ahead;
    int32_t AheadTime = 0;      // the step the next job is posted for
    int32_t AheadPosition = 0;  // the video position of the file once the posted jobs have run
    // The video position the file would have without reading ahead.
    int32_t ViewPosition = 0;
    bool AheadHeld = false;     // a read failed: the next one is made in its step
    bool Asked = false;         // this step's picture was asked for
    // A move over frames nobody asked for failed; the read that would have made it throws it.
    std::exception_ptr SkipError;

    TExtendedSource() = default;
    // The record's camera number, offset and loop switch; the opened media supplies the rest.
    explicit TExtendedSource(const TImpExp::TSource& record);

    // True when the backend is open for reading with that stream (TAVFile::StreamVideo or
    // StreamAudio).
    bool IsReading(int stream) const;
    // The frame index due at time_ms: (time - offset) x rate / scale / 1000, to the nearest
    // integer with halves away from zero; 0 for earlier times.
    int FrameIndexAt(int time_ms) const;
    // Length, asked anew of a live camera that has come to it.
    int CurrentLength(int frame);
};

class TExtendedSources {
public:
    // Reduction: sources read at full, half or quarter size (pixel skipping, no averaging).
    enum TReduction { ReductionNone = 0, ReductionHalf = 1, ReductionQuarter = 2 };

    TExtendedSources() = default;
    TExtendedSources(const TExtendedSources&) = delete;
    TExtendedSources& operator=(const TExtendedSources&) = delete;

    int Count() const { return int(Sources.size()); }
    // The n-th source in list order (0 <= n < Count()).
    TExtendedSource& operator[](int n) { return *Sources[size_t(n)]; }
    const TExtendedSource& operator[](int n) const { return *Sources[size_t(n)]; }
    // Destroys every source (closing its backend).
    void Clear();
    TExtendedSource& Add(std::unique_ptr<TExtendedSource> source);

    // Makes a source of a document record and appends it. The media is opened for video and
    // sound through the device list with the record's file name as it is, then joined to the
    // document's folder, then (when given) to second_folder. When nothing opens it, the
    // source becomes a camera of the record's number opened with that name, and "File not
    // opened: " + the name goes to the diagnostic output. De-interlacing is switched on.
    // The source's file name becomes the document's folder joined with the record's name.
    TExtendedSource& AddFromRecord(const TImpExp::TSource& record, const std::string& document_path,
                                   const std::string& second_folder = {});

    // Time 0 and empty rings of depth + 1 slots; every source is moved to its frame at time 0
    // with its format and length read again. Audio that starts before the video is dropped
    // up to the video's start.
    void Reset(int depth, int reduction);
    // Moves every source to time_ms: the slot at the ring index gets this step's audio (and,
    // with depth > 0, its frame) and the ring index moves on. A time earlier than the current
    // one first does Reset(0, 0). Backend errors pass to the caller.
    void Step(int time_ms);
    // Drops the sound of every source up to time_ms without keeping it, so that a step far
    // ahead whose sound nobody hears (one picture late in a recording) holds no more than a
    // step's worth.
    void SkipSound(int time_ms);

    // The frame of the first source with that camera number, offset steps after the oldest in
    // the ring (0 oldest, depth newest); null for an offset outside 0..depth, an unknown
    // camera, or a source without a frame this step. At depth 0 the frame is read at the step's first call.
    TImg* GetSourceImage(int camera, int offset);
    // As GetSourceImage offset 0, for a caller that may take the decoder's own picture
    // instead of the pixels: at depth 0 a frame that keeps it (SetKeepDecoded) may come
    // without pixels yet (Data null, Decoded and the size set), as frames read ahead with it
    // do; GetSourceImage makes them when it is asked.
    TImg* GetSourceDecoded(int camera);
    // As GetSourceImage, counted back from the newest (back 0 is the newest).
    TImg* GetRecentImage(int camera, int back);
    // The audio of the n-th source for the step of GetSourceImage offset 0; null when n is out
    // of range or the source has no audio this step.
    TWave* GetSourceWave(int n);

    // The largest width and height among sources reading video, reduced; false when none.
    bool GetOutputSize(int& width, int& height) const;
    // The audio format of the first source reading audio; false when none.
    bool GetFirstAudioFormat(int& channels, int& sample_rate) const;
    // The latest end of a source reading video, in ms of editor time; 0 when none.
    int GetEndTime() const;
    // True when every source that reads video and does not loop has been read to its end or
    // has its end before the current time.
    bool AllFinished() const;

    // From the next Step on, with step_ms > 0: steps come every step_ms from the current time
    // and each source's pictures are read ahead; 0 reads step by step again. A step at any
    // other time drops what was read ahead and goes on from there.
    void SetReadAhead(int step_ms);
    int GetReadAhead() const { return ReadAheadStep; }
    // Frames read at full size keep the decoder's own picture beside their pixels
    // (TImg::Decoded), for an encoder that takes it; those read ahead get their pixels only
    // when GetSourceImage asks for them. Off at first, since a ring then holds a decoded
    // picture per slot as well.
    void SetKeepDecoded(bool keep) { KeepDecoded = keep; }

    int GetTime() const { return Time; }
    int GetDepth() const { return Depth; }
    int GetReduction() const { return Reduction; }
    int GetRingIndex() const { return RingIndex; }

    // Where diagnostics such as "File not opened: " go: standard output until set; null
    // restores it. montavo-cli sends them to standard error.
    static void SetDiagnosticOutput(std::ostream* out);
    static std::ostream& DiagnosticOutput();

private:
    // Fills the slot at the ring index with the source's frame at the current time, or
    // empties it when there is none.
    // A frame that cannot be read shows the source's last good picture (black without one);
    // the first such frame of a source is reported on the diagnostic output.
    void FillImage(TExtendedSource& source);
    void ReadImage(TExtendedSource& source, int frame, bool copy);
    // Gives a frame read without pixels (Data null, Decoded set) its pixels.
    void MakePixels(TExtendedSource& source, std::unique_ptr<TImg>& image);
    // The frame FillImage reads at time_ms, -1 none; looped is set when it wrapped around.
    int DueFrame(TExtendedSource& source, int time_ms, bool& looped);
    // The time of the step after time_ms when reading ahead, held within int32_t.
    int32_t StepAfter(int32_t time_ms) const;
    // True when the source's pictures are read ahead.
    bool ReadsAhead(const TExtendedSource& source) const;
    // Posts the jobs of the steps ahead (asked_now: this step's picture has just been read).
    void PlanAhead(TExtendedSource& source, bool asked_now);
    // Puts the picture read ahead for this step into the slot; false when there is none.
    bool TakeAhead(TExtendedSource& source, int frame);
    // Drops the results before the current step that are there.
    void DropStale(TExtendedSource& source);
    // Drops every job and result; the plan starts again from the file as it is.
    void DropAhead(TExtendedSource& source);
    void KeepResult(TExtendedSource& source, TReadAhead::TResult& result);
    void Recycle(TExtendedSource& source, std::unique_ptr<TImg>& image);
    void ShowLastGood(TExtendedSource& source, int frame, const char* message);
    // The first source with that camera number, or null.
    TExtendedSource* FindCamera(int camera);
    void StepAudio(TExtendedSource& source, TExtendedSource::TBuffer& slot);
    // Hands out nothing up to sample frame until (editor time), dropping what is decoded as
    // it comes.
    void DropAudio(TExtendedSource& source, int64_t until, int frame_bytes);

    std::vector<std::unique_ptr<TExtendedSource>> Sources;
    int32_t Time = 0;
    int32_t Depth = 0;
    int32_t RingIndex = 0;
    uint8_t Reduction = ReductionNone;
    int32_t ReadAheadStep = 0;   // 0: step by step
    int32_t ExpectedTime = 0;    // the time of the next step when reading ahead
    bool Stepped = false;        // a step was made since Reset
    bool KeepDecoded = false;
    bool PixelsLater = false;  // while GetSourceDecoded reads
};
