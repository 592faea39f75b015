#pragma once
// The shot model as an OpenTimelineIO timeline (its JSON serialisation, schema versions
// Timeline.1, Stack.1, Track.1, Clip.1, Gap.1, ExternalReference.1, Marker.2, Effect.1): a
// video track of the shots, a track per further layer, the sound on an audio track, the
// media as external references by file URL, each decision as a marker, what the schema has
// no standard field for in the items' "montavo" metadata.

#include <string>

#include "editor/shotmodel.h"

std::string WriteOtio(const TShotModel& model);
