#pragma once
// The node search: the popup with which the user adds a node by typing part of its
// name. Opened at the pointer on empty canvas (everything offered), on a port (only
// types whose default port on the other side takes the port's kind; the new node is
// cabled to the port) or on a cable (only types that may sit on a cable of its kind;
// the new node goes into the cable). Enter or a click creates the highlighted entry at
// the opening point; the popup then closes. While open it takes the frame's input.
// One record in the GUI root; main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "graph/core/graph.h"
#include "graph/registry/node_type.h"
#include "graph/core/signal_kind.h"
#include "gui/canvas/cable_editing.h"
#include "gui/widgets/text_edit.h"

namespace gui {
struct CanvasState;
}

namespace gui::node_search {

inline constexpr size_t max_results = 50;
inline constexpr size_t shown_rows = 10;
inline constexpr float row_height = 22;
inline constexpr float popup_width = 340;
inline constexpr size_t query_capacity = 128;
inline constexpr size_t name_compare_bytes = 256;
inline constexpr uint32_t frame_layer = 16;
inline constexpr uint32_t contents_layer = 17;

inline constexpr std::string_view placeholder_text = "Search nodes...";

enum class SearchSource : uint8_t {
    node_type = 0,         // payload: the NodeType value
    user_plugin = 1,       // payload: index in the user plugin catalogue
    clap_plugin = 2,       // payload: index in the CLAP catalogue
    vst3_plugin = 3,       // payload: index in the VST3 catalogue
    library_subpatch = 4,  // payload: index in the library's file list
};

struct SearchResult {
    uint64_t payload = 0;
    SearchSource source = SearchSource::node_type;
};

// A listing beyond the node types, installed by its owner (plugin hosting for the
// three plugin catalogues, the library browser for saved subpatches). Absent hooks
// list nothing.
struct Catalogue {
    size_t (*count)() = nullptr;
    // The entry's name while it passes the listing test (a plugin in use, and for CLAP
    // and VST3 one marked missing only while its bundle is loaded; a library row that is
    // a file, its ".patch" or ".json" ending removed); none otherwise.
    std::optional<std::string_view> (*name)(size_t index) = nullptr;
    // Creates the entry at `position` (grid units; library files place themselves).
    // Not used for user plugins, which the search posts to the engine itself.
    Status (*create)(CanvasState& gui, size_t index, std::array<float, 2> position) = nullptr;
    // The library lists its folder on demand: called at an opening while `loaded` says
    // no. Success, and a missing folder, make it loaded.
    bool (*loaded)() = nullptr;
    Status (*load)() = nullptr;
};

struct Catalogues {
    Catalogue user_plugins;
    Catalogue clap_plugins;
    Catalogue vst3_plugins;
    Catalogue library;
};
// Installed by the owners at start-up (and by tests).
extern Catalogues g_catalogues;

// The popup's rectangle in UI units.
struct PopupRect {
    float left = 0, top = 0, width = popup_width, height = 0;
};

struct NodeSearch {
    text_edit::TextEdit query;          // over query_buf, capacity 128
    uint64_t selected = 0;              // the highlighted result
    std::array<SearchResult, max_results> results{};
    uint64_t result_count = 0;
    uint64_t scroll = 0;                // the first shown result
    std::array<float, 2> world_pos{};   // the world mouse at opening (world units)
    std::array<float, 2> screen_pos{};  // the mouse at opening (UI units)
    std::optional<graph::Edge> insert_edge;
    std::optional<PortHit> connect_port;  // the port the new node is cabled to
    bool active = false;
    std::array<char, query_capacity> query_buf{};
    std::optional<graph::SignalKind> kind_filter;

    NodeSearch() = default;
    // The query's editor points into the record itself: a copy rebinds it.
    NodeSearch(const NodeSearch& other) { *this = other; }
    NodeSearch& operator=(const NodeSearch& other);

    // Opens the popup at the pointer: on empty canvas with nothing given, on a cable with
    // the cable and its kind, on a port with the port and its kind.
    void openImpl(CanvasState& gui, std::optional<graph::Edge> edge, std::optional<graph::SignalKind> filter,
                  std::optional<PortHit> port = std::nullopt);
    // The frame's input. True when the popup was open at the start of the call (also
    // when it closed during it): the rest of the frame's input is then skipped.
    bool handleInput(CanvasState& gui);
    // Rebuilds the list for the query, the filter and the opening port.
    void updateFilter();
    // Creates the highlighted result and closes the popup, whether creation worked or not.
    void createSelected(CanvasState& gui);
    void close();
    // Queues the popup (screen space, layers 16 and 17) while it is open.
    void draw(const CanvasState& gui) const;

    // Where the popup lies for the current list in a window of the renderer's size.
    PopupRect popupRect() const;
    std::string_view queryText() const { return {query_buf.data(), query.len}; }
};

// The grid point a node created from the search takes for a world position: each axis
// divided by 10 and rounded to the nearest half unit, halves away from zero.
std::array<float, 2> snappedGridPosition(std::array<float, 2> world);
// The category word drawn at the right of a node type's row: the first of its flags
// found set in the tag order; empty when none applies.
std::string_view tagForFlags(uint64_t flags);
std::string_view categoryTag(graph::NodeType type);
// The name and tag a result row shows.
std::string_view resultName(const SearchResult& result);
std::string_view resultTag(const SearchResult& result);

// Console texts of failed creations (the error's name follows).
inline constexpr std::string_view failed_create_text = "Failed to create node from search: ";
inline constexpr std::string_view failed_port_create_text = "Failed to create node for port connect: ";
inline constexpr std::string_view failed_connect_to_new_text = "Failed to connect to new node: ";
inline constexpr std::string_view failed_connect_new_to_port_text = "Failed to connect new node to port: ";
inline constexpr std::string_view failed_library_text = "Failed to load library subpatch: ";

// A node made at once on this thread by `add` (a hosted plugin, set up here and never on
// the audio thread) in a newly reserved slot; its canvas record at `position` waits for
// the engine's answer like any added node. TooManyNodes when no id is left.
Status placeMainThreadNode(CanvasState& gui, graph::NodeType type, std::array<float, 2> position,
                           const std::function<Status(uint16_t id)>& add);

}  // namespace gui::node_search
