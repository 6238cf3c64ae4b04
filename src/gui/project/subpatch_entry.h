#pragma once
// One subpatch: its id (also the view id of its nodes), the view that holds its
// container and its name. The face itself (size overrides, exposed controls) lives in
// the container node's record, included here for the code that saves both.
#include <cstdint>
#include <string_view>

#include "graph/nodes/subpatch/subpatch_records.h"

namespace gui {

using graph::nodes::subpatch::ExposedParam;

inline constexpr size_t subpatch_name_capacity = 64;
inline constexpr std::string_view default_subpatch_name = "Subpatch";

struct SubpatchEntry {
    uint16_t id = 0;         // 1 or more
    uint16_t parent_id = 0;  // the view holding the container; 0 the top level
    char name[subpatch_name_capacity] = {};  // not NUL-terminated
    uint8_t name_len = 0;

    std::string_view nameView() const {
        return {name, name_len > subpatch_name_capacity ? subpatch_name_capacity : size_t(name_len)};
    }
    // Keeps the first 64 bytes of `text`.
    void setName(std::string_view text) {
        const size_t n = text.size() < subpatch_name_capacity ? text.size() : subpatch_name_capacity;
        for (size_t i = 0; i < subpatch_name_capacity; ++i) name[i] = i < n ? text[i] : 0;
        name_len = uint8_t(n);
    }
};

}  // namespace gui
