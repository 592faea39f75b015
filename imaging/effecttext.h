#pragma once
// Lines of text written over the picture, each with its own position, alignment, font, size
// and colour. Fonts are resolved by name through fontconfig and drawn with FreeType, sizes in
// points at 96 dots per inch.

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/effect.h"

class TEffectText : public TEffect {
public:
    // Parameter stems; line n reads stem + n (n = 1, 2, ... in decimal) under the prefix.
    struct Param {
        static constexpr const char* Text = "Text";
        static constexpr const char* Name = "Name";
        static constexpr const char* PositionX = "PositionX";
        static constexpr const char* PositionY = "PositionY";
        static constexpr const char* Horizontal = "Horizontal";
        static constexpr const char* Vertical = "Vertical";
        static constexpr const char* Size = "Size";
        static constexpr const char* Color = "Color";
    };

    struct TLine {
        std::string Text;
        std::string FontName = "Arial";
        float PositionX = 0.5f;
        float PositionY = 0.5f;
        // Alignment: below 0 the point is the left (top) edge of the text, 0 its centre,
        // above 0 its right (bottom) edge.
        int32_t Horizontal = 0;
        int32_t Vertical = 0;
        // Points.
        int32_t Size = 12;
        // Red in the low byte, green next, blue in the third byte.
        uint32_t Color = 0xFFFFFF;
    };

    TEffectText();
    std::unique_ptr<TEffect> NewInstance() const override;
    // Reads lines 1, 2, ... until "Text" + n is absent; active when one line was read.
    bool SetVideoParameters(const TParameters& list, std::string_view prefix) override;
    void ApplyVideo(TEffectSources& sources, TImg& picture) override;

    const std::vector<TLine>& Lines() const { return lines_; }

    // Width and height in pixels that text takes when drawn in font_name at size points
    // (several lines where it holds line breaks). False when no font could be loaded.
    static bool MeasureText(const std::string& text, const std::string& font_name, int32_t size,
                            int32_t& width, int32_t& height);

private:
    std::vector<TLine> lines_;
};
