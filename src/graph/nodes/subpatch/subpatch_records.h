#pragma once
// The saved records of the subpatch node types: the boundary record shared by Subpatch
// In and Subpatch Out, the container's face record and its exposed controls. Plain
// bytes, copied whole by the node-data layer; the project writer includes this header
// for their field tables.
#include <cstddef>
#include <cstdint>

#include "json/fields.h"

namespace graph::nodes::subpatch {

inline constexpr uint8_t max_exposed = 32;
inline constexpr size_t exposed_label_capacity = 24;

// One inner control shown on a container's face. Negative places and sizes mean
// automatic; label_len 0 means the default label.
struct ExposedParam {
    float container_x = -1.0f;
    float container_y = -1.0f;
    float container_w = -1.0f;
    float container_h = -1.0f;
    float container_mod_grid_pos = -1.0f;
    uint16_t source_node_id = 0;
    uint8_t component_index = 0;
    char label[exposed_label_capacity] = {};
    uint8_t label_len = 0;
    bool show_label = true;
    uint8_t container_mod_port_index = 0;
    bool container_mod_visible = false;
};

inline constexpr json::FieldDesc exposed_param_fields[] = {
    JSON_FIELD(ExposedParam, source_node_id),
    JSON_FIELD(ExposedParam, component_index),
    JSON_TEXT(ExposedParam, label, label_len),  // "label" (all 24 bytes) and "label_len"
    JSON_FIELD(ExposedParam, show_label),
    JSON_FIELD(ExposedParam, container_x),
    JSON_FIELD(ExposedParam, container_y),
    JSON_FIELD(ExposedParam, container_w),
    JSON_FIELD(ExposedParam, container_h),
    JSON_FIELD(ExposedParam, container_mod_port_index),
    JSON_FIELD(ExposedParam, container_mod_grid_pos),
    JSON_FIELD(ExposedParam, container_mod_visible),
};

// The record of a Subpatch In or Subpatch Out node.
struct BoundaryData {
    float container_grid_pos = -1.0f;  // the container port's place along its side; negative: automatic
    uint16_t subpatch_id = 0;          // 0: not yet part of a subpatch
    uint8_t container_port_index = 0;  // inputs from 0, outputs after the last input
};

inline constexpr json::FieldDesc boundary_fields[] = {
    JSON_FIELD(BoundaryData, subpatch_id),
    JSON_FIELD(BoundaryData, container_port_index),
    JSON_FIELD(BoundaryData, container_grid_pos),
};

// The record of a SubpatchContainer: the face of its subpatch.
struct ContainerData {
    ExposedParam exposed_params[max_exposed] = {};
    uint16_t subpatch_id = 0;
    uint8_t num_inputs = 0;
    uint8_t num_outputs = 0;
    uint8_t num_mod_controls = 0;
    int8_t override_width = -1;
    int8_t override_height = -1;
    uint8_t num_exposed = 0;  // slots in use, packed at the front
    bool dirty = true;        // the face must be rebuilt

    // num_exposed bounded to the table (a record may come from anywhere).
    uint8_t exposedCount() const { return num_exposed > max_exposed ? max_exposed : num_exposed; }
};

inline constexpr json::FieldDesc container_fields[] = {
    JSON_FIELD(ContainerData, subpatch_id),
    JSON_FIELD(ContainerData, num_inputs),
    JSON_FIELD(ContainerData, num_outputs),
    JSON_FIELD(ContainerData, num_mod_controls),
    JSON_FIELD(ContainerData, override_width),
    JSON_FIELD(ContainerData, override_height),
    JSON_RECORD(ContainerData, exposed_params, exposed_param_fields),
    JSON_FIELD(ContainerData, num_exposed).range(0, max_exposed),
    JSON_FIELD(ContainerData, dirty),
};

}  // namespace graph::nodes::subpatch
