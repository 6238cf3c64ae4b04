#pragma once
// The mesh readers of the model display: Wavefront OBJ text, STL (binary, else ASCII)
// and binary glTF 2.0, each into the fixed-size graph::Mesh, and the normalisation to
// the unit sphere. The readers work on bytes already read; they trust nothing in them
// (every count, offset and length is checked before a read) and keep what they have
// when the mesh's limits are reached. A coordinate that is not a finite number reads 0.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace graph {
struct Mesh;
}

namespace gui::canvas::node_components::displays_testing::obj_loader {

inline constexpr size_t obj_max_bytes = 65536;
inline constexpr size_t stl_ascii_max_bytes = 524288;
// A binary glTF file is read whole; a larger one is refused.
inline constexpr uint64_t glb_max_bytes = uint64_t(64) << 20;

// Each reader first empties `mesh`; true when the result is usable (vertices for OBJ,
// triangles for STL and glTF).
// `text` is at most the first 65,536 bytes of the file.
bool readObj(std::string_view text, graph::Mesh& mesh);
// `bytes` is the start of the file (at least as much as the ASCII form may read) and
// `file_size` its whole size, which decides whether the binary form applies.
bool readStl(std::string_view bytes, uint64_t file_size, graph::Mesh& mesh);
// `bytes` is the whole file.
bool readGlb(std::string_view bytes, graph::Mesh& mesh);

// Centres the vertices on their mean and scales them so the farthest lies at distance 1
// (a mesh smaller than 0.001 across is scaled by 1,000 at most).
void normalize(graph::Mesh& mesh);

}  // namespace gui::canvas::node_components::displays_testing::obj_loader
