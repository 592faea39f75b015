#pragma once
// The decisions of a run as a picture: a strip over time with one colour per camera (a lighter
// band below it while a cut-out of that camera, a zoom, crop or board rectification, is
// shown), a thin lane marking the other effects, a time scale, and optionally a line at one
// time (the desktop program's slider). Drawn from the result list, the fact lines the
// real-time editor lists ("event_output(T, [(camera, 2), (effect2, zoom), ...]).", read by
// editor/resultlist.h); other lines are passed over. A decision holds from its time until
// the next one.
//
// Used by montavo-cli (written as PNG beside the other output) and by the desktop program's
// result list. One thread at a time.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "imaging/img.h"

class TTimeline {
public:
    struct TDecision {
        std::int32_t Time = 0;
        std::string Camera;                // the value of "camera"; empty when the line has none
        bool CutOut = false;               // a zoom, crop or perspective effect narrows the camera
        std::vector<std::string> Effects;  // the other effects by kind ("Fade", "PIP", ...), in order
    };
    struct TColour {
        std::uint8_t Red = 0;
        std::uint8_t Green = 0;
        std::uint8_t Blue = 0;
        bool operator==(const TColour&) const = default;
    };

    // One result-list line; false when it is not an output decision or does not read.
    static bool ParseDecision(const std::string& line, TDecision& decision);

    // Follows a result list (newest first) as it grows: only lines not seen yet are read. A
    // list that shrank or whose oldest line changed (cleared and refilled) is read afresh.
    void Update(const std::deque<std::string>& results);
    void Clear();
    // The decisions read so far, by time.
    const std::vector<TDecision>& Decisions() const { return decisions_; }
    // Time of the last decision, 0 without one.
    std::int32_t LastTime() const { return decisions_.empty() ? 0 : decisions_.back().Time; }

    // Draws times 0 to end_ms over the whole of picture (allocated, at least 1 x 1); a
    // cursor_ms of 0 or more draws a line at that time. An end_ms of 0 or less shows one
    // second past the last decision. A decided_ms of 0 or more leaves the strip after it
    // empty: nothing is decided there yet (a run still going).
    void Draw(TImg& picture, std::int32_t end_ms, std::int32_t cursor_ms = -1, std::int32_t decided_ms = -1) const;

    // The colours of the strip: a camera's (a fixed palette by camera number; a name that is
    // no number gets one by its text), its cut-out band's, and the strip where no camera is.
    static TColour CameraColour(const std::string& camera);
    static TColour CutOutColour(const std::string& camera);
    static TColour EffectColour(const std::string& kind);
    static constexpr TColour kNoCamera{64, 64, 64};
    static constexpr TColour kCursor{255, 255, 255};

    // The camera decided at time_ms (the last decision at or before it), null before the first.
    const TDecision* DecisionAt(std::int32_t time_ms) const;

private:
    void Add(TDecision decision);

    std::vector<TDecision> decisions_;
    std::size_t lines_seen_ = 0;
    std::string oldest_line_;
};
