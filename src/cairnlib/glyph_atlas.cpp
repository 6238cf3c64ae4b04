#include "cairnlib/glyph_atlas.h"

#include <array>
#include <cmath>
#include <new>
#include <unordered_map>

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

// The UI's icons use the supplementary private-use numbering of the Material
// Design icons (U+F0001 ...); the embedded icon font numbers the same icons from
// U+F001. Code points in that range come from the icon font.
constexpr uint32_t icon_range_first = 0xF0001;
constexpr uint32_t icon_range_last = 0xF0FFF;
constexpr uint32_t icon_font_offset = 0xF0000 - 0xF000;

struct FaceGlyph {
    FT_Face face;
    FT_UInt index;
};

// Picks the face and glyph index of a code point. The icon face is used only
// when it has the glyph; otherwise the UI font's missing-glyph box is drawn.
FaceGlyph lookUp(uint32_t code_point) {
    if (g_icon_face && code_point >= icon_range_first && code_point <= icon_range_last) {
        const FT_UInt index = FT_Get_Char_Index(g_icon_face, code_point - icon_font_offset);
        if (index != 0) return {g_icon_face, index};
    }
    return {g_face, FT_Get_Char_Index(g_face, code_point)};
}

bool loadRendered(const FaceGlyph& glyph, uint16_t pixel_size) {
    if (FT_Set_Pixel_Sizes(glyph.face, 0, pixel_size) != 0) return false;
    return FT_Load_Glyph(glyph.face, glyph.index, FT_LOAD_RENDER) == 0;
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

std::optional<CachedGlyph> getOrCacheGlyph(uint32_t code_point, uint16_t pixel_size) {
    if (!g_face || !g_cache) return std::nullopt;
    const GlyphKey key{code_point, pixel_size};
    if (const auto found = g_cache->find(key); found != g_cache->end()) return found->second;

    const FaceGlyph source = lookUp(code_point);
    if (!loadRendered(source, pixel_size)) return std::nullopt;
    FT_GlyphSlot slot = source.face->glyph;
    const uint32_t width = slot->bitmap.width;
    const uint32_t rows = slot->bitmap.rows;
    CachedGlyph glyph{
        .advance = float(slot->advance.x >> 6),
        .atlas_x = 0,
        .atlas_y = 0,
        .width = 0,
        .height = 0,
        .bearing_x = int16_t(slot->bitmap_left),
        .bearing_y = int16_t(slot->bitmap_top),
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
            if (!loadRendered(source, pixel_size)) return std::nullopt;
            slot = source.face->glyph;
        }
        // Bitmap rows are as long as the bitmap is wide when pitch equals width;
        // FreeType's 8-bit rendering gives that, but a negative or padded pitch is
        // copied row by row rather than trusted.
        const FT_Bitmap& bitmap = slot->bitmap;
        if (g_uploader) {
            if (bitmap.pitch == int(width)) {
                g_uploader(g_cursor.x, g_cursor.y, int(width), int(rows), bitmap.buffer);
            } else {
                for (uint32_t row = 0; row < rows; ++row) {
                    const uint8_t* line = bitmap.pitch >= 0 ? bitmap.buffer + size_t(row) * size_t(bitmap.pitch)
                                                            : bitmap.buffer + size_t(rows - 1 - row) * size_t(-bitmap.pitch);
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
