/*
 * Cuts and moves layers' rectangles and works out the projective maps for a board's corners.
 * MapLayers moves each place first and leaves the trimming to ClipLayer, which shrinks the window
 * by the same share as the place. The functions hold no state.
 */
#include "editor/shotgeometry.h"

#include <algorithm>
#include <cmath>

namespace shotgeometry {

bool ClipLayer(TLayer& layer, const TRect& clip)
{
    const TRect p = layer.Place, w = layer.Window;
    const double pw = p.X1 - p.X0, ph = p.Y1 - p.Y0;
    // Written as negations so that a NaN size is turned away too; on false the layer is left as it
    // was.
    if (!(pw > 0) || !(ph > 0))
        return false;
    TRect c{std::max(p.X0, clip.X0), std::max(p.Y0, clip.Y0), std::min(p.X1, clip.X1),
            std::min(p.Y1, clip.Y1)};
    if (!(c.X1 > c.X0) || !(c.Y1 > c.Y0))
        return false;
    // Window units per unit of place: a place of 0..2 showing window 0..1, clipped to 0..1, gives
    // sx = 0.5 and window 0..0.5.
    const double sx = (w.X1 - w.X0) / pw, sy = (w.Y1 - w.Y0) / ph;
    layer.Window = {w.X0 + (c.X0 - p.X0) * sx, w.Y0 + (c.Y0 - p.Y0) * sy,
                    w.X0 + (c.X1 - p.X0) * sx, w.Y0 + (c.Y1 - p.Y0) * sy};
    layer.Place = c;
    return true;
}

void MapLayers(std::vector<TLayer>& layers, double ox, double oy, double sx, double sy)
{
    std::vector<TLayer> kept;
    for (TLayer layer : layers) {
        TRect& p = layer.Place;
        p = {(p.X0 - ox) * sx, (p.Y0 - oy) * sy, (p.X1 - ox) * sx, (p.Y1 - oy) * sy};
        // The default rectangle is the whole picture, 0..1 both ways.
        if (ClipLayer(layer, {}))
            kept.push_back(layer);
    }
    layers.swap(kept);
}

TRect WholePicture(const TLayer& layer)
{
    const TRect p = layer.Place, w = layer.Window;
    // A window of 0.25..0.75 filling 0..1 gives sx = 2, so the picture lands on -0.5..1.5.
    const double sx = (p.X1 - p.X0) / std::max(w.X1 - w.X0, 1e-9);
    const double sy = (p.Y1 - p.Y0) / std::max(w.Y1 - w.Y0, 1e-9);
    return {p.X0 - w.X0 * sx, p.Y0 - w.Y0 * sy, p.X0 + (1 - w.X0) * sx, p.Y0 + (1 - w.Y0) * sy};
}

std::array<double, 9> SquareToQuad(const std::array<double, 8>& q)
{
    const double x0 = q[0], y0 = q[1], x1 = q[2], y1 = q[3], x2 = q[4], y2 = q[5], x3 = q[6],
                 y3 = q[7];
    const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    double g = 0, h = 0;
    const double den = dx1 * dy2 - dx2 * dy1;
    // For a parallelogram sx and sy are 0, so g and h stay 0 and the map is affine.
    if (std::abs(den) > 1e-12) {
        g = (sx * dy2 - dx2 * sy) / den;
        h = (dx1 * sy - sx * dy1) / den;
    }
    return {x1 - x0 + g * x1, x3 - x0 + h * x3, x0, y1 - y0 + g * y1, y3 - y0 + h * y3, y0, g, h, 1};
}

std::array<double, 9> Inverse(const std::array<double, 9>& m)
{
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7],
                 i = m[8];
    // Cofactors of the first row, used for the determinant and again as the inverse's first
    // column.
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    if (std::abs(det) < 1e-15)
        return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double k = 1 / det;
    return {A * k, -(b * i - c * h) * k, (b * f - c * e) * k,
            B * k, (a * i - c * g) * k,  -(a * f - c * d) * k,
            C * k, -(a * h - b * g) * k, (a * e - b * d) * k};
}

}  // namespace shotgeometry
