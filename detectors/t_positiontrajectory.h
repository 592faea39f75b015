#pragma once
// The track of one person: the positions found at successive times, oldest first.

#include <cstdint>
#include <vector>

#include "detectors/s_position.h"

class TImpExp;

class t_PositionTrajectory {
public:
    struct TPoint {
        int32_t Time = 0;  // ms
        s_Position Position;
    };

    // Appends a position; a time earlier than the last one is placed in order.
    void Add(int32_t time, const s_Position& position);
    // The track of every "Teacher" event of events (frame coordinates; Width and Height are
    // the events' "DivergenceX" and "DivergenceY"). Events whose numbers do not read are
    // skipped.
    static t_PositionTrajectory FromTeacherEvents(const TImpExp& events);

    const std::vector<TPoint>& Points() const { return points_; }
    bool IsEmpty() const { return points_.empty(); }

private:
    std::vector<TPoint> points_;
};
