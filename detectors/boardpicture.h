#pragma once
// The picture that shows a user where the position detector's board corners lie: a frame of
// the camera with the configured quadrilateral drawn on it, each corner marked and numbered 1
// to 4 (top left, top right, bottom right, bottom left), and pixel rulers along the edges, so
// that a wrong corner is seen at once and the right coordinates can be read off.

#include <array>

class TImg;

// Draws on picture (4 bytes a pixel) in place: the rulers and the corners. corners: PX1, PY1
// ... PX4, PY4 in the picture's pixels; corners outside the picture are drawn as far as they
// show.
void DrawBoardCorners(TImg& picture, const std::array<int, 8>& corners);
// The rulers alone: a tick every 10 pixels along each edge, numbers every 100.
void DrawPixelRulers(TImg& picture);
