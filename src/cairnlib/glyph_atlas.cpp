#include "cairnlib/glyph_atlas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <unordered_map>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "cairnlib/renderer.h"

extern const unsigned char braidwell_ui_font[];
extern const std::size_t braidwell_ui_font_size;
extern const unsigned char braidwell_icon_font[];
extern const std::size_t braidwell_icon_font_size;

namespace cairnlib::renderer {
namespace {

struct GlyphKeyHash {
    size_t operator()(const GlyphKey& key) const noexcept {
        return std::hash<uint64_t>{}((uint64_t(key.code_point) << 16) | key.pixel_size);
    }
};

FT_Library g_library = nullptr;
FT_Face g_face = nullptr;       // the UI font
FT_Face g_icon_face = nullptr;  // icon glyphs the UI font lacks
std::unordered_map<GlyphKey, CachedGlyph, GlyphKeyHash>* g_cache = nullptr;
AtlasCursor g_cursor{0, 0, 0};
AtlasUploader g_uploader = nullptr;
AtlasResetHook g_reset_hook = nullptr;
// The UI font's ascender by pixel size (none: not asked yet). Every text drawn and
// measured asks for it, and setting a size on the face costs more than the glyphs.
std::array<std::optional<int>, 256> g_ascenders{};

// The UI's icons are private-use code points of the Material Design icons (U+F0001 ...),
// which the embedded icon font numbers the same way; the text font has none there.
constexpr uint32_t icon_range_first = 0xF0000;
constexpr uint32_t icon_range_last = 0xFFFFD;
constexpr uint32_t replacement_code_point = 0xFFFD;

struct FaceGlyph {
    FT_Face face;   // null: no font holds the code point
    FT_UInt index;
};

// Picks the face and glyph index of a code point: the icon font for icons, the text font
// for the rest, the other font when the first lacks it.
FaceGlyph lookUp(uint32_t code_point) {
    const bool icon = code_point >= icon_range_first && code_point <= icon_range_last;
    FT_Face first = icon ? g_icon_face : g_face;
    FT_Face second = icon ? g_face : g_icon_face;
    for (FT_Face face : {first, second}) {
        if (!face) continue;
        if (const FT_UInt index = FT_Get_Char_Index(face, code_point); index != 0) return {face, index};
    }
    return {nullptr, 0};
}

bool loadRendered(const FaceGlyph& glyph, uint16_t pixel_size) {
    if (FT_Set_Pixel_Sizes(glyph.face, 0, pixel_size) != 0) return false;
    return FT_Load_Glyph(glyph.face, glyph.index, FT_LOAD_RENDER) == 0;
}

// A rendered bitmap, rows of `pitch` bytes (negative: bottom row first), its place
// relative to the pen and its advance in whole pixels.
struct Bitmap {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0, rows = 0;
    int pitch = 0;
    int left = 0, top = 0;
    float advance = 0;
};

Bitmap fromSlot(FT_GlyphSlot slot) {
    return {slot->bitmap.buffer, slot->bitmap.width, slot->bitmap.rows, slot->bitmap.pitch,
            slot->bitmap_left,   slot->bitmap_top,   float(slot->advance.x >> 6)};
}

// The mark of a character no loaded font holds, when the text font has no U+FFFD: an
// outlined box the height of a capital, standing on the baseline.
std::vector<uint8_t> g_box_pixels;
Bitmap replacementBox(uint16_t pixel_size) {
    const uint32_t height = std::max<uint32_t>(3, uint32_t(std::lround(pixel_size * 0.7)));
    const uint32_t width = std::max<uint32_t>(3, uint32_t(std::lround(pixel_size * 0.5)));
    const uint32_t line = std::max<uint32_t>(1, uint32_t(std::lround(pixel_size / 14.0)));
    const int side = std::max(1, int(std::lround(pixel_size * 0.08)));
    g_box_pixels.assign(size_t(width) * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const bool edge = x < line || y < line || x >= width - line || y >= height - line;
            if (edge) g_box_pixels[size_t(y) * width + x] = 255;
        }
    }
    return {g_box_pixels.data(), width, height, int(width), side, int(height), float(width + 2 * side)};
}

}  // namespace

Status initFonts() {
    if (g_face) return {};
    if (FT_Init_FreeType(&g_library) != 0) {
        g_library = nullptr;
        return std::unexpected(Error::NotInitialized);
    }
    if (FT_New_Memory_Face(g_library, braidwell_ui_font, FT_Long(braidwell_ui_font_size), 0, &g_face) != 0) {
        g_face = nullptr;
        FT_Done_FreeType(g_library);
        g_library = nullptr;
        return std::unexpected(Error::Unavailable);
    }
    // Icons are a nicety: text works without them.
    if (FT_New_Memory_Face(g_library, braidwell_icon_font, FT_Long(braidwell_icon_font_size), 0, &g_icon_face) != 0)
        g_icon_face = nullptr;
    try {
        g_cache = new std::unordered_map<GlyphKey, CachedGlyph, GlyphKeyHash>();
        g_cache->reserve(512);
    } catch (const std::bad_alloc&) {
        shutdownFonts();
        return std::unexpected(Error::OutOfMemory);
    }
    g_cursor = {0, 0, 0};
    return {};
}

bool fontsReady() { return g_face != nullptr; }

void shutdownFonts() {
    delete g_cache;
    g_cache = nullptr;
    if (g_icon_face) FT_Done_Face(g_icon_face);
    if (g_face) FT_Done_Face(g_face);
    if (g_library) FT_Done_FreeType(g_library);
    g_icon_face = nullptr;
    g_face = nullptr;
    g_library = nullptr;
    g_cursor = {0, 0, 0};
    g_ascenders.fill(std::nullopt);
}

Utf8Step decodeUtf8(std::string_view bytes, size_t at) {
    constexpr uint32_t replacement = 0xFFFD;
    const size_t left = bytes.size() - at;
    const auto byte = [&](size_t i) { return uint32_t(uint8_t(bytes[at + i])); };
    const uint32_t b = byte(0);
    if (b < 0x80) return {b, 1};
    if ((b & 0xE0) == 0xC0) {
        if (left < 2) return {replacement, 1};
        return {((b & 0x1F) << 6) | (byte(1) & 0x3F), 2};
    }
    if ((b & 0xF0) == 0xE0) {
        if (left < 3) return {replacement, 1};
        return {((b & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F), 3};
    }
    if ((b & 0xF8) == 0xF0) {
        if (left < 4) return {replacement, 1};
        return {((b & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F), 4};
    }
    return {replacement, 1};
}

void resetAtlas() {
    if (g_cache) g_cache->clear();  // keeps the buckets
    g_cursor = {0, 0, 0};
}

GlyphSource glyphSource(uint32_t code_point) {
    const FaceGlyph found = lookUp(code_point);
    if (!found.face) return GlyphSource::none;
    return found.face == g_icon_face ? GlyphSource::icon_font : GlyphSource::text_font;
}

std::optional<CachedGlyph> getOrCacheGlyph(uint32_t code_point, uint16_t pixel_size) {
    if (!g_face || !g_cache) return std::nullopt;
    const GlyphKey key{code_point, pixel_size};
    if (const auto found = g_cache->find(key); found != g_cache->end()) return found->second;

    const FaceGlyph source = lookUp(code_point);
    if (!source.face && code_point != replacement_code_point) {
        // Every character no font holds shares the replacement mark's place in the atlas.
        const auto mark = getOrCacheGlyph(replacement_code_point, pixel_size);
        if (!mark) return std::nullopt;
        try {
            g_cache->emplace(key, *mark);
        } catch (const std::bad_alloc&) {
        }
        return mark;
    }
    // The text font's own U+FFFD when it has one, else a drawn box.
    const auto render = [&]() -> std::optional<Bitmap> {
        if (!source.face) {
            try {
                return replacementBox(pixel_size);
            } catch (const std::bad_alloc&) {
                return std::nullopt;
            }
        }
        if (!loadRendered(source, pixel_size)) return std::nullopt;
        return fromSlot(source.face->glyph);
    };
    auto bitmap = render();
    if (!bitmap) return std::nullopt;
    const uint32_t width = bitmap->width;
    const uint32_t rows = bitmap->rows;
    CachedGlyph glyph{
        .advance = bitmap->advance,
        .atlas_x = 0,
        .atlas_y = 0,
        .width = 0,
        .height = 0,
        .bearing_x = int16_t(bitmap->left),
        .bearing_y = int16_t(bitmap->top),
    };
    if (width > 0 && rows > 0) {
        // A bitmap that cannot fit even an empty atlas would reset it forever.
        if (width > uint32_t(atlas_size) || rows > uint32_t(atlas_size)) return std::nullopt;
        if (g_cursor.x + width > uint32_t(atlas_size)) {
            g_cursor.y = uint16_t(g_cursor.y + g_cursor.row_height);
            g_cursor.x = 0;
            g_cursor.row_height = 0;
        }
        if (g_cursor.y + rows > uint32_t(atlas_size)) {
            if (g_reset_hook) g_reset_hook();
            resetAtlas();
            // The hook may have drawn text and so replaced the loaded glyph.
            bitmap = render();
            if (!bitmap) return std::nullopt;
        }
        // Bitmap rows are as long as the bitmap is wide when pitch equals width;
        // FreeType's 8-bit rendering gives that, but a negative or padded pitch is
        // copied row by row rather than trusted.
        if (g_uploader) {
            if (bitmap->pitch == int(width)) {
                g_uploader(g_cursor.x, g_cursor.y, int(width), int(rows), bitmap->pixels);
            } else {
                for (uint32_t row = 0; row < rows; ++row) {
                    const uint8_t* line = bitmap->pitch >= 0
                                              ? bitmap->pixels + size_t(row) * size_t(bitmap->pitch)
                                              : bitmap->pixels + size_t(rows - 1 - row) * size_t(-bitmap->pitch);
                    g_uploader(g_cursor.x, g_cursor.y + int(row), int(width), 1, line);
                }
            }
        }
        glyph.atlas_x = g_cursor.x;
        glyph.atlas_y = g_cursor.y;
        glyph.width = uint16_t(width);
        glyph.height = uint16_t(rows);
        g_cursor.x = uint16_t(g_cursor.x + width);
        if (rows > g_cursor.row_height) g_cursor.row_height = uint16_t(rows);
    }
    try {
        g_cache->emplace(key, glyph);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return glyph;
}

std::optional<int> fontAscender(uint16_t pixel_size) {
    if (!g_face) return std::nullopt;
    const bool kept = pixel_size < g_ascenders.size();
    if (kept && g_ascenders[pixel_size]) return g_ascenders[pixel_size];
    if (FT_Set_Pixel_Sizes(g_face, 0, pixel_size) != 0) return std::nullopt;
    const int ascender = int(g_face->size->metrics.ascender >> 6);
    if (kept) g_ascenders[pixel_size] = ascender;
    return ascender;
}

TextSize measureText(std::string_view text, uint32_t size) {
    const float scale = g_view.content_scale;
    const float px_f = std::round(scale * float(size));
    const uint16_t px = px_f < 0 ? 0 : px_f > 65535 ? 65535 : uint16_t(px_f);
    const float inv = 1.0f / scale;
    float width = 0;
    for (size_t at = 0; at < text.size();) {
        const Utf8Step step = decodeUtf8(text, at);
        at += step.length;
        if (const auto glyph = getOrCacheGlyph(step.code_point, px)) width += glyph->advance * inv;
    }
    const auto ascender = fontAscender(px);
    if (!ascender) return {width, 0};
    const float a = float(*ascender) * inv;
    const auto capital = getOrCacheGlyph('H', px);
    const float capital_top = capital ? float(capital->bearing_y) * inv : a;
    return {width, 2 * a - capital_top};
}

void setAtlasUploader(AtlasUploader uploader) { g_uploader = uploader; }
void setAtlasResetHook(AtlasResetHook hook) { g_reset_hook = hook; }
AtlasCursor atlasCursor() { return g_cursor; }
size_t cachedGlyphCount() { return g_cache ? g_cache->size() : 0; }

}  // namespace cairnlib::renderer
