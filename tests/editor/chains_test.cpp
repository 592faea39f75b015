// How an output description becomes the two effect chains.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/editor.h"
#include "imaging/effectbasic.h"
#include "imaging/effectpip.h"
#include "imaging/effectzoom.h"

namespace {

// Copies the effect names in chain order, so a comparison with a list of strings checks which
// effects were made and also their sequence.
std::vector<std::string> Names(const TEditor::TChain& chain)
{
    std::vector<std::string> names;
    for (const auto& effect : chain)
        names.emplace_back(effect->Name);
    return names;
}

using Strings = std::vector<std::string>;

// Each key begins with the value of the pair that asks for the effect: "EffectVCS1" = "ZoomVCS1"
// is served by "ZoomVCS1Ratio" and its neighbours. Renaming one side alone would leave the zoom
// without parameters, and it would drop out of the chain.
const TParameters kZoomVCS1 = {
    {"ZoomVCS1Ratio", "2"}, {"ZoomVCS1CenterX", "0.5"}, {"ZoomVCS1CenterY", "0.5"}};
const TParameters kCropVCS2 = {{"CropVCS2Left", "0.1"},
                               {"CropVCS2Top", "0.1"},
                               {"CropVCS2Right", "0.9"},
                               {"CropVCS2Bottom", "0.9"}};

// Appends the parts one after another and keeps their order and any repeated names. The order
// matters because the effect pairs set the order of the chain, as the two zoom and crop cases
// show.
TParameters Join(std::initializer_list<TParameters> parts)
{
    TParameters all;
    for (const TParameters& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace

// Eleven is the ten video prototypes plus the one for audio. They are compared as an ordered list,
// so adding or moving a registration means changing this test too.
TEST(EditorCore, RegistersTheElevenPrototypesInOrder)
{
    TEditor editor;
    Strings video;
    for (size_t i = 0; i < editor.VideoEffects.Count(); ++i)
        video.emplace_back(editor.VideoEffects[i]->Name);
    EXPECT_EQ(video, (Strings{"Basic", "Zoom", "Fade", "PIP", "Mix", "Stack", "HMirror",
                              "Perspective", "Crop", "Text"}));
    // An assertion that stops the test, since the next line indexes element 0.
    ASSERT_EQ(editor.AudioEffects.Count(), 1u);
    EXPECT_STREQ(editor.AudioEffects[0]->Name, "AudioFade");
    EXPECT_EQ(TVideoStack::Current(), &editor.VideoStack);
    EXPECT_EQ(editor.OutputTypeIndex, -1);
    EXPECT_TRUE(editor.DocumentName.empty());
    // A new editor has no chain at all; even "Basic" appears only once SetupOutput has run.
    EXPECT_TRUE(editor.VideoChain.empty());
}

TEST(EditorCore, ChainsFollowTheDescription)
{
    struct Case {
        const char* what;
        TParameters output;
        Strings video;
        Strings audio;
    };
    // Every expected list starts with "Basic" or "AudioBasic", which no description here asks for.
    // "Picture" makes nothing because it does not begin with the whole name "PIP", while "pipl2"
    // does once case is ignored.
    const Case cases[] = {
        {"empty description", {}, {"Basic"}, {"AudioBasic"}},
        {"zoom then crop",
         Join({{{"EffectVCS1", "ZoomVCS1"}, {"EffectVCS2", "CropVCS2"}}, kZoomVCS1, kCropVCS2}),
         {"Basic", "Zoom", "Crop"},
         {"AudioBasic"}},
        {"crop then zoom",
         Join({{{"EffectVCS2", "CropVCS2"}, {"EffectVCS1", "ZoomVCS1"}}, kZoomVCS1, kCropVCS2}),
         {"Basic", "Crop", "Zoom"},
         {"AudioBasic"}},
        // Name prefix "Effect" in any case; plain "Effect" counts too.
        {"name case and plain Effect",
         Join({{{"effectA", "ZoomVCS1"}, {"Effect", "CropVCS2"}}, kZoomVCS1, kCropVCS2}),
         {"Basic", "Zoom", "Crop"},
         {"AudioBasic"}},
        {"value matched by prefix without case",
         {{"EffectL2", "pipl2"}, {"PIPL2Camera", "2"}, {"PIPL2CenterX", "0.8"},
          {"PIPL2CenterY", "0.8"}, {"PIPL2Ratio", "0.25"}},
         {"Basic", "PIP"},
         {"AudioBasic"}},
        {"value no prototype prefixes", {{"EffectX", "Picture"}, {"EffectY", ""}}, {"Basic"},
         {"AudioBasic"}},
        {"effect without its parameters is left out", {{"EffectVCS1", "ZoomVCS1"}}, {"Basic"},
         {"AudioBasic"}},
        {"zoom ratio 0 is refused",
         {{"EffectVCS1", "ZoomVCS1"}, {"ZoomVCS1Ratio", "0"}, {"ZoomVCS1CenterX", "0.5"},
          {"ZoomVCS1CenterY", "0.5"}},
         {"Basic"},
         {"AudioBasic"}},
        {"audio fade",
         {{"AudioEffect", "AudioFade1"}, {"AudioFadePercentBegin", "0"},
          {"AudioFadePercentEnd", "100"}},
         {"Basic"},
         {"AudioBasic", "AudioFade"}},
        {"audio fade without its percentages", {{"AudioEffect", "AudioFade1"}}, {"Basic"},
         {"AudioBasic"}},
        // A video prototype named by an audio pair, and an audio one by a video pair, make
        // nothing.
        {"crossed kinds",
         Join({{{"AudioEffectZ", "ZoomVCS1"}, {"EffectF", "AudioFade"},
                {"AudioFadePercentBegin", "0"}, {"AudioFadePercentEnd", "100"}},
               kZoomVCS1}),
         {"Basic"},
         {"AudioBasic"}},
    };
    // One editor serves all the cases, so an effect left over from the previous description would
    // show up as an extra name in the next.
    TEditor editor;
    for (const Case& c : cases) {
        editor.SetupOutput(c.output);
        EXPECT_EQ(Names(editor.VideoChain), c.video) << c.what;
        EXPECT_EQ(Names(editor.AudioChain), c.audio) << c.what;
    }
}

TEST(EditorCore, InstancesReadTheirOwnPrefix)
{
    TEditor editor;
    editor.SetupOutput({{"Camera", "3"},
                        {"EffectL2", "PIPL2"},
                        {"PIPL2Camera", "7"},
                        {"PIPL2CenterX", "0.8"},
                        {"PIPL2CenterY", "0.7"},
                        {"PIPL2Ratio", "0.25"},
                        {"EffectVCS1", "ZoomA"},
                        {"ZoomARatio", "3"},
                        {"ZoomACenterX", "0.25"},
                        {"ZoomACenterY", "0.75"},
                        {"ZoomBRatio", "9"}});
    // The casts below are unchecked and rely on this size and on the order Basic, PIP, Zoom, which
    // holds because "EffectL2" stands before "EffectVCS1" in the description.
    ASSERT_EQ(editor.VideoChain.size(), 3u);
    // The bare "Camera" goes to the basic effect and "PIPL2Camera" to the picture-in-picture, so 3
    // and 7 must not mix.
    EXPECT_EQ(static_cast<TEffectBasic&>(*editor.VideoChain[0]).Camera, 3);
    EXPECT_EQ(static_cast<TEffectPIP&>(*editor.VideoChain[1]).Camera, 7);
    // No effect pair names "ZoomB", so its ratio of 9 must not replace the 3 given for "ZoomA".
    // The reference is used only before the next SetupOutput, which replaces the chain it points
    // into.
    const auto& zoom = static_cast<TEffectZoom&>(*editor.VideoChain[2]);
    EXPECT_FLOAT_EQ(zoom.Ratio, 3);
    EXPECT_FLOAT_EQ(zoom.CenterX, 0.25f);

    // A new description replaces the old chains; clearing empties both.
    editor.SetupOutput({});
    // With no "Camera" pair the basic effect reports -1, not the 3 of the description before.
    EXPECT_EQ(static_cast<TEffectBasic&>(*editor.VideoChain[0]).Camera, -1);
    // Unlike an empty description, which still leaves the two basic effects, this removes them as
    // well.
    editor.ClearChains();
    EXPECT_TRUE(editor.VideoChain.empty());
    EXPECT_TRUE(editor.AudioChain.empty());
}
