// The model display: the OBJ, STL and binary glTF readers on small files written by
// hand, normalisation, the update's selection and turning, and the wireframe draw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "cairnlib/renderer.h"
#include "graph/core/mod_param.h"
#include "graph/registry/widget_bindings.h"
#include "gui/canvas/node_components/displays_testing/model_display.h"
#include "gui/canvas/node_components/displays_testing/obj_loader.h"
#include "gui/support/component_rig.h"
#include "support/temp_data_folder.h"

namespace gui::canvas::node_components::displays_testing {
namespace {

using cairnlib::renderer::DrawKind;
using graph::Mesh;
using graph::ModelDisplayBinding;

// --- fixtures ----------------------------------------------------------------------------

void putU32(std::string& out, uint32_t v) {
    // Writes the low byte first, the order STL and glTF use, whatever the host's own order.
    // 0x00010000 goes out as 00 00 01 00, which the 16-bit index case below relies on.
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
// Writes the float's exact bit pattern, so a reader that copies the bytes gets back the same
// value.
void putF32(std::string& out, float v) { putU32(out, std::bit_cast<uint32_t>(v)); }

// A binary STL of `triangles` triangles; `extra` bytes after them.
std::string binaryStl(uint32_t triangles, size_t extra = 0) {
    // The 80 header bytes are all 'h', so the file does not begin with "solid", the word that
    // opens an ASCII STL.
    std::string out(80, 'h');
    putU32(out, triangles);
    // Each triangle takes 12 + 36 + 2 = 50 bytes, so the whole file is 84 + 50 x triangles: 184
    // bytes for two.
    for (uint32_t t = 0; t < triangles; ++t) {
        for (int k = 0; k < 3; ++k) putF32(out, 0);  // normal
        // Corner values run on from one triangle to the next, 0 to 8 and then 9 to 17, so no two
        // corners are the same point.
        for (int k = 0; k < 9; ++k) putF32(out, float(t * 9 + uint32_t(k)));
        out += std::string(2, '\0');
    }
    // One extra byte makes 185 where the count calls for 184, which is enough for the file to stop
    // matching the binary form.
    return out + std::string(extra, ' ');
}

// A binary glTF with `json` and a binary chunk of `bin`.
std::string glb(const std::string& json, const std::string& bin) {
    // The JSON is padded with spaces to a multiple of four before any length is taken, so the
    // chunk length covers the padding and the binary chunk starts aligned.
    std::string text = json;
    while (text.size() % 4) text.push_back(' ');
    std::string out = "glTF";
    putU32(out, 2);
    // The total counts the 12-byte file header, then an 8-byte header plus contents for each of
    // the two chunks. It has to agree with what is appended below.
    putU32(out, uint32_t(12 + 8 + text.size() + 8 + bin.size()));
    putU32(out, uint32_t(text.size()));
    out += "JSON";
    out += text;
    putU32(out, uint32_t(bin.size()));
    out += "BIN";
    // The chunk type is four bytes ending in a zero. Appending a literal stops at its terminator,
    // so the zero is pushed separately.
    out.push_back('\0');
    return out + bin;
}

// Three vertices, then `indices` as u32 after them (offset 36).
std::string glbBinary(std::vector<uint32_t> indices) {
    // Nine floats of four bytes put the first index at byte 36, the offset that the second buffer
    // view in glbJson names. The two helpers must change together.
    std::string bin;
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) putF32(bin, v);
    for (uint32_t i : indices) putU32(bin, i);
    return bin;
}

// Accessor 0 is the position and accessor 1, when given, the indices. Both buffer views are
// written either way: view 0 starts at the vertices and view 1 at byte 36. Without an index
// accessor the primitive has no "indices" key, and the reader takes the vertices in order as
// triangles.
std::string glbJson(const std::string& position_accessor, const std::string& index_accessor = "") {
    std::string json = R"({"meshes":[{"primitives":[{"attributes":{"POSITION":0})";
    if (!index_accessor.empty()) json += R"(,"indices":1)";
    json += R"(}]}],"accessors":[)" + position_accessor;
    if (!index_accessor.empty()) json += "," + index_accessor;
    return json + R"(],"bufferViews":[{"buffer":0,"byteOffset":0},{"buffer":0,"byteOffset":36}]})";
}
// The plain accessor shared by the cases that test something else: three float positions from the
// start of the binary chunk.
const std::string positions3 = R"({"bufferView":0,"count":3,"componentType":5126})";

// Bits 0, 1 and 2 of i choose x, y and z, so the eight corners are all distinct. For example i = 5
// gives (side, 0, side) and is vertex 6 in OBJ's one-based count. The two faces are quads, and
// each is read as two triangles.
std::string objCube(float side) {
    std::string out;
    for (int i = 0; i < 8; ++i) {
        out += "v " + std::to_string(i & 1 ? side : 0) + " " + std::to_string(i & 2 ? side : 0) + " " +
               std::to_string(i & 4 ? side : 0) + "\n";
    }
    return out + "f 1 2 4 3\nf 5 6 8 7\n";
}

// The result of one load. The binding comes along so that a test can look into the mesh after the
// counts.
struct Loaded {
    bool ok;
    uint32_t vertices, faces;
    std::unique_ptr<ModelDisplayBinding> binding;
};

// Loads a file from the models folder by calling loadMesh directly, without a component or a
// selection. The path has to fit the binding's fixed buffer; it is copied with its terminator,
// while path_len leaves the terminator out.
Loaded load(const test_support::TempDataFolder& folder, const std::string& name) {
    auto b = std::make_unique<ModelDisplayBinding>();
    const std::string path = folder.data().string() + "/models/" + name;
    std::memcpy(b->path, path.c_str(), path.size() + 1);
    b->path_len = path.size();
    model_display::loadMesh(*b);
    // Exactly one of the two flags may be set after a load; both set or both clear fails here for
    // every test that uses this helper.
    EXPECT_NE(b->loaded, b->failed);
    // Members of a braced list are initialised from left to right, so the flag and the counts are
    // read before the binding is moved out. Putting the binding first in Loaded would read through
    // an empty pointer.
    return {b->loaded == 1, b->mesh.vertex_count, b->mesh.face_count, std::move(b)};
}

TEST(MeshReaders, FixtureFiles) {
    test_support::TempDataFolder folder;
    // Four vertices without a face; each OBJ case that uses them adds its own face line.
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n";
    // Two facets that share an edge still give six vertices, because the reader keeps three for
    // each facet. A tab before one vertex and a carriage return after it check that such white
    // space is passed over.
    const std::string ascii_stl =
        "solid two\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 1 0\n"
        "  endloop\n endfacet\n facet normal 0 0 1\n  outer loop\n\tvertex 1 0 0\r\n   vertex 1 1 0\n"
        "   vertex 0 1 0\n  endloop\n endfacet\nendsolid two\n";
    // A face of nine corners gives six triangles, not seven: only the first eight corners are
    // used, and a fan over eight has 8 - 2 = 6.
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += "v " + std::to_string(i) + " 0 0\n";
    nine += "f 1 2 3 4 5 6 7 8 9\n";
    const std::string glb_ok = glb(glbJson(positions3), glbBinary({}));
    // The counts matter only where ok is true; for a refused file the numbers in the row are not
    // compared.
    struct Case {
        const char* name;
        std::string contents;
        bool ok;
        uint32_t vertices, faces;
    };
    // Some rows turn on arithmetic. A corner of 0 or below is dropped, so four corners leave one
    // triangle instead of two. In the 16-bit case the bytes 00 00 01 00 02 00 read as indices 0,
    // 1, 2. Counts of 2^32 are cut to what the bytes hold, here three, and do not wrap to zero.
    // Fractions are truncated: view 0.9 is 0 and count 3.7 is 3. The STL extension is matched in
    // either case, that of glTF only in lower case.
    const Case cases[] = {
        {"quad.obj", tri + "f 1/1/1 2/2/2 3/3/3 4/4/4\n", true, 4, 2},
        {"nine.obj", nine, true, 9, 6},
        {"corner0.obj", tri + "f 0 1 2 3\n", true, 4, 1},
        {"negative.obj", tri + "f 1 -2 3 4\n", true, 4, 1},
        {"two-corners.obj", tri + "f 1 2\nvn 0 0 1\nvt 0 0\n", true, 4, 0},
        {"no-vertices.obj", "# nothing\nf 1 2 3\n", false, 0, 0},
        {"crlf.obj", "v 0 0 0\r\nv 1 0 0\r\n\tv 0 1 0 \r\nf 1 2 3\r\n", true, 3, 1},
        {"ascii.STL", ascii_stl, true, 6, 2},
        {"ascii.stl", ascii_stl, true, 6, 2},
        {"binary.stl", binaryStl(2), true, 6, 2},
        {"binary-plus-one.stl", binaryStl(2, 1), false, 0, 0},
        {"solid-header-plus-one.stl", "solid" + binaryStl(2, 1).substr(5), false, 0, 0},
        {"short.stl", "soli", false, 0, 0},
        {"mesh.glb", glb_ok, true, 3, 1},
        {"upper.GLB", glb_ok, false, 0, 0},  // read as OBJ
        {"indices-past-end.glb",
         glb(glbJson(positions3, R"({"bufferView":1,"count":6,"componentType":5125})"), glbBinary({0, 1, 2, 7, 1, 99})),
         true, 3, 2},
        {"indices-16bit.glb",
         glb(glbJson(positions3, R"({"bufferView":1,"count":3,"componentType":5123})"), glbBinary({0x00010000, 2})),
         true, 3, 1},
        {"negative-offset.glb", glb(glbJson(R"({"bufferView":0,"count":3,"byteOffset":-4})"), glbBinary({})), false, 0, 0},
        {"offset-2-31.glb", glb(glbJson(R"({"bufferView":0,"count":3,"byteOffset":2147483648})"), glbBinary({})), false,
         0, 0},
        {"offset-near-2-64.glb",
         glb(glbJson(R"({"bufferView":0,"count":3,"byteOffset":18446744073709551600})"), glbBinary({})), false, 0, 0},
        {"count-2-32.glb", glb(glbJson(R"({"bufferView":0,"count":4294967296})"), glbBinary({})), true, 3, 1},
        {"index-count-2-32.glb",
         glb(glbJson(positions3, R"({"bufferView":1,"count":4294967296,"componentType":5125})"), glbBinary({0, 1, 2})),
         true, 3, 1},
        {"fraction.glb", glb(glbJson(R"({"bufferView":0.9,"count":3.7})"), glbBinary({})), true, 3, 1},
        {"stride-huge.glb",
         glb(R"({"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"accessors":[{"bufferView":0,"count":3}],)"
             R"("bufferViews":[{"byteStride":18446744073709551615}]})",
             glbBinary({})),
         false, 1, 0},
        {"count-as-text.glb", glb(glbJson(R"({"bufferView":0,"count":"3"})"), glbBinary({})), false, 0, 0},
        {"no-meshes.glb", glb(R"({"accessors":[]})", glbBinary({})), false, 0, 0},
        {"json-array.glb", glb("[]", glbBinary({})), false, 0, 0},
        {"version-1.glb", [&] { std::string g = glb_ok; g[4] = 1; return g; }(), false, 0, 0},
        {"json-past-end.glb", glb_ok.substr(0, 30), false, 0, 0},
        {"no-binary-chunk.glb", glb(glbJson(positions3), ""), false, 0, 0},
    };
    for (const Case& k : cases) {
        // Names the file in any failure message, since all rows share the same expectations.
        SCOPED_TRACE(k.name);
        folder.write(std::string("models/") + k.name, k.contents);
        const Loaded got = load(folder, k.name);
        EXPECT_EQ(got.ok, k.ok);
        if (k.ok) {
            EXPECT_EQ(got.vertices, k.vertices);
            EXPECT_EQ(got.faces, k.faces);
        }
    }
}

TEST(MeshReaders, WhatTheFacesHold) {
    test_support::TempDataFolder folder;
    // The file has a single vertex while its faces name many more. The OBJ reader keeps such
    // faces, six from the first line and one from the second, and leaves it to the draw to skip
    // them.
    folder.write("models/nine.obj", "v 0 0 0\nf 1 2 3 4 5 6 7 8 9\nf 70000 1 2\n");
    const Loaded obj = load(folder, "nine.obj");
    ASSERT_EQ(obj.faces, 7u);
    // Stored indices count from zero, so the eighth corner, written as 8, is held as 7.
    EXPECT_EQ(obj.binding->mesh.faces[5][2], 7) << "the last fan triangle ends at the eighth corner";
    // 70000 becomes 69999 counted from zero. Cut to 16 bits it would wrap to 4463, which could be
    // a real vertex, so the reader stores 0xFFFF instead.
    EXPECT_EQ(obj.binding->mesh.faces[6][0], 0xFFFF) << "an index past 16 bits names no vertex";

    folder.write("models/past.glb",
                 glb(glbJson(positions3, R"({"bufferView":1,"count":3,"componentType":5125})"), glbBinary({0, 1, 9})));
    const Loaded g = load(folder, "past.glb");
    ASSERT_EQ(g.faces, 1u);
    // Unlike the OBJ reader, the glTF reader brings index 9 into range at once: with three
    // vertices the last is 2.
    EXPECT_EQ(g.binding->mesh.faces[0][2], 2) << "clamped to the last vertex";
}

TEST(MeshReaders, CoordinatesThatAreNotNumbersReadZero) {
    test_support::TempDataFolder folder;
    // 1e39 is beyond the largest float, and "nan", "-inf" and "x" are not usable numbers; all of
    // them read as zero, as does a coordinate that is missing. A leading plus is accepted and a
    // fourth value is ignored.
    folder.write("models/odd.obj", "v 1e39 nan 2\nv -inf x\nv +3 4 5 6\n");
    const Loaded got = load(folder, "odd.obj");
    ASSERT_TRUE(got.ok);
    ASSERT_EQ(got.vertices, 3u);
    // Before normalisation: (0, 0, 2), (0, 0, 0), (3, 4, 5); all finite after it.
    for (uint32_t i = 0; i < 3; ++i) {
        const Mesh::Vertex& v = got.binding->mesh.vertices[i];
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
    }
    // loadMesh normalises what it reads, so the reader is called directly here to see the
    // coordinates as parsed.
    Mesh raw;
    ASSERT_TRUE(obj_loader::readObj("v 1e39 nan 2\nv +3 4 5 6\n", raw));
    EXPECT_EQ(raw.vertices[0].x, 0);
    EXPECT_EQ(raw.vertices[0].y, 0);
    EXPECT_EQ(raw.vertices[0].z, 2);
    EXPECT_EQ(raw.vertices[1].x, 3);
}

TEST(MeshReaders, NormalisationFitsTheUnitSphere) {
    auto mesh = std::make_unique<Mesh>();
    // The cube runs from 0 to 4, so its centre is (2, 2, 2) and each corner lies 2 x sqrt(3) from
    // it. Dividing the offset of 2 by that leaves 1 / sqrt(3), about 0.577, on each axis and a
    // length of 1.
    ASSERT_TRUE(obj_loader::readObj(objCube(4), *mesh));
    obj_loader::normalize(*mesh);
    for (uint32_t i = 0; i < 8; ++i) {
        const Mesh::Vertex& v = mesh->vertices[i];
        EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1, 1e-6f);
        EXPECT_NEAR(std::fabs(v.x), 1 / std::sqrt(3.0f), 1e-6f);
    }
    // With all vertices in one place the largest distance is zero, and dividing by it would give
    // NaN. The points must end at the origin instead.
    ASSERT_TRUE(obj_loader::readObj("v 5 5 5\nv 5 5 5\nv 5 5 5\n", *mesh));
    obj_loader::normalize(*mesh);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(mesh->vertices[i].x, 0);
        EXPECT_EQ(mesh->vertices[i].z, 0);
    }
    // The distance between these two x values, 6e38, no longer fits a float, and neither do the
    // squares. The scaling has to avoid both overflows to arrive at 0.707.
    ASSERT_TRUE(obj_loader::readObj("v 3e38 -3e38 0\nv -3e38 3e38 0\n", *mesh));
    obj_loader::normalize(*mesh);
    EXPECT_NEAR(mesh->vertices[0].x, 1 / std::sqrt(2.0f), 1e-6f) << "large coordinates stay finite";
}

TEST(MeshReaders, OversizedAndIrregularFilesAreNotRead) {
    test_support::TempDataFolder folder;
    // The contents are a valid model, so only the size can be the reason for the refusal once the
    // file is stretched to one byte over the limit.
    folder.write("models/huge.glb", glb(glbJson(positions3), glbBinary({})));
    std::filesystem::resize_file(folder.data() / "models" / "huge.glb", obj_loader::glb_max_bytes + 1);
    EXPECT_FALSE(load(folder, "huge.glb").ok);
    // The directory has a model's extension, so a check of the name alone would let it through.
    std::filesystem::create_directory(folder.data() / "models" / "folder.obj");
    EXPECT_FALSE(load(folder, "folder.obj").ok) << "only regular files are read";
}

// Mutations of the fixtures (bytes changed, cut, repeated, inserted): every reader stops
// inside the bytes and leaves a mesh within its limits whose triangles the draw can take.
TEST(MeshReaders, MutatedFilesStayInBounds) {
    // Rounds take the seed by round % 5 and the reader by round % 3. Those have no common factor,
    // so each reader meets each seed, including seeds of the other formats. Keep this when adding
    // a seed: with six, each reader would see only two of them.
    const std::string seeds[] = {
        objCube(2) + "f 1 2 3 4 5 6 7 8 9\n",
        binaryStl(3),
        "solid s\nfacet\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n",
        glb(glbJson(positions3, R"({"bufferView":1,"count":6,"componentType":5125,"byteOffset":0})"),
            glbBinary({0, 1, 2, 2, 1, 0})),
        glb(glbJson(R"({"bufferView":0,"count":3,"byteOffset":0})", R"({"bufferView":1,"count":3,"componentType":5123})"),
            glbBinary({0x00010000, 0x00000002})),
    };
    // The letters hold a zero byte in the middle, so the length comes from the array size less its
    // terminator; building the string from the pointer alone would stop at that zero.
    constexpr char letters[] = "0123456789-.eE vfsolid/\n\t{}[]\":,\x00\xff\x7f";
    const std::string alphabet(letters, sizeof letters - 1);
    // A fixed starting state gives the same mutations on every run, so a failing round can be
    // repeated. It must not be zero, as the shifts and xors would then yield zero for ever.
    uint64_t state = 0x2545F4914F6CDD1Dull;
    const auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    auto mesh = std::make_unique<Mesh>();
    size_t accepted = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string bytes = seeds[size_t(round) % std::size(seeds)];
        // One to four edits. An erase can empty the string, and the loop then stops, because
        // taking a remainder by a size of zero is undefined.
        for (int edits = 1 + int(next() % 4); edits > 0 && !bytes.empty(); --edits) {
            const size_t at = next() % bytes.size();
            switch (next() % 5) {
            case 0: bytes[at] = alphabet[next() % alphabet.size()]; break;
            case 1: bytes[at] = char(next()); break;
            case 2: bytes.erase(at, 1 + next() % 8); break;
            // substr makes its own copy first, so inserting a piece of the string into itself is
            // well defined.
            case 3: bytes.insert(at, bytes.substr(next() % bytes.size(), 1 + next() % 24)); break;
            default: bytes.insert(at, 1, alphabet[next() % alphabet.size()]); break;
            }
        }
        // The file size as read, or (for STL) one that claims the binary form.
        const uint64_t size = next() % 3 == 0 ? 84 + 50 * uint64_t(uint8_t(bytes.size())) : bytes.size();
        // Only the STL reader takes a size apart from the bytes. The claimed one can reach 84 + 50
        // x 255 = 12834, far more than is in hand, so the reader must not trust it for how far to
        // read.
        const bool read = round % 3 == 0   ? obj_loader::readObj(bytes, *mesh)
                          : round % 3 == 1 ? obj_loader::readStl(bytes, size, *mesh)
                                           : obj_loader::readGlb(bytes, *mesh);
        // Checked before the result is looked at: a reader that refuses a file must also leave
        // counts within the array limits.
        ASSERT_LE(mesh->vertex_count, graph::mesh_max_vertices);
        ASSERT_LE(mesh->face_count, graph::mesh_max_faces);
        if (!read) continue;
        ++accepted;
        obj_loader::normalize(*mesh);
        for (uint32_t i = 0; i < mesh->vertex_count; ++i) {
            const Mesh::Vertex& v = mesh->vertices[i];
            // The squared length may pass 1 only by rounding. A NaN fails this comparison too, so
            // it also shows that the coordinates stayed finite.
            ASSERT_LE(v.x * v.x + v.y * v.y + v.z * v.z, 1.0001f) << round;
        }
        if (round % 3 == 0) continue;  // OBJ faces may name any vertex; the draw skips those
        for (uint32_t f = 0; f < mesh->face_count; ++f) {
            // The STL and glTF readers promise indices below the vertex count, so their faces are
            // held to a stricter rule than OBJ faces.
            for (int k = 0; k < 3; ++k) ASSERT_LT(mesh->faces[f][k], mesh->vertex_count) << round;
        }
    }
    // Printed for information only. A very low count would mean that the mutations mostly test the
    // refusals.
    std::printf("accepted %zu of 6000 mutated meshes\n", accepted);
}

// --- update and draw ---------------------------------------------------------------------

struct Display {
    test_support::TempDataFolder folder;
    // Speed and tilts start at zero, so a model stays unturned unless a test sets them.
    graph::ModParam speed = graph::ModParam::make(0, -4, 4);
    graph::ModParam tilt_x = graph::ModParam::make(0, -3.2f, 3.2f);
    graph::ModParam tilt_z = graph::ModParam::make(0, -3.2f, 3.2f);
    std::unique_ptr<ModelDisplayBinding> b = std::make_unique<ModelDisplayBinding>();
    // Declared after the binding because its initialiser takes the binding's address; members are
    // built in the order they are declared.
    test_support::ComponentRig rig{ComponentKind::model_display, {BindingTag::model, b.get()}, {0, 0, 8, 8}};
    std::vector<std::string> names;
    Display(std::vector<std::string> files) : names(std::move(files)) {
        // The binding keeps the addresses of this object's parameters, so a Display has to stay
        // where it was built.
        b->speed = &speed;
        b->tilt_x = &tilt_x;
        b->tilt_z = &tilt_z;
        for (size_t i = 0; i < names.size(); ++i) b->names[i] = names[i];
        b->name_count = names.size();
    }
};

TEST(ModelDisplay, ASelectionLoadsOnceAndAFailureWaitsForTheNext) {
    // One name for each outcome: index 0 loads, 1 is missing at first, 2 makes the path too long,
    // and 3 tries to leave the folder.
    Display d({"tri.obj", "missing.obj", std::string(300, 'a') + ".obj", "../tri.obj"});
    d.folder.write("models/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    d.rig.frame();
    ASSERT_EQ(d.b->loaded, 1);
    EXPECT_EQ(d.b->mesh.vertex_count, 3u);
    EXPECT_EQ(std::string(d.b->path), d.folder.data().string() + "/models/tri.obj");

    // The file now has four vertices, so a vertex count still at three shows that the frame did
    // not read it again.
    d.folder.write("models/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 1\nf 1 2 3\n");
    d.rig.frame();
    EXPECT_EQ(d.b->mesh.vertex_count, 3u) << "not read again while the selection stays";

    d.b->selected = 1;
    d.rig.frame();
    EXPECT_EQ(d.b->failed, 1);
    EXPECT_EQ(d.b->loaded, 0);
    // The missing file appears while it is still selected. The frame must leave the failure in
    // place, otherwise a broken file would be read every frame.
    d.folder.write("models/missing.obj", "v 0 0 0\n");
    d.rig.frame();
    EXPECT_EQ(d.b->failed, 1) << "a failed load is not retried";

    // Coming back to index 0 is a new selection, so the file is read afresh and the fourth vertex
    // written earlier shows up.
    d.b->selected = 0;
    d.rig.frame();
    ASSERT_EQ(d.b->loaded, 1);
    EXPECT_EQ(d.b->mesh.vertex_count, 4u);
    const std::string before(d.b->path);
    d.b->selected = 2;  // a path over 255 bytes: everything stays
    d.rig.frame();
    EXPECT_EQ(d.b->loaded, 1);
    EXPECT_EQ(d.b->mesh.vertex_count, 4u);
    EXPECT_EQ(std::string(d.b->path), before);

    d.b->selected = 3;  // a name that leaves the models folder loads nothing
    d.rig.frame();
    EXPECT_EQ(d.b->failed, 1);
    EXPECT_EQ(d.b->path_len, 0u);

    d.b->selected = 9;  // past the list: the last name
    d.rig.frame();
    // loaded_index remembers 9 as it was selected, not the 3 it was limited to. The load fails
    // because the last name is the one that leaves the folder.
    EXPECT_EQ(d.b->loaded_index, 9);
    EXPECT_EQ(d.b->failed, 1);
}

TEST(ModelDisplay, TurnsAtSpeedAndWraps) {
    // The list of names is empty: turning does not depend on a loaded model.
    Display d({});
    d.speed.value = 1;
    d.rig.frame();
    // One frame at speed 1 adds 0.0104 radians, the step that the wrapping checks below build on.
    EXPECT_NEAR(d.b->angle, 0.0104f, 1e-7f);
    // 0.005 short of a full turn plus 0.0104 passes it by 0.0054, and the angle must restart from
    // there rather than grow.
    d.b->angle = 2 * std::numbers::pi_v<float> - 0.005f;
    d.rig.frame();
    EXPECT_NEAR(d.b->angle, 0.0054f, 1e-5f);
    d.speed.value = -1;
    // Backwards, 0.005 - 0.0104 = -0.0054, which comes back as a full turn less 0.0054, so the
    // angle does not go negative.
    d.b->angle = 0.005f;
    d.rig.frame();
    EXPECT_NEAR(d.b->angle, 2 * std::numbers::pi_v<float> - 0.0054f, 1e-5f);
}

TEST(ModelDisplay, DrawsNearerTrianglesLaterAndCullsBackFaces) {
    Display d({"two.obj"});
    // A triangle in front (z = +1 after centring) and one behind, facing opposite ways
    // on screen, and one naming a vertex that does not exist.
    d.folder.write("models/two.obj",
                   "v -1 -1 1\nv 1 -1 1\nv 0 1 1\nv -1 -1 -1\nv 0 1 -1\nv 1 -1 -1\nf 4 5 6\nf 1 2 3\nf 1 2 9\n");
    EXPECT_EQ(d.rig.draw().size(), 1u) << "the background alone until loaded";
    d.rig.frame();
    ASSERT_EQ(d.b->loaded, 1);
    // Each call draws again, so it shows the binding's current settings, and keeps only the
    // triangle edges in the order they were queued.
    auto lines = [&] {
        std::vector<cairnlib::renderer::DrawCommand> out;
        for (const auto& c : d.rig.draw()) {
            if (c.kind == DrawKind::line) out.push_back(c);
        }
        return out;
    };
    auto all = lines();
    // Two triangles of three edges each. The third face names vertex 9 of six and must add no
    // lines.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_LT(all[0].color.a, all[3].color.a) << "the far triangle first, fainter";
    // Opacity grows with depth towards the viewer: z = -1 gives floor(255 x 0.3) = 76 and z = 1
    // gives 255. The stored z can be used directly because speed and tilts are zero and the model
    // is not turned.
    EXPECT_EQ(all[3].color.a, std::floor(255 * (0.3f + 0.7f * (1 + d.b->mesh.vertices[0].z) / 2)));
    d.b->cull_back_faces = 1;
    // The two triangles list their corners in opposite directions, so exactly one is dropped and
    // three edges remain.
    EXPECT_EQ(lines().size(), 3u);
}

}  // namespace
}  // namespace gui::canvas::node_components::displays_testing
