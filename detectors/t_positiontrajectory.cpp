/*
 * Builds a track sorted by time, from single positions or from the "Teacher" events of a document.
 */
#include "detectors/t_positiontrajectory.h"

#include <algorithm>

#include "events/impexp.h"
#include "platform/exception.h"

void t_PositionTrajectory::Add(int32_t time, const s_Position& position)
{
    // Searches for the first later point, so a position with an equal time goes after those
    // already there: a second 400 follows the first.
    const auto at = std::upper_bound(points_.begin(), points_.end(), time,
                                     [](int32_t t, const TPoint& p) { return t < p.Time; });
    points_.insert(at, TPoint{time, position});
}

t_PositionTrajectory t_PositionTrajectory::FromTeacherEvents(const TImpExp& events)
{
    t_PositionTrajectory track;
    const int32_t type = events.FindEventType("Teacher");
    if (type < 0)
        return track;
    for (const auto& event : events.events) {
        if (event->Type != type)
            continue;
        // Made anew for each event, so a half-read one leaves nothing behind. A missing parameter
        // and an unreadable number both skip the event; Angle stays 0.
        s_Position p;
        try {
            if (!ReadFloat(event->Parameters, "CenterX", p.CenterX) ||
                !ReadFloat(event->Parameters, "CenterY", p.CenterY) ||
                !ReadFloat(event->Parameters, "DivergenceX", p.Width) ||
                !ReadFloat(event->Parameters, "DivergenceY", p.Height))
                continue;
        } catch (const EConvertError&) {
            continue;
        }
        track.Add(event->Time, p);
    }
    return track;
}
