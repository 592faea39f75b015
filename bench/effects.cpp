// Microseconds per effect chain at 720x576 from four 720x576 sources, single-threaded, run by
// hand. Where a chain scales, the same scaling by libswscale is timed in the same run.
//
//   build/bench/bench_effects [iterations]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "bench/step_bench.h"
#include "imaging/videostack.h"
#include "imaging/effect.h"
#include "imaging/effectbasic.h"
#include "imaging/effectcrop.h"
#include "imaging/effectperspective.h"
#include "imaging/effectpip.h"
#include "imaging/effectstack.h"
#include "imaging/effecttext.h"
#include "imaging/effectzoom.h"
#include "imaging/img.h"
#include "imaging/wave.h"

namespace {

using namespace bench;

// Serves cameras 1 to 4 from pictures filled once in the constructor, so the chain timings contain
// no decoding or pattern drawing. The pictures belong to this object, and the pointers it hands
// out are valid only while it lives.
class TBenchSources : public TEffectSources {
public:
    TBenchSources()
    {
        for (int camera = 1; camera <= 4; ++camera) {
            auto img = std::make_unique<TImg>(kW, kH);
            bench::FillPattern(img->Data, img->Stride, camera);
            images_[camera] = std::move(img);
        }
    }
    TImg* GetSourceImage(int32_t camera, int32_t offset) override
    {
        // find is used rather than operator[], which would insert an empty entry for an unknown
        // camera and so raise SourceCount. An unknown camera, or an offset other than 0, gives
        // null.
        auto it = images_.find(camera);
        return offset == 0 && it != images_.end() ? it->second.get() : nullptr;
    }
    TWave* GetSourceWave(int32_t) override { return nullptr; }
    int32_t SourceCount() override { return static_cast<int32_t>(images_.size()); }

private:
    std::map<int32_t, std::unique_ptr<TImg>> images_;
};

using TChain = std::vector<std::unique_ptr<TEffect>>;

// Applies the effects in order to one picture, which each of them takes over from the one before.
// Scaling to the full output size is put off until an effect asks for it or the chain ends, so a
// zoom followed by a crop need not be scaled twice. An empty chain leaves the picture as it was.
void RunChain(TChain& chain, TEffectSources& sources, TImg& picture)
{
    for (size_t i = 0; i < chain.size(); ++i) {
        const bool last = i + 1 == chain.size();
        // The third argument says whether the result is wanted: it is for the last effect, and
        // otherwise only if the next one reads its input. Testing last first keeps chain[i + 1]
        // from reaching past the end, here and in the next condition.
        chain[i]->Apply(sources, picture, last || chain[i + 1]->ReadsInput, kW, kH);
        if (last || chain[i + 1]->NeedsFullFrame)
            MakeFullFrame(picture, kW, kH);
    }
}

// Builds one effect from a parameter list that the whole chain shares; the prefix picks out the
// entries meant for this effect. A refusal ends the program with status 1, so no time is printed
// for a chain that lacks one of its effects.
template <class Effect>
std::unique_ptr<TEffect> Make(const TParameters& list, const char* prefix)
{
    auto e = std::make_unique<Effect>();
    if (!e->SetVideoParameters(list, prefix)) {
        std::fprintf(stderr, "bench: %s refused its parameters\n", e->Name);
        std::exit(1);
    }
    return e;
}

// libswscale scaling src (w x h, stride) to dw x dh BGRA with the given flags.
double SwscaleMicroseconds(int iterations, const TImg& src, int dw, int dh, int flags)
{
    // Source and target are both BGRA, so the peer does scaling and no colour conversion. The
    // context is created before the timing starts and reused by every call.
    SwsContext* ctx = sws_getContext(src.Width, src.Height, AV_PIX_FMT_BGRA, dw, dh,
                                     AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
    // Report prints a peer only when its time is above 0, so -1 leaves the comparison out instead
    // of showing a false ratio.
    if (!ctx)
        return -1;
    TImg dst(dw, dh);
    // libswscale takes arrays of planes and strides; packed BGRA has one plane, so the other
    // entries stay empty.
    const uint8_t* src_planes[4] = {src.Data, nullptr, nullptr, nullptr};
    const int src_strides[4] = {src.Stride, 0, 0, 0};
    uint8_t* dst_planes[4] = {dst.Data, nullptr, nullptr, nullptr};
    const int dst_strides[4] = {dst.Stride, 0, 0, 0};
    const double us = FastestMicroseconds(iterations, [&] {
        // The slice starts at row 0 and is src.Height rows high, so one call scales the whole
        // picture.
        sws_scale(ctx, src_planes, src_strides, 0, src.Height, dst_planes, dst_strides);
    });
    sws_freeContext(ctx);
    return us;
}

// The ratio is our time over the peer's: 300 us against 200 us prints 1.50, and values under 1
// mean ours was faster. Without a peer name or a positive peer time only the first column is
// printed.
void Report(const char* name, double us, const char* peer = nullptr, double peer_us = 0)
{
    if (peer && peer_us > 0)
        std::printf("%-44s %9.1f us   %-36s %9.1f us   ratio %.2f\n", name, us, peer, peer_us,
                    us / peer_us);
    else
        std::printf("%-44s %9.1f us\n", name, us);
}

}  // namespace

int main(int argc, char** argv)
{
    const int iterations = Iterations(argc, argv);
    // Declared first and therefore destroyed last, so the pool outlives the pictures that main and
    // its sources hold.
    TFramePool pool;
    TBenchSources sources;
    TVideoStack stack;
    // The stack has to be current before a chain with TEffectStack runs. main withdraws the
    // pointer again before the stack, a local object, goes away.
    TVideoStack::SetCurrent(&stack);
    TImg& camera1 = *sources.GetSourceImage(1, 0);

    auto time_chain = [&](TChain& chain) {
        return FastestMicroseconds(iterations, [&] {
            // Each timed run starts from a new, empty picture, so no result of the previous run is
            // reused. Building and releasing it is part of the measured time.
            TImg picture;
            RunChain(chain, sources, picture);
        });
    };

    std::printf("720x576 output, four 720x576 sources, fastest of %d runs per step\n\n",
                iterations);

    for (int quality : {0, 2}) {
        // The setting applies to the chains that follow, and the peers follow it too: point
        // sampling for 0, bilinear or area filtering for 2. Changing one side alone would compare
        // different kinds of work.
        SetResampleQuality(quality);
        const char* qname = quality == 0 ? "Standard" : "Best";
        std::printf("-- resampling quality %s\n", qname);
        char label[128];

        // The basic camera: one copy of the camera's frame.
        {
            TChain chain;
            chain.push_back(Make<TEffectBasic>(Pairs({{"Camera", "1"}}), ""));
            Report("basic camera", time_chain(chain));
        }

        // A virtual camera: zoom 1.6 around (0.4, 0.45) and a crop, then scaled to the output.
        {
            const TParameters list = Pairs({{"Camera", "1"},
                                             {"ZoomVC1Ratio", "1.6"}, {"ZoomVC1CenterX", "0.4"},
                                             {"ZoomVC1CenterY", "0.45"},
                                             {"CropVC2Left", "0.1"}, {"CropVC2Top", "0"},
                                             {"CropVC2Right", "0.9"}, {"CropVC2Bottom", "1"}});
            TChain chain;
            chain.push_back(Make<TEffectBasic>(list, ""));
            chain.push_back(Make<TEffectZoom>(list, "ZoomVC1"));
            chain.push_back(Make<TEffectCrop>(list, "CropVC2"));
            // The window the chain scales: the zoom's view, cropped.
            TImg window;
            window.Assign(kW, kH, camera1.Stride, camera1.Data, false);
            // The probe runs zoom and crop once, untimed, on a picture of camera 1. It bypasses
            // RunChain, so no MakeFullFrame follows and window keeps the unscaled cut that the
            // peer needs as its source.
            TChain probe;
            probe.push_back(Make<TEffectZoom>(list, "ZoomVC1"));
            probe.push_back(Make<TEffectCrop>(list, "CropVC2"));
            for (auto& e : probe)
                e->Apply(sources, window, true, kW, kH);
            // The sizes are read from the window after the probe, so the label and the peer stay
            // right when the zoom or crop parameters change.
            std::snprintf(label, sizeof label, "swscale %dx%d->%dx%d %s", window.Width,
                          window.Height, window.DisplayWidth, window.DisplayHeight,
                          quality == 0 ? "point" : "bilinear");
            const double peer = SwscaleMicroseconds(iterations, window, window.DisplayWidth,
                                                    window.DisplayHeight,
                                                    quality == 0 ? SWS_POINT : SWS_BILINEAR);
            // The chain's time covers all three effects and the final scaling, while the peer only
            // scales, so the ratio includes the cost of the effects.
            Report("zoomed and cropped virtual camera", time_chain(chain), label, peer);
        }

        // Picture in picture: camera 2 at a quarter of the size in the bottom right.
        {
            // A ratio of 0.25 makes the inset 180x144 of 720x576. The label and the peer below
            // carry these numbers as constants and must be changed along with it.
            const TParameters list = Pairs({{"Camera", "1"}, {"PIPL1Camera", "2"},
                                             {"PIPL1CenterX", "0.8"}, {"PIPL1CenterY", "0.8"},
                                             {"PIPL1Ratio", "0.25"}});
            TChain chain;
            chain.push_back(Make<TEffectBasic>(list, ""));
            chain.push_back(Make<TEffectPIP>(list, "PIPL1"));
            std::snprintf(label, sizeof label, "swscale 720x576->180x144 %s",
                          quality == 0 ? "point" : "area");
            // Best quality is compared with area averaging here rather than bilinear, because the
            // picture shrinks to a quarter of its width and height.
            const double peer = SwscaleMicroseconds(iterations, camera1, 180, 144,
                                                    quality == 0 ? SWS_POINT : SWS_AREA);
            Report("picture in picture", time_chain(chain), label, peer);
        }

        // Perspective of a board seen at an angle, straightened and scaled to the output.
        {
            // The corners are fractions of the frame, in the order top left, top right, bottom
            // right, bottom left; the first is at 0.12 * 720 = 86.4 and 0.1 * 576 = 57.6. The
            // aspect ratio 1.25 is that of 720x576.
            const TParameters list = Pairs({{"Camera", "3"},
                                             {"PBC1X1", "0.12"}, {"PBC1Y1", "0.1"},
                                             {"PBC1X2", "0.9"}, {"PBC1Y2", "0.16"},
                                             {"PBC1X3", "0.86"}, {"PBC1Y3", "0.92"},
                                             {"PBC1X4", "0.08"}, {"PBC1Y4", "0.84"},
                                             {"PBC1AspectRatio", "1.25"}});
            TChain chain;
            chain.push_back(Make<TEffectBasic>(list, ""));
            chain.push_back(Make<TEffectPerspective>(list, "PBC1"));
            std::snprintf(label, sizeof label, "perspective (%s)", qname);
            // The warp alone, and as a peer the same number of output pixels scaled by
            // libswscale from the quadrilateral's bounding box.
            TImg board;
            board.CopyFrom(*sources.GetSourceImage(3, 0));
            auto warp = Make<TEffectPerspective>(list, "PBC1");
            TImg straight;
            // Apply changes the picture it is given, so this run works on a copy and board keeps
            // the camera's view. The run also yields the straightened size, which the labels and
            // both peers below use.
            straight.CopyFrom(board);
            warp->Apply(sources, straight, true, kW, kH);
            const double warp_us = FastestMicroseconds(iterations, [&] {
                TImg picture;
                // The picture is set up from board again in each call; otherwise the second call
                // would warp a picture that is already straight.
                picture.Assign(board.Width, board.Height, board.Stride, board.Data, false);
                warp->Apply(sources, picture, true, kW, kH);
            });
            TImg box;
            box.Assign(kW, kH, board.Stride, board.Data, false);
            // The arguments are the smallest x and y and the largest x and y of the four corners:
            // 57, 57, 648 and 529 after truncation. They repeat the PBC1 values and have to follow
            // them.
            box.SetView(static_cast<int>(0.08 * kW), static_cast<int>(0.1 * kH),
                        static_cast<int>(0.9 * kW), static_cast<int>(0.92 * kH));
            char peer_label[128];
            std::snprintf(peer_label, sizeof peer_label, "swscale %dx%d->%dx%d %s", box.Width,
                          box.Height, straight.Width, straight.Height,
                          quality == 0 ? "point" : "bilinear");
            const double peer = SwscaleMicroseconds(iterations, box, straight.Width,
                                                    straight.Height,
                                                    quality == 0 ? SWS_POINT : SWS_BILINEAR);
            // label is printed here before the next line overwrites it. The peer's text needs a
            // buffer of its own, since one Report call takes both.
            Report(label, time_chain(chain));
            std::snprintf(label, sizeof label, "  of which the warp %dx%d", straight.Width,
                          straight.Height);
            Report(label, warp_us, peer_label, peer);
            std::snprintf(label, sizeof label, "  and the scaling %dx%d->720x576",
                          straight.Width, straight.Height);
            std::snprintf(peer_label, sizeof peer_label, "swscale %dx%d->720x576 %s",
                          straight.Width, straight.Height, quality == 0 ? "point" : "bilinear");
            const double scale_us = FastestMicroseconds(iterations, [&] {
                // The target is built inside the timed call, so its allocation counts here, while
                // the libswscale peer reuses one target for all its calls.
                TImg full(kW, kH);
                full.ResampleFrom(straight);
            });
            const double scale_peer = SwscaleMicroseconds(iterations, straight, kW, kH,
                                                          quality == 0 ? SWS_POINT : SWS_BILINEAR);
            Report(label, scale_us, peer_label, scale_peer);
        }

        // Two lines of text over the camera.
        {
            // The digit at the end of a name ties it to a text line. Only the second line is given
            // a colour, so the first runs with the effect's own default.
            const TParameters list = Pairs({{"Camera", "1"},
                                             {"TextT1Text1", "Prof. Jane Example"},
                                             {"TextT1PositionY1", "0.85"}, {"TextT1Size1", "20"},
                                             {"TextT1Text2", "Faculty of Informatics, Room 204"},
                                             {"TextT1PositionY2", "0.92"}, {"TextT1Size2", "14"},
                                             {"TextT1Color2", "C0C0C0"}});
            TChain chain;
            chain.push_back(Make<TEffectBasic>(list, ""));
            chain.push_back(Make<TEffectText>(list, "TextT1"));
            Report("two lines of text", time_chain(chain));
        }

        // The board composition the rules build: speaker camera kept as a layer, the board
        // straightened and kept as a layer, then both as insets over a third camera.
        {
            // The numbers 1000000 and 1000001 name the kept layers: StackS1 and StackS2 give them,
            // PIPL2 and PIPL1 refer to them. They must match in pairs and stay clear of cameras 1
            // to 4. Across the width the insets cover 0.36 +- 0.35, so 0.01 to 0.71, and 0.85 +-
            // 0.14, so 0.71 to 0.99: they meet without overlapping.
            const TParameters list = Pairs({{"Camera", "1"},
                                             {"StackS1Camera", "1000000"},
                                             {"BasicB1Camera", "3"},
                                             {"PBC1X1", "0.12"}, {"PBC1Y1", "0.1"},
                                             {"PBC1X2", "0.9"}, {"PBC1Y2", "0.16"},
                                             {"PBC1X3", "0.86"}, {"PBC1Y3", "0.92"},
                                             {"PBC1X4", "0.08"}, {"PBC1Y4", "0.84"},
                                             {"StackS2Camera", "1000001"},
                                             {"BasicB2Camera", "4"},
                                             {"PIPL1Camera", "1000001"}, {"PIPL1CenterX", "0.36"},
                                             {"PIPL1CenterY", "0.5"}, {"PIPL1Ratio", "0.7"},
                                             {"PIPL2Camera", "1000000"}, {"PIPL2CenterX", "0.85"},
                                             {"PIPL2CenterY", "0.5"}, {"PIPL2RatioX", "0.28"},
                                             {"PIPL2RatioY", "0.4"}});
            // The order matters: each layer has to be kept before an inset refers to it, and each
            // BasicB effect brings in the next camera only after the stack effect has kept the
            // picture before it.
            TChain chain;
            chain.push_back(Make<TEffectBasic>(list, ""));
            chain.push_back(Make<TEffectStack>(list, "StackS1"));
            chain.push_back(Make<TEffectBasic>(list, "BasicB1"));
            chain.push_back(Make<TEffectPerspective>(list, "PBC1"));
            chain.push_back(Make<TEffectStack>(list, "StackS2"));
            chain.push_back(Make<TEffectBasic>(list, "BasicB2"));
            chain.push_back(Make<TEffectPIP>(list, "PIPL1"));
            chain.push_back(Make<TEffectPIP>(list, "PIPL2"));
            Report("board composition (8 effects)", time_chain(chain));
        }
        std::printf("\n");
    }
    // The current pointer is withdrawn before the stack is cleared and destroyed, so it never
    // points to a dead object.
    TVideoStack::SetCurrent(nullptr);
    stack.Clear();
    return 0;
}
