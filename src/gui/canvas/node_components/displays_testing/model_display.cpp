/*
 * Shows a mesh file from the models folder as a turning wireframe. The update notices a changed
 * selection, builds the path, loads the mesh once and advances the angle; the draw turns and
 * projects the vertices, sorts the faces by depth and strokes their edges. Both work on the
 * binding's record, where the loaded and failed flags decide whether a load is still due and
 * whether there is anything to draw.
 */
#include "gui/canvas/node_components/displays_testing/model_display.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>

#include "graph/core/mod_param.h"
#include "graph/core/shared_field.h"
#include "graph/registry/widget_bindings.h"
#include "gui/canvas/canvas_state.h"
#include "gui/canvas/node_components/component_support.h"
#include "gui/canvas/node_components/displays_testing/obj_loader.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/widgets/theme.h"
#include "base/paths.h"

namespace gui::canvas::node_components::displays_testing::model_display {

namespace s = support;
using graph::Mesh;
using graph::ModelDisplayBinding;

namespace {

constexpr float two_pi = 2 * std::numbers::pi_v<float>;

struct FileBytes {
    std::string bytes;   // at most the bytes asked for, from the start
    uint64_t size = 0;   // of the whole file
};

// Up to `max_bytes` from the start of a regular file; none when it cannot be opened or
// read, or is something else (a pipe would block the frame). With `whole`, a file
// longer than `max_bytes` is refused before anything is read.
std::optional<FileBytes> readStart(const char* path, uint64_t max_bytes, bool whole = false) {
    auto opened = paths::openRegularFile(path);
    if (!opened || (whole && opened->size() > max_bytes)) return std::nullopt;
    FileBytes file;
    file.size = opened->size();
    file.bytes.resize(size_t(std::min(file.size, max_bytes)));
    const auto got = opened->read(file.bytes);  // a file shorter than it was: keep what was read
    if (!got) return std::nullopt;
    // Trimmed to what arrived, so the readers never parse the zero padding left by the first
    // resize.
    file.bytes.resize(*got);
    return file;
}

// Looks at the last four characters only, so the suffix passed in must be four long.
bool endsWith(std::string_view path, std::string_view suffix) {
    return path.size() >= 4 && path.substr(path.size() - 4) == suffix;
}

bool readMesh(std::string_view path, Mesh& mesh) {
    namespace loader = obj_loader;
    // Cleared before any file is opened, so a file that cannot be read does not leave the previous
    // model's counts.
    mesh.vertex_count = mesh.face_count = 0;
    const std::string zero_terminated(path);
    if (endsWith(path, ".stl") || endsWith(path, ".STL")) {
        // An STL may be cut at the limit, so its reader is also given the full size; a GLB is
        // accepted only whole. Every other ending is read as OBJ.
        const auto file = readStart(zero_terminated.c_str(), loader::stl_ascii_max_bytes);
        return file && loader::readStl(file->bytes, file->size, mesh);
    }
    if (endsWith(path, ".glb")) {
        const auto file = readStart(zero_terminated.c_str(), loader::glb_max_bytes, true);
        return file && loader::readGlb(file->bytes, mesh);
    }
    const auto file = readStart(zero_terminated.c_str(), loader::obj_max_bytes);
    return file && loader::readObj(file->bytes, mesh);
}

// The parameter's value as it acts now: its modulated value while a cable drives it.
float effective(const graph::ModParam* param) {
    if (!param) return 0;
    // The modulated value counts only while it is finite; otherwise the stored one is used, and 0
    // when that is not finite either.
    if (graph::loadRelaxed(param->modulated)) {
        const float shown = graph::loadRelaxed(param->display);
        if (std::isfinite(shown)) return shown;
    }
    const float v = graph::loadRelaxed(param->value);
    return std::isfinite(v) ? v : 0.0f;
}

// Stores the selected file's path, or leaves everything as it is when it does not fit.
void select(ModelDisplayBinding& b) {
    // Recorded before any check, so a selection that cannot be used is tried once and not on every
    // frame.
    b.loaded_index = b.selected;
    const uint64_t names = std::min<uint64_t>(b.name_count, graph::model_display_max_names);
    if (names == 0) return;
    // An index outside the list takes the nearest name: 9 with 4 names gives 3.
    const int64_t i = std::clamp<int64_t>(b.selected, 0, int64_t(names) - 1);
    const std::string_view name = b.names[i];
    const std::string_view folder = paths::dataFolder();
    const size_t length = folder.size() + models_folder.size() + name.size();
    // Equal is already too long, as the closing zero needs a byte. This comes before the flags are
    // cleared, so the model now shown stays.
    if (length >= graph::model_display_path_capacity) return;
    b.loaded = b.failed = 0;
    // A name that could leave the models folder ("..", "/"), or no data folder: nothing loads.
    if (folder.empty() || !paths::isPlainRelativePath(name)) {
        b.path_len = 0;
        b.path[0] = 0;
        b.failed = 1;
        return;
    }
    char* out = b.path;
    out = std::copy(folder.begin(), folder.end(), out);
    out = std::copy(models_folder.begin(), models_folder.end(), out);
    out = std::copy(name.begin(), name.end(), out);
    *out = 0;
    b.path_len = length;
}

}  // namespace

void loadMesh(ModelDisplayBinding& binding) {
    // Limits the stored length to the buffer, and strnlen then stops at an earlier zero if there
    // is one.
    const size_t length = size_t(std::min<uint64_t>(binding.path_len, graph::model_display_path_capacity - 1));
    const bool ok = readMesh({binding.path, strnlen(binding.path, length)}, binding.mesh);
    if (ok) obj_loader::normalize(binding.mesh);
    // Exactly one flag ends up set, so update does not read the file again until select clears
    // both.
    binding.loaded = ok ? 1 : 0;
    binding.failed = ok ? 0 : 1;
}

void update(CanvasState&, NodeComponent& c, const ComponentRect&, uint16_t, uint8_t) {
    if (c.binding.tag != BindingTag::model || !c.binding.target) return;
    auto& b = *static_cast<ModelDisplayBinding*>(c.binding.target);
    // Selection comes before loading, so a new choice is loaded in the same update.
    if (b.selected != b.loaded_index) select(b);
    if (!b.loaded && !b.failed && b.path_len > 0) loadMesh(b);
    float angle = std::fmod(b.angle + effective(b.speed) * turn_per_frame, two_pi);
    // fmod keeps the sign, so turning backwards needs this to stay within one turn: -0.1 becomes
    // about 6.18.
    if (angle < 0) angle += two_pi;
    // An angle that is not finite would otherwise persist through every later sum; it restarts at
    // 0.
    b.angle = std::isfinite(angle) ? angle : 0.0f;
}

void draw(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    if (c.binding.tag != BindingTag::model || !c.binding.target) return;
    // The component is const but its record is not: the draw uses projected and depths there as
    // working space.
    auto& b = *static_cast<ModelDisplayBinding*>(c.binding.target);
    const float X = rect.x * 10, Y = rect.y * 10, W = rect.width * 10, H = rect.height * 10;
    s::fillRounded(theme::bg, 1, X, Y, W, H, 2);
    if (!b.loaded) return;

    const Mesh& mesh = b.mesh;
    // The counts are limited to the array sizes, as they index fixed arrays here and in the
    // record.
    const uint32_t vertices = std::min<uint32_t>(mesh.vertex_count, graph::mesh_max_vertices);
    const uint32_t faces = std::min<uint32_t>(mesh.face_count, graph::mesh_max_faces);
    const float tx = effective(b.tilt_x), tz = effective(b.tilt_z);
    const float cx = std::cos(tx), sx = std::sin(tx), cy = std::cos(b.angle), sy = std::sin(b.angle);
    const float cz = std::cos(tz), sz = std::sin(tz);
    for (uint32_t i = 0; i < vertices; ++i) {
        const Mesh::Vertex& v = mesh.vertices[i];
        const float y1 = v.y * cx - v.z * sx, z1 = v.y * sx + v.z * cx;  // about x
        const float x2 = v.x * cy + z1 * sy, z2 = -v.x * sy + z1 * cy;   // about y
        const float x3 = x2 * cz - y1 * sz, y3 = x2 * sz + y1 * cz;      // about z
        const float p = 2 / (2 - 0.6f * z2);
        // Both axes scale by the width, which keeps the model's proportions in a panel that is not
        // square.
        b.projected[i] = {X + W / 2 + 0.44f * W * x3 * p, Y + H / 2 + 0.44f * W * y3 * p};
        b.depths[i] = z2;
    }

    // Farthest first; triangles past the last vertex are left out.
    std::array<float, graph::mesh_max_faces> depth;
    // Holds face numbers, while depth is indexed by face number and not by place in the order.
    // Skipped faces leave their depth unset, but they never enter order and so are never read.
    std::array<uint16_t, graph::mesh_max_faces> order;
    uint32_t drawn = 0;
    for (uint32_t f = 0; f < faces; ++f) {
        const uint16_t* t = mesh.faces[f];
        if (t[0] >= vertices || t[1] >= vertices || t[2] >= vertices) continue;
        depth[f] = (b.depths[t[0]] + b.depths[t[1]] + b.depths[t[2]]) / 3;
        order[drawn++] = uint16_t(f);
    }
    // A larger z2 is nearer, so ascending order paints near edges over far ones.
    std::sort(order.begin(), order.begin() + drawn, [&](uint16_t l, uint16_t r) { return depth[l] < depth[r]; });

    const float width = s::strokePixels(0.8f);
    for (uint32_t k = 0; k < drawn; ++k) {
        const uint16_t* t = mesh.faces[order[k]];
        const auto& a = b.projected[t[0]];
        const auto& p1 = b.projected[t[1]];
        const auto& p2 = b.projected[t[2]];
        // Twice the signed area on screen: (0,0), (1,0), (0,1) gives 1 and is kept, the reverse
        // winding gives -1 and is skipped, as is a triangle seen edge-on.
        if (b.cull_back_faces && (p1.x - a.x) * (p2.y - a.y) - (p1.y - a.y) * (p2.x - a.x) <= 0) continue;
        const float nearness = std::clamp((depth[order[k]] + 1) / 2, 0.0f, 1.0f);
        // Fades with distance but never fully: a mean depth of 0 gives an alpha of 165, and -1 or
        // less gives 76.
        const s::Color colour = s::withAlpha(theme::accent, uint8_t(std::floor(255 * (0.3f + 0.7f * nearness))));
        s::line(colour, 1, a.x, a.y, p1.x, p1.y, width);
        s::line(colour, 1, p1.x, p1.y, p2.x, p2.y, width);
        s::line(colour, 1, p2.x, p2.y, a.x, a.y, width);
    }
}

void registerKinds() { registerComponentKind(ComponentKind::model_display, onCanvas<update>, draw); }

}  // namespace gui::canvas::node_components::displays_testing::model_display
