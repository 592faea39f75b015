/*
 * Streams PCM from sources to SDL devices through a ring of 32 buffers per device. OpenDevice
 * sizes the ring; Prime and OnBufferDone let FillBuffers copy source bytes into free buffers and
 * mark them queued. Play, on SDL's audio thread, copies queued bytes out, clears the mark and
 * posts a message for each finished buffer if there is a target. The owner has to pass those
 * messages to OnBufferDone, or playback ends with the first filling. A header's Queued flag
 * decides which thread may touch its bytes, so the lock is held for the flags and not while a
 * source is read.
 */
#include "audio/audioplayer.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace {

// Frames per call of the device's thread: a power of two, as SDL asks, of at most one buffer,
// so that buffers are reported done one or two at a time.
Uint16 DeviceFrames(int buffer_frames)
{
    // A buffer of 1378 frames gives 1024, since the next doubling, 2048, would no longer fit.
    int frames = 64;
    while (frames * 2 <= buffer_frames && frames < 4096)
        frames *= 2;
    return static_cast<Uint16>(frames);
}

}  // namespace

TAudioPlayer::TAudioPlayer(TMessageTarget* target) : Target(target) {}

TAudioPlayer::~TAudioPlayer()
{
    CloseAll();
    // SDL counts the starts of a subsystem, so this takes back just the one OpenDevice made. The
    // devices are closed before it, while the subsystem still runs.
    if (AudioStarted)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int TAudioPlayer::OpenDevice(int samples_per_second, int channels, int bits_per_sample,
                             TAudioSource* source)
{
    Error.clear();
    if ((bits_per_sample != 8 && bits_per_sample != 16) || channels < 1 || channels > 8 ||
        samples_per_second < 1) {
        Error = "no PCM format of that rate, channel count and sample size";
        return -1;
    }
    if (!AudioStarted) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            Error = SDL_GetError();
            return -1;
        }
        AudioStarted = true;
    }

    auto info = std::make_unique<TAudioInfo>();
    TFormat& format = info->Format;
    format.SamplesPerSecond = samples_per_second;
    format.Channels = channels;
    format.BitsPerSample = bits_per_sample;
    format.BlockAlign = channels * bits_per_sample / 8;
    format.BytesPerSecond = format.BlockAlign * samples_per_second;
    // For 44100 Hz, 16-bit stereo: 176400 bytes a second / 32 = 5512, / 4 = 1378 frames. Both
    // divisions round down, so a buffer holds whole frames, and a rate under 32 gives 0.
    const int buffer_frames = format.BytesPerSecond / BufferCount / format.BlockAlign;
    if (buffer_frames < 1) {
        Error = "rate too low for 32 buffers a second";
        return -1;
    }
    const std::size_t buffer_bytes = std::size_t(format.BlockAlign) * std::size_t(buffer_frames);
    for (TAudioInfo::THeader& header : info->Headers)
        header.Data.assign(buffer_bytes, 0);

    SDL_AudioSpec wanted{};
    wanted.freq = samples_per_second;
    wanted.format = bits_per_sample == 16 ? AUDIO_S16LSB : AUDIO_U8;
    wanted.channels = static_cast<Uint8>(channels);
    wanted.samples = DeviceFrames(buffer_frames);
    wanted.callback = &TAudioPlayer::Play;
    // The callback keeps this raw pointer. The structure lives on the heap, so it stays in place
    // when Devices grows.
    wanted.userdata = info.get();
    // SDL converts to what the hardware takes; the buffers keep the format asked for.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0) {
        Error = SDL_GetError();
        return -1;
    }
    // SDL opens a device paused, so Play has not run yet and these fields can be set without the
    // lock.
    info->Device = device;
    // Handles are not reused, so a late message from a closed device cannot match a newer one.
    info->Handle = NextHandle++;
    info->Target = Target;
    info->Source = source;
    Devices.push_back(std::move(info));
    return Count() - 1;
}

void TAudioPlayer::Prime()
{
    for (const std::unique_ptr<TAudioInfo>& info : Devices) {
        if (!info->Source || info->Primed)
            continue;
        SDL_PauseAudioDevice(info->Device, 1);
        FillBuffers(*info);
        // A later Start then resumes the device without filling it again.
        info->Primed = true;
    }
}

void TAudioPlayer::Start()
{
    // Every source is read before the first device is unpaused, so a slow source does not make its
    // device start behind the others.
    Prime();
    for (const std::unique_ptr<TAudioInfo>& info : Devices)
        if (info->Source)
            SDL_PauseAudioDevice(info->Device, 0);
}

bool TAudioPlayer::OnBufferDone(const TMessage& message)
{
    if (message.Msg != WomDone)
        return false;
    for (const std::unique_ptr<TAudioInfo>& info : Devices) {
        if (info->Handle != message.WParam)
            continue;
        // Once the source has run dry, the buffers still queued report done as well; they are not
        // refilled and the tail plays out.
        if (info->Playing) {
            --info->QueuedBuffers;
            FillBuffers(*info);
        }
        break;
    }
    return true;
}

void TAudioPlayer::CloseAll()
{
    // Closing waits for the device's thread, so nothing touches the buffers afterwards.
    for (const std::unique_ptr<TAudioInfo>& info : Devices)
        SDL_CloseAudioDevice(info->Device);
    Devices.clear();
}

int TAudioPlayer::HeldBuffers(int index) const { return CountHeld(*Devices.at(index)); }

int TAudioPlayer::CountHeld(TAudioInfo& info)
{
    std::lock_guard<std::mutex> lock(info.Lock);
    return static_cast<int>(std::count_if(info.Headers.begin(), info.Headers.end(),
                                          [](const TAudioInfo::THeader& h) { return h.Queued; }));
}

// Silence played for want of buffers is not counted, but the silence that pads the last buffer is.
// 176400 bytes of 16-bit stereo are 44100 frames.
std::uint64_t TAudioPlayer::PlayedFrames(int index) const
{
    const TAudioInfo& info = *Devices.at(index);
    return info.PlayedBytes.load() / std::uint64_t(info.Format.BlockAlign);
}

void TAudioPlayer::FillBuffers(TAudioInfo& info)
{
    // Counting the flags afresh covers buffers whose messages are still waiting: if two are done,
    // the first message refills both, and the second finds 32 held and adds nothing.
    info.QueuedBuffers = CountHeld(info);
    while (info.QueuedBuffers < BufferCount) {
        TAudioInfo::THeader& header = info.Headers[std::size_t(info.CurrentHeader)];
        // The device holds fewer than 32 in the order they were written, so the current
        // header is done and only this thread touches its bytes until it is queued.
        std::size_t filled = 0;
        bool dry = false;
        while (filled < header.Data.size()) {
            // A chunk may span buffers, and the next is asked for when the last is used up,
            // because GetData ends the old one's validity. An 8000-byte chunk fills a 5512-byte
            // buffer and leaves 2488 bytes for the next.
            if (info.PendingBytes == 0 && info.Source->GetPosition() < info.Source->GetLength())
                info.PendingData = info.Source->GetData(info.PendingBytes);
            if (info.PendingBytes == 0 || !info.PendingData) {
                info.PendingBytes = 0;
                dry = true;
                break;
            }
            const std::size_t n = std::min<std::size_t>(info.PendingBytes, header.Data.size() - filled);
            std::memcpy(header.Data.data() + filled, info.PendingData, n);
            filled += n;
            info.PendingData += n;
            info.PendingBytes -= static_cast<unsigned>(n);
        }
        if (dry) {
            // A source that ends exactly with a buffer is found dry at the next one, which is then
            // queued as pure silence.
            info.Playing = false;
            // Silence is 0 for signed samples and 128 for 8-bit ones.
            std::memset(header.Data.data() + filled, info.Format.BitsPerSample == 8 ? 0x80 : 0,
                        header.Data.size() - filled);
        }
        {
            // Setting the flag under the lock also makes the bytes written above visible to Play.
            std::lock_guard<std::mutex> lock(info.Lock);
            header.Queued = true;
        }
        ++info.QueuedBuffers;
        info.CurrentHeader = (info.CurrentHeader + 1) % BufferCount;
        if (dry)
            break;
    }
}

void TAudioPlayer::Play(void* user, std::uint8_t* stream, int length)
{
    TAudioInfo& info = *static_cast<TAudioInfo*>(user);
    const std::uint8_t silence = info.Format.BitsPerSample == 8 ? 0x80 : 0;
    std::array<std::intptr_t, BufferCount> done;
    int done_count = 0;
    std::size_t at = 0;
    const std::size_t wanted = std::size_t(length);
    {
        std::lock_guard<std::mutex> lock(info.Lock);
        while (at < wanted) {
            TAudioInfo::THeader& header = info.Headers[std::size_t(info.PlayHeader)];
            if (!header.Queued)
                break;
            // Calls and buffers need not line up. With 5512-byte buffers and calls of 4096, the
            // second call takes the remaining 1416 bytes, finishes that buffer and takes 2680 from
            // the next.
            const std::size_t n = std::min(wanted - at, header.Data.size() - info.PlayOffset);
            std::memcpy(stream + at, header.Data.data() + info.PlayOffset, n);
            at += n;
            info.PlayOffset += n;
            if (info.PlayOffset == header.Data.size()) {
                header.Queued = false;
                if (done_count < BufferCount)
                    done[std::size_t(done_count++)] = info.PlayHeader;
                info.PlayOffset = 0;
                info.PlayHeader = (info.PlayHeader + 1) % BufferCount;
            }
        }
    }
    info.PlayedBytes += at;
    // SDL plays the whole stream whatever was written to it, so the rest has to be filled with
    // silence.
    if (at < wanted) {
        std::memset(stream + at, silence, wanted - at);
        info.StarvedBytes += wanted - at;
    }
    // Posted after the lock is released, so a thread woken by the message does not find it still
    // held.
    if (info.Target)
        for (int i = 0; i < done_count; ++i)
            info.Target->Post({WomDone, info.Handle, done[std::size_t(i)]});
}
