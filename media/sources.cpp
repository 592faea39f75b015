#include "media/sources.h"

#include <algorithm>
#include <filesystem>
#include <climits>
#include <cstring>
#include <iostream>
#include <utility>

#include "imaging/fstools.h"
#include "media/camfile.h"
#include "media/decodedpicture.h"
#include "media/devices.h"

namespace {

// Shared by all TExtendedSources objects and not owned: a stream set here must outlive its use.
// Null means std::cout.
std::ostream* diagnostics = nullptr;

bool EndsWithSeparator(const std::string& path)
{
    return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// Copies every k-th pixel of every k-th row of a width x height frame into image.
void Reduce(TImg& image, const uint8_t* frame, int width, int k)
{
    const auto* source = reinterpret_cast<const uint32_t*>(frame);
    for (int y = 0; y < image.Height; y++) {
        // Source rows are packed without padding, target rows are Stride bytes apart. With k = 2
        // and a width of 640, target row 3 starts at source pixel 3 * 2 * 640 = 3840.
        const uint32_t* row = source + size_t(y) * k * width;
        auto* target = reinterpret_cast<uint32_t*>(image.Data + size_t(y) * image.Stride);
        for (int x = 0; x < image.Width; x++)
            target[x] = row[size_t(x) * k];
    }
}

// Takes the backend's current frame size into the record.
void UpdateSize(TExtendedSource& source)
{
    TAVFile::TVideoFormat format = source.File->GetVideoFormat();
    source.Width = format.Width;
    source.Height = format.Height;
}

// Steps whose pictures are read ahead of the one due: enough to ride out a slow frame, few
// enough for the memory of long recordings' many sources.
constexpr int kAheadSteps = 6;
// The steps ahead are posted again, in one run, once no more than these are left: the thread
// is woken once a run rather than once a picture.
constexpr int kRefillSteps = 2;

// The file of a source read ahead is shared with its thread.
std::unique_lock<std::mutex> LockFile(TExtendedSource& source)
{
    return source.Ahead ? std::unique_lock<std::mutex>(source.Ahead->FileLock())
                        : std::unique_lock<std::mutex>();
}

// Decodes forward to frame, as a read of it would first.
void MoveTo(TAVFile& file, int frame)
{
    const int position = file.GetVideoPosition();
    if (frame > position)
        file.Skip(frame - position);
}

// A frame read without its pixels: its size and its decoded picture, from which
// TExtendedSources::MakePixels makes them when they are asked for.
std::unique_ptr<TImg> WithoutPixels(int width, int height,
                                    std::shared_ptr<const TDecodedPicture> decoded)
{
    auto image = std::make_unique<TImg>();
    image->Width = image->DisplayWidth = width;
    image->Height = image->DisplayHeight = height;
    image->Decoded = std::move(decoded);
    return image;
}

// What ReadImage makes of frame with a copy, on the read-ahead thread, in the picture the
// result brings when it has the size; with keep_decoded a full-size frame that has its decoded
// picture comes without pixels.
void ReadAheadPicture(TAVFile& file, int frame, int reduction, bool keep_decoded,
                      TReadAhead::TResult& result)
{
    MoveTo(file, frame);
    const TAVFile::TVideoFormat format = file.GetVideoFormat();
    result.Width = format.Width;
    result.Height = format.Height;
    const int width = format.Width >> reduction, height = format.Height >> reduction;
    std::unique_ptr<TImg> image = std::move(result.Image);
    if (reduction == TExtendedSources::ReductionNone && keep_decoded) {
        // The pixels are made when a step asks for them (a plain shot never does).
        if (std::shared_ptr<const TDecodedPicture> decoded = file.GetDecodedAt(frame)) {
            result.Image = WithoutPixels(width, height, std::move(decoded));
            return;
        }
    }
    if (!image || !image->Data || image->Width != width || image->Height != height)
        image = std::make_unique<TImg>(width, height);
    image->SetDisplaySize(width, height);
    if (reduction == TExtendedSources::ReductionNone) {
        file.ReadFrameAt(image->Data, frame);
        image->Decoded = keep_decoded ? file.GetDecodedPicture() : nullptr;
    } else {
        image->Decoded.reset();
        const uint8_t* pixels = file.GetFrameAt(frame);
        const TAVFile::TVideoFormat after = file.GetVideoFormat();
        result.Width = after.Width;
        result.Height = after.Height;
        if (after.Width != format.Width || after.Height != format.Height)
            return;  // no picture: the frame no longer has the size it was read for
        Reduce(*image, pixels, format.Width, 1 << reduction);
    }
    result.Image = std::move(image);
}

}  // namespace

// ---- TExtendedSource ------------------------------------------------------------------------

TExtendedSource::TExtendedSource(const TImpExp::TSource& record)
{
    FileName = record.FileName;
    Camera = record.Camera;
    Offset = record.Offset;
    Loop = record.Loop;
}

bool TExtendedSource::IsReading(int stream) const
{
    return File && File->GetMode() == TAVFile::ModeRead && (File->GetStreams() & stream) != 0;
}

// Maps clock time to the nearest frame, with 0 for times up to Offset. At 25 frames per second, 60
// ms is frame 1.5 and gives (3000 + 1000) / 2000 = 2, while 59 ms gives 1. A negative Offset
// starts inside the file: with -1000, time 0 is frame 25.
int TExtendedSource::FrameIndexAt(int time_ms) const
{
    if (Rate == 0 || Scale == 0 || time_ms <= Offset)
        return 0;
    // Exact rational rounding: halves go up, as every value here is positive.
    const int64_t numerator = int64_t(time_ms - Offset) * Rate;
    const int64_t denominator = int64_t(Scale) * 1000;
    return int((2 * numerator + denominator) / (2 * denominator));
}

// A live source may grow, so its length is asked for again, but only once a frame at or past the
// known length is wanted.
int TExtendedSource::CurrentLength(int frame)
{
    if (Live && frame >= Length && IsReading(TAVFile::StreamVideo))
        Length = File->GetVideoLength();
    return Length;
}

// ---- TExtendedSources -----------------------------------------------------------------------

void TExtendedSources::SetDiagnosticOutput(std::ostream* out) { diagnostics = out; }

std::ostream& TExtendedSources::DiagnosticOutput()
{
    return diagnostics != nullptr ? *diagnostics : std::cout;
}

void TExtendedSources::Clear() { Sources.clear(); }

TExtendedSource& TExtendedSources::Add(std::unique_ptr<TExtendedSource> source)
{
    Sources.push_back(std::move(source));
    return *Sources.back();
}

TExtendedSource& TExtendedSources::AddFromRecord(const TImpExp::TSource& record,
                                                 const std::string& document_path,
                                                 const std::string& second_folder)
{
    auto source = std::make_unique<TExtendedSource>(record);
    const std::string folder = ExtractDir(document_path);
    std::vector<std::string> tries = {record.FileName, folder + record.FileName};
    if (!second_folder.empty())
        tries.push_back(second_folder + (EndsWithSeparator(second_folder) ? "" : "/") +
                        record.FileName);
    const int streams = TAVFile::StreamVideo | TAVFile::StreamAudio;
    std::vector<std::string> tried;
    std::string refusal;
    std::string unread;   // why the file that is there was not opened
    std::string missing;  // why none was there
    std::string folders;
    for (const std::string& name : tries) {
        std::string path = ToBackslashes(name);
        if (path.empty() || std::find(tried.begin(), tried.end(), path) != tried.end())
            continue;
        tried.push_back(path);
        std::string why;
        source->File = OpenMediaFile(path, streams, &refusal, &why);
        if (source->File)
            break;
        std::error_code error;
        const std::filesystem::path where = std::filesystem::absolute(path, error).parent_path();
        folders += (folders.empty() ? "" : ", ") + where.string();
        std::string& into = std::filesystem::exists(path, error) ? unread : missing;
        if (into.empty())
            into = why;
    }
    source->FileName = ToBackslashes(folder + record.FileName);
    if (!source->File) {
        const std::string& reason = !unread.empty() ? unread : missing;
        source->NotOpened = record.FileName + ": " + (reason.empty() ? "not opened" : reason) +
                            (folders.empty() ? "" : " (looked for in " + folders + ")");
        source->File = std::make_unique<TCAMFile>(record.Camera);
        source->File->Open(source->FileName, TAVFile::ModeRead, TAVFile::StreamVideo, true);
        source->Live = true;
        // A name the camera library takes is a live camera, not a missing file.
        if (source->File->GetMode() == TAVFile::ModeRead)
            source->NotOpened.clear();
        DiagnosticOutput() << "File not opened: " << source->FileName
                           << (refusal.empty() ? "" : " (" + refusal + ")") << std::endl;
    }
    TAVFile::TParameters parameters = source->File->GetParameters();
    parameters.Deinterlace = true;
    source->File->SetParameters(parameters);
    // The format is read again at every Reset; reading it now lets the output size be known
    // before the first one.
    TAVFile::TVideoFormat format = source->File->GetVideoFormat();
    source->Width = format.Width;
    source->Height = format.Height;
    source->Rate = uint32_t(format.Rate);
    source->Scale = uint32_t(format.Scale);
    if (source->IsReading(TAVFile::StreamVideo))
        source->Length = source->File->GetVideoLength();
    return Add(std::move(source));
}

void TExtendedSources::Reset(int depth, int reduction)
{
    for (auto& pointer : Sources)
        if (pointer->Ahead)
            for (TReadAhead::TResult& result : pointer->Ahead->Drop())
                pointer->Ahead->Recycle(std::move(result.Image));
    Time = 0;
    RingIndex = 0;
    ExpectedTime = 0;
    Stepped = false;
    Depth = std::max(depth, 0);
    Reduction = uint8_t(std::clamp(reduction, 0, 2));
    for (auto& pointer : Sources) {
        TExtendedSource& source = *pointer;
        std::unique_lock<std::mutex> lock = LockFile(source);
        source.AheadHeld = false;
        source.Asked = false;
        source.SkipError = nullptr;
        source.Ring.clear();
        source.Ring.resize(size_t(Depth) + 1);
        source.AudioConsumed = 0;
        source.AudioEnded = false;
        source.PendingAudio.clear();
        source.LastGoodFrame = -1;
        if (!source.File)
            continue;
        TAVFile& file = *source.File;
        TAVFile::TVideoFormat format = file.GetVideoFormat();
        source.Width = format.Width;
        source.Height = format.Height;
        source.Rate = uint32_t(format.Rate);
        source.Scale = uint32_t(format.Scale);
        // A camera the library refused is closed; it has nothing to seek.
        if (file.GetMode() == TAVFile::ModeClosed)
            continue;
        const int start = source.FrameIndexAt(0);
        // Sound alone already at its start needs no seek (and some backends cannot seek
        // files without video at all).
        if (source.IsReading(TAVFile::StreamVideo) || start != 0 || file.GetAudioPosition() != 0)
            file.Seek(start);
        if (source.IsReading(TAVFile::StreamVideo))
            source.Length = file.GetVideoLength();
        if (!source.IsReading(TAVFile::StreamAudio) ||
            file.GetAudioPosition() >= file.GetAudioLength())
            continue;
        const int delay_ms = file.GetAudioDelay();
        if (delay_ms >= 0)
            continue;
        // Audio starts before the video: drop what comes before the video's first frame.
        TAVFile::TAudioFormat audio = file.GetAudioFormat();
        const int64_t frames = int64_t(-delay_ms) * audio.SampleRate / 1000;
        int64_t drop = int64_t(audio.Channels) * frames * 2;
        while (drop > 0 && file.GetAudioPosition() < file.GetAudioLength()) {
            int size = 0;
            uint8_t* chunk = file.GetAudio(size);
            if (size <= 0)
                break;
            if (size > drop)
                source.PendingAudio.assign(chunk + drop, chunk + size);
            drop -= size;
        }
    }
    for (auto& pointer : Sources) {
        TExtendedSource& source = *pointer;
        if (!source.Ahead)
            continue;
        std::unique_lock<std::mutex> lock = LockFile(source);
        source.AheadPosition = source.ViewPosition = source.File->GetVideoPosition();
        source.AheadTime = 0;
    }
}

void TExtendedSources::Step(int time_ms)
{
    if (time_ms < Time)
        Reset(0, 0);
    // What was read ahead was for other times.
    if (ReadAheadStep > 0 && time_ms != ExpectedTime)
        for (auto& source : Sources)
            DropAhead(*source);
    Time = time_ms;
    ExpectedTime = StepAfter(time_ms);
    Stepped = true;
    for (auto& pointer : Sources) {
        TExtendedSource& source = *pointer;
        if (source.Ring.size() != size_t(Depth) + 1)
            source.Ring.resize(size_t(Depth) + 1);
        TExtendedSource::TBuffer& slot = source.Ring[size_t(RingIndex)];
        slot.Wave.reset();
        if (Depth > 0) {
            PlanAhead(source, false);
            FillImage(source);
        } else {
            Recycle(source, slot.Image);  // read on the first GetSourceImage of this step
        }
        StepAudio(source, slot);
        // At depth 0 the jobs of this step run after its sound is read, as the reads would.
        if (Depth == 0)
            PlanAhead(source, false);
    }
    RingIndex = (RingIndex + 1) % (Depth + 1);
}

void TExtendedSources::SetReadAhead(int step_ms)
{
    step_ms = std::max(step_ms, 0);
    if (step_ms == ReadAheadStep)
        return;
    for (auto& source : Sources) {
        DropAhead(*source);
        if (step_ms == 0)
            source->Ahead.reset();
    }
    ReadAheadStep = step_ms;
    ExpectedTime = Stepped ? StepAfter(Time) : Time;
}

int32_t TExtendedSources::StepAfter(int32_t time_ms) const
{
    return int32_t(std::min<int64_t>(int64_t(time_ms) + ReadAheadStep, INT32_MAX));
}

bool TExtendedSources::ReadsAhead(const TExtendedSource& source) const
{
    return ReadAheadStep > 0 && !source.Live && source.IsReading(TAVFile::StreamVideo);
}

int TExtendedSources::DueFrame(TExtendedSource& source, int time_ms, bool& looped)
{
    looped = false;
    if (!source.File || source.File->GetMode() != TAVFile::ModeRead ||
        !source.IsReading(TAVFile::StreamVideo))
        return -1;
    int frame = source.FrameIndexAt(time_ms);
    if (frame >= source.CurrentLength(frame)) {
        if (!source.Loop || source.Length <= 0)
            return -1;
        frame %= source.Length;
        looped = true;
    }
    return frame;
}

void TExtendedSources::PlanAhead(TExtendedSource& source, bool asked_now)
{
    if (!ReadsAhead(source))
        return;
    if (!source.Ahead) {
        source.AheadPosition = source.ViewPosition = source.File->GetVideoPosition();
        source.AheadTime = Time;
        source.Ahead = std::make_unique<TReadAhead>();
    }
    DropStale(source);
    const bool wanted = Depth > 0 || asked_now || source.Asked;
    if (!asked_now)
        source.Asked = false;
    if (source.AheadHeld || source.SkipError)
        return;
    TAVFile* file = source.File.get();
    TReadAhead* ahead = source.Ahead.get();
    bool looped = false;
    if (!wanted) {
        // Pictures posted for the steps ahead are not wanted any more; those already read stay
        // for a step that asks after all.
        if (source.AheadTime > Time) {
            int32_t last_time = 0;
            source.AheadTime = ahead->Cancel(last_time) ? StepAfter(last_time) : Time;
            std::unique_lock<std::mutex> lock = LockFile(source);
            source.AheadPosition = file->GetVideoPosition();
        }
        if (source.AheadTime > Time)
            return;
        ahead->FreeSpares();
        // The decoder is kept at this step's frame (the frames before it decoded, without
        // conversion, a frame or so a step, while the step decides), so that a step that cuts
        // to the source decodes its own frame alone; the sound is read between their frames.
        const int frame = DueFrame(source, Time, looped);
        if (frame > source.AheadPosition) {
            std::mutex* file_lock = &ahead->FileLock();
            ahead->Post(
                Time, false,
                [file, file_lock, frame](TReadAhead::TResult&) {
                    for (;;) {
                        std::lock_guard<std::mutex> lock(*file_lock);
                        const int position = file->GetVideoPosition();
                        if (position >= frame)
                            return;
                        file->Skip(1);
                    }
                },
                nullptr, false);
            ahead->Start();
            source.AheadPosition = frame;
        }
        source.AheadTime = StepAfter(Time);
        return;
    }
    const int64_t first = asked_now ? int64_t(Time) + ReadAheadStep : Time;
    if (source.AheadTime > first + int64_t(kRefillSteps) * ReadAheadStep)
        return;
    const int64_t last = std::min<int64_t>(int64_t(Time) + int64_t(kAheadSteps) * ReadAheadStep, INT32_MAX);
    int64_t time = std::max<int64_t>(source.AheadTime, first);
    const int reduction = Reduction;
    const bool keep_decoded = KeepDecoded;
    for (; time <= last; time += ReadAheadStep) {
        const int frame = DueFrame(source, int(time), looped);
        if (frame >= 0) {
            // Going back means a seek, which moves the sound too: that is left to its step.
            if (frame < source.AheadPosition)
                break;
            // A picture kept as decoded needs no buffer until a step asks for its pixels.
            ahead->Post(
                int32_t(time), true,
                [file, frame, reduction, keep_decoded](TReadAhead::TResult& result) {
                    ReadAheadPicture(*file, frame, reduction, keep_decoded, result);
                },
                keep_decoded && reduction == ReductionNone
                    ? nullptr
                    : ahead->Reusable(source.Width >> reduction, source.Height >> reduction));
            source.AheadPosition = frame + 1;
        }
    }
    source.AheadTime = int32_t(std::min<int64_t>(time, INT32_MAX));
    ahead->Start();
}

bool TExtendedSources::TakeAhead(TExtendedSource& source, int frame)
{
    DropStale(source);
    int32_t time = 0;
    bool picture = false;
    if (source.Ahead->Front(time, picture) && time == Time) {
        TReadAhead::TResult result = source.Ahead->Take();
        if (picture) {
            if (result.Error) {
                DropAhead(source);
                source.AheadHeld = true;
                std::rethrow_exception(result.Error);
            }
            std::unique_ptr<TImg>& image = source.Ring[size_t(RingIndex)].Image;
            Recycle(source, image);
            image = std::move(result.Image);
            source.Width = result.Width;
            source.Height = result.Height;
            source.LastGoodFrame = frame;
            source.ViewPosition = frame + 1;
            return true;
        }
        KeepResult(source, result);
    }
    DropAhead(source);
    return false;
}

void TExtendedSources::DropStale(TExtendedSource& source)
{
    int32_t time = 0;
    bool picture = false, done = false;
    // A run still going is left to finish: nothing waits for it before a step needs the file.
    while (source.Ahead->Front(time, picture, &done) && time < Time && done) {
        TReadAhead::TResult result = source.Ahead->Take();
        KeepResult(source, result);
    }
}

void TExtendedSources::DropAhead(TExtendedSource& source)
{
    if (!source.Ahead)
        return;
    for (TReadAhead::TResult& result : source.Ahead->Drop())
        KeepResult(source, result);
    std::unique_lock<std::mutex> lock = LockFile(source);
    source.AheadPosition = source.File->GetVideoPosition();
    source.AheadTime = Time;
}

void TExtendedSources::KeepResult(TExtendedSource& source, TReadAhead::TResult& result)
{
    source.Ahead->Recycle(std::move(result.Image));
    if (result.Error && !source.SkipError)
        source.SkipError = result.Error;
}

void TExtendedSources::Recycle(TExtendedSource& source, std::unique_ptr<TImg>& image)
{
    if (source.Ahead && image)
        source.Ahead->Recycle(std::move(image));
    image.reset();
}

void TExtendedSources::StepAudio(TExtendedSource& source, TExtendedSource::TBuffer& slot)
{
    if (!source.IsReading(TAVFile::StreamAudio) || source.AudioEnded)
        return;
    std::unique_lock<std::mutex> lock = LockFile(source);
    TAVFile& file = *source.File;
    const bool more = file.GetAudioPosition() < file.GetAudioLength();
    if (!more && source.PendingAudio.empty()) {
        source.AudioEnded = true;
        return;
    }
    TAVFile::TAudioFormat format = file.GetAudioFormat();
    const int64_t target = int64_t(Time) * format.SampleRate / 1000;
    if (target <= source.AudioConsumed)
        return;
    const int frame_bytes = 2 * format.Channels;
    if (frame_bytes <= 0)
        return;
    // A source with a positive offset starts its sound, as its pictures, that much later.
    const int64_t lead = source.Offset > 0 ? int64_t(source.Offset) * format.SampleRate / 1000 : 0;
    const int64_t due = target - source.AudioConsumed;
    const int64_t silent = std::clamp<int64_t>(lead - source.AudioConsumed, 0, due);
    const size_t bytes = size_t(due - silent) * size_t(frame_bytes);
    try {
        while (source.PendingAudio.size() < bytes &&
               file.GetAudioPosition() < file.GetAudioLength()) {
            int size = 0;
            uint8_t* chunk = file.GetAudio(size);
            if (size <= 0)
                break;
            source.PendingAudio.insert(source.PendingAudio.end(), chunk, chunk + size);
        }
    } catch (const TAVFile::AVFileError& error) {
        // Damaged sound: this step gets what was read; the next ones try again.
        if (!source.AudioDamaged) {
            source.AudioDamaged = true;
            DiagnosticOutput() << source.FileName << ": sound could not be read ("
                               << error.what() << ")" << std::endl;
        }
    }
    // At the end of the audio the rest goes out as a shorter wave, so that every sample of
    // the stream is handed out once.
    const size_t taken = std::min(bytes, source.PendingAudio.size() / size_t(frame_bytes) *
                                             size_t(frame_bytes));
    const size_t silent_bytes = size_t(silent) * size_t(frame_bytes);
    if (taken + silent_bytes == 0)
        return;
    if (silent_bytes == 0) {
        slot.Wave = std::make_unique<TWave>(format.Channels, format.SampleRate, int(taken),
                                            source.PendingAudio.data(), true);
    } else {
        std::vector<uint8_t> samples(silent_bytes, 0);
        samples.insert(samples.end(), source.PendingAudio.begin(),
                       source.PendingAudio.begin() + ptrdiff_t(taken));
        slot.Wave = std::make_unique<TWave>(format.Channels, format.SampleRate,
                                            int(samples.size()), samples.data(), true);
    }
    source.AudioConsumed = taken == bytes ? int32_t(target)
                                          : source.AudioConsumed + int32_t(silent) +
                                                int32_t(taken / size_t(frame_bytes));
    source.PendingAudio.erase(source.PendingAudio.begin(),
                              source.PendingAudio.begin() + ptrdiff_t(taken));
    if (source.PendingAudio.empty() && file.GetAudioPosition() >= file.GetAudioLength())
        source.AudioEnded = true;
}

void TExtendedSources::SkipSound(int time_ms)
{
    for (auto& pointer : Sources) {
        TExtendedSource& source = *pointer;
        if (!source.IsReading(TAVFile::StreamAudio) || source.AudioEnded)
            continue;
        std::unique_lock<std::mutex> lock = LockFile(source);
        const TAVFile::TAudioFormat format = source.File->GetAudioFormat();
        const int64_t until = int64_t(time_ms) * format.SampleRate / 1000;
        if (until > source.AudioConsumed && format.Channels > 0)
            DropAudio(source, until, 2 * format.Channels);
    }
}

void TExtendedSources::DropAudio(TExtendedSource& source, int64_t until, int frame_bytes)
{
    TAVFile& file = *source.File;
    const TAVFile::TAudioFormat format = file.GetAudioFormat();
    const int64_t lead = source.Offset > 0 ? int64_t(source.Offset) * format.SampleRate / 1000 : 0;
    // Silence before the offset is not decoded at all.
    int64_t data_bytes =
        (until - std::max<int64_t>(source.AudioConsumed, lead)) * int64_t(frame_bytes);
    // The position moves to the target even if the file ends or fails before it. With a lead of
    // 48000, nothing consumed and a target of 50000, only 2000 sample frames have to be taken from
    // the file.
    source.AudioConsumed = int32_t(std::min<int64_t>(until, INT32_MAX));
    if (data_bytes <= 0)
        return;
    // Queued bytes come before what the file delivers next, so they go first.
    const size_t from_pending = size_t(std::min<int64_t>(data_bytes, int64_t(source.PendingAudio.size())));
    source.PendingAudio.erase(source.PendingAudio.begin(),
                              source.PendingAudio.begin() + ptrdiff_t(from_pending));
    data_bytes -= int64_t(from_pending);
    try {
        while (data_bytes > 0 && file.GetAudioPosition() < file.GetAudioLength()) {
            int size = 0;
            uint8_t* chunk = file.GetAudio(size);
            if (size <= 0)
                break;
            // The queue is empty here, since bytes are still to be dropped after it was used up;
            // assign therefore loses nothing.
            if (size > data_bytes)
                source.PendingAudio.assign(chunk + data_bytes, chunk + size);
            data_bytes -= size;
        }
    } catch (const TAVFile::AVFileError&) {
        // Damaged sound among what is dropped: what follows is read by the step.
    }
    if (source.PendingAudio.empty() && file.GetAudioPosition() >= file.GetAudioLength())
        source.AudioEnded = true;
}

void TExtendedSources::FillImage(TExtendedSource& source)
{
    if (source.Ring.size() != size_t(Depth) + 1)
        return;
    std::unique_ptr<TImg>& image = source.Ring[size_t(RingIndex)].Image;
    bool looped = false;
    const int frame = DueFrame(source, Time, looped);
    if (frame < 0) {
        Recycle(source, image);
        return;
    }
    const bool ahead = ReadsAhead(source);
    // A read for the decoded picture alone makes no pixels, which only the backend can make
    // later, while it still has the frame: such reads are made in their step, and nothing is
    // read ahead after one in the same step.
    const bool decoded_only = ahead && PixelsLater && KeepDecoded && Depth == 0;
    try {
        if (ahead && source.Ahead && TakeAhead(source, frame))
            return;
        // Otherwise, read ahead, the picture is a copy: the backend's buffer is the thread's.
        std::unique_lock<std::mutex> lock = LockFile(source);
        ReadImage(source, frame, Depth > 0 || looped || (ahead && !decoded_only));
        source.LastGoodFrame = frame;
        source.AheadHeld = false;
    } catch (const TAVFile::AVFileError& error) {
        std::unique_lock<std::mutex> lock = LockFile(source);
        ShowLastGood(source, frame, error.what());
        // After a failure the file may have to seek: the next read is made in its step too.
        source.AheadHeld = ahead;
    }
    if (ahead) {
        {
            std::unique_lock<std::mutex> lock = LockFile(source);
            source.ViewPosition = source.File->GetVideoPosition();
        }
        if (!decoded_only)
            PlanAhead(source, true);
    }
}

void TExtendedSources::ReadImage(TExtendedSource& source, int frame, bool copy)
{
    std::unique_ptr<TImg>& image = source.Ring[size_t(RingIndex)].Image;
    TAVFile& file = *source.File;
    // Forward moves are cheaper as skips (decoding without conversion); backward moves are
    // left to GetFrameAt.
    const int position = file.GetVideoPosition();
    if (frame > position) {
        // The move failed while the frames were decoded ahead of the step that asked.
        if (std::exception_ptr error = std::exchange(source.SkipError, nullptr))
            std::rethrow_exception(error);
        file.Skip(frame - position);
    }
    source.SkipError = nullptr;

    if (Reduction == ReductionNone && !copy) {
        if (PixelsLater && KeepDecoded) {
            if (std::shared_ptr<const TDecodedPicture> decoded = file.GetDecodedAt(frame)) {
                UpdateSize(source);
                image = WithoutPixels(source.Width, source.Height, std::move(decoded));
                return;
            }
        }
        uint8_t* pixels = file.GetFrameAt(frame);
        // The size is taken after the frame: a camera may change it while delivering one.
        UpdateSize(source);
        if (!image)
            image = std::make_unique<TImg>();
        image->Assign(source.Width, source.Height, pixels, false);
        if (KeepDecoded)
            image->Decoded = file.GetDecodedPicture();
        return;
    }
    UpdateSize(source);
    const int slot_width = source.Width >> Reduction, slot_height = source.Height >> Reduction;
    if (!image || !image->Owned || image->Width != slot_width || image->Height != slot_height ||
        image->Stride != slot_width * 4)
        image = std::make_unique<TImg>(slot_width, slot_height);
    image->SetDisplaySize(slot_width, slot_height);
    if (Reduction == ReductionNone) {
        file.ReadFrameAt(image->Data, frame);
        image->Decoded = KeepDecoded ? file.GetDecodedPicture() : nullptr;
    } else {
        const uint8_t* pixels = file.GetFrameAt(frame);
        const int width = source.Width, height = source.Height;
        UpdateSize(source);
        image->Decoded.reset();
        if (source.Width == width && source.Height == height)
            Reduce(*image, pixels, width, 1 << Reduction);
        else
            image.reset();  // the frame no longer has the size the slot was made for
    }
}

// Keeps an output going over a damaged frame: the message appears once per source, then the last
// good frame is read again, and black is the last resort. LastGoodFrame is not changed, so a run
// of bad frames keeps showing the same picture.
void TExtendedSources::ShowLastGood(TExtendedSource& source, int frame, const char* message)
{
    if (!source.Damaged) {
        source.Damaged = true;
        DiagnosticOutput() << source.FileName << ": frame " << frame << " could not be read ("
                           << message << "); showing the last good picture" << std::endl;
    }
    std::unique_ptr<TImg>& image = source.Ring[size_t(RingIndex)].Image;
    // The last good frame read again (backends keep the frame they delivered last), else black.
    if (source.LastGoodFrame >= 0 && source.LastGoodFrame != frame) {
        try {
            ReadImage(source, source.LastGoodFrame, true);
            // The repeated read can end without an image when the frame size changes, so success
            // alone is not enough.
            if (image)
                return;
        } catch (const TAVFile::AVFileError&) {
        }
    }
    const int width = source.Width >> Reduction, height = source.Height >> Reduction;
    if (width <= 0 || height <= 0) {
        image.reset();
        return;
    }
    image = std::make_unique<TImg>(width, height);
    std::memset(image->Data, 0, size_t(image->Stride) * size_t(height));
}

// If several sources have the same camera number, the first one added answers.
TExtendedSource* TExtendedSources::FindCamera(int camera)
{
    for (auto& source : Sources)
        if (source->Camera == camera)
            return source.get();
    return nullptr;
}

TImg* TExtendedSources::GetSourceImage(int camera, int offset)
{
    if (offset < 0 || offset > Depth)
        return nullptr;
    TExtendedSource* source = FindCamera(camera);
    if (source == nullptr || source->Ring.size() != size_t(Depth) + 1)
        return nullptr;
    source->Asked = true;
    // At depth 0 the frame is read once per step, however many effects show this source.
    if (Depth == 0 && !source->Ring[0].Image)
        FillImage(*source);
    std::unique_ptr<TImg>& image = source->Ring[size_t((RingIndex + offset) % (Depth + 1))].Image;
    if (image && !image->Data && image->Decoded)
        MakePixels(*source, image);
    return image.get();
}

void TExtendedSources::MakePixels(TExtendedSource& source, std::unique_ptr<TImg>& image)
{
    const int width = image->Width, height = image->Height;
    std::unique_ptr<TImg> made =
        source.Ahead ? source.Ahead->Reusable(width, height) : std::make_unique<TImg>(width, height);
    made->SetDisplaySize(width, height);
    ConvertDecodedPicture(*image->Decoded, made->Data, width, height);
    made->Decoded = std::move(image->Decoded);
    image = std::move(made);
}

TImg* TExtendedSources::GetSourceDecoded(int camera)
{
    TExtendedSource* source = FindCamera(camera);
    if (Depth != 0 || source == nullptr || source->Ring.size() != 1 || source->Ring[0].Image)
        return GetSourceImage(camera, 0);
    source->Asked = true;
    PixelsLater = true;
    try {
        FillImage(*source);
    } catch (...) {
        PixelsLater = false;
        throw;
    }
    PixelsLater = false;
    return source->Ring[0].Image.get();
}

TImg* TExtendedSources::GetRecentImage(int camera, int back)
{
    if (back < 0 || back > Depth)
        return nullptr;
    return GetSourceImage(camera, Depth - back);
}

// Here n is the place in the list, not a camera number. The wave comes from the oldest slot, so it
// belongs to the picture at offset 0: at depth 2 the sound of step 1 is handed out after step 3.
TWave* TExtendedSources::GetSourceWave(int n)
{
    if (n < 0 || n >= Count())
        return nullptr;
    TExtendedSource& source = *Sources[size_t(n)];
    if (source.Ring.size() != size_t(Depth) + 1)
        return nullptr;
    return source.Ring[size_t(RingIndex)].Wave.get();
}

// Width and height are maximized separately: 640 x 480 and 320 x 576 give 640 x 576, before the
// reduction. Without a video source the arguments are left as they were.
bool TExtendedSources::GetOutputSize(int& width, int& height) const
{
    bool found = false;
    int widest = 0, tallest = 0;
    for (const auto& source : Sources) {
        if (!source->IsReading(TAVFile::StreamVideo))
            continue;
        found = true;
        widest = std::max(widest, int(source->Width));
        tallest = std::max(tallest, int(source->Height));
    }
    if (!found)
        return false;
    width = widest >> Reduction;
    height = tallest >> Reduction;
    return true;
}

bool TExtendedSources::GetFirstAudioFormat(int& channels, int& sample_rate) const
{
    for (const auto& source : Sources) {
        if (!source->IsReading(TAVFile::StreamAudio))
            continue;
        TAVFile::TAudioFormat format = source->File->GetAudioFormat();
        channels = format.Channels;
        sample_rate = format.SampleRate;
        return true;
    }
    return false;
}

// The latest end of all video sources in ms, 0 if there are none: 250 frames at 25 per second with
// an offset of 500 end at 10500. A looping source counts with one pass.
int TExtendedSources::GetEndTime() const
{
    bool found = false;
    int64_t end = 0;
    for (const auto& source : Sources) {
        if (!source->IsReading(TAVFile::StreamVideo) || source->Rate == 0)
            continue;
        const int64_t length_ms = int64_t(source->Length) * source->Scale * 1000 / source->Rate;
        // The first end is taken as it is, because a negative offset can make it less than 0.
        end = found ? std::max(end, length_ms + source->Offset) : length_ms + source->Offset;
        found = true;
    }
    return int(end);
}

bool TExtendedSources::AllFinished() const
{
    for (const auto& source : Sources) {
        if (source->Loop || !source->IsReading(TAVFile::StreamVideo))
            continue;
        // A source whose frames were not all read (steps longer than its frames, or a source
        // nobody looked at) is finished too once the clock has passed its last frame.
        const int frame = source->FrameIndexAt(Time);
        const int length = source->CurrentLength(frame);
        const int position = source->Ahead ? source->ViewPosition : source->File->GetVideoPosition();
        if (position < length && frame < length)
            return false;
    }
    return true;
}
