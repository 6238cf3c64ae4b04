/*
 * Runs an ORCA patch in place and reads it back for tests. The constructor loads the text, each
 * step advances the same patch by one frame, and the readers index its row-major cell and flag
 * arrays, where (x, y) lies at y * width + x. They don't check the position, so it must be inside
 * the grid.
 */
#include "support/orca_grid.h"

namespace test_support {

namespace orca_store = graph::orca_store;

OrcaGrid::OrcaGrid(std::initializer_list<std::string_view> rows)
    : patch_(std::make_unique<orca_store::Patch>(orca_store::emptyPatch())),
      output_(std::make_unique<graph::orca_vm::OrcaFrameOutput>()) {
    std::string text;
    for (const std::string_view row : rows) {
        text += row;
        text += '\n';
    }
    patch_->loadText(text);
}

void OrcaGrid::step() { graph::orca_vm::runFrame(*patch_, patch_->loadSize(), *output_); }

// Each character is read after its step, so the starting cell isn't included.
std::string OrcaGrid::cellAfterEach(uint64_t x, uint64_t y, size_t frames) {
    std::string seen;
    for (size_t i = 0; i < frames; ++i) {
        step();
        seen.push_back(cell(x, y));
    }
    return seen;
}

std::vector<std::string> OrcaGrid::rows() const {
    std::vector<std::string> out;
    for (uint64_t y = 0; y < patch_->height; ++y) out.emplace_back(patch_->cells + y * patch_->width, patch_->width);
    return out;
}

char OrcaGrid::cell(uint64_t x, uint64_t y) const { return patch_->cells[y * patch_->width + x]; }

uint8_t OrcaGrid::flag(uint64_t x, uint64_t y) const { return patch_->flags[y * patch_->width + x]; }

bool OrcaGrid::noFlags() const {
    for (uint64_t i = 0; i < patch_->width * patch_->height; ++i) {
        if (patch_->flags[i] != 0) return false;
    }
    return true;
}

}  // namespace test_support
