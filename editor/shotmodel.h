#pragma once
// The edit as a timeline of the source media: the output descriptions of a run (or of a
// saved result list) become shots on the document's frames, for the writers of the export
// formats (editor/exportmlt.h, editor/exportedl.h), which only read it.
//
// Frames are the document's timeline: frame N lasts from N x step to (N + 1) x step, the same
// frames a render writes. An output description is read with the editor's own effects and
// turned into layers, bottom first: a camera's picture (or a plain colour) with the window of
// it that shows, the rectangle of the output it fills, a mirror, a rectified board and an
// opacity. Zooms and crops move windows and rectangles, picture-in-picture adds layers,
// fades and mixes add a colour or a camera on top whose opacity is the percentage. Steps in a
// row whose layers differ only in windows, rectangles and opacities form one shot, those
// values becoming keyframes.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "editor/resultlist.h"
#include "events/events.h"
#include "imaging/effecttext.h"

class TShotModel {
public:
    // One source of the recording as the editor opened it.
    struct TSource {
        int32_t Camera = -1;
        std::string Path;    // the media file (absolute); empty when it is no file (a camera)
        int32_t Offset = 0;  // milliseconds at which its frame 0 is due
        int32_t Length = 0;  // frames
        uint32_t Rate = 0;   // frames per second = Rate / Scale
        uint32_t Scale = 1;
        int32_t Width = 0;
        int32_t Height = 0;
        bool Loop = false;
        bool Video = false;
        bool Audio = false;
    };

    // One decision: the output description that holds from Time (milliseconds) on.
    using TDecision = TResultList::TDecision;

    struct TSettings {
        int32_t StepMs = 40;
        int64_t Frames = 0;  // the edit's length
        // The composed picture, and the output it is cut to (the left top part).
        int32_t FrameWidth = 0, FrameHeight = 0;
        int32_t OutputWidth = 0, OutputHeight = 0;
        std::string Title;
        // frei0r's corner filter can straighten the board; otherwise the board's camera is
        // shown as it is.
        bool Corners = true;
        // The timeline's frame rate; Num 0 takes it from the sources (ChooseRate).
        struct TRate {
            int64_t Num = 0, Den = 1;
            bool Drop = false;  // drop-frame timecode (29.97 and 59.94 only)
            bool operator==(const TRate&) const = default;
        } Rate;
        // How the EDL names its reels: "CAM1"... per camera, or "AX" with the clip's name.
        bool AxReels = false;
    };
    using TRate = TSettings::TRate;

    // A rectangle in fractions of a picture.
    struct TRect {
        double X0 = 0, Y0 = 0, X1 = 1, Y1 = 1;
        bool operator==(const TRect&) const = default;
    };

    struct TLayer {
        int32_t Camera = -1;   // the camera shown; -1: the plain colour below
        uint32_t Colour = 0;   // red in the low byte, as the effects have it
        bool Mirror = false;   // mirrored left to right before the window is taken
        bool Rectified = false;
        std::array<double, 8> Corners{};  // the board's corners in the camera's picture
        TRect Window;   // of the (rectified, mirrored) camera picture
        TRect Place;    // of the output picture
        double Opacity = 1;
        bool operator==(const TLayer&) const = default;
    };

    // What the output shows during one step.
    struct TLook {
        std::vector<TLayer> Layers;
        std::vector<TEffectText::TLine> Texts;
        // What the timeline cannot show (effects left out), said as a comment.
        std::vector<std::string> Notes;
    };

    // A run of frames [First, End) of one shape; each key holds from its frame on.
    struct TShot {
        int64_t First = 0;
        int64_t End = 0;
        std::vector<std::pair<int64_t, TLook>> Keys;
    };

    TShotModel(std::vector<TSource> sources, TSettings settings);

    // The decisions in time order; decisions before 0 or at or after the end are dropped
    // (a later decision at the same time replaces an earlier one).
    void Build(std::vector<TDecision> decisions);
    const std::vector<TShot>& Shots() const { return shots_; }
    // The decisions that take effect, each at the step it is first shown.
    struct TShown {
        int64_t Step = 0;
        TParameters Output;
    };
    const std::vector<TShown>& Decisions() const { return decisions_; }

    // The output description as layers, every source showing.
    TLook Describe(const TParameters& output) const;

    const std::vector<TSource>& Sources() const { return sources_; }
    const TSettings& Settings() const { return settings_; }
    // The source of a camera that has video, null without one.
    const TSource* Find(int32_t camera) const;
    // The frame of the source the editor shows at a frame of the timeline.
    int64_t SourceFrame(const TSource& source, int64_t frame) const;
    // The first source with sound that is a file, null without one.
    const TSource* Sound() const;

    // The timeline's frame rate: the first video file's when it is (near) a rate editors
    // offer, else that standard rate nearest to one frame a step.
    static TRate ChooseRate(const std::vector<TSource>& sources, int32_t step_ms);
    // "25", "29.97" (drop frame), "29.97ndf", "30000/1001", ...; Num 0 for a text that is none.
    static TRate ParseRate(std::string_view text);
    static std::string RateText(const TRate& rate);

    // The steps of the shots (frame N of a render lasts N x step) placed on the timeline's
    // frames: the frame nearest to where the step starts, so shot edges never drift.
    int64_t TimelineFrame(int64_t step) const;
    int64_t TimelineLength() const { return TimelineFrame(settings_.Frames); }
    // The frame of a source, at the timeline's rate, that shows at a step.
    int64_t TimelineSourceFrame(const TSource& source, int64_t step) const;
    // How far a shot edge is moved to lie on a frame, at most (milliseconds).
    double RoundingMs() const;

    // A layer's colour as "#rrggbb".
    static std::string ColourHex(uint32_t colour);

private:
    // At frame (every source showing when below 0); stack holds the video stack's layers
    // from step to step (a later step may show a layer an earlier one stored).
    TLook Describe(const TParameters& output, int64_t frame,
                   std::map<int32_t, std::vector<TLayer>>& stack) const;
    bool Shows(int32_t camera, int64_t frame) const;
    void AddKey(int64_t frame, TLook look);

    std::vector<TSource> sources_;
    TSettings settings_;
    std::vector<TShot> shots_;
    std::vector<TShown> decisions_;
};
