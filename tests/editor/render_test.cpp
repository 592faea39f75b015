// One render step: the chains applied in order, the picture brought back to the output frame
// where the next effect (or the end) needs it, the sound through the audio chain.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/editor.h"
#include "fake_media.h"
#include "imaging/img.h"
#include "imaging/wave.h"

namespace {

constexpr uint32_t kRed = 0x00ff0000, kBlue = 0x000000ff, kGreen = 0x0000ff00;

// Notes what it is handed and may leave the picture at a size and display size of its own.
class TProbe : public TEffect {
public:
    struct TSeen {
        bool keep_input;
        int width, height, display_width, display_height;
    };

    TProbe(bool needs_full_frame, bool reads_input, std::vector<TSeen>& seen)
        : TEffect("Probe"), Seen(seen)
    {
        NeedsFullFrame = needs_full_frame;
        ReadsInput = reads_input;
        VideoActive = true;
    }
    void ApplyVideo(TEffectSources&, TImg& picture) override
    {
        Seen.push_back({KeepInput, picture.Width, picture.Height, picture.DisplayWidth,
                        picture.DisplayHeight});
        if (LeaveWidth > 0) {
            picture.Allocate(LeaveWidth, LeaveHeight);
            for (int y = 0; y < LeaveHeight; ++y)
                for (int x = 0; x < LeaveWidth; ++x)
                    std::memcpy(picture.Data + y * picture.Stride + x * 4, &kGreen, 4);
            picture.SetDisplaySize(LeaveDisplayWidth, LeaveDisplayHeight);
        }
    }

    int LeaveWidth = 0, LeaveHeight = 0, LeaveDisplayWidth = 0, LeaveDisplayHeight = 0;
    std::vector<TSeen>& Seen;
};

class RenderTest : public testing::Test {
protected:
    void TearDown() override { SetResampleQuality(0); }

    // Camera 1: a red 4 x 2 source; camera 2: a blue 16 x 8 one. The output frame is 8 x 4.
    void AddSources()
    {
        red = &AddSolidSource(editor, 1, 4, 2, kRed);
        blue = &AddSolidSource(editor, 2, 16, 8, kBlue);
        editor.Sources.Reset(0, 0);
        editor.Sources.Step(0);
    }

    TEditor editor;
    TSolidFile* red = nullptr;
    TSolidFile* blue = nullptr;
};

}  // namespace

TEST_F(RenderTest, BasicCameraFillsTheOutputFrame)
{
    AddSources();
    struct Case {
        const char* camera;
        uint32_t colour;
    };
    // A smaller source is enlarged, a larger one reduced, an unknown camera is black.
    const Case cases[] = {{"1", kRed}, {"2", kBlue}, {"9", 0}};
    for (int quality : {-1, 0, 1, 2}) {
        editor.SetQuality(quality);
        EXPECT_EQ(ResampleQuality, quality);
        for (const Case& c : cases) {
            editor.SetupOutput({{"Camera", c.camera}});
            TImg picture(8, 4);
            editor.RenderStep(&picture, nullptr);
            ASSERT_EQ(picture.Width, 8);
            ASSERT_EQ(picture.Height, 4);
            EXPECT_EQ(picture.DisplayWidth, 8);
            EXPECT_EQ(picture.DisplayHeight, 4);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(PixelAt(picture, x, y), c.colour)
                        << "camera " << c.camera << " quality " << quality << " at " << x << ","
                        << y;
        }
    }
}

TEST_F(RenderTest, FullFrameOnlyWhereTheNextEffectNeedsIt)
{
    AddSources();
    std::vector<TProbe::TSeen> seen;
    editor.SetupOutput({{"Camera", "1"}});
    editor.VideoChain.push_back(std::make_unique<TProbe>(false, true, seen));
    editor.VideoChain.push_back(std::make_unique<TProbe>(true, false, seen));
    editor.VideoChain.push_back(std::make_unique<TProbe>(false, true, seen));
    TImg picture(8, 4);
    editor.RenderStep(&picture, nullptr);
    ASSERT_EQ(seen.size(), 3u);
    // After the basic effect the picture is still the camera's 4 x 2, displayed at 8 x 4;
    // the second probe asks for a full frame; the last one keeps its input.
    EXPECT_EQ(seen[0].width, 4);
    EXPECT_EQ(seen[0].display_width, 8);
    EXPECT_FALSE(seen[0].keep_input);  // the next one replaces its input
    EXPECT_EQ(seen[1].width, 8);
    EXPECT_EQ(seen[1].height, 4);
    EXPECT_TRUE(seen[1].keep_input);  // the next one reads it
    EXPECT_EQ(seen[2].width, 8);
    EXPECT_TRUE(seen[2].keep_input);  // the last one
    EXPECT_EQ(picture.Width, 8);
}

TEST_F(RenderTest, LastPictureIsPlacedOrScaledIntoTheFrame)
{
    AddSources();
    struct Case {
        const char* what;
        int width, height, display_width, display_height;
        int covered_width, covered_height;  // green area at the top left, black elsewhere
    };
    const Case cases[] = {
        {"same size, smaller display: copied clipped", 4, 2, 4, 2, 4, 2},
        {"larger than the frame: clipped", 12, 6, 12, 6, 8, 4},
        {"scaled to its display size at the top left", 2, 1, 6, 3, 6, 3},
        {"display equals the frame: resampled", 2, 2, 8, 4, 8, 4},
        {"already whole", 8, 4, 8, 4, 8, 4},
    };
    for (int quality : {0, 1}) {
        editor.SetQuality(quality);
        for (const Case& c : cases) {
            std::vector<TProbe::TSeen> seen;
            editor.SetupOutput({{"Camera", "1"}});
            auto probe = std::make_unique<TProbe>(false, false, seen);
            probe->LeaveWidth = c.width;
            probe->LeaveHeight = c.height;
            probe->LeaveDisplayWidth = c.display_width;
            probe->LeaveDisplayHeight = c.display_height;
            editor.VideoChain.push_back(std::move(probe));
            TImg picture(8, 4);
            editor.RenderStep(&picture, nullptr);
            ASSERT_EQ(picture.Width, 8) << c.what;
            ASSERT_EQ(picture.Height, 4) << c.what;
            EXPECT_EQ(picture.DisplayWidth, 8) << c.what;
            EXPECT_EQ(picture.DisplayHeight, 4) << c.what;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x) {
                    const bool inside = x < c.covered_width && y < c.covered_height;
                    ASSERT_EQ(PixelAt(picture, x, y), inside ? kGreen : 0u)
                        << c.what << " quality " << quality << " at " << x << "," << y;
                }
        }
    }
}

TEST_F(RenderTest, PictureInPictureOverTheCamera)
{
    AddSources();
    editor.SetupOutput({{"Camera", "1"},
                        {"EffectL2", "PIPL2"},
                        {"PIPL2Camera", "2"},
                        {"PIPL2CenterX", "0.75"},
                        {"PIPL2CenterY", "0.75"},
                        {"PIPL2Ratio", "0.5"}});
    TImg picture(8, 4);
    editor.RenderStep(&picture, nullptr);
    ASSERT_EQ(picture.Width, 8);
    EXPECT_EQ(PixelAt(picture, 1, 1), kRed);
    EXPECT_EQ(PixelAt(picture, 6, 3), kBlue);
}

TEST_F(RenderTest, EachSourceIsReadOncePerStep)
{
    AddSources();
    // The red camera appears three times in one step: as the camera and in two insets.
    editor.SetupOutput({{"Camera", "1"},
                        {"EffectA", "PIPA"},
                        {"PIPACamera", "1"},
                        {"PIPACenterX", "0.25"},
                        {"PIPACenterY", "0.25"},
                        {"PIPARatio", "0.25"},
                        {"EffectB", "PIPB"},
                        {"PIPBCamera", "1"},
                        {"PIPBCenterX", "0.75"},
                        {"PIPBCenterY", "0.75"},
                        {"PIPBRatio", "0.25"}});
    for (int step = 1; step <= 3; ++step) {
        editor.Sources.Step(step * 40);
        TImg picture(8, 4);
        editor.RenderStep(&picture, nullptr);
        EXPECT_EQ(red->frame_requests, step);
        EXPECT_EQ(blue->frame_requests, 0);
    }
}

TEST_F(RenderTest, SoundGoesThroughTheAudioChain)
{
    AddSolidSource(editor, 1, 4, 2, kRed, 8000, 1000);
    editor.Sources.Reset(0, 0);
    editor.Sources.Step(100);  // 800 sample frames
    TWave wave(2, 8000);

    editor.SetupOutput({});
    editor.RenderStep(nullptr, &wave);
    ASSERT_EQ(wave.SampleFrames(), 800);
    const auto* samples = reinterpret_cast<const int16_t*>(wave.Data);
    EXPECT_EQ(samples[0], 1000);
    EXPECT_EQ(samples[1599], 1000);

    editor.SetupOutput({{"AudioEffect", "AudioFade1"},
                        {"AudioFadePercentBegin", "0"},
                        {"AudioFadePercentEnd", "100"}});
    editor.RenderStep(nullptr, &wave);
    ASSERT_EQ(wave.SampleFrames(), 800);
    samples = reinterpret_cast<const int16_t*>(wave.Data);
    EXPECT_EQ(samples[0], 1000);
    EXPECT_EQ(samples[1599], 0);

    // A sound block of another format gets silence.
    TWave mono(1, 8000);
    editor.RenderStep(nullptr, &mono);
    EXPECT_EQ(mono.Size, 0);
}
