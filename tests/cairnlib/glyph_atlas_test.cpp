// Glyph cache, atlas packing, text measurement and the flush's text conversion,
// with FreeType and the embedded font but no window.
#include "cairnlib/glyph_atlas.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "cairnlib/primitives.h"
#include "cairnlib/recording_sink.h"
#include "cairnlib/renderer.h"

namespace cairnlib::renderer {
namespace {

using testing::RecordedDraw;
using testing::RecordingSink;

// Checks glyph caching and drawing by watching effects outside the glyph code: the atlas cursor,
// the cached glyph count, the pixels handed to the uploader and the vertices that reach a sink.
// Direct tests call getOrCacheGlyph or measureText, while flush tests go from pushText through
// flushCommandsTo into a recording sink. Fonts, atlas, command list and g_view are global, so the
// fixture sets them afresh around each of its tests. Upload and draw callbacks reach a test's
// local vector through a global pointer, which must be set before the callback can run.
class GlyphAtlasTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no test goes on to measure
        // text without fonts.
        ASSERT_TRUE(initFonts());
        resetAtlas();
        beginFrameCommands();
        g_view = ViewState{};
    }
    void TearDown() override {
        // AtlasResetDuringAFlushDrawsTheBatchFirst leaves its uploader installed and relies on
        // this call. It comes first so that nothing later in the teardown can upload into a vector
        // that no longer exists.
        setAtlasUploader(nullptr);
        beginFrameCommands();
        g_view = ViewState{};
        shutdownFonts();
    }
    // The lookup goes through the cache, so asking for an advance also adds the glyph if it was
    // not there yet.
    static float advance(uint32_t cp, uint16_t px) { return getOrCacheGlyph(cp, px).value().advance; }
};

// Malformed input gives U+FFFD with length 1, so a caller stepping by length moves on one byte and
// can pick up again at the next.
TEST(Utf8Test, DecodesAndReplacesMalformedBytes) {
    struct Case {
        std::string bytes;
        uint32_t code_point;
        uint32_t length;
    };
    // Each lead byte gives its low bits and each later byte six more. For C3 41 that is 3 shifted
    // left by six, 0xC0, plus the low six bits of 0x41, which are 1: 0xC1. For E2 82 AC it is
    // 0x2000 + 0x80 + 0x2C = 0x20AC.
    const Case cases[] = {
        {"A", 'A', 1},
        {"\xC3\x41", 0xC1, 2},               // continuation bytes are not checked
        {"\xC3", 0xFFFD, 1},                 // two-byte lead as the last byte
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xE2\x82", 0xFFFD, 1},
        {"\xF3\xB0\x8D\x89", 0xF0349, 4},
        {"\xFF", 0xFFFD, 1},
        {"\x80", 0xFFFD, 1},
    };
    for (const auto& c : cases) {
        const Utf8Step step = decodeUtf8(c.bytes, 0);
        EXPECT_EQ(step.code_point, c.code_point) << c.bytes;
        EXPECT_EQ(step.length, c.length) << c.bytes;
    }
}

TEST_F(GlyphAtlasTest, TextWidthIsTheSumOfAdvances) {
    const TextSize ab = measureText("ab", 14);
    // Plain addition of advances: an adjustment between letter pairs would break this equality.
    EXPECT_FLOAT_EQ(ab.width, advance('a', 14) + advance('b', 14));
    EXPECT_GT(ab.width, 10);
    const TextSize empty = measureText("", 14);
    EXPECT_FLOAT_EQ(empty.width, 0);
    EXPECT_FLOAT_EQ(empty.height, ab.height);  // the normal line height
    EXPECT_GT(ab.height, 14);
}

TEST_F(GlyphAtlasTest, ContentScaleRasterisesLargerAndMeasuresInLogicalPixels) {
    const float at_24 = measureText("Hello", 24).width;
    // At scale 2, size 12 is rasterised at 24 pixels and the width divided by 2 again. The
    // reference width must therefore be measured before this line, while the scale still has its
    // default.
    g_view.content_scale = 2;
    EXPECT_FLOAT_EQ(measureText("Hello", 12).width, at_24 / 2);
    EXPECT_TRUE(cachedGlyphCount() > 0);
}

TEST_F(GlyphAtlasTest, SpaceTakesNoAtlasSpaceButHasAnAdvance) {
    const AtlasCursor before = atlasCursor();
    const auto space = getOrCacheGlyph(' ', 20);
    ASSERT_TRUE(space);
    EXPECT_EQ(space->width, 0);
    EXPECT_GT(space->advance, 0);
    EXPECT_EQ(atlasCursor().x, before.x);
    // The space still gets a cache entry, though it leaves the cursor where it was.
    EXPECT_EQ(cachedGlyphCount(), 1u);
}

TEST_F(GlyphAtlasTest, GlyphsPackInRowsAndAFullAtlasStartsAgainAtTheTopLeft) {
    // Large glyphs fill the 1024 x 1024 atlas quickly.
    std::vector<uint32_t> letters;
    for (uint32_t c = 'A'; c <= 'Z'; ++c) letters.push_back(c);
    for (uint32_t c = 'a'; c <= 'z'; ++c) letters.push_back(c);
    int resets = 0;
    setAtlasResetHook([] {});
    bool saw_new_row = false;
    // Each pass uses a new size, since a repeated letter and size would come from the cache and
    // fill nothing. The break below leaves only the inner loop; the resets condition here ends the
    // outer one.
    for (uint16_t size = 200; size < 260 && resets == 0; size += 7) {
        for (uint32_t c : letters) {
            const AtlasCursor before = atlasCursor();
            // The very first glyph also lands at 0,0. A count above zero beforehand is what tells
            // a restart from that first placement.
            const size_t cached_before = cachedGlyphCount();
            const auto g = getOrCacheGlyph(c, size);
            ASSERT_TRUE(g);
            if (g->width == 0) continue;
            // The glyph is too wide for the rest of the row, but a row below still has room. With
            // the cursor at x 950, y 0, a row height of 150 and a glyph 140 by 145, 1090 exceeds
            // 1024 while 295 fits, so the glyph goes to 0,150.
            if (before.x + g->width > atlas_size && before.y + before.row_height + g->height <= atlas_size) {
                EXPECT_EQ(g->atlas_x, 0);
                EXPECT_EQ(g->atlas_y, before.y + before.row_height);
                saw_new_row = true;
            } else if (g->atlas_y == 0 && g->atlas_x == 0 && cached_before > 0) {
                EXPECT_EQ(cachedGlyphCount(), 1u);  // everything else was dropped
                ++resets;
                break;
            }
        }
    }
    setAtlasResetHook(nullptr);
    EXPECT_TRUE(saw_new_row);
    EXPECT_EQ(resets, 1);
}

TEST_F(GlyphAtlasTest, GlyphLargerThanTheAtlasIsRefused) {
    ASSERT_TRUE(getOrCacheGlyph('a', 20));
    // A refusal must leave the atlas alone: the 'a' stays cached and the cursor stays put.
    // Starting the atlas again for a glyph that can never fit would throw away the others for
    // nothing.
    const AtlasCursor before = atlasCursor();
    EXPECT_FALSE(getOrCacheGlyph('W', 2000));
    EXPECT_EQ(cachedGlyphCount(), 1u);
    EXPECT_EQ(atlasCursor().x, before.x);
    EXPECT_EQ(atlasCursor().y, before.y);
}

// What the uploader was handed, by atlas place.
struct Upload {
    int x, y, width, height;
    // One byte per pixel, rows packed without padding. They are copied because the test reads them
    // after the callback has returned.
    std::vector<uint8_t> pixels;
};
std::vector<Upload>* g_uploads = nullptr;
void keepUpload(int x, int y, int width, int height, const uint8_t* pixels) {
    g_uploads->push_back({x, y, width, height, std::vector<uint8_t>(pixels, pixels + size_t(width) * size_t(height))});
}

TEST_F(GlyphAtlasTest, IconsComeFromTheIconFontAndCharactersNoFontHoldsShareTheReplacementMark) {
    EXPECT_EQ(glyphSource('A'), GlyphSource::text_font);
    EXPECT_EQ(glyphSource(0x2026), GlyphSource::text_font);  // the ellipsis cut texts end in
    EXPECT_EQ(glyphSource(0xF0349), GlyphSource::icon_font);
    EXPECT_EQ(glyphSource(0x1F336), GlyphSource::none);  // a hot pepper
    EXPECT_EQ(glyphSource(0xF0000), GlyphSource::none);  // private use, but no icon
    // Fetched before the uploader is installed, so that this icon is not counted among the
    // uploads, of which exactly one is expected below.
    const auto magnifier = getOrCacheGlyph(0xF0349, 20);
    ASSERT_TRUE(magnifier);
    EXPECT_GT(magnifier->width, 0);

    std::vector<Upload> uploads;
    g_uploads = &uploads;
    setAtlasUploader(keepUpload);
    const auto mark = getOrCacheGlyph(0xFFFD, 20);
    ASSERT_TRUE(mark);
    ASSERT_GT(mark->width, 2);
    ASSERT_GT(mark->height, 2);
    // Equal atlas positions show that these share one image, rather than each getting its own copy
    // of the mark.
    for (const uint32_t missing : {0x1F336u, 0xF0000u, 0xF68Eu, 0x10FF00u, 0x7Fu}) {
        SCOPED_TRACE(missing);
        const auto glyph = getOrCacheGlyph(missing, 20);
        ASSERT_TRUE(glyph);
        EXPECT_EQ(glyph->atlas_x, mark->atlas_x);
        EXPECT_EQ(glyph->atlas_y, mark->atlas_y);
        EXPECT_EQ(glyph->advance, mark->advance);
    }
    // The uploader goes before the pointer it writes through, because measureText below may
    // rasterise new glyphs.
    setAtlasUploader(nullptr);
    g_uploads = nullptr;
    ASSERT_EQ(uploads.size(), 1u) << "one mark in the atlas for every character without a glyph";
    // The four escaped bytes are the single character U+1F336, so they add one mark's advance, not
    // four.
    EXPECT_FLOAT_EQ(measureText("Character Check \xF0\x9F\x8C\xB6", 20).width,
                    measureText("Character Check ", 20).width + mark->advance);
    if (glyphSource(0xFFFD) == GlyphSource::none) {
        // The text font has no U+FFFD: an outlined box, standing on the baseline.
        const Upload& box = uploads.front();
        const auto at = [&](int x, int y) { return box.pixels[size_t(y) * size_t(box.width) + size_t(x)]; };
        for (int x = 0; x < box.width; ++x) EXPECT_EQ(at(x, 0), 255) << x;
        for (int y = 0; y < box.height; ++y) EXPECT_EQ(at(box.width - 1, y), 255) << y;
        // The interior check starts two pixels in, so the outline may be one or two pixels thick.
        for (int y = 2; y < box.height - 2; ++y)
            for (int x = 2; x < box.width - 2; ++x) ASSERT_EQ(at(x, y), 0) << x << "," << y;
        // The top lies bearing_y above the baseline, so a bearing equal to the height puts the
        // bottom edge exactly on it.
        EXPECT_EQ(mark->bearing_y, box.height);
    }
}

// Every private-use code point written in the sources (the icons, as UTF-8 escapes or
// characters in string literals) is a glyph of an embedded font, not a replacement mark.
TEST_F(GlyphAtlasTest, EveryIconTheSourcesDrawIsAGlyphOfTheEmbeddedFonts) {
    namespace fs = std::filesystem;
    const auto private_use = [](uint32_t c) { return (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000; };
    std::map<uint32_t, std::string> icons;  // code point: a file that draws it
    // Matches whole runs of escapes, because one icon spans several of them and a single byte
    // could not be decoded alone.
    const std::regex escapes(R"((\\x[0-9A-Fa-f]{2})+)");
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(BRAIDWELL_SOURCE_DIR) / "src")) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> byte_runs{text};  // the file itself holds UTF-8 characters
        for (std::sregex_iterator it(text.begin(), text.end(), escapes), end; it != end; ++it) {
            const std::string run = it->str();  // escapes of four characters each
            std::string bytes;
            // For \xF3\xB0, the digits at offset 2 give F3 and those at offset 6 give B0, so eight
            // source characters become two bytes.
            for (size_t at = 0; at + 4 <= run.size(); at += 4) bytes += char(std::stoi(run.substr(at + 2, 2), nullptr, 16));
            byte_runs.push_back(bytes);
        }
        for (const std::string& bytes : byte_runs) {
            for (size_t at = 0; at < bytes.size();) {
                const Utf8Step step = decodeUtf8(bytes, at);
                at += step.length;
                // The replacement code point U+FFFD lies outside both private-use ranges, so
                // undecodable bytes are not taken for icons. emplace keeps the first file found
                // for each icon.
                if (private_use(step.code_point)) icons.emplace(step.code_point, entry.path().string());
            }
        }
    }
    std::printf("%zu icon code points in the sources\n", icons.size());
    // Guards against a scan that finds nothing, which would let the loop below pass without
    // checking a glyph.
    EXPECT_GE(icons.size(), 10u);
    for (const auto& [code_point, file] : icons) {
        EXPECT_NE(glyphSource(code_point), GlyphSource::none) << fmt::format("U+{:04X} in {}", code_point, file);
    }
}

size_t textVertexCount(const RecordingSink& sink) {
    size_t n = 0;
    // Shape type 1 marks glyph vertices, six to a quad, so other shapes in the batch do not
    // disturb the count.
    for (const auto& v : sink.allShapeVertices()) n += v.shape_type == 1 ? 1 : 0;
    return n;
}

TEST_F(GlyphAtlasTest, FlushDrawsAtMost256GlyphsPerTextAndSkipsTinyWorldText) {
    struct Case {
        const char* name;
        std::string text;
        bool world;
        float zoom;
        uint32_t size;
        size_t vertices;
    };
    // Screen text ignores the zoom of 2. World text is judged by size times zoom: 14 at 0.25 is
    // skipped, 12 at 0.5 gives three quads, 18 vertices. The 300 letters stop at 256 quads, 1536
    // vertices.
    const Case cases[] = {
        {"300 letters", std::string(300, 'x'), false, 2, 12, 256 * 6},
        {"spaces move the pen only", "a b", false, 2, 12, 2 * 6},
        {"world 14 at zoom 0.25 is 4 px", "abc", true, 0.25f, 14, 0},
        {"world 12 at zoom 0.5 is 6 px", "abc", true, 0.5f, 12, 3 * 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the command list, so the text of the previous case is not flushed again and
        // counted here.
        beginFrameCommands();
        g_view.zoom = c.zoom;
        DrawCommand command;
        command.z = layerZ(0);
        command.color = toColorF({255, 255, 255, 255});
        command.text = {nullptr, 0, 5, 5, c.size, uint8_t(c.world)};
        ASSERT_TRUE(pushText(command, c.text));
        RecordingSink sink;
        flushCommandsTo(sink);
        EXPECT_EQ(textVertexCount(sink), c.vertices);
    }
}

TEST_F(GlyphAtlasTest, GlyphQuadsFollowTheBaselineAndAdvance) {
    DrawCommand command;
    command.z = layerZ(0);
    command.text = {nullptr, 0, 100, 50, 20, 0};
    ASSERT_TRUE(pushText(command, "HH"));
    RecordingSink sink;
    flushCommandsTo(sink);
    const auto v = sink.allShapeVertices();
    ASSERT_EQ(v.size(), 12u);
    const CachedGlyph h = getOrCacheGlyph('H', 20).value();
    // The text's y of 50 is the top of the line, and the baseline lies one ascender below it. With
    // y growing downwards, a glyph's top is the baseline minus its bearing.
    const float baseline = 50 + float(fontAscender(20).value());
    EXPECT_FLOAT_EQ(v[1].y, baseline - h.bearing_y);          // top of the first quad
    EXPECT_FLOAT_EQ(v[1].x, 100 + h.bearing_x);
    // Six vertices make a quad, so index 7 is the same corner of the second H as index 1 is of the
    // first.
    EXPECT_FLOAT_EQ(v[7].x - v[1].x, h.advance);              // second glyph one advance on
    EXPECT_FLOAT_EQ(v[1].u, float(h.atlas_x) / atlas_size);
}

// A full atlas in the middle of a flush: what was batched still samples the old
// atlas pixels, so it must be drawn before the first glyph overwrites them.
struct Event {
    // Draws fill in vertices and leave x and y at zero; uploads do the reverse. Readers must test
    // this flag first, or a draw would look like an upload at 0,0.
    bool is_draw;
    size_t vertices;
    int x, y;
};
std::vector<Event>* g_events = nullptr;

class EventSink final : public BatchSink {
public:
    // Records only the vertex count, in the same list as the uploads, because the order between
    // the two is what the test examines.
    void drawShapes(std::span<const ShapeVertex> v) override { g_events->push_back({true, v.size(), 0, 0}); }
    void drawBeziers(std::span<const BezierVertex>) override {}
    void drawUniformBezier(std::span<const ShapeVertex>, const BezierUniforms&) override {}
    void drawImage(std::span<const ShapeVertex>, uint32_t) override {}
};

TEST_F(GlyphAtlasTest, AtlasResetDuringAFlushDrawsTheBatchFirst) {
    std::vector<Event> events;
    g_events = &events;
    setAtlasUploader([](int x, int y, int, int, const uint8_t*) { g_events->push_back({false, 0, x, y}); });
    // Fill the atlas with big glyphs until less than 260 rows are left.
    for (uint16_t size = 300; atlasCursor().y + 260 <= atlas_size; size += 3)
        for (uint32_t c = 'A'; c <= 'Z' && atlasCursor().y + 260 <= atlas_size; ++c) ASSERT_TRUE(getOrCacheGlyph(c, size));
    ASSERT_GT(cachedGlyphCount(), 10u);
    // Filling the atlas itself uploaded a glyph at 0,0. Left in the list, it would be taken for
    // the restart.
    events.clear();

    DrawCommand rect = testing::rectCommand(0, 0, 10, 10, 0);
    pushCommand(rect);
    DrawCommand text;
    text.z = layerZ(0);
    text.text = {nullptr, 0, 0, 0, 400, 0};  // capitals about 290 rows tall: no room left
    ASSERT_TRUE(pushText(text, "HI"));
    EventSink sink;
    flushCommandsTo(sink);

    // The list's size stands for "not found", which the assertion after the loop turns into a
    // failure.
    size_t first_restart = events.size();
    for (size_t i = 0; i < events.size(); ++i)
        if (!events[i].is_draw && events[i].x == 0 && events[i].y == 0) {
            first_restart = i;
            break;
        }
    ASSERT_LT(first_restart, events.size()) << "the atlas did not fill";
    size_t drawn_before = 0;
    // Draws after the restart do not count, since by then the old pixels may be overwritten. The
    // rectangle alone gives the six vertices required.
    for (size_t i = 0; i < first_restart; ++i) drawn_before += events[i].is_draw ? events[i].vertices : 0;
    EXPECT_GE(drawn_before, 6u);  // the rectangle, and any glyph built before the reset
    g_events = nullptr;
}

}  // namespace
}  // namespace cairnlib::renderer
