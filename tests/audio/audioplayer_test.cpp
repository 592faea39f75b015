// The player on SDL's timer-paced drivers: "dummy" plays into nothing, "disk" writes what it
// plays to SDL_DISKAUDIOFILE, both in real time without a sound card.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "audio/audioplayer.h"
#include "audio/messagequeue.h"
#include "tests/support/cli_run.h"

namespace {

using namespace std::chrono_literals;

void UseDriver(const char* driver, const std::string& file = {})
{
    ::setenv("SDL_AUDIODRIVER", driver, 1);
    if (!file.empty())
        ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
}

// Hands out the chunks of a script one per GetData; an empty chunk answers a count of 0.
class TScriptSource : public TAudioPlayer::TAudioSource {
public:
    std::vector<std::vector<std::uint8_t>> Chunks;
    unsigned Length = 1;
    int Calls = 0;
    std::function<std::vector<std::uint8_t>(int)> More;  // chunk of call n beyond the script

    unsigned GetPosition() override { return 0; }
    unsigned GetLength() override { return Length; }
    const std::uint8_t* GetData(unsigned& bytes) override
    {
        const int n = Calls++;
        Last = n < int(Chunks.size()) ? Chunks[size_t(n)] : More ? More(n) : std::vector<std::uint8_t>{};
        bytes = static_cast<unsigned>(Last.size());
        return Last.empty() ? nullptr : Last.data();
    }

private:
    std::vector<std::uint8_t> Last;
};

// Runs the owner's side of the loop until done() or the time is up.
bool Pump(TAudioPlayer& player, TMessageQueue& messages, const std::function<bool()>& done,
          std::chrono::milliseconds limit = 5000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (auto message = messages.Wait(20ms))
            player.OnBufferDone(*message);
    }
    return true;
}

// A sine of frequency Hz, 16-bit stereo at rate, sample frames [from, from + frames).
std::vector<std::uint8_t> Tone(int rate, double frequency, std::int64_t from, int frames)
{
    std::vector<std::uint8_t> bytes(size_t(frames) * 4);
    for (int i = 0; i < frames; ++i) {
        const double t = double(from + i) / rate;
        const auto v = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * frequency * t)));
        for (int c = 0; c < 2; ++c) {
            bytes[size_t(i) * 4 + size_t(c) * 2] = std::uint8_t(std::uint16_t(v) & 0xff);
            bytes[size_t(i) * 4 + size_t(c) * 2 + 1] = std::uint8_t(std::uint16_t(v) >> 8);
        }
    }
    return bytes;
}

TEST(AudioPlayer, BuffersHoldAThirtySecondOfWholeSampleFrames)
{
    UseDriver("dummy");
    struct Case {
        int rate, channels, bits;
        size_t bytes;
    };
    const Case cases[] = {
        {44100, 2, 16, 5512},  // 4 x trunc(176400 / 32 / 4) = 4 x 1378
        {48000, 2, 16, 6000},
        {22050, 1, 16, 1378},  // 2 x 689
        {11025, 1, 8, 344},
        {8000, 6, 16, 3000},
    };
    TScriptSource source;
    TAudioPlayer player(nullptr);
    // The timer-paced drivers have one device only, so one at a time.
    for (const Case& c : cases) {
        const int index = player.OpenDevice(c.rate, c.channels, c.bits, &source);
        ASSERT_EQ(index, 0) << player.LastError();
        const TAudioPlayer::TAudioInfo& info = player.Info(index);
        EXPECT_EQ(info.Format.BlockAlign, c.channels * c.bits / 8);
        EXPECT_EQ(info.Format.BytesPerSecond, c.rate * c.channels * c.bits / 8);
        for (const auto& header : info.Headers) {
            EXPECT_EQ(header.Data.size(), c.bytes) << c.rate << " Hz";
            EXPECT_FALSE(header.Queued);
        }
        EXPECT_TRUE(info.Playing);
        EXPECT_FALSE(info.Primed);
        EXPECT_EQ(info.QueuedBuffers, 0);
        // A device in use is an error, not a second device.
        EXPECT_EQ(player.OpenDevice(c.rate, c.channels, c.bits, &source), -1);
        EXPECT_STRNE(player.LastError(), "");
        EXPECT_EQ(player.Count(), 1);
        player.CloseAll();
        EXPECT_EQ(player.Count(), 0);
    }
    EXPECT_EQ(player.OpenDevice(44100, 2, 24, &source), -1);
    EXPECT_EQ(player.OpenDevice(10, 1, 16, &source), -1);  // not one sample frame a buffer
    EXPECT_EQ(player.Count(), 0);
}

TEST(AudioPlayer, AnEmptySourceGivesOneSilentBufferAndStopsPlaying)
{
    UseDriver("dummy");
    for (unsigned length : {0u, 1u}) {  // nothing to deliver, or an answer of no bytes
        TScriptSource source;
        source.Length = length;
        TMessageQueue messages;
        TAudioPlayer player(&messages);
        ASSERT_EQ(player.OpenDevice(44100, 2, 16, &source), 0) << player.LastError();
        player.Prime();
        const TAudioPlayer::TAudioInfo& info = player.Info(0);
        EXPECT_EQ(source.Calls, int(length));
        EXPECT_FALSE(info.Playing);
        EXPECT_TRUE(info.Primed);
        EXPECT_EQ(info.QueuedBuffers, 1);
        EXPECT_EQ(player.HeldBuffers(0), 1);
        EXPECT_TRUE(info.Headers[0].Queued);
        EXPECT_EQ(info.Headers[0].Data, std::vector<std::uint8_t>(5512, 0));
        player.Prime();  // once primed, never again
        EXPECT_EQ(source.Calls, int(length));
        player.Start();
        EXPECT_TRUE(Pump(player, messages, [&] { return player.HeldBuffers(0) == 0; }));
        EXPECT_EQ(source.Calls, int(length));
        EXPECT_EQ(player.QueuedBuffers(0), 1);  // not counted down once dry
    }
}

TEST(AudioPlayer, OneEmptyAnswerEndsRefillingForGood)
{
    UseDriver("dummy");
    TScriptSource source;
    const std::vector<std::uint8_t> block(1764, 7);  // 10 ms at 44100 stereo
    for (int i = 0; i < 40; ++i)
        source.Chunks.push_back(block);
    source.Chunks.emplace_back();  // the empty answer
    source.More = [&](int) { return block; };  // data again afterwards: never asked for
    TMessageQueue messages;
    TAudioPlayer player(&messages);
    ASSERT_EQ(player.OpenDevice(44100, 2, 16, &source), 0) << player.LastError();
    player.Prime();
    // 32 buffers of 5512 bytes take 100 blocks; the first 40 fill 12 buffers and most of a
    // 13th, which the empty answer closes with zeros.
    const TAudioPlayer::TAudioInfo& info = player.Info(0);
    EXPECT_EQ(source.Calls, 41);
    EXPECT_FALSE(info.Playing);
    EXPECT_EQ(info.QueuedBuffers, 13);
    const std::vector<std::uint8_t>& last = info.Headers[12].Data;
    const size_t real = 40 * 1764 - 12 * 5512;
    EXPECT_EQ(std::count(last.begin(), last.begin() + long(real), 7), long(real));
    EXPECT_EQ(std::count(last.begin() + long(real), last.end(), 0), long(last.size() - real));
    player.Start();
    EXPECT_TRUE(Pump(player, messages, [&] { return player.HeldBuffers(0) == 0; }));
    EXPECT_EQ(source.Calls, 41);
    EXPECT_EQ(player.PlayedFrames(0), 13u * 1378u);
}

TEST(AudioPlayer, HandlesOnlyBufferDoneAndIgnoresUnknownDevices)
{
    UseDriver("dummy");
    TScriptSource source;
    source.More = [](int) { return std::vector<std::uint8_t>(5512, 1); };
    TMessageQueue messages;
    TAudioPlayer player(&messages);
    ASSERT_EQ(player.OpenDevice(44100, 2, 16, &source), 0) << player.LastError();
    player.Prime();
    ASSERT_EQ(player.QueuedBuffers(0), 32);
    ASSERT_EQ(source.Calls, 32);
    const std::uintptr_t handle = player.Info(0).Handle;
    EXPECT_TRUE(player.OnBufferDone({TAudioPlayer::WomDone, handle + 1, 0}));
    EXPECT_TRUE(player.OnBufferDone({TAudioPlayer::WomDone, 0, 0}));
    EXPECT_FALSE(player.OnBufferDone({TAudioPlayer::WomDone - 1, handle, 0}));
    EXPECT_FALSE(player.OnBufferDone({0x0400, handle, 0}));
    EXPECT_EQ(player.QueuedBuffers(0), 32);
    EXPECT_EQ(source.Calls, 32);
    EXPECT_EQ(player.Info(0).CurrentHeader, 0);
    // A message for a device closed since does not reach the next one opened.
    player.CloseAll();
    ASSERT_EQ(player.OpenDevice(44100, 2, 16, &source), 0);
    EXPECT_NE(player.Info(0).Handle, handle);
    EXPECT_TRUE(player.OnBufferDone({TAudioPlayer::WomDone, handle, 0}));
    EXPECT_EQ(source.Calls, 32);
}

TEST(AudioPlayer, KeepsThirtyTwoInFlightAndPlaysTheSourceInTime)
{
    UseDriver("dummy");
    TScriptSource source;
    source.More = [](int) { return std::vector<std::uint8_t>(1920, 3); };  // 10 ms at 48000
    TMessageQueue messages;
    TAudioPlayer player(&messages);
    ASSERT_EQ(player.OpenDevice(48000, 2, 16, &source), 0) << player.LastError();
    player.Start();
    int lowest = 32, highest = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Pump(player, messages, [&] {
        lowest = std::min(lowest, player.QueuedBuffers(0));
        highest = std::max(highest, player.QueuedBuffers(0));
        return player.PlayedFrames(0) >= 48000;
    }));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(highest, 32);
    EXPECT_GE(lowest, 30);  // refilled at once, a buffer or so behind at most
    EXPECT_GT(elapsed, 0.9);  // one second of sound takes about a second
    EXPECT_EQ(player.Info(0).StarvedBytes.load(), 0u);
}

// The bytes the disk driver wrote are the source's, in order, then the zeros of the end:
// nothing lost or repeated where one buffer gives way to the next.
TEST(AudioPlayer, DiskDriverWritesTheSourceBytesInOrder)
{
    const std::filesystem::path file = clirun::TestFolder() / "played.raw";
    UseDriver("disk", file.string());
    const int rate = 44100;
    // Chunks of uneven size, so source and buffer edges fall at every offset.
    std::vector<std::uint8_t> expected;
    TScriptSource source;
    std::int64_t at = 0;
    for (int i = 0; at < rate * 3 / 2; ++i) {
        const int frames = 97 + (i * 389) % 1500;
        source.Chunks.push_back(Tone(rate, 441.0, at, frames));
        expected.insert(expected.end(), source.Chunks.back().begin(), source.Chunks.back().end());
        at += frames;
    }
    {
        TMessageQueue messages;
        TAudioPlayer player(&messages);
        ASSERT_EQ(player.OpenDevice(rate, 2, 16, &source), 0) << player.LastError();
        player.Start();
        ASSERT_TRUE(Pump(player, messages, [&] { return player.HeldBuffers(0) == 0; }));
        EXPECT_EQ(player.PlayedFrames(0) % 1378, 0u);
        EXPECT_GE(player.PlayedFrames(0) * 4, expected.size());
    }
    // A paused disk device writes silence, so the sound may start after some zeros.
    const std::string written = clirun::ReadAll(file);
    const std::string wanted(expected.begin(), expected.end());
    const size_t found = written.find(wanted);
    ASSERT_NE(found, std::string::npos) << "the source's bytes are not there in order";
    EXPECT_EQ(written.find_first_not_of('\0'), written.find_first_not_of('\0', found));
    EXPECT_EQ(written.find_first_not_of('\0', found + wanted.size()), std::string::npos);
    EXPECT_LT(written.size() - found - wanted.size(), size_t(5512 * 3));  // the end's zeros
    // As a person hears it: the tone has no jump at any buffer edge.
    const auto* samples = reinterpret_cast<const std::int16_t*>(written.data() + found);
    const size_t frames = expected.size() / 4;
    const double most_step = 12000 * 2 * M_PI * 441.0 / rate + 2;
    for (size_t edge = 1378; edge < frames; edge += 1378)
        EXPECT_LE(std::abs(samples[edge * 2] - samples[(edge - 1) * 2]), most_step) << "at " << edge;
}

}  // namespace
