#pragma once
// An ORCA patch made from rows of text (loaded as the editor loads a file), run frame
// by frame, with its cells and flags read back by position.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "graph/stores/orca_store.h"
#include "graph/stores/orca_vm.h"

namespace test_support {

class OrcaGrid {
public:
    // The rows joined by line feeds; the grid is at least 4 x 4, with '.' around them.
    explicit OrcaGrid(std::initializer_list<std::string_view> rows);

    // Runs one frame at the patch's size.
    void step();
    // Runs `frames` frames and returns the cell at (x, y) after each.
    std::string cellAfterEach(uint64_t x, uint64_t y, size_t frames);

    std::vector<std::string> rows() const;
    char cell(uint64_t x, uint64_t y) const;
    uint8_t flag(uint64_t x, uint64_t y) const;
    bool noFlags() const;

    graph::orca_store::Patch& patch() { return *patch_; }
    const graph::orca_vm::OrcaFrameOutput& output() const { return *output_; }

private:
    std::unique_ptr<graph::orca_store::Patch> patch_;
    std::unique_ptr<graph::orca_vm::OrcaFrameOutput> output_;
};

}  // namespace test_support
