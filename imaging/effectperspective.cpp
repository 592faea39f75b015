/*
 * Cuts a four-cornered region out of the picture and straightens it into an upright rectangle, the
 * board. ApplyVideo turns the corner fractions into pixel positions, then takes one of three
 * paths: a plain crop when ResampleQuality is negative, a projective warp, or a walk along the
 * edges. Each path asks Fit for the result's size, and Fit relies on BoardPlace to see whether the
 * wanted aspect ratio leaves bands beside the board. Paths that build a new image fill it
 * completely before moving it into the picture, because they read the old pixels until then.
 */
#include "imaging/effectperspective.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/img.h"
#include "imaging/warp.h"

namespace {

float ClampTo(float v, float limit)
{
    // Written as a negated test so that NaN gives 0 as well as negative values do; v <= 0 would
    // let NaN through.
    if (!(v > 0))
        return 0;
    return v >= limit ? limit : v;
}

float Min(float a, float b) { return a < b ? a : b; }
float Max(float a, float b) { return a < b ? b : a; }

// Nearest integer, halves away from zero.
int32_t RoundHalfAway(double v) { return static_cast<int32_t>(std::round(v)); }

}  // namespace

// Centres the largest box of the wanted aspect ratio in the display. For 1920 x 1080, a ratio of
// 1.5 gives 1620 x 1080 at left 150; a ratio of 2 would need 2160 columns, so the width stops at
// 1920 and the height becomes 960 at top 60. Without a usable ratio the box is the whole display.
TEffectPerspective::TPlace TEffectPerspective::BoardPlace(int32_t display_w, int32_t display_h) const
{
    TPlace place{0, 0, static_cast<double>(display_w), static_cast<double>(display_h)};
    if (!(AspectRatio > 0) || !std::isfinite(AspectRatio) || display_w <= 0 || display_h <= 0)
        return place;
    const double a = AspectRatio;
    place.width = std::max(1, RoundHalfAway(display_h * a));
    if (place.width > display_w) {
        place.width = display_w;
        place.height = std::max(1, RoundHalfAway(display_w / a));
    }
    place.left = (display_w - place.width) / 2;
    place.top = (display_h - place.height) / 2;
    return place;
}

// Scales the frame by display over place, so the board keeps its own pixel count and only the
// bands are added. With a 1920 x 1080 display, ratio 1.5 and a 540 x 360 board, the frame is 1920
// * 540 / 1620 = 640 wide and 360 high, with the board at left 50.
TEffectPerspective::TFit TEffectPerspective::Fit(int32_t board_w, int32_t board_h, const TImg& picture) const
{
    TFit fit{board_w, board_h, board_w, board_h, 0, 0, picture.DisplayWidth, picture.DisplayHeight};
    const TPlace place = BoardPlace(fit.display_w, fit.display_h);
    if (place.width == fit.display_w && place.height == fit.display_h)
        return fit;
    // The whole picture at the board's scale; an aspect far from the display's would make it
    // huge, so the bands stop at eight boards (the board is then a little wider or taller).
    fit.width = RoundHalfAway(std::clamp(fit.display_w * board_w / place.width, 1.0 * board_w, 8.0 * board_w));
    fit.height = RoundHalfAway(std::clamp(fit.display_h * board_h / place.height, 1.0 * board_h, 8.0 * board_h));
    fit.left = (fit.width - board_w) / 2;
    fit.top = (fit.height - board_h) / 2;
    return fit;
}

TImg TEffectPerspective::TFit::Frame() const
{
    TImg framed(width, height);
    // Only bands need clearing; without them the caller writes every pixel of the frame.
    if (Bands())
        std::memset(framed.Data, 0, static_cast<size_t>(framed.Stride) * static_cast<size_t>(height));
    framed.SetDisplaySize(display_w, display_h);
    return framed;
}

uint8_t* TEffectPerspective::TFit::BoardRow(TImg& framed, int32_t row) const
{
    return framed.Data + static_cast<ptrdiff_t>(top + row) * framed.Stride + static_cast<ptrdiff_t>(left) * 4;
}

TEffectPerspective::TEffectPerspective() : TEffect("Perspective")
{
    NeedsFullFrame = false;
    ReadsInput = true;
}

std::unique_ptr<TEffect> TEffectPerspective::NewInstance() const
{
    return std::make_unique<TEffectPerspective>();
}

bool TEffectPerspective::SetVideoParameters(const TParameters& list, std::string_view prefix)
{
    const TParamReader read(list, prefix);
    // Combined with &= rather than &&, so every corner is read even after one is missing.
    bool all = true;
    all &= read.Float(Param::X1, X1);
    all &= read.Float(Param::Y1, Y1);
    all &= read.Float(Param::X2, X2);
    all &= read.Float(Param::Y2, Y2);
    all &= read.Float(Param::X3, X3);
    all &= read.Float(Param::Y3, Y3);
    all &= read.Float(Param::X4, X4);
    all &= read.Float(Param::Y4, Y4);
    // Optional, so it is reset first: a ratio from an earlier call must not survive a list without
    // one.
    AspectRatio = 0;
    read.Float(Param::AspectRatio, AspectRatio);
    int32_t edge_walk = 0;
    EdgeWalk = read.Int(Param::EdgeWalk, edge_walk) && edge_walk != 0;
    VideoActive = all;
    return VideoActive;
}

void TEffectPerspective::ApplyVideo(TEffectSources&, TImg& picture)
{
    if (!VideoActive || !picture.Data || picture.Width <= 0 || picture.Height <= 0)
        return;
    const int32_t W = picture.Width, H = picture.Height;
    const float fw = static_cast<float>(W), fh = static_cast<float>(H);
    const float x1 = ClampTo(fw * X1, fw), y1 = ClampTo(fh * Y1, fh);
    const float x2 = ClampTo(fw * X2, fw), y2 = ClampTo(fh * Y2, fh);
    const float x3 = ClampTo(fw * X3, fw), y3 = ClampTo(fh * Y3, fh);
    const float x4 = ClampTo(fw * X4, fw), y4 = ClampTo(fh * Y4, fh);

    if (ResampleQuality < 0) {
        // Corners run clockwise from top left, so 1 and 4 bound the left side and 1 and 2 the top.
        // The box encloses all four when they are in that order.
        const int32_t left = static_cast<int32_t>(Min(x1, x4));
        const int32_t top = static_cast<int32_t>(Min(y1, y2));
        const int32_t right = static_cast<int32_t>(Max(x2, x3));
        const int32_t bottom = static_cast<int32_t>(Max(y3, y4));
        // Crossed corners give no box; the picture is left as it is.
        if (right <= left || bottom <= top)
            return;
        const TFit fit = Fit(right - left, bottom - top, picture);
        if (!fit.Bands()) {
            // Without bands no pixels are copied; the picture just narrows to the box. The display
            // size comes from fit, which took it before the view changed.
            picture.SetView(left, top, right, bottom);
            picture.SetDisplaySize(fit.display_w, fit.display_h);
            return;
        }
        TImg framed = fit.Frame();
        for (int32_t r = 0; r < fit.board_h; ++r)
            std::memcpy(fit.BoardRow(framed, r),
                        picture.Data + static_cast<ptrdiff_t>(top + r) * picture.Stride +
                            static_cast<ptrdiff_t>(left) * 4,
                        static_cast<size_t>(fit.board_w) * 4);
        framed.MoveTo(picture);
        return;
    }

    // The board takes the larger extent of each pair of opposite edges, measured along one axis
    // and truncated: a top edge spanning 190 columns and a bottom edge spanning 220 give n = 220.
    const int32_t n = static_cast<int32_t>(Max(x2 - x1, x3 - x4));
    const int32_t m = static_cast<int32_t>(Max(y4 - y1, y3 - y2));
    if (n <= 0 || m <= 0)
        return;
    const TFit fit = Fit(n, m, picture);
    TImg straight = fit.Frame();
    uint8_t* const board = fit.BoardRow(straight, 0);

    const TWarpSource source{picture.Data, W, H, picture.Stride};
    // Bilinear needs a 3 × 3 picture (positions clamp to 1 .. size - 2); smaller ones are
    // sampled nearest.
    const bool bilinear = ResampleQuality >= 1 && W >= 3 && H >= 3;
    TProjective map;
    const double xs[4] = {x1, x2, x3, x4}, ys[4] = {y1, y2, y3, y4};
    // A quadrilateral that no perspective gives (crossed or hollow) is walked along its edges.
    if (!EdgeWalk && RectangleToQuadrilateral(n, m, xs, ys, map)) {
        if (bilinear)
            WarpBilinear(source, map, board, straight.Stride, n, m, 4);
        else
            WarpNearest(source, map, board, straight.Stride, n, m);
        straight.MoveTo(picture);
        return;
    }

    // The edge walk: rows from edge 1-4 to edge 2-3 in even steps, all in single precision.
    std::vector<float> px(static_cast<size_t>(n)), py(static_cast<size_t>(n));
    const float fn = static_cast<float>(n), fm = static_cast<float>(m);
    // Steps divide by the row count, so the last row stops one step short of the bottom corners: y
    // from 0 to 100 over 100 rows ends at 99.
    const float left_dx = (x4 - x1) / fm, left_dy = (y4 - y1) / fm;
    const float right_dx = (x3 - x2) / fm, right_dy = (y3 - y2) / fm;
    float lx = x1, ly = y1, rx = x2, ry = y2;
    for (int32_t r = 0; r < m; ++r) {
        uint8_t* out = board + static_cast<ptrdiff_t>(r) * straight.Stride;
        // The column step is worked out anew for each row, since the distance between the side
        // edges can change on the way down.
        const float dx = (rx - lx) / fn, dy = (ry - ly) / fn;
        float x = lx, y = ly;
        for (int32_t c = 0; c < n; ++c, x += dx, y += dy) {
            px[static_cast<size_t>(c)] = x;
            py[static_cast<size_t>(c)] = y;
        }
        if (bilinear)
            SampleRowBilinear(source, px.data(), py.data(), out, n);
        else
            SampleRowNearest(source, px.data(), py.data(), out, n);
        lx += left_dx;
        ly += left_dy;
        rx += right_dx;
        ry += right_dy;
    }
    straight.MoveTo(picture);
}
