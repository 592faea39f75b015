// The effect framework: the prototype registry, parameter prefixes, fetching a camera's
// picture and the video stack.

#include <gtest/gtest.h>

#include "editor/editor.h"

#include "imaging/videostack.h"
#include "fakes.h"
#include "imaging/effectaudiobasic.h"
#include "imaging/effectaudiofade.h"
#include "imaging/effectbasic.h"
#include "imaging/effectcrop.h"
#include "imaging/effectfade.h"
#include "imaging/effecthmirror.h"
#include "imaging/effectmix.h"
#include "imaging/effectperspective.h"
#include "imaging/effectpip.h"
#include "imaging/effectstack.h"
#include "imaging/effecttext.h"
#include "imaging/effectzoom.h"
#include "media/sources.h"
#include "platform/exception.h"

namespace {

// The editor's video catalogue, in its registration order.
void RegisterVideo(TEffects& effects) { RegisterVideoEffects(effects); }

// A registered name matches when it is a prefix of the requested value, whatever the letter case.
// "PIPL2" therefore yields PIP, while "PI" is too short to contain any registered name and yields
// null. A value for which no registered name fits gives a null pointer, not an exception, so
// callers have to check for it.
TEST(Effects, CreateByNameMatchesPrefixWithoutCase)
{
    TEffects video;
    RegisterVideo(video);
    const struct {
        const char* value;
        const char* created;  // null: nothing
    } cases[] = {
        {"PIPL2", "PIP"},          {"pipx", "PIP"},       {"PIP", "PIP"},
        {"fade", "Fade"},          {"ZoomVCS1", "Zoom"},  {"CropVCS2", "Crop"},
        {"Perspective1", "Perspective"},                  {"StackA", "Stack"},
        {"hmirror", "HMirror"},    {"Text2", "Text"},     {"MixL1", "Mix"},
        {"Basic", "Basic"},        {"Picture", nullptr},  {"Blur1", nullptr},
        {"", nullptr},             {"PI", nullptr},       {"AudioFade1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::unique_ptr<TEffect> e = video.CreateByName(c.value);
        // Rows with a null created name expect no effect at all. The loop moves on before the name
        // and flag checks, which would dereference the null pointer.
        if (!c.created) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->Name, c.created);
        // Creating an effect does not switch it on. Both active flags start false, whatever suffix
        // the requested value carried.
        EXPECT_FALSE(e->VideoActive);
        EXPECT_FALSE(e->AudioActive);
    }

    TEffects audio;
    audio.Add(std::make_unique<TEffectAudioFade>());
    auto fade = audio.CreateByName("AudioFade1");
    ASSERT_NE(fade, nullptr);
    EXPECT_STREQ(fade->Name, "AudioFade");
    // The match runs one way only. "AudioFade" is not a prefix of "Fade", so the shorter value
    // finds nothing even though it is the tail of a registered name.
    EXPECT_EQ(audio.CreateByName("Fade"), nullptr);
}

TEST(Effects, InstancesAreNewObjectsAndRegistrationRejectsDuplicates)
{
    TEffects video;
    RegisterVideo(video);
    auto a = video.CreateByName("Fade1");
    auto b = video.CreateByName("Fade1");
    EXPECT_NE(a.get(), b.get());
    // The created effect must not be the prototype that the registry itself holds. The index
    // follows registration order, so registering another effect ahead of this position changes
    // which prototype is compared.
    EXPECT_NE(a.get(), video[2]);
    // A second prototype with the same name and a null prototype are both programming errors,
    // reported by std::logic_error and not by a return value.
    EXPECT_THROW(video.Add(std::make_unique<TEffectFade>()), std::logic_error);
    EXPECT_THROW(video.Add(nullptr), std::logic_error);
    // The two rejected calls must leave the registry as it was. The number has to be raised
    // whenever RegisterVideoEffects gains an effect.
    EXPECT_EQ(video.Count(), 10u);
}

TEST(Effects, ClassFlagsAndNames)
{
    // The expected flags are written out per class, so a change to a class's flags has to be
    // repeated here. The base class reports true for both, and Basic is the one row with both
    // false.
    const struct {
        std::unique_ptr<TEffect> effect;
        const char* name;
        bool full_frame, reads_input;
    } cases[] = {
        {std::make_unique<TEffect>(), "Empty", true, true},
        {std::make_unique<TEffectBasic>(), "Basic", false, false},
        {std::make_unique<TEffectZoom>(), "Zoom", false, true},
        {std::make_unique<TEffectFade>(), "Fade", true, true},
        {std::make_unique<TEffectPIP>(), "PIP", true, true},
        {std::make_unique<TEffectMix>(), "Mix", true, true},
        {std::make_unique<TEffectStack>(), "Stack", false, true},
        {std::make_unique<TEffectHMirror>(), "HMirror", true, true},
        {std::make_unique<TEffectPerspective>(), "Perspective", false, true},
        {std::make_unique<TEffectCrop>(), "Crop", false, true},
        {std::make_unique<TEffectText>(), "Text", true, true},
        {std::make_unique<TEffectAudioFade>(), "AudioFade", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.effect->Name, c.name);
        EXPECT_EQ(c.effect->NeedsFullFrame, c.full_frame);
        EXPECT_EQ(c.effect->ReadsInput, c.reads_input);
        // KeepInput starts out true and changes only when Apply stores its argument, which is why
        // ApplyStoresTheCallFields passes false.
        EXPECT_TRUE(c.effect->KeepInput);
        // A fresh instance is of the same class.
        EXPECT_STREQ(c.effect->NewInstance()->Name, c.name);
    }
}

// The base class accepts no parameters, even a plausible Camera entry under an empty prefix. A
// derived effect has to supply its own reading to return true and become active.
TEST(Effects, BaseEffectRefusesParameters)
{
    TEffect base;
    const TParameters list = Params({{"Camera", "1"}});
    EXPECT_FALSE(base.SetVideoParameters(list, ""));
    EXPECT_FALSE(base.SetAudioParameters(list, ""));
    EXPECT_FALSE(base.VideoActive);
    EXPECT_FALSE(base.AudioActive);
}

TEST(Effects, ParametersAreReadUnderThePrefixWithoutCase)
{
    // The value that selected the effect is its prefix; letter case of names is ignored and
    // the first entry wins.
    TEffectFade fade;
    // The name looked up is the prefix followed by the plain name, here "fade" plus "Percent".
    // Both the first and the last entry match it, so 40 must win over 90. The colour text is
    // hexadecimal: "ff" becomes 255.
    EXPECT_TRUE(fade.SetVideoParameters(
        Params({{"FadePercent", "40"}, {"FADECOLOR", "ff"}, {"fadepercent", "90"}}), "fade"));
    EXPECT_FLOAT_EQ(fade.Percent, 40);
    EXPECT_EQ(fade.Color, 0xFFu);

    // Plain names do not answer a prefixed effect.
    TEffectFade other;
    // With the prefix "Fade1" the effect looks for Fade1Percent and Fade1Color. There is no
    // fallback to the bare names, so the required values count as missing and the effect is
    // refused.
    EXPECT_FALSE(other.SetVideoParameters(Params({{"Percent", "40"}, {"Color", "ff"}}), "Fade1"));

    // Two effects may read the same parameters.
    TEffectPIP a, b;
    const TParameters pip = Params({{"PIPL1Camera", "2"}, {"PIPL1CenterX", "0.5"},
                                    {"PIPL1CenterY", "0.5"}, {"PIPL1Ratio", "0.25"}});
    // Reading leaves the shared list usable: the second effect finds the same entries under the
    // same prefix and ends up with the same camera.
    EXPECT_TRUE(a.SetVideoParameters(pip, "PIPL1"));
    EXPECT_TRUE(b.SetVideoParameters(pip, "PIPL1"));
    EXPECT_EQ(a.Camera, b.Camera);
}

TEST(Effects, NonNumericValueRaisesTheConversionError)
{
    TEffectZoom zoom;
    // A missing parameter makes SetVideoParameters return false, but a present value that is not a
    // number throws. Code that configures effects from user text has to deal with both outcomes.
    EXPECT_THROW(
        zoom.SetVideoParameters(Params({{"Ratio", "abc"}, {"CenterX", "0"}, {"CenterY", "0"}}), ""),
        EConvertError);
}

TEST(Effects, ApplyStoresTheCallFields)
{
    TFakeSources sources;
    TEffectHMirror mirror;
    TImg picture(2, 2);
    // The output size differs from the 2 × 2 picture, so the stored fields can only come from the
    // arguments. False is passed because true is already the default and would prove nothing.
    mirror.Apply(sources, picture, false, 640, 480);
    EXPECT_FALSE(mirror.KeepInput);
    EXPECT_EQ(mirror.OutputWidth, 640);
    EXPECT_EQ(mirror.OutputHeight, 480);
}

// Publishes its own stack for the length of each test and fills both places GetSourceFrame
// searches. Number 1 exists as a source and as a layer, number 5 only as a layer, and each has its
// own blue value, so one pixel tells where a frame came from.
class GetSourceFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The current stack is static state shared with other tests, so the earlier pointer is
        // saved before it is replaced.
        previous_ = TVideoStack::Current();
        TVideoStack::SetCurrent(&stack_);
        // Source 1: 4 × 2 of blue 10; layer 1 (hidden by the source) blue 20; layer 5 blue 30.
        sources_.images[1] = MakeImg(4, 2, [](int, int) { return Px(10, 0, 0); });
        stack_.Store(1, MakeImg(4, 2, [](int, int) { return Px(20, 0, 0); }));
        stack_.Store(5, MakeImg(4, 2, [](int, int) { return Px(30, 0, 0); }));
        // The tests call GetSourceFrame directly, without the Apply call that normally stores the
        // output size. 8 × 6 differs from every stored frame, so a result shows which size was
        // used.
        effect_.OutputWidth = 8;
        effect_.OutputHeight = 6;
    }
    // This runs while stack_ is still alive. Left to the destructor, the current stack would
    // become null and the earlier one would be lost.
    void TearDown() override { TVideoStack::SetCurrent(previous_); }

    TVideoStack stack_;
    TVideoStack* previous_ = nullptr;
    TFakeSources sources_;
    TEffect effect_;
};

TEST_F(GetSourceFrameTest, SourceFirstThenLayerElseBlack)
{
    const struct {
        int index;
        uint32_t pixel;
    } cases[] = {{1, Px(10, 0, 0)}, {5, Px(30, 0, 0)}, {7, Px(0, 0, 0)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // Resampled into the picture's own size.
        TImg scaled(2, 2);
        // Starts the pixel at all ones so that a call that writes nothing cannot pass, above all
        // in the black case where zero is expected.
        SetPx(scaled, 0, 0, 0xFFFFFFFFu);
        effect_.GetSourceFrame(sources_, c.index, scaled, true);
        EXPECT_EQ(scaled.Width, 2);
        EXPECT_EQ(GetPx(scaled, 0, 0), c.pixel);
        EXPECT_EQ(GetPx(scaled, 1, 1), c.pixel);
    }
}

TEST_F(GetSourceFrameTest, WithoutResampleTheFrameKeepsItsSizeAndShowsAtOutputSize)
{
    TImg picture;
    effect_.GetSourceFrame(sources_, 1, picture, false);
    EXPECT_EQ(picture.Width, 4);
    EXPECT_EQ(picture.Height, 2);
    // Pixel size and display size are separate: the frame keeps its 4 × 2 pixels and is only
    // marked to be shown at 8 × 6.
    EXPECT_EQ(picture.DisplayWidth, 8);
    EXPECT_EQ(picture.DisplayHeight, 6);
    EXPECT_EQ(GetPx(picture, 3, 1), Px(10, 0, 0));

    // Nothing found: a black picture of the output size.
    effect_.GetSourceFrame(sources_, 99, picture, false);
    EXPECT_EQ(picture.Width, 8);
    EXPECT_EQ(picture.Height, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(GetPx(picture, x, y), 0u);

    // No current stack: a layer number reads as black.
    TVideoStack::SetCurrent(nullptr);
    effect_.GetSourceFrame(sources_, 5, picture, false);
    EXPECT_EQ(picture.Width, 8);
    EXPECT_EQ(GetPx(picture, 0, 0), 0u);
}

TEST(VideoStack, StoreReplaceFindClear)
{
    TVideoStack stack;
    EXPECT_EQ(stack.Find(1000000), nullptr);
    stack.Store(1000000, MakeImg(2, 2, [](int, int) { return 1u; }));
    stack.Store(1000000, MakeImg(3, 3, [](int, int) { return 2u; }));
    stack.Store(-4, MakeImg(1, 1, [](int, int) { return 3u; }));
    // Storing under a number already in use replaces that layer, so three calls leave two entries.
    // Negative numbers are ordinary keys.
    EXPECT_EQ(stack.Count(), 2u);
    ASSERT_NE(stack.Find(1000000), nullptr);
    EXPECT_EQ(stack.Find(1000000)->Width, 3);
    EXPECT_EQ(stack.Find(-4)->Width, 1);
    stack.Clear();
    EXPECT_EQ(stack.Count(), 0u);
    EXPECT_EQ(stack.Find(-4), nullptr);
}

TEST(VideoStack, DestroyedCurrentStackIsUnpublished)
{
    TVideoStack* previous = TVideoStack::Current();
    {
        TVideoStack stack;
        TVideoStack::SetCurrent(&stack);
        EXPECT_EQ(TVideoStack::Current(), &stack);
    }
    // The destructor sets the pointer to null and does not bring back the stack that was current
    // before. Whoever publishes a stack has to restore the earlier one, as the next line does.
    EXPECT_EQ(TVideoStack::Current(), nullptr);
    TVideoStack::SetCurrent(previous);
}

// A layer left by the stack effect in one step is what a later step's camera shows.
TEST(VideoStack, LayersOutliveTheStep)
{
    // Declared outside the two step blocks, while the effects and pictures die with their own
    // block. Only the stack and the sources carry anything from step 1 to step 2.
    TVideoStack stack;
    TVideoStack* previous = TVideoStack::Current();
    TVideoStack::SetCurrent(&stack);
    TFakeSources sources;
    sources.images[2] = MakeCoords(6, 4);

    // Step 1: camera 2, kept as layer 1000000 and then replaced by camera 3 (absent: black).
    {
        TEffectBasic basic;
        TEffectStack keep;
        TEffectBasic next;
        basic.SetVideoParameters(Params({{"Camera", "2"}}), "");
        ASSERT_TRUE(keep.SetVideoParameters(Params({{"StackACamera", "1000000"}}), "StackA"));
        next.SetVideoParameters(Params({{"Camera", "3"}}), "");
        TImg picture;
        basic.Apply(sources, picture, true, 6, 4);
        keep.Apply(sources, picture, false, 6, 4);  // the next effect does not read it
        EXPECT_EQ(picture.Data, nullptr);           // moved into the layer
        // The picture arrives without pixel data after the move, so Basic has to give it a new
        // buffer. Camera 3 is neither a source nor a layer, which makes the result black.
        next.Apply(sources, picture, true, 6, 4);
        EXPECT_EQ(GetPx(picture, 1, 1), 0u);
    }
    // Step 2: the layer is still there.
    {
        TEffectBasic basic;
        // No source has this number, so the lookup falls through to the layer stored in step 1.
        basic.SetVideoParameters(Params({{"Camera", "1000000"}}), "");
        TImg picture;
        basic.Apply(sources, picture, true, 6, 4);
        ASSERT_EQ(picture.Width, 6);
        EXPECT_EQ(GetPx(picture, 5, 3), GetPx(*sources.images[2], 5, 3));
    }
    TVideoStack::SetCurrent(previous);
}

}  // namespace

namespace {

// The editor hands its buffered sources to the effects through the view.
TEST(Effects, BufferedSourcesThroughTheView)
{
    TExtendedSources buffered;
    TSourcesView<TExtendedSources> view(buffered);
    // With nothing buffered, the view answers with zero and null pointers, and the effects below
    // must cope with that.
    EXPECT_EQ(view.SourceCount(), 0);
    EXPECT_EQ(view.GetSourceImage(1, 0), nullptr);
    EXPECT_EQ(view.GetSourceWave(0), nullptr);

    TEffectBasic basic;
    basic.SetVideoParameters(Params({{"Camera", "1"}}), "");
    TImg picture;
    basic.Apply(view, picture, true, 4, 3);
    ASSERT_EQ(picture.Width, 4);
    ASSERT_EQ(picture.Height, 3);
    EXPECT_EQ(GetPx(picture, 3, 2), 0u);

    TEffectAudioBasic audio;
    audio.SetAudioParameters({}, "");
    std::vector<uint8_t> bytes(8, 1);
    TWave wave(2, 44100, 8, bytes.data(), true);
    audio.ApplyAudio(view, wave);
    // The wave starts with eight bytes. With no source to read, the effect empties it but keeps
    // its channel count, so the format survives a step without sound.
    EXPECT_EQ(wave.Size, 0);
    EXPECT_EQ(wave.Channels, 2);
}

}  // namespace
