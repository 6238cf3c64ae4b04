// A mesh file loaded by a model display as it loads the selected file of the "models"
// folder. The input's first byte picks the reader by the file's ending (".obj", ".stl",
// ".glb"); the rest is the file. A mesh that loads must stay within its tables, its
// vertices finite once normalised (faces may name vertices the file never gave: the
// display leaves those out).
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "graph/registry/widget_bindings.h"
#include "gui/canvas/node_components/displays_testing/model_display.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz::startProgram();
    static const char* const endings[] = {".obj", ".stl", ".glb", ".STL"};
    const std::string relative = fmt::format("models/fuzzed{}", endings[data[0] % 4]);
    fuzz::putDataFile(relative, fuzz::text(data + 1, size - 1));
    static const auto binding = std::make_unique<graph::ModelDisplayBinding>();
    *binding = graph::ModelDisplayBinding{};
    const std::string path = fuzz::dataPath(relative);
    if (path.size() >= graph::model_display_path_capacity) fuzz::fail("the data folder's path is too long");
    std::memcpy(binding->path, path.c_str(), path.size() + 1);
    binding->path_len = path.size();
    gui::canvas::node_components::displays_testing::model_display::loadMesh(*binding);
    if (!binding->loaded) return 0;
    const graph::Mesh& mesh = binding->mesh;
    fuzz::check(mesh.vertex_count <= graph::mesh_max_vertices && mesh.face_count <= graph::mesh_max_faces,
                "a mesh of {} vertices and {} faces", mesh.vertex_count, mesh.face_count);
    for (uint32_t v = 0; v < mesh.vertex_count; ++v) {
        const auto& p = mesh.vertices[v];
        fuzz::check(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z), "vertex {} is not finite", v);
    }
    return 0;
}
