/*
 * Turns the bytes of OBJ, STL and binary glTF files into a Mesh of limited size. Each public
 * reader clears the mesh, takes as many vertices and triangles as fit, and reports whether there
 * is something to show: one vertex is enough for OBJ, the others need a triangle. After a false
 * result the mesh may still hold part of the file, so callers must go by the result. For glTF, the
 * JSON is first collected into a Document, and its references are then resolved to offsets in the
 * binary chunk. The readers keep the file's own coordinates; normalize is a separate step to run
 * after them.
 */
#include "gui/canvas/node_components/displays_testing/obj_loader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "graph/registry/widget_bindings.h"
#include "json/reader.h"

namespace gui::canvas::node_components::displays_testing::obj_loader {

namespace {

using graph::Mesh;
constexpr uint32_t max_vertices = graph::mesh_max_vertices;
constexpr uint32_t max_faces = graph::mesh_max_faces;

// Only the counts are reset; old array contents stay behind them, so nothing may be read past the
// counts.
void empty(Mesh& mesh) {
    mesh.vertex_count = 0;
    mesh.face_count = 0;
}

// --- text ------------------------------------------------------------------------------

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The carriage return is stripped as well, so files with Windows line ends parse like the others.
std::string_view trim(std::string_view line) {
    while (!line.empty() && (isBlank(line.front()) || line.front() == '\r')) line.remove_prefix(1);
    while (!line.empty() && (isBlank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// Calls `each` with every line of `text`, trimmed, that has at least two characters.
template <typename Fn>
void forEachLine(std::string_view text, Fn&& each) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        // The rest is advanced before the callback runs, and a last line without a newline is
        // still delivered.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The minimum of two characters lets readObj look at line[0] and line[1] without a check
        // of its own.
        if (line.size() >= 2) each(line);
    }
}

// The next token of `rest` separated by spaces or tabs; empty when none is left.
std::string_view nextToken(std::string_view& rest) {
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
    size_t n = 0;
    while (n < rest.size() && !isBlank(rest[n])) ++n;
    const std::string_view token = rest.substr(0, n);
    rest.remove_prefix(n);
    return token;
}

// A coordinate: 0 when missing, unparsable, out of range or not finite.
float coordinate(std::string_view token) {
    // std::from_chars does not accept a leading plus, so it is dropped here.
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    float v = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    // The end pointer is not examined, so trailing characters are tolerated: "1.5abc" reads as
    // 1.5. The finite test is needed because from_chars also accepts "inf" and "nan".
    return ec == std::errc() && std::isfinite(v) ? v : 0.0f;
}

// Each call consumes a token from rest, so the order of the reads decides which axis gets which
// number. A line with only "1 2" gives (1, 2, 0).
Mesh::Vertex threeCoordinates(std::string_view rest) {
    const float x = coordinate(nextToken(rest));
    const float y = coordinate(nextToken(rest));
    return {x, y, coordinate(nextToken(rest))};
}

// An OBJ face corner: the digits before the first slash, 1-based. None for 0, no
// digits or a sign. An index past what 16 bits hold names no vertex the mesh can have,
// so it becomes the largest one (the draw skips triangles past the last vertex).
std::optional<uint16_t> cornerIndex(std::string_view token) {
    uint64_t value = 0;
    size_t digits = 0;
    for (; digits < token.size() && token[digits] >= '0' && token[digits] <= '9'; ++digits) {
        // Capping after each digit keeps long digit strings from overflowing. "70000" is held at
        // 65536 and returned as 65535, while "12" gives 11.
        value = std::min<uint64_t>(value * 10 + uint64_t(token[digits] - '0'), 0x10000);
    }
    if (digits == 0 || value == 0) return std::nullopt;
    return uint16_t(value - 1);
}

// Stops at the face limit and says so, which lets callers end their loops. The indices are stored
// unchecked; keeping them within the vertices is up to the caller or the draw.
bool addTriangle(Mesh& mesh, uint16_t a, uint16_t b, uint16_t c) {
    if (mesh.face_count >= max_faces) return false;
    uint16_t* face = mesh.faces[mesh.face_count++];
    face[0] = a, face[1] = b, face[2] = c;
    return true;
}

// --- bytes -----------------------------------------------------------------------------

uint32_t u32At(std::string_view bytes, uint64_t at) {
    // Assembles the little-endian value from the highest byte down, independent of the machine's
    // byte order and of alignment. The cast to uint8_t stops bytes above 127 from being
    // sign-extended. There is no bounds check, so callers must test the range first.
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(bytes[size_t(at) + size_t(i)]);
    return v;
}

uint16_t u16At(std::string_view bytes, uint64_t at) {
    return uint16_t(uint8_t(bytes[size_t(at)]) | (uint8_t(bytes[size_t(at) + 1]) << 8));
}

float f32At(std::string_view bytes, uint64_t at) {
    const float v = std::bit_cast<float>(u32At(bytes, at));
    // NaN or infinity from the file becomes 0; a single one would otherwise spoil the centre and
    // radius in normalize for the whole mesh.
    return std::isfinite(v) ? v : 0.0f;
}

Mesh::Vertex vertexAt(std::string_view bytes, uint64_t at) {
    return {f32At(bytes, at), f32At(bytes, at + 4), f32At(bytes, at + 8)};
}

// `length` bytes at `at` lie inside a span of `size` bytes (no overflow for any input).
bool fits(uint64_t at, uint64_t length, uint64_t size) { return at <= size && length <= size - at; }

// --- STL -------------------------------------------------------------------------------

bool readBinaryStl(std::string_view bytes, uint64_t file_size, Mesh& mesh) {
    if (bytes.size() < 84) return false;
    const uint64_t n = u32At(bytes, 80);
    // The exact size is what identifies a binary STL: 2 triangles need 84 + 100 = 184 bytes. The
    // test uses the size of the file, not of the buffer, so a file that was only partly read is
    // still recognised. A 32-bit count cannot overflow the 64-bit product.
    if (n == 0 || file_size != 84 + 50 * n) return false;
    for (uint64_t record = 0; record < n; ++record) {
        // Stops while a whole triangle still fits, so the mesh never receives one or two stray
        // corners.
        if (mesh.vertex_count > max_vertices - 3 || mesh.face_count > max_faces - 1) break;
        const uint64_t at = 84 + 50 * record;
        if (!fits(at, 50, bytes.size())) break;
        const auto first = uint16_t(mesh.vertex_count);
        // The 12 bytes skipped at the start of a record are its normal. Corners are stored afresh
        // for every triangle, with no sharing between neighbours.
        for (uint64_t k = 0; k < 3; ++k) mesh.vertices[mesh.vertex_count++] = vertexAt(bytes, at + 12 + 12 * k);
        addTriangle(mesh, first, uint16_t(first + 1), uint16_t(first + 2));
    }
    return mesh.face_count > 0;
}

bool readAsciiStl(std::string_view text, Mesh& mesh) {
    text = text.substr(0, stl_ascii_max_bytes);
    if (text.size() < 5 || !text.starts_with("solid")) return false;
    forEachLine(text, [&](std::string_view line) {
        if (!line.starts_with("vertex") || mesh.vertex_count >= max_vertices || mesh.face_count >= max_faces) return;
        mesh.vertices[mesh.vertex_count++] = threeCoordinates(line.substr(6));
        // Triangles are formed by counting vertices, not by reading the facet lines, so the mesh
        // must be empty on entry. The third vertex makes last 2 and gives the triangle 0, 1, 2.
        if (mesh.vertex_count % 3 == 0) {
            const auto last = uint16_t(mesh.vertex_count - 1);
            addTriangle(mesh, uint16_t(last - 2), uint16_t(last - 1), last);
        }
    });
    return mesh.face_count > 0;
}

// --- binary glTF -----------------------------------------------------------------------

constexpr uint32_t glb_magic = 0x46546C67;       // "glTF"
constexpr uint32_t json_chunk_type = 0x4E4F534A;  // "JSON"
constexpr uint64_t component_u32 = 5125;
// Accessors and buffer views kept from the document; a reference past these fails.
constexpr size_t max_records = 4096;

// A number of the document as a count, offset or index: integers, or floats cut to
// their whole part. A negative number, or one beyond 64 bits, is refused.
std::optional<uint64_t> wholeNumber(std::string_view text) {
    // The exact integer parse comes first because a double cannot hold every integer above 2^53.
    // The second parse takes forms such as 3.0 or 1e3.
    if (auto exact = json::parseUnsigned(text, UINT64_MAX)) return *exact;
    const auto value = json::parseDouble(text);
    // The negated comparison also refuses NaN. The upper limit is 2^64, since converting a double
    // that large to uint64_t is undefined.
    if (!value || !(*value >= 0) || *value >= 18446744073709551616.0) return std::nullopt;
    return uint64_t(*value);
}

// Keeps "absent" apart from 0, which is a valid index or offset. An absent offset simply counts as
// 0, while required members are tested through present.
struct Field {
    uint64_t value = 0;
    bool present = false;
};

// Reads the number standing next as `field`; a value of another type fails.
Status readNumber(json::Reader& reader, Field& field) {
    auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    if (token->kind != json::TokenKind::Number) return std::unexpected(Error::UnexpectedToken);
    const auto value = wholeNumber(token->text);
    if (!value) return std::unexpected(Error::InvalidNumber);
    // A repeated key overwrites the earlier value, so the last one counts.
    field = {*value, true};
    return {};
}

struct Accessor {
    Field count, buffer_view, byte_offset, component_type;
};
struct BufferView {
    Field byte_offset, byte_stride;
};
// Holds the few members the mesh needs from the first primitive of the first mesh, plus the tables
// its indices refer to.
struct Document {
    Field position, indices;
    bool has_primitive = false;
    std::vector<Accessor> accessors;
    std::vector<BufferView> views;
};

// Reads the members named in `fields` from the object standing next; others are skipped.
template <size_t N>
Status readFields(json::Reader& reader, const std::pair<std::string_view, Field*> (&fields)[N]) {
    return json::readObject(reader, [&](std::string_view key) -> Status {
        for (const auto& [name, field] : fields) {
            if (key == name) return readNumber(reader, *field);
        }
        // Unknown members must still be consumed, or the reader would not stand at the next key.
        return reader.skipValue();
    });
}

// The first element of the array standing next is read by `first`; the rest skipped.
template <typename Fn>
Status readFirst(json::Reader& reader, Fn&& first) {
    // Either branch has to consume exactly one value to keep the reader in step with the array.
    return json::readArray(reader, [&](size_t index) { return index == 0 ? first() : reader.skipValue(); });
}

Status readPrimitive(json::Reader& reader, Document& doc) {
    doc.has_primitive = true;
    return json::readObject(reader, [&](std::string_view key) -> Status {
        if (key == "attributes") return readFields(reader, {{"POSITION", &doc.position}});
        if (key == "indices") return readNumber(reader, doc.indices);
        return reader.skipValue();
    });
}

Status readMesh(json::Reader& reader, Document& doc) {
    return json::readObject(reader, [&](std::string_view key) -> Status {
        if (key == "primitives") return readFirst(reader, [&] { return readPrimitive(reader, doc); });
        return reader.skipValue();
    });
}

std::optional<Document> readDocument(std::string_view text) {
    Document doc;
    json::Reader reader(text);
    // The members of the root may come in any order, so indices are only recorded here and looked
    // up by locate once the whole document is read.
    const Status read = json::readObject(reader, [&](std::string_view key) -> Status {
        if (key == "meshes") return readFirst(reader, [&] { return readMesh(reader, doc); });
        if (key == "accessors") {
            return json::readArray(reader, [&](size_t index) -> Status {
                // Records past the limit are skipped, which bounds the memory a large document can
                // claim.
                if (index >= max_records) return reader.skipValue();
                // The reference stays valid because nothing is added to the vector until this
                // record has been read.
                Accessor& a = doc.accessors.emplace_back();
                return readFields(reader, {{"count", &a.count},
                                           {"bufferView", &a.buffer_view},
                                           {"byteOffset", &a.byte_offset},
                                           {"componentType", &a.component_type}});
            });
        }
        if (key == "bufferViews") {
            return json::readArray(reader, [&](size_t index) -> Status {
                if (index >= max_records) return reader.skipValue();
                BufferView& v = doc.views.emplace_back();
                return readFields(reader, {{"byteOffset", &v.byte_offset}, {"byteStride", &v.byte_stride}});
            });
        }
        return reader.skipValue();
    });
    if (!read || !doc.has_primitive || !doc.position.present) return std::nullopt;
    // Anything after the root object makes the document invalid.
    if (auto end = reader.next(); !end || end->kind != json::TokenKind::End) return std::nullopt;
    return doc;
}

// Where an accessor's data starts in the binary chunk, and the accessor itself; none
// when a required member or the buffer view is missing.
struct Located {
    const Accessor* accessor;
    const BufferView* view;
    uint64_t start;  // may lie past the chunk; the reads check
};
std::optional<Located> locate(const Document& doc, uint64_t index, uint64_t chunk_length) {
    if (index >= doc.accessors.size()) return std::nullopt;
    const Accessor& a = doc.accessors[size_t(index)];
    if (!a.count.present || !a.buffer_view.present || a.buffer_view.value >= doc.views.size()) return std::nullopt;
    const BufferView& v = doc.views[size_t(a.buffer_view.value)];
    // Offsets past the chunk are kept past it without adding them up (no overflow).
    const uint64_t start = v.byte_offset.value > chunk_length || a.byte_offset.value > chunk_length
                               ? UINT64_MAX
                               : v.byte_offset.value + a.byte_offset.value;
    // The pointers refer into doc, so the result must not outlive it.
    return Located{&a, &v, start};
}

}  // namespace

bool readObj(std::string_view text, Mesh& mesh) {
    empty(mesh);
    forEachLine(text.substr(0, obj_max_bytes), [&](std::string_view line) {
        // The blank after the v is what keeps normals ("vn") and texture coordinates ("vt") from
        // being taken as positions.
        if (line[0] == 'v' && isBlank(line[1])) {
            if (mesh.vertex_count < max_vertices) mesh.vertices[mesh.vertex_count++] = threeCoordinates(line.substr(2));
            return;
        }
        if (line[0] != 'f' || !isBlank(line[1])) return;
        std::string_view rest = line.substr(2);
        uint16_t corners[8];
        size_t count = 0;
        // At most eight corners of a face are used. A token without a usable index, such as "-1",
        // is left out and the remaining corners still form the face.
        for (int token = 0; token < 8; ++token) {
            const std::string_view t = nextToken(rest);
            if (t.empty()) break;
            if (const auto index = cornerIndex(t.substr(0, t.find('/')))) corners[count++] = *index;
        }
        // Splits the polygon into a fan around its first corner: four corners give 0, 1, 2 and 0,
        // 2, 3. Fewer than three corners give no triangle.
        for (size_t k = 1; k + 1 < count; ++k) {
            if (!addTriangle(mesh, corners[0], corners[k], corners[k + 1])) break;
        }
    });
    return mesh.vertex_count > 0;
}

bool readStl(std::string_view bytes, uint64_t file_size, Mesh& mesh) {
    empty(mesh);
    // Binary is tried first because a binary header may also begin with "solid"; the text test
    // alone could not tell them apart.
    if (readBinaryStl(bytes, file_size, mesh)) return true;
    empty(mesh);
    return readAsciiStl(bytes, mesh);
}

bool readGlb(std::string_view bytes, Mesh& mesh) {
    empty(mesh);
    const uint64_t size = bytes.size();
    // The 20 bytes are the 12-byte file header and the 8-byte header of the first chunk, which the
    // reads below rely on.
    if (size < 20 || u32At(bytes, 0) != glb_magic || u32At(bytes, 4) != 2) return false;
    const uint64_t json_length = u32At(bytes, 12);
    if (u32At(bytes, 16) != json_chunk_type || !fits(20, json_length, size)) return false;

    std::string_view chunk;
    // Chunks start on 4-byte boundaries, so the end of the JSON is rounded up: a length of 101
    // gives 121 and then 124.
    const uint64_t bin_header = (20 + json_length + 3) & ~uint64_t(3);
    // A missing or cut-off binary chunk leaves chunk empty; the vertex loop then reads nothing and
    // the load fails.
    if (fits(bin_header, 8, size)) {
        const uint64_t length = u32At(bytes, bin_header);
        if (fits(bin_header + 8, length, size)) chunk = bytes.substr(size_t(bin_header + 8), size_t(length));
    }

    const auto doc = readDocument(bytes.substr(20, size_t(json_length)));
    if (!doc) return false;
    const auto positions = locate(*doc, doc->position.value, chunk.size());
    if (!positions) return false;
    // Without a stride the positions are tightly packed, three floats of 4 bytes each.
    const uint64_t stride = positions->view->byte_stride.present ? positions->view->byte_stride.value : 12;
    const uint64_t wanted = std::min<uint64_t>(positions->accessor->count.value, max_vertices);
    uint64_t at = positions->start;
    // The count comes from the document and may exceed the data, so the chunk's end stops the loop
    // as well.
    for (uint64_t i = 0; i < wanted && fits(at, 12, chunk.size()); ++i) {
        mesh.vertices[mesh.vertex_count++] = vertexAt(chunk, at);
        // Compared by subtraction because at + stride could overflow with a huge stride; fits has
        // just shown that at is within the chunk.
        if (stride > chunk.size() - at) break;
        at += stride;
    }
    if (mesh.vertex_count == 0) return false;

    const auto last = uint16_t(mesh.vertex_count - 1);
    if (doc->indices.present) {
        const auto indices = locate(*doc, doc->indices.value, chunk.size());
        if (!indices || !indices->accessor->component_type.present) return false;
        const uint64_t width = indices->accessor->component_type.value == component_u32 ? 4 : 2;
        // The division drops an incomplete last triangle: 8 indices give 2 triangles.
        const uint64_t triangles = std::min<uint64_t>(indices->accessor->count.value / 3, max_faces);
        uint64_t p = indices->start;
        for (uint64_t t = 0; t < triangles && fits(p, 3 * width, chunk.size()); ++t, p += 3 * width) {
            uint16_t corner[3];
            for (uint64_t k = 0; k < 3; ++k) {
                const uint64_t index = width == 4 ? u32At(chunk, p + 4 * k) : u16At(chunk, p + 2 * k);
                // An index past the loaded vertices is moved to the last one, so triangles stay
                // within the mesh even when the vertex limit cut the file short.
                corner[k] = uint16_t(std::min<uint64_t>(index, last));
            }
            addTriangle(mesh, corner[0], corner[1], corner[2]);
        }
    } else {
        // Without indices, every three vertices in a row form a triangle, and one or two left over
        // are ignored: 7 vertices give 2.
        for (uint32_t v = 0; v + 2 < mesh.vertex_count; v += 3) {
            if (!addTriangle(mesh, uint16_t(v), uint16_t(v + 1), uint16_t(v + 2))) break;
        }
    }
    return mesh.face_count > 0;
}

void normalize(Mesh& mesh) {
    const uint32_t n = std::min<uint32_t>(mesh.vertex_count, max_vertices);
    if (n == 0) return;
    // In double: the sums and squares of large finite coordinates stay finite.
    double cx = 0, cy = 0, cz = 0;
    for (uint32_t i = 0; i < n; ++i) cx += mesh.vertices[i].x, cy += mesh.vertices[i].y, cz += mesh.vertices[i].z;
    // The centre is the average of the vertices, not the middle of their bounds, so densely
    // modelled areas pull it towards them.
    cx /= n, cy /= n, cz /= n;
    double r2 = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double dx = mesh.vertices[i].x - cx, dy = mesh.vertices[i].y - cy, dz = mesh.vertices[i].z - cz;
        r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
    }
    // The lower limit prevents a division by zero when all vertices coincide, as in a mesh of one
    // point.
    const double r = std::max(std::sqrt(r2), 0.001);
    for (uint32_t i = 0; i < n; ++i) {
        Mesh::Vertex& v = mesh.vertices[i];
        // The farthest vertex ends at distance 1 from the origin, except in meshes smaller than
        // the limit above. Two vertices at x = -2 and x = 4 have centre 1 and radius 3, and become
        // -1 and 1.
        v = {float((v.x - cx) / r), float((v.y - cy) / r), float((v.z - cz) / r)};
    }
}

}  // namespace gui::canvas::node_components::displays_testing::obj_loader
