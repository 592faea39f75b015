#pragma once
// The shot model as an MLT XML project (MLT framework 7), which Shotcut and Kdenlive open and
// melt plays or renders: one producer per source, the shots on a video track, the further
// layers on tracks above it with affine transitions, the sound of the first source with
// sound on an audio track, texts as text filters.

#include <string>

#include "editor/shotmodel.h"

std::string WriteMlt(const TShotModel& model);

// The same edit as a Kdenlive project: its bin of sources (main_bin, a kdenlive:id each),
// its tracks as tractors of two playlists over the black track, its document version, each
// shot's effects on its timeline entry under Kdenlive's effect names.
std::string WriteKdenlive(const TShotModel& model);
