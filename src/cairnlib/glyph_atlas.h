#pragma once
// The glyph atlas: FreeType renders glyphs on first use into one 1024 x 1024
// one-channel texture; a cache maps (code point, pixel size) to the glyph's place
// and metrics. Glyphs are rasterised in framebuffer pixels and placed in logical
// pixels. Main thread only. The FreeType side works without a GL context, so text
// can be measured anywhere; the GL upload is a hook the back end installs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace cairnlib::renderer {

inline constexpr int atlas_size = 1024;

struct GlyphKey {
    uint32_t code_point;
    uint16_t pixel_size;  // framebuffer pixels
    friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

struct CachedGlyph {
    float advance;      // whole framebuffer pixels
    uint16_t atlas_x;
    uint16_t atlas_y;
    uint16_t width;     // 0 for an empty glyph
    uint16_t height;
    int16_t bearing_x;  // pen to the bitmap's left edge
    int16_t bearing_y;  // baseline up to the bitmap's top row
};

// Opens FreeType and the embedded fonts. Errors: NotInitialized (FreeType),
// Unavailable (the embedded font). Calling it again after success does nothing.
Status initFonts();
bool fontsReady();
// Frees the cache and releases FreeType.
void shutdownFonts();

// One decoded UTF-8 step: malformed lead bytes and truncated sequences give
// U+FFFD over one byte; continuation bytes are taken as they come.
struct Utf8Step {
    uint32_t code_point;
    uint32_t length;
};
Utf8Step decodeUtf8(std::string_view bytes, size_t at);

// Which embedded font draws a code point: icons (U+F0000 and up) come from the icon
// font, everything else from the text font, each falling back on the other.
enum class GlyphSource : uint8_t { none, text_font, icon_font };
GlyphSource glyphSource(uint32_t code_point);

// The glyph, rendered and packed on first use; none when FreeType cannot size or
// load it, when the bitmap is larger than the atlas, or when the cache cannot grow.
// A code point no font holds is drawn as the replacement mark U+FFFD: the text font's,
// or an outlined box when it has none; all such code points share its atlas place.
std::optional<CachedGlyph> getOrCacheGlyph(uint32_t code_point, uint16_t pixel_size);

// The UI font's ascender in whole pixels at a pixel size; none when FreeType
// rejects the size.
std::optional<int> fontAscender(uint16_t pixel_size);

struct TextSize {
    float width;
    float height;
};
// Size in logical pixels of text drawn at pixel size `size` with the current
// content scale. Width is the sum of advances (no kerning).
TextSize measureText(std::string_view text, uint32_t size);

// Hooks of the GL back end. The uploader copies a bitmap (rows tightly packed)
// into the atlas texture. The reset hook runs just before a full atlas is emptied,
// while the old pixels are still in place, so batched text can be drawn first.
using AtlasUploader = void (*)(int x, int y, int width, int height, const uint8_t* pixels);
using AtlasResetHook = void (*)();
void setAtlasUploader(AtlasUploader uploader);
void setAtlasResetHook(AtlasResetHook hook);

// Packing state, for tests and diagnostics.
struct AtlasCursor {
    uint16_t x, y, row_height;
};
AtlasCursor atlasCursor();
size_t cachedGlyphCount();
// Empties the cache and restarts packing at the top-left (also what a full atlas does).
void resetAtlas();

}  // namespace cairnlib::renderer
