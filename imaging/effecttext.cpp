#include "imaging/effecttext.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "imaging/img.h"

namespace {

// Windows drew at 96 dots per inch; point sizes keep their look at that resolution.
constexpr FT_UInt kDpi = 96;
// Sizes beyond this are clamped so that rule input cannot ask for giant glyph bitmaps.
constexpr int32_t kMaxSizePoints = 1000;
// The glyph cache is dropped as a whole when it grows beyond this many glyphs.
constexpr size_t kMaxCachedGlyphs = 8192;

struct FtLibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FtFaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
struct FcPatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct FcConfigDeleter {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
using FtLibraryPtr = std::unique_ptr<std::remove_pointer_t<FT_Library>, FtLibraryDeleter>;
using FtFacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FtFaceDeleter>;
using FcPatternPtr = std::unique_ptr<FcPattern, FcPatternDeleter>;
using FcConfigPtr = std::unique_ptr<FcConfig, FcConfigDeleter>;

struct TGlyph {
    std::vector<uint8_t> coverage;  // rows × width, top row first
    int32_t width = 0;
    int32_t rows = 0;
    int32_t left = 0;     // from the pen position to the bitmap's left column
    int32_t top = 0;      // from the baseline up to the bitmap's top row
    int32_t advance = 0;  // pixels
};

// Text split into lines of code points.
using TLines = std::vector<std::vector<uint32_t>>;

// Decodes UTF-8; a byte that does not start a valid sequence stands for itself (Latin-1), so
// no text is ever refused. "\r\n", "\n" and "\r" each end a line.
TLines SplitLines(const std::string& text)
{
    TLines lines(1);
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back();
            i += (c == '\r' && i + 1 < n && s[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        uint32_t cp = c;
        size_t len = 1;
        if (c >= 0xC2 && c <= 0xF4) {
            const size_t need = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            uint32_t v = c & (0x3F >> need);
            bool ok = true;
            for (size_t k = 1; ok && k <= need; ++k) {
                if (i + k >= n || (s[i + k] & 0xC0) != 0x80)
                    ok = false;
                else
                    v = (v << 6) | (s[i + k] & 0x3F);
            }
            const uint32_t min_value = need == 1 ? 0x80 : need == 2 ? 0x800 : 0x10000;
            if (ok && v >= min_value && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                cp = v;
                len = need + 1;
            }
        }
        lines.back().push_back(cp);
        i += len;
    }
    return lines;
}

// One FreeType library with every face opened so far and a cache of rendered glyphs. FreeType
// objects are not thread-safe, so every use holds the lock.
class TFontCache {
public:
    static TFontCache& Instance()
    {
        static TFontCache cache;
        return cache;
    }

    // A face for the font name set to size points, or null when none could be loaded.
    // Call with the lock held.
    FT_Face Face(const std::string& name, int32_t size_points, int32_t& face_id)
    {
        if (!library_)
            return nullptr;
        auto it = faces_.find(name);
        if (it == faces_.end())
            it = faces_.emplace(name, Open(name)).first;
        FT_Face face = it->second.get();
        if (!face)
            return nullptr;
        const FT_F26Dot6 char_size = static_cast<FT_F26Dot6>(size_points) * 64;
        if (FT_Set_Char_Size(face, 0, char_size, kDpi, kDpi) != 0)
            return nullptr;
        face_id = FaceId(face);
        return face;
    }

    // The rendered glyph of code point cp in face at the size last set; null when FreeType
    // fails on it. Call with the lock held.
    const TGlyph* Glyph(FT_Face face, int32_t face_id, int32_t size_points, uint32_t cp)
    {
        const FT_UInt index = FT_Get_Char_Index(face, cp);
        const uint64_t key = (static_cast<uint64_t>(face_id) << 48) |
                             (static_cast<uint64_t>(size_points) << 32) | index;
        auto it = glyphs_.find(key);
        if (it != glyphs_.end())
            return &it->second;
        if (glyphs_.size() >= kMaxCachedGlyphs)
            glyphs_.clear();
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0 ||
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
            return nullptr;
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        TGlyph glyph;
        glyph.width = static_cast<int32_t>(bitmap.width);
        glyph.rows = static_cast<int32_t>(bitmap.rows);
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        glyph.advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
        glyph.coverage.resize(static_cast<size_t>(glyph.width) * glyph.rows);
        for (int32_t y = 0; y < glyph.rows; ++y) {
            const unsigned char* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
            std::copy(row, row + glyph.width,
                      glyph.coverage.begin() + static_cast<ptrdiff_t>(y) * glyph.width);
        }
        return &glyphs_.emplace(key, std::move(glyph)).first->second;
    }

    std::mutex& Lock() { return lock_; }

private:
    TFontCache()
    {
        // A configuration of our own, released with the cache, rather than the library's
        // process-wide one.
        config_.reset(FcInitLoadConfigAndFonts());
        FT_Library library = nullptr;
        if (FT_Init_FreeType(&library) == 0)
            library_.reset(library);
    }

    FtFacePtr Open(const std::string& name)
    {
        FcPatternPtr pattern(FcPatternCreate());
        if (!pattern)
            return nullptr;
        // The family is added as a value rather than parsed, so names holding ':' or '-'
        // stay names.
        if (!name.empty())
            FcPatternAddString(pattern.get(), FC_FAMILY,
                               reinterpret_cast<const FcChar8*>(name.c_str()));
        if (!config_)
            return nullptr;
        FcConfigSubstitute(config_.get(), pattern.get(), FcMatchPattern);
        FcDefaultSubstitute(pattern.get());
        FcResult result = FcResultNoMatch;
        FcPatternPtr match(FcFontMatch(config_.get(), pattern.get(), &result));
        if (!match)
            return nullptr;
        FcChar8* file = nullptr;
        if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || !file)
            return nullptr;
        int index = 0;
        FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
        FT_Face face = nullptr;
        if (FT_New_Face(library_.get(), reinterpret_cast<const char*>(file), index, &face) != 0)
            return nullptr;
        return FtFacePtr(face);
    }

    int32_t FaceId(FT_Face face)
    {
        auto it = std::find(face_ids_.begin(), face_ids_.end(), face);
        if (it != face_ids_.end())
            return static_cast<int32_t>(it - face_ids_.begin());
        face_ids_.push_back(face);
        return static_cast<int32_t>(face_ids_.size() - 1);
    }

    std::mutex lock_;
    FcConfigPtr config_;
    // Declared before the faces so that it is destroyed after them.
    FtLibraryPtr library_;
    std::map<std::string, FtFacePtr> faces_;
    std::vector<FT_Face> face_ids_;
    std::unordered_map<uint64_t, TGlyph> glyphs_;
};

int32_t ClampSize(int32_t size_points)
{
    // A size of 0 or below asks for the default size.
    if (size_points <= 0)
        return 12;
    return std::min(size_points, kMaxSizePoints);
}

// Laid-out text: its lines, the extent and the metrics for drawing. Call with the lock held.
struct TLayout {
    TLines lines;
    int32_t width = 0;
    int32_t height = 0;
    int32_t line_height = 0;
    int32_t ascender = 0;
};

bool Layout(TFontCache& cache, const std::string& text, const std::string& font_name,
            int32_t size_points, FT_Face& face, int32_t& face_id, TLayout& layout)
{
    face = cache.Face(font_name, size_points, face_id);
    if (!face)
        return false;
    layout.lines = SplitLines(text);
    const FT_Size_Metrics& metrics = face->size->metrics;
    layout.ascender = static_cast<int32_t>((metrics.ascender + 63) >> 6);
    const int32_t descender = static_cast<int32_t>((-metrics.descender + 63) >> 6);
    layout.line_height = layout.ascender + descender;
    layout.width = 0;
    for (const auto& line : layout.lines) {
        int32_t w = 0;
        for (uint32_t cp : line) {
            if (const TGlyph* g = cache.Glyph(face, face_id, size_points, cp))
                w += g->advance;
        }
        layout.width = std::max(layout.width, w);
    }
    layout.height = layout.line_height * static_cast<int32_t>(layout.lines.size());
    return true;
}

// Blends glyph coverage in colour (b, g, r) into the picture; inked pixels become opaque.
void DrawGlyph(const TGlyph& g, int32_t x0, int32_t y0, uint8_t b, uint8_t gr, uint8_t r,
               uint8_t* data, int32_t width, int32_t height, int32_t stride)
{
    const int32_t cx0 = std::max(x0, 0), cx1 = std::min(x0 + g.width, width);
    const int32_t cy0 = std::max(y0, 0), cy1 = std::min(y0 + g.rows, height);
    for (int32_t y = cy0; y < cy1; ++y) {
        const uint8_t* cov = g.coverage.data() + static_cast<ptrdiff_t>(y - y0) * g.width - x0;
        uint8_t* px = data + static_cast<ptrdiff_t>(y) * stride;
        for (int32_t x = cx0; x < cx1; ++x) {
            const uint32_t a = cov[x];
            if (a == 0)
                continue;
            uint8_t* p = px + static_cast<ptrdiff_t>(x) * 4;
            const uint32_t na = 255 - a;
            p[0] = static_cast<uint8_t>((p[0] * na + b * a + 127) / 255);
            p[1] = static_cast<uint8_t>((p[1] * na + gr * a + 127) / 255);
            p[2] = static_cast<uint8_t>((p[2] * na + r * a + 127) / 255);
            p[3] = 0;
        }
    }
}

}  // namespace

TEffectText::TEffectText() : TEffect("Text")
{
    NeedsFullFrame = true;
    ReadsInput = true;
}

std::unique_ptr<TEffect> TEffectText::NewInstance() const
{
    return std::make_unique<TEffectText>();
}

bool TEffectText::SetVideoParameters(const TParameters& list, std::string_view prefix)
{
    lines_.clear();
    const TParamReader read(list, prefix);
    for (int n = 1;; ++n) {
        const std::string k = std::to_string(n);
        auto name = [&k](const char* stem) { return std::string(stem) + k; };
        TLine line;
        if (!read.Text(name(Param::Text).c_str(), line.Text))
            break;
        read.Text(name(Param::Name).c_str(), line.FontName);
        read.Float(name(Param::PositionX).c_str(), line.PositionX);
        read.Float(name(Param::PositionY).c_str(), line.PositionY);
        read.Int(name(Param::Horizontal).c_str(), line.Horizontal);
        read.Int(name(Param::Vertical).c_str(), line.Vertical);
        read.Int(name(Param::Size).c_str(), line.Size);
        read.Hex(name(Param::Color).c_str(), line.Color);
        lines_.push_back(std::move(line));
    }
    VideoActive = !lines_.empty();
    return VideoActive;
}

bool TEffectText::MeasureText(const std::string& text, const std::string& font_name,
                              int32_t size, int32_t& width, int32_t& height)
{
    TFontCache& cache = TFontCache::Instance();
    std::lock_guard<std::mutex> hold(cache.Lock());
    FT_Face face = nullptr;
    int32_t face_id = 0;
    TLayout layout;
    if (!Layout(cache, text, font_name, ClampSize(size), face, face_id, layout))
        return false;
    width = layout.width;
    height = layout.height;
    return true;
}

void TEffectText::ApplyVideo(TEffectSources&, TImg& picture)
{
    if (!VideoActive || !picture.Data || picture.Width <= 0 || picture.Height <= 0)
        return;
    const int32_t W = picture.Width, H = picture.Height;
    TFontCache& cache = TFontCache::Instance();
    std::lock_guard<std::mutex> hold(cache.Lock());
    for (const TLine& line : lines_) {
        if (line.Text.empty())
            continue;
        const int32_t size = ClampSize(line.Size);
        FT_Face face = nullptr;
        int32_t face_id = 0;
        TLayout layout;
        // A font that cannot be loaded leaves the picture as it is for that line.
        if (!Layout(cache, line.Text, line.FontName, size, face, face_id, layout))
            continue;
        const int32_t x = static_cast<int32_t>(static_cast<float>(W) * line.PositionX);
        const int32_t y = static_cast<int32_t>(static_cast<float>(H) * line.PositionY);
        const int32_t dx = line.Horizontal < 0 ? 0
                           : line.Horizontal == 0 ? -(layout.width / 2)
                                                  : -layout.width;
        const int32_t dy = line.Vertical < 0 ? 0
                           : line.Vertical == 0 ? -(layout.height / 2)
                                                : -layout.height;
        const uint8_t r = static_cast<uint8_t>(line.Color & 0xFF);
        const uint8_t g = static_cast<uint8_t>((line.Color >> 8) & 0xFF);
        const uint8_t b = static_cast<uint8_t>((line.Color >> 16) & 0xFF);
        int32_t baseline = y + dy + layout.ascender;
        for (const auto& text_line : layout.lines) {
            int32_t pen = x + dx;
            for (uint32_t cp : text_line) {
                const TGlyph* glyph = cache.Glyph(face, face_id, size, cp);
                if (!glyph)
                    continue;
                if (!glyph->coverage.empty())
                    DrawGlyph(*glyph, pen + glyph->left, baseline - glyph->top, b, g, r,
                              picture.Data, W, H, picture.Stride);
                pen += glyph->advance;
            }
            baseline += layout.line_height;
        }
    }
}
