// The audio chain's effects: the step's sound from the first source with audio, and the fade.

#include <gtest/gtest.h>

#include "fakes.h"
#include "imaging/effectaudiobasic.h"
#include "imaging/effectaudiofade.h"

namespace {

// Hands small 16-bit waves to the two audio effects and compares the samples that come out.
// MakeWave and Samples convert between lists of samples and TWave, whose Size counts bytes, two
// for each sample of each channel. The sources are a fake list of waves in source order, where
// null means no audio in this step. An effect takes its parameters first and then works on the
// wave passed to ApplyAudio.
std::unique_ptr<TWave> MakeWave(int channels, int rate, const std::vector<int16_t>& samples)
{
    return std::make_unique<TWave>(channels, rate, static_cast<int32_t>(samples.size() * 2),
                                   reinterpret_cast<uint8_t*>(const_cast<int16_t*>(samples.data())), true);
}

std::vector<int16_t> Samples(const TWave& wave)
{
    // Size is in bytes, so half of it is the number of samples. An empty wave may have a null
    // Data, which must not be given to memcpy; hence the test before the copy.
    std::vector<int16_t> out(wave.Size / 2);
    if (wave.Size > 0)
        std::memcpy(out.data(), wave.Data, out.size() * 2);
    return out;
}

TEST(AudioBasic, FirstSourceWithAudioDecides)
{
    TFakeSources sources;
    sources.waves.push_back(nullptr);  // source 0 has no audio this step
    sources.waves.push_back(MakeWave(2, 44100, {1, 2, 3, 4}));
    // Would show up as nines if the sources were mixed or a later one won.
    sources.waves.push_back(MakeWave(2, 44100, {9, 9, 9, 9}));
    TEffectAudioBasic basic;
    ASSERT_TRUE(basic.SetAudioParameters({}, ""));
    TWave out(2, 44100);
    basic.ApplyAudio(sources, out);
    EXPECT_EQ(Samples(out), (std::vector<int16_t>{1, 2, 3, 4}));
    EXPECT_NE(out.Data, sources.waves[1]->Data);  // a copy
}

TEST(AudioBasic, OtherFormatOrNoAudioLeavesSilenceOfTheOutputFormat)
{
    // The output is stereo at 44100, so the first case differs in the rate alone and the second in
    // the channels alone; either is enough to refuse the sound.
    const struct {
        int channels, rate;
    } cases[] = {{2, 48000}, {1, 44100}};
    for (const auto& c : cases) {
        TFakeSources sources;
        sources.waves.push_back(MakeWave(c.channels, c.rate, {5, 6}));
        // The later source matches, but the first with audio decides.
        sources.waves.push_back(MakeWave(2, 44100, {7, 8}));
        TEffectAudioBasic basic;
        basic.SetAudioParameters({}, "");
        // Starts with samples in it, so that the effect has to empty the wave and can't pass by
        // leaving it untouched.
        auto out = MakeWave(2, 44100, {1, 1, 1, 1});
        basic.ApplyAudio(sources, *out);
        EXPECT_EQ(out->Size, 0);
        EXPECT_EQ(out->Channels, 2);
        EXPECT_EQ(out->SampleRate, 44100);
    }
    TFakeSources none;
    none.waves.push_back(nullptr);
    TEffectAudioBasic basic;
    basic.SetAudioParameters({}, "");
    auto out = MakeWave(1, 8000, {3});
    basic.ApplyAudio(none, *out);
    EXPECT_EQ(out->Size, 0);
    // Silence is a wave without any buffer, not a buffer of zeros; the format of the output is
    // kept.
    EXPECT_EQ(out->Data, nullptr);
    EXPECT_EQ(out->Channels, 1);
    EXPECT_EQ(out->SampleRate, 8000);
}

TEST(AudioFade, RampOfAttenuations)
{
    // The percentages are attenuations, so the gain is 1 - percent / 100. They run evenly from the
    // first frame to the last: over 5 frames from 0 to 100 the steps are 0, 25, 50, 75 and 100.
    const struct {
        const char *begin, *end;
        std::vector<int16_t> in, want;
    } cases[] = {
        // Mono, 5 frames: gains 1, 0.75, 0.5, 0.25, 0.
        {"0", "100", {1000, 1000, -1000, 1000, 1000}, {1000, 750, -500, 250, 0}},
        // Begin 150 behaves as 100; end -20 as 0: gains 0, 0.5, 1.
        {"150", "-20", {400, 400, 401}, {0, 200, 401}},
        // Truncation toward zero: 0.75 × -3 = -2.25 -> -2.
        {"25", "25", {-3, 3}, {-2, 2}},
        {"0", "0", {123, -123}, {123, -123}},
    };
    // Left empty, since the fade works on the wave it is given.
    TFakeSources sources;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.begin) + " " + c.end);
        TEffectAudioFade fade;
        ASSERT_TRUE(fade.SetAudioParameters(
            Params({{"AudioFadePercentBegin", c.begin}, {"AudioFadePercentEnd", c.end}}), "AudioFade1"));
        auto wave = MakeWave(1, 8000, c.in);
        fade.ApplyAudio(sources, *wave);
        EXPECT_EQ(Samples(*wave), c.want);
    }

    // Stereo: both samples of a frame share its gain.
    TEffectAudioFade fade;
    ASSERT_TRUE(fade.SetAudioParameters(
        Params({{"AudioFadePercentBegin", "100"}, {"AudioFadePercentEnd", "0"}}), ""));
    auto stereo = MakeWave(2, 8000, {100, -100, 100, -100, 100, -100});
    fade.ApplyAudio(sources, *stereo);
    // Three frames get the gains 0, 0.5 and 1. A ramp counted by samples would already turn the
    // second value into -20.
    EXPECT_EQ(Samples(*stereo), (std::vector<int16_t>{0, 0, 50, -50, 100, -100}));
}

TEST(AudioFade, RefusalsAndBrokenWaves)
{
    TEffectAudioFade prefixed;
    // The names are plain: a prefixed pair does not count.
    EXPECT_FALSE(prefixed.SetAudioParameters(
        Params({{"AudioFade1AudioFadePercentBegin", "0"}, {"AudioFadePercentEnd", "50"}}), "AudioFade1"));

    TEffectAudioFade fade;
    ASSERT_TRUE(fade.SetAudioParameters(
        Params({{"AudioFadePercentBegin", "0"}, {"AudioFadePercentEnd", "50"}}), ""));
    // Seven bytes are not a whole number of stereo frames, which take 4 bytes each. The effect
    // reports this on the standard error and leaves the bytes as they were.
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7};
    TWave odd(2, 44100, 7, bytes.data(), true);
    TFakeSources sources;
    testing::internal::CaptureStderr();
    fade.ApplyAudio(sources, odd);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nerror\n");
    EXPECT_EQ(std::vector<uint8_t>(odd.Data, odd.Data + 7), bytes);

    // One sample frame takes the beginning of the ramp.
    auto one = MakeWave(1, 8000, {1000});
    // With a single frame there is no distance between first and last to divide by. The gain is
    // that of 0 percent, so 1000 stays; the end of the ramp would have given 500.
    fade.ApplyAudio(sources, *one);
    EXPECT_EQ(Samples(*one), (std::vector<int16_t>{1000}));
}

}  // namespace
