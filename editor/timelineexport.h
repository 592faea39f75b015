#pragma once
// The edit as a timeline of the source media, for editors that open projects: the output
// descriptions of a run (or of a saved result list) become shots on the document's frames,
// written as an MLT XML project (Shotcut, Kdenlive, melt) or a CMX 3600 EDL.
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

#include "events/events.h"
#include "imaging/effecttext.h"

class TTimelineExport {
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
    struct TDecision {
        int32_t Time = 0;
        TParameters Output;
    };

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
    };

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

    TTimelineExport(std::vector<TSource> sources, TSettings settings);

    // The decisions in time order; decisions before 0 or at or after the end are dropped
    // (a later decision at the same time replaces an earlier one).
    void Build(std::vector<TDecision> decisions);
    const std::vector<TShot>& Shots() const { return shots_; }

    // The MLT XML project (MLT framework 7).
    std::string Mlt() const;
    // The CMX 3600 EDL: one event a shot, fades to and from black as dissolves.
    std::string Edl() const;

    // The output description as layers, every source showing.
    TLook Describe(const TParameters& output) const;

    // The "Output" facts of a result list, oldest first, from either order (as saved, newest
    // first, or as decide prints them: a list whose first time is later than its last is
    // turned round); other lines are skipped. A line that starts as an "Output" fact
    // and does not read as one throws TError naming its line number.
    static std::vector<TDecision> ReadResultList(std::string_view text);

    // "hh:mm:ss:ff" at fps frames a second, non-drop.
    static std::string Timecode(int64_t frame, int fps);

private:
    // At frame (every source showing when below 0); stack holds the video stack's layers
    // from step to step (a later step may show a layer an earlier one stored).
    TLook Describe(const TParameters& output, int64_t frame,
                   std::map<int32_t, std::vector<TLayer>>& stack) const;
    const TSource* Find(int32_t camera) const;
    bool Shows(int32_t camera, int64_t frame) const;
    int64_t SourceFrame(const TSource& source, int64_t frame) const;
    void AddKey(int64_t frame, TLook look);

    std::vector<TSource> sources_;
    TSettings settings_;
    std::vector<TShot> shots_;
};
