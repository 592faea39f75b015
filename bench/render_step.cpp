// Microseconds per editor render step at 720x576 from four 720x576 buffered sources,
// single-threaded, run by hand. Each output description goes through TEditor::SetupOutput as
// the rules' answer would; the timed work is one RenderStep into a fresh frame from the pool,
// the sources' frame reads included (an in-memory backend, so reading costs no decoding).
// Where a step scales, libswscale doing the same scalings is timed in the same run.
//
//   build/bench/bench_render_step [iterations]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "bench/step_bench.h"
#include "editor/editor.h"
#include "imaging/img.h"
#include "media/avfile.h"

namespace {

using namespace bench;

// A backend that hands out one fixed picture for every frame.
class TPatternFile : public TAVFile {
public:
    // The fields a real backend would learn from opening a file are set by hand here, since this
    // one is never opened.
    explicit TPatternFile(int camera)
    {
        Capabilities = CapGetFrameAt;
        Width = kW;
        Height = kH;
        // Rate over Scale gives 25 frames a second, so one frame lasts the 40 ms by which main
        // advances the time before each render.
        Rate = 25;
        Scale = 1;
        Mode = ModeRead;
        Streams = StreamVideo;
        Frame.resize(size_t(kW) * kH * 4);
        bench::FillPattern(Frame.data(), int64_t(kW) * 4, camera);
    }
    // The index moves only the position, never the pixels: each call returns the same buffer. The
    // position ends one past the frame handed out, as after a sequential read.
    uint8_t* GetFrameAt(int index) override
    {
        VideoPosition = index + 1;
        return Frame.data();
    }
    void Skip(int count) override { VideoPosition += count; }
    void Seek(int position) override { VideoPosition = position; }
    // So many frames that the clock main keeps advancing stays far from the end.
    int GetVideoLength() override { return 1 << 30; }
    // The pointer is good only while this object lives. Frame is sized once in the constructor, so
    // its storage does not move afterwards.
    const uint8_t* Pixels() const { return Frame.data(); }

private:
    std::vector<uint8_t> Frame;
};

// One scaling of a 720x576 source picture's (w x h) window to dw x dh, as libswscale does it.
struct TScaling {
    // All four are in pixels. The window's place in the picture is not kept, because the peer
    // reads it from the top left corner, where the amount of work is the same.
    int w, h, dw, dh;
};

// The libswscale filter for what ResampleFrom does at quality: nearest below "High", then
// bilinear when enlarging both ways and a box average otherwise.
int SwscaleFlags(int quality, const TScaling& s)
{
    // main passes 0 and 2, so its first pass compares against point sampling and its second
    // against the two smoother filters.
    if (quality < 1)
        return SWS_POINT;
    // Both directions must grow for bilinear: 360x360 to 720x576 qualifies, while 591x472 to
    // 561x472 shrinks in width and keeps its height, so it takes the area filter.
    return s.dw > s.w && s.dh > s.h ? SWS_BILINEAR : SWS_AREA;
}

// Times all the scalings of one step together, so the result is their sum. Each reads from the
// original picture rather than from the previous scaling's output, which leaves the sizes, and so
// the work, as listed.
double SwscaleMicroseconds(int iterations, const uint8_t* pixels, const std::vector<TScaling>& all,
                           int quality)
{
    struct TJob {
        SwsContext* context;
        std::unique_ptr<TImg> target;
        int h;
    };
    std::vector<TJob> jobs;
    for (const TScaling& s : all) {
        // Contexts and target pictures are made before the clock starts, so only the scaling
        // itself is measured.
        SwsContext* context =
            sws_getContext(s.w, s.h, AV_PIX_FMT_BGRA, s.dw, s.dh, AV_PIX_FMT_BGRA,
                           SwscaleFlags(quality, s), nullptr, nullptr, nullptr);
        if (!context)
            return -1;
        jobs.push_back({context, std::make_unique<TImg>(s.dw, s.dh), s.h});
    }
    const uint8_t* planes[4] = {pixels, nullptr, nullptr, nullptr};
    // The stride is that of the whole 720 pixel picture even for a narrower window: a 360 pixel
    // window uses 1440 bytes of each row and then moves on by 2880.
    const int strides[4] = {kW * 4, 0, 0, 0};
    const double us = FastestMicroseconds(iterations, [&] {
        for (TJob& job : jobs) {
            uint8_t* target[4] = {job.target->Data, nullptr, nullptr, nullptr};
            const int target_strides[4] = {job.target->Stride, 0, 0, 0};
            // The slice starts at row 0 and covers the window's full height, so one call produces
            // the complete target.
            sws_scale(job.context, planes, strides, 0, job.h, target, target_strides);
        }
    });
    // Contexts are C objects and need an explicit free, while the target pictures go with the jobs
    // vector.
    for (TJob& job : jobs)
        sws_freeContext(job.context);
    return us;
}

// One benchmark case. The scalings are written out by hand beside the output description, so a
// changed ratio, crop or corner in the one needs the matching change in the other, or the peer
// does different work.
struct TCase {
    const char* name;
    TParameters output;
    // The scalings the step does (empty: it only copies), for the peer.
    std::vector<TScaling> scalings;
};

using P = std::vector<std::pair<const char*, const char*>>;

// The corners run clockwise from the top left, as fractions of the picture's width and height.
// They are slightly askew, so the quadrilateral is not a plain rectangle.
const char* const kCorners[][2] = {{"X1", "0.12"}, {"Y1", "0.1"},  {"X2", "0.9"},
                                   {"Y2", "0.16"}, {"X3", "0.86"}, {"Y3", "0.92"},
                                   {"X4", "0.08"}, {"Y4", "0.84"}};

// Joins prefix and corner name into the full parameter name, such as PerspectivePCS1X1, which lets
// two effects share one set of corners.
void AddCorners(TParameters& list, const std::string& prefix)
{
    for (const auto& corner : kCorners)
        list.push_back({prefix + corner[0], corner[1]});
}

// The quadrilateral's bounding box, and the straightened size the warp makes.
constexpr int kBoxW = int(0.9 * kW) - int(0.08 * kW), kBoxH = int(0.92 * kH) - int(0.1 * kH);
// The box truncates each edge before subtracting and the warp subtracts first: widths are 648 - 57
// = 591 for the box and 561 for the warp, while both heights come to 472.
constexpr int kWarpW = int((0.9 - 0.12) * kW), kWarpH = int((0.92 - 0.1) * kH);

std::vector<TCase> Cases()
{
    std::vector<TCase> cases;
    // No scalings are listed, so main compares this case with a plain frame copy.
    cases.push_back({"basic camera", Pairs({{"Camera", "1"}}), {}});

    // Zoom 1.6 around (0.4, 0.45): a 450x360 window; the crop keeps 0.1 to 0.9 of its width.
    cases.push_back({"zoomed and cropped virtual camera",
                     Pairs({{"Camera", "1"},
                            {"EffectVCS1", "ZoomVCS1"},
                            {"ZoomVCS1Ratio", "1.6"},
                            {"ZoomVCS1CenterX", "0.4"},
                            {"ZoomVCS1CenterY", "0.45"},
                            {"EffectVCS2", "CropVCS2"},
                            {"CropVCS2Left", "0.1"},
                            {"CropVCS2Top", "0"},
                            {"CropVCS2Right", "0.9"},
                            {"CropVCS2Bottom", "1"}}),
                     {{360, 360, kW, kH}}});

    // A quarter of each side makes the inset 180x144. Only that scaling goes to the peer; laying
    // down camera 1 as the background is extra work on our side of the ratio.
    cases.push_back({"picture in picture",
                     Pairs({{"Camera", "1"},
                            {"EffectL2", "PIPL2"},
                            {"PIPL2Camera", "2"},
                            {"PIPL2CenterX", "0.8"},
                            {"PIPL2CenterY", "0.8"},
                            {"PIPL2Ratio", "0.25"}}),
                     {{kW, kH, kW / 4, kH / 4}}});

    // Two scalings stand for this effect: the 591x472 box to the 561x472 straightened picture,
    // then that up to the full 720x576.
    TParameters perspective = Pairs({{"Camera", "3"}, {"EffectPCS1", "PerspectivePCS1"}});
    AddCorners(perspective, "PerspectivePCS1");
    cases.push_back({"perspective", perspective, {{kBoxW, kBoxH, kWarpW, kWarpH}, {kWarpW, kWarpH, kW, kH}}});

    cases.push_back({"two lines of text",
                     Pairs({{"Camera", "1"},
                            {"EffectT1", "TextT1"},
                            {"TextT1Text1", "Prof. Jane Example"},
                            {"TextT1PositionY1", "0.85"},
                            {"TextT1Size1", "20"},
                            {"TextT1Text2", "Faculty of Informatics, Room 204"},
                            {"TextT1PositionY2", "0.92"},
                            {"TextT1Size2", "14"},
                            {"TextT1Color2", "C0C0C0"}}),
                     {}});

    // The board composition of the rules: the shown camera kept as a layer, the board camera
    // straightened and kept as a second layer, a background camera with both as insets.
    TParameters board = Pairs({{"Camera", "1"},
                               {"EffectPBC1", "StackPBC1"},
                               {"StackPBC1Camera", "1000000"},
                               {"EffectPBC2", "BasicPBC2"},
                               {"BasicPBC2Camera", "3"},
                               {"EffectPBC3", "PerspectivePBC3"}});
    // Added at this point so that the corners directly follow the EffectPBC3 entry they belong to,
    // ahead of the effects that come after it.
    AddCorners(board, "PerspectivePBC3");
    // The numbers tie the layers together: PIPPBC6 shows 1000001, which StackPBC4 names, and
    // PIPPBC7 shows 1000000, which StackPBC1 names. Renumbering one means renumbering its partner.
    for (const auto& [name, value] : P{{"EffectPBC4", "StackPBC4"},
                                       {"StackPBC4Camera", "1000001"},
                                       {"EffectPBC5", "BasicPBC5"},
                                       {"BasicPBC5Camera", "4"},
                                       {"EffectPBC6", "PIPPBC6"},
                                       {"PIPPBC6Camera", "1000001"},
                                       {"PIPPBC6CenterX", "0.36"},
                                       {"PIPPBC6CenterY", "0.5"},
                                       {"PIPPBC6RatioX", "0.7"},
                                       {"PIPPBC6RatioY", "0.7"},
                                       {"EffectPBC7", "PIPPBC7"},
                                       {"PIPPBC7Camera", "1000000"},
                                       {"PIPPBC7CenterX", "0.85"},
                                       {"PIPPBC7CenterY", "0.5"},
                                       {"PIPPBC7RatioX", "0.28"},
                                       {"PIPPBC7RatioY", "0.4"}})
        board.push_back({name, value});
    // The first two scalings are the straightening, the last two the insets. The smaller inset is
    // 201x230, since 201.6 and 230.4 are truncated.
    cases.push_back({"board composition (7 effects after the camera)", board,
                     {{kBoxW, kBoxH, kWarpW, kWarpH},
                      {kWarpW, kWarpH, kW, kH},
                      {kW, kH, int(kW * 0.7f), int(kH * 0.7f)},
                      {kW, kH, int(kW * 0.28f), int(kH * 0.4f)}}});
    return cases;
}

}  // namespace

int main(int argc, char** argv)
{
    const int iterations = Iterations(argc, argv);
    // Declared outside the block that holds the editor, so the pool outlives every picture the
    // editor and its sources may still hold when they are destroyed.
    TFramePool pool;
    {
        TEditor editor;
        const uint8_t* pixels = nullptr;
        // The numbers 1 to 4 are the ones the cases refer to in their Camera parameters.
        for (int camera = 1; camera <= 4; ++camera) {
            auto file = std::make_unique<TPatternFile>(camera);
            // Taken before the file is moved into its source. Moving the pointer leaves the object
            // where it is, so pixels stays valid as long as the editor keeps its sources.
            if (camera == 1)
                pixels = file->Pixels();
            auto source = std::make_unique<TExtendedSource>();
            source->Camera = camera;
            source->File = std::move(file);
            editor.Sources.Add(std::move(source));
        }
        editor.Sources.Reset(0, TExtendedSources::ReductionNone);

        std::printf("720x576 output, four 720x576 sources, depth 0, fastest of %d steps\n",
                    iterations);
        // Shared by all cases and both qualities and never set back, so the sources only ever step
        // forward. With 200 iterations it ends at 2 x 6 x 201 x 40 = 96480 ms.
        int time_ms = 0;
        for (int quality : {0, 2}) {
            editor.SetQuality(quality);
            std::printf("\n-- resampling quality %s\n", quality == 0 ? "Standard" : "Best");
            for (const TCase& c : Cases()) {
                // Done once per case outside the timed work, so reading the description does not
                // count towards a step.
                editor.SetupOutput(c.output);
                const double us = FastestMicroseconds(iterations, [&] {
                    editor.Sources.Step(time_ms += 40);
                    // Made inside the timed work on purpose: each run pays for taking a picture
                    // and giving it back.
                    TImg picture(kW, kH);
                    editor.RenderStep(&picture, nullptr);
                });
                std::printf("%-48s %8.1f us  (%zu effects)", c.name, us, editor.VideoChain.size());
                if (c.scalings.empty()) {
                    // The copy also goes into a fresh picture each time, so both sides of the
                    // ratio carry the same cost for obtaining one.
                    const double copy_us = FastestMicroseconds(iterations, [&] {
                        TImg picture(kW, kH);
                        std::memcpy(picture.Data, pixels, size_t(kW) * kH * 4);
                    });
                    std::printf("   peer one frame copy %7.1f us  ratio %.2f\n", copy_us,
                                us / copy_us);
                    continue;
                }
                const double peer = SwscaleMicroseconds(iterations, pixels, c.scalings, quality);
                std::string sizes;
                for (const TScaling& s : c.scalings) {
                    const int flags = SwscaleFlags(quality, s);
                    // Builds a label such as 360x360->720x576 bilinear, with several scalings
                    // joined by plus signs.
                    sizes += (sizes.empty() ? "" : " + ") + std::to_string(s.w) + "x" +
                             std::to_string(s.h) + "->" + std::to_string(s.dw) + "x" +
                             std::to_string(s.dh) +
                             (flags == SWS_POINT ? " point" : flags == SWS_AREA ? " area" : " bilinear");
                }
                // A ratio above 1 means the whole step, frame reads and copies included, took
                // longer than the bare scalings.
                std::printf("   peer swscale %s %7.1f us  ratio %.2f\n", sizes.c_str(), peer,
                            us / peer);
            }
        }
    }
    return 0;
}
