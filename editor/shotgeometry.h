#pragma once
// The geometry of the shot model's layers: rectangles in fractions of a picture, and the
// projective map of a board's four corners.

#include <array>
#include <vector>

#include "editor/shotmodel.h"

namespace shotgeometry {

using TLayer = TShotModel::TLayer;
using TRect = TShotModel::TRect;

// Clips a layer's place to clip, taking the same part of its window; false when nothing is
// left.
bool ClipLayer(TLayer& layer, const TRect& clip);
// Moves every layer by p -> (p - origin) x scale, then keeps what lies in the picture.
void MapLayers(std::vector<TLayer>& layers, double ox, double oy, double sx, double sy);
// Where the whole (rectified, mirrored) picture of a layer lands for its window to fill its
// place.
TRect WholePicture(const TLayer& layer);
// The projective map of the unit square onto the quadrilateral (x1, y1) .. (x4, y4), corners
// clockwise from the left top, as the 3 x 3 matrix (row-major) of (u, v, 1).
std::array<double, 9> SquareToQuad(const std::array<double, 8>& q);
// The inverse of a 3 x 3 matrix; the identity for a singular one.
std::array<double, 9> Inverse(const std::array<double, 9>& m);

}  // namespace shotgeometry
