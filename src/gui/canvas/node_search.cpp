/*
 * Runs the popup that finds and creates nodes by name. Opening it stores the mouse position and an
 * optional cable or port, then updateFilter fills a fixed result array from the node types and the
 * global catalogues of plugins and saved subpatches. handleInput edits the query, rebuilds the
 * results when the text changes, and moves the selection by key, wheel or mouse; Enter or a click
 * leads to createSelected, which makes the node and closes the popup. A result holds only a source
 * and an index, so names, tags and catalogue bounds are looked up again at each use. handleInput
 * and draw both take their layout from popupRect and must agree on the row offsets.
 */
#include "gui/canvas/node_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cairnlib/input.h"
#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "graph/core/commands.h"
#include "graph/services/message_log.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/canvas/cable_editing.h"
#include "gui/nodes/command_system.h"
#include "gui/canvas/canvas_state.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"

namespace gui::node_search {

// Shared by all searches. Results keep indexes into these lists, so a list that changes while a
// popup is open changes what its rows stand for. The callbacks may be unset and are tested before
// use.
Catalogues g_catalogues;

namespace {

namespace log = graph::message_log;
using cairnlib::input::g_input;
using graph::NodeType;

constexpr int key_escape = 256, key_enter = 257, key_down = 264, key_up = 265;

// The empty query's first entries, in this order.
constexpr std::array<NodeType, 9> favourites = {
    NodeType::Attenuator,   NodeType::Attenuverter, NodeType::PortalIn,
    NodeType::PortalOut,    NodeType::GlobalPitch,  NodeType::GlobalClock,
    NodeType::GlobalClockReset, NodeType::Pack4,    NodeType::Unpack4,
};

struct CategoryTag {
    // A bit's position in the type's flags, not a mask.
    uint8_t bit;
    std::string_view tag;
};
// The first of these found set names a node type's row.
constexpr std::array<CategoryTag, 30> category_tags = {{
    {35, "Poly"},      {0, "Audio"},      {19, "Effect"},    {30, "Filter"},  {21, "Oscillator"},
    {22, "Envelope"},  {24, "LFO"},       {23, "Sequencer"}, {18, "Clock"},   {1, "Control"},
    {2, "Gate"},       {3, "Integer"},    {4, "Note"},       {5, "List"},     {9, "Logic"},
    {10, "Math"},      {7, "Harmony"},    {8, "Random"},     {25, "Mixer"},   {32, "Delay"},
    {13, "Utility"},   {16, "Converter"}, {11, "MIDI"},      {29, "Sampler"}, {26, "Simulation"},
    {28, "Display"},   {17, "Portal"},    {15, "Subpatch"},  {27, "Global"},  {37, "Legacy"},
}};

// Lowers ASCII letters only; the bytes of other UTF-8 characters pass unchanged, so accented
// letters match only in the same case.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The query lowered once per rebuild; names are lowered into a fixed scratch buffer.
struct Matcher {
    std::array<char, query_capacity> query{};
    size_t length = 0;

    // Keeps its own lowered copy, cut to query_capacity bytes, so the text passed in need not
    // outlive the call.
    explicit Matcher(std::string_view text) {
        length = std::min(text.size(), query.size());
        for (size_t i = 0; i < length; ++i) query[i] = lower(text[i]);
    }
    // How well a name matches: the name itself, a name that starts with the query, one
    // that holds it elsewhere; none when it does not hold it.
    enum class Rank : uint8_t { exact, prefix, inside, none };
    // The passes updateFilter makes, best first; none is left out because such names are not
    // listed.
    static constexpr Rank ranks[] = {Rank::exact, Rank::prefix, Rank::inside};

    // Compares without regard to ASCII case. For the query "lfo", "LFO" is exact, "LFO Bank" is
    // prefix, "Quad LFO" is inside and "Mixer" is none.
    Rank rank(std::string_view name) const {
        // An empty query gives every name the same rank, so each is added in the exact pass and
        // skipped in the later ones.
        if (length == 0) return Rank::exact;
        std::array<char, name_compare_bytes> lowered;
        // Only the first name_compare_bytes bytes of a name are searched; text beyond them can't
        // match.
        const size_t n = std::min(name.size(), lowered.size());
        for (size_t i = 0; i < n; ++i) lowered[i] = lower(name[i]);
        const std::string_view haystack(lowered.data(), n), needle(query.data(), length);
        // find gives the first occurrence, so a position above 0 proves that the name does not
        // start with the query.
        const size_t at = haystack.find(needle);
        if (at == std::string_view::npos) return Rank::none;
        if (at > 0) return Rank::inside;
        return n == length ? Rank::exact : Rank::prefix;
    }
};

bool isFavourite(NodeType type) { return std::find(favourites.begin(), favourites.end(), type) != favourites.end(); }

// The catalogue a plugin or library result reads.
const Catalogue* catalogueOf(SearchSource source) {
    switch (source) {
    case SearchSource::user_plugin: return &g_catalogues.user_plugins;
    case SearchSource::clap_plugin: return &g_catalogues.clap_plugins;
    case SearchSource::vst3_plugin: return &g_catalogues.vst3_plugins;
    case SearchSource::library_subpatch: return &g_catalogues.library;
    // Node types come from the registry and have no catalogue.
    default: return nullptr;
    }
}

std::optional<std::string_view> catalogueName(const Catalogue& c, size_t index) {
    // The index may come from an older result list, so it is checked against the present count
    // before the name is read.
    if (!c.count || !c.name || index >= c.count()) return std::nullopt;
    return c.name(index);
}

float windowWidth() {
    const auto& view = cairnlib::renderer::g_view;
    // The popup is laid out in units before UI scaling: a viewport 1920 pixels wide at scale 1.5
    // is 1280 units. A scale of zero or less counts as 1, which avoids dividing by zero.
    const float ui = view.ui_scale > 0 ? view.ui_scale : 1.0f;
    return float(view.viewport_width) / ui;
}

float windowHeight() {
    const auto& view = cairnlib::renderer::g_view;
    const float ui = view.ui_scale > 0 ? view.ui_scale : 1.0f;
    return float(view.viewport_height) / ui;
}

// A press of the key this frame that no one has taken; it is taken.
bool takeKeyPress(int key) {
    if (!cairnlib::input::keyPressed(key)) return false;
    cairnlib::input::consumeKey(key);
    return true;
}

// A hosted plugin's node (a user plugin, a VST3 plugin) is made at once on this thread
// (its plugin sets itself up here, never on the audio thread); its canvas record waits
// for the engine's answer like any added node.
Status createPluginNode(CanvasState& gui, NodeType type, uint64_t index, std::array<float, 2> position) {
    constexpr std::string_view refused = "Plugin not added: ";
    // The graph takes a 16-bit index. Without this check 65536 would wrap to 0 and create a
    // different plugin.
    if (index > 0xFFFF) {
        log::logf("{}error.{}", refused, errorName(Error::Overflow));
        return std::unexpected(Error::Overflow);
    }
    // The callback runs with an id already reserved; a type other than VST3Node is made as a user
    // plugin.
    const Status made = placeMainThreadNode(gui, type, position, [&](uint16_t id) {
        return type == NodeType::VST3Node ? gui.graph->addVst3NodeMainThread(uint16_t(index), id)
                                          : gui.graph->addUserPluginNodeMainThread(uint16_t(index), id);
    });
    if (made) return {};
    if (made.error() == Error::TooManyNodes) log::logf("{}the node limit is reached", refused);
    else log::logf("{}error.{}", refused, errorName(made.error()));
    return made;
}

// A node of `type` at `position` cabled to the port the search was opened on, as one
// undo step.
void createOnPort(CanvasState& gui, NodeType type, const PortHit& port, std::array<float, 2> position) {
    // The new node needs the opposite end: its default input when the search was opened on an
    // output, its default output otherwise.
    const auto own_port = port.is_output ? graph::getDefaultInputIndex(type) : graph::getDefaultOutputIndex(type);
    command_system::flushParamEdits(gui);
    command_system::beginBatch(gui);
    const auto added = command_system::addNode(gui, uint16_t(type), position);
    if (!added) {
        log::error("{}error.{}", failed_port_create_text, errorName(added.error()));
    } else if (own_port) {
        // A type without a fitting default port is still added, just not cabled. connectPorts
        // takes the source first, hence the two argument orders.
        if (port.is_output) {
            if (auto r = command_system::connectPorts(gui, port.node_id, port.port, *added, *own_port); !r) {
                log::error("{}error.{}", failed_connect_to_new_text, errorName(r.error()));
            }
        } else if (auto r = command_system::connectPorts(gui, *added, *own_port, port.node_id, port.port); !r) {
            log::error("{}error.{}", failed_connect_new_to_port_text, errorName(r.error()));
        }
    }
    // Reached after a failure as well, so the batch is never left open.
    command_system::endBatch(gui);
}

}  // namespace

// Written out because query points into query_buf: a plain member copy would leave this object's
// editor writing into the other's buffer. A new member must be added here by hand.
NodeSearch& NodeSearch::operator=(const NodeSearch& other) {
    if (this == &other) return *this;
    query = other.query;
    query.buffer = query_buf.data();
    selected = other.selected;
    results = other.results;
    result_count = other.result_count;
    scroll = other.scroll;
    world_pos = other.world_pos;
    screen_pos = other.screen_pos;
    insert_edge = other.insert_edge;
    connect_port = other.connect_port;
    active = other.active;
    query_buf = other.query_buf;
    kind_filter = other.kind_filter;
    return *this;
}

// Turns world units into grid units, 10 to one, in half steps: 47 gives round(9.4) / 2 = 4.5, and
// -12.5 gives round(-2.5) / 2 = -1.5.
std::array<float, 2> snappedGridPosition(std::array<float, 2> world) {
    // std::round takes halves away from zero.
    return {std::round(2 * world[0] / 10) / 2, std::round(2 * world[1] / 10) / 2};
}

std::string_view categoryTag(NodeType type) { return tagForFlags(graph::getNodeDef(type).flags); }

std::string_view tagForFlags(uint64_t flags) {
    // The table's order decides, not the bit number: with bits 0 and 21 set the tag is "Audio",
    // but bit 35 beside them makes it "Poly".
    for (const CategoryTag& c : category_tags) {
        // The 1 is widened first, since several tags use bits above 31.
        if (flags & (uint64_t(1) << c.bit)) return c.tag;
    }
    return {};
}

std::string_view resultName(const SearchResult& result) {
    switch (result.source) {
    case SearchSource::node_type:
        // Type 0 is not a type to offer, and numbers past the table would read beyond it; both are
        // caught before the lookup.
        if (result.payload == 0 || result.payload >= graph::node_type_count) return "???";
        return graph::getNodeDisplayName(NodeType(result.payload));
    case SearchSource::user_plugin:
        // The fallback name shows when the catalogue has shrunk since the results were built.
        return catalogueName(g_catalogues.user_plugins, result.payload).value_or("Unknown Plugin");
    case SearchSource::clap_plugin:
        return catalogueName(g_catalogues.clap_plugins, result.payload).value_or("Unknown CLAP");
    case SearchSource::vst3_plugin:
        return catalogueName(g_catalogues.vst3_plugins, result.payload).value_or("Unknown VST3");
    case SearchSource::library_subpatch: return catalogueName(g_catalogues.library, result.payload).value_or("???");
    }
    return "???";
}

std::string_view resultTag(const SearchResult& result) {
    switch (result.source) {
    case SearchSource::node_type:
        if (result.payload == 0 || result.payload >= graph::node_type_count) return {};
        return categoryTag(NodeType(result.payload));
    case SearchSource::user_plugin: return "Plugin";
    case SearchSource::clap_plugin: return "CLAP";
    case SearchSource::vst3_plugin: return "VST3";
    case SearchSource::library_subpatch: return "Library";
    }
    return {};
}

// Clears the text but leaves the results and the selection; openImpl resets them before they are
// used again.
void NodeSearch::close() {
    active = false;
    query.len = 0;
    query.cursor = 0;
    query_buf[0] = 0;
}

// Starts every search from an empty query. At most one of the edge and the port is expected to
// matter: createSelected looks at the edge first.
void NodeSearch::openImpl(CanvasState& gui, std::optional<graph::Edge> edge, std::optional<graph::SignalKind> filter,
                          std::optional<PortHit> port) {
    active = true;
    query_buf.fill(0);
    query = text_edit::TextEdit{};
    query.buffer = query_buf.data();
    query.capacity = uint32_t(query_capacity);
    selected = 0;
    scroll = 0;
    // Both positions are fixed at opening, so the node lands where the search was opened however
    // far the mouse moves afterwards, and the popup stays put.
    world_pos = gui.mouse_world;
    screen_pos = gui.mouse;
    insert_edge = edge;
    kind_filter = filter;
    connect_port = port;

    Catalogue& library = g_catalogues.library;
    // Loaded on first use, and before updateFilter, so that the saved subpatches are already in
    // the first list.
    if (library.loaded && library.load && !library.loaded()) {
        // A missing folder is an empty library; other failures are tried again next time.
        if (auto r = library.load(); !r && r.error() != Error::FileNotFound) {
            log::warning("node search: the library of subpatches could not be listed: error.{}",
                         errorName(r.error()));
        }
    }
    updateFilter();
    // Nothing typed before the popup opened belongs in the query.
    cairnlib::input::discardPendingChars();
}

// Rebuilds the results from the query, the kind filter and the catalogues. Room is limited to
// max_results and filled in order, so when it runs out the lower-ranked names are lost.
void NodeSearch::updateFilter() {
    result_count = 0;
    const Matcher matcher(queryText());
    const auto add = [this](SearchSource source, uint64_t payload) {
        if (result_count >= max_results) return;
        results[result_count++] = SearchResult{payload, source};
    };
    // Types whose family is not built cannot be created: they are never offered.
    const auto offerable = [](NodeType type) { return graph::isNodeTypeDefined(type); };

    // Plugins and saved subpatches, by the rank of their names; offered only on empty canvas.
    const auto listings = [&](Matcher::Rank wanted) {
        if (kind_filter) return;
        const auto listing = [&](const Catalogue& c, SearchSource source) {
            if (!c.count || !c.name) return;
            const size_t n = c.count();
            for (size_t i = 0; i < n && result_count < max_results; ++i) {
                const auto name = c.name(i);
                // The catalogue's own index is stored, not the position among the matches;
                // creation needs it. Entries without a name are skipped.
                if (name && matcher.rank(*name) == wanted) add(source, i);
            }
        };
        listing(g_catalogues.user_plugins, SearchSource::user_plugin);
        listing(g_catalogues.clap_plugins, SearchSource::clap_plugin);
        listing(g_catalogues.vst3_plugins, SearchSource::vst3_plugin);
        listing(g_catalogues.library, SearchSource::library_subpatch);
    };

    // With nothing typed and no filter, the favourites lead and the other types follow in number
    // order, starting at 1 because 0 is not offered.
    if (matcher.length == 0 && !kind_filter) {
        for (NodeType type : favourites) {
            if (offerable(type)) add(SearchSource::node_type, uint64_t(type));
        }
        for (uint16_t v = 1; v < graph::node_type_count && result_count < max_results; ++v) {
            const auto type = NodeType(v);
            // The favourites are already listed above and would appear twice.
            if (!isFavourite(type) && offerable(type)) add(SearchSource::node_type, v);
        }
        listings(Matcher::Rank::exact);  // an empty query ranks every name first
    } else {
        // The name typed first, then names that start with it, then the rest, each in
        // the list's own order: node types, then plugins and saved subpatches.
        for (const Matcher::Rank wanted : Matcher::ranks) {
            // The whole table is scanned once per rank. A name has just one rank, so no entry is
            // added twice.
            for (uint16_t v = 1; v < graph::node_type_count && result_count < max_results; ++v) {
                const auto type = NodeType(v);
                if (!offerable(type)) continue;
                if (kind_filter) {
                    // Opened on a port, a type must be able to connect to it; opened on a cable,
                    // it must be able to sit in the middle.
                    const graph::NodeDef& def = graph::nodeTables().defs[v];
                    const bool fits = connect_port ? def.canConnectToPort(*kind_filter, connect_port->is_output)
                                                   : def.canInsertOnEdge(*kind_filter);
                    if (!fits) continue;
                }
                if (matcher.rank(graph::getNodeDisplayName(type)) == wanted) add(SearchSource::node_type, v);
            }
            listings(wanted);
        }
    }

    // Keeps the selection inside a list that became shorter. With no results it is left as it is,
    // and createSelected checks for that.
    if (result_count > 0 && selected >= result_count) selected = result_count - 1;
}

PopupRect NodeSearch::popupRect() const {
    const float n = float(std::min<uint64_t>(result_count, shown_rows));
    PopupRect r;
    // 40 units lie above the first row and 6 below the last; handleInput and draw use the same 40.
    r.height = 46 + row_height * n;
    const float w = windowWidth(), h = windowHeight();
    // The pointer starts 14 units below the top edge, on the query line and above the rows, so it
    // selects none until it moves, unless a window edge shifts the popup.
    r.top = std::max(screen_pos[1] - 14, 4.0f);
    // The bottom margin wins: in a window lower than the popup, the top edge moves above the
    // window.
    if (r.top + r.height > h - 4) r.top = h - 4 - r.height;
    // Starts 170 left of the pointer and is held inside the window: at width 1280 and pointer x
    // 1200, min(1030, 936) gives 936. In a narrow window the left margin of 4 wins.
    r.left = std::max(std::min(screen_pos[0] - 170, w - 344), 4.0f);
    return r;
}

// Handles one frame of input and returns whether the search was open when called. The order
// matters: text first, since it can rebuild the list that keys, wheel and mouse then work on.
bool NodeSearch::handleInput(CanvasState& gui) {
    if (!active) return false;
    // Set again each frame, so the editor writes into the buffer of this object wherever it now
    // lives.
    query.buffer = query_buf.data();
    query.capacity = uint32_t(query_capacity);

    if (query.handleInput(gui)) {
        // The old selection means nothing in a new list; the best match is at the top.
        selected = 0;
        scroll = 0;
        updateFilter();
    }

    // Up and Down share the editor's repeat slot, so one key repeats at a time.
    const auto step = [this](int key) {
        // Also keeps the modulo below from dividing by zero.
        if (result_count == 0) return;
        if (key == key_down) {
            selected = (selected + 1) % result_count;
        } else {
            selected = selected == 0 ? result_count - 1 : selected - 1;
        }
        // Scrolls just far enough to show the selection, at the top when it lies above the shown
        // rows, at the bottom when below. Wrapping from the last row to row 0 therefore jumps to
        // the top.
        if (selected < scroll) scroll = selected;
        if (selected >= scroll + shown_rows) scroll = selected - (shown_rows - 1);
    };
    for (const int key : {key_down, key_up}) {
        if (takeKeyPress(key)) {
            // The press steps at once and then waits the longer delay. Taking the slot also ends
            // the repeat of whichever key held it before.
            query.repeat_key = key;
            query.repeat_active = 1;
            query.repeat_timer = text_edit::repeat_delay;
            step(key);
        } else if (query.repeat_active && query.repeat_key == key) {
            if (g_input.keys[size_t(key)]) {
                query.repeat_timer -= gui.dt;
                if (query.repeat_timer <= 0) {
                    // Adding the interval rather than setting it carries the overshoot on, so the
                    // repeat rate does not depend on the frame rate. At most one step is made per
                    // frame.
                    query.repeat_timer += text_edit::repeat_interval;
                    step(key);
                }
            } else {
                query.repeat_key = 0;
                query.repeat_active = 0;
            }
        }
    }

    // Without a row to create, Enter is not taken.
    if (cairnlib::input::keyPressed(key_enter) && result_count > 0 && selected < result_count) {
        cairnlib::input::consumeKey(key_enter);
        createSelected(gui);
        return true;
    }
    if (takeKeyPress(key_escape)) {
        // The key and the action are separate records of the same press. Both are cleared, or the
        // Escape that closes the popup would act on the canvas too.
        gui.clearAction(Action::escape);
        close();
        return true;
    }

    if (gui.scroll != 0) {
        // Moves one row per frame whatever the wheel's amount, and stops at either end of the
        // list.
        if (gui.scroll > 0) {
            if (scroll + shown_rows < result_count) ++scroll;
        } else if (scroll > 0) {
            --scroll;
        }
        gui.scroll = 0;
    }

    // Measured after the text and keys are handled, because the height depends on the number of
    // results now listed.
    const PopupRect r = popupRect();
    const float mx = gui.mouse[0], my = gui.mouse[1];
    const float list_top = r.top + 40;
    const float shown = float(std::min<uint64_t>(result_count, shown_rows));
    std::optional<uint64_t> row_under;
    if (mx >= r.left && mx <= r.left + r.width && my >= list_top && my < list_top + row_height * shown) {
        const auto k = uint64_t((my - list_top) / row_height);
        // Guards the last rows: the scroll offset can leave fewer results than the popup has room
        // for.
        if (k < shown_rows && scroll + k < result_count) row_under = scroll + k;
    }
    // A pointer resting on a row overrides the row chosen by key in the same frame.
    if (row_under) selected = *row_under;

    if (gui.left_pressed) {
        const bool inside = mx >= r.left && mx <= r.left + r.width && my >= r.top && my <= r.top + r.height;
        // A press outside only closes. One inside but not on a row, such as on the query line,
        // does nothing.
        if (!inside) {
            close();
        } else if (row_under) {
            selected = *row_under;
            createSelected(gui);
        }
    }
    // True even when the press has just closed the popup, so the caller still learns that this
    // frame's input went to the search.
    return true;
}

void NodeSearch::createSelected(CanvasState& gui) {
    if (selected >= result_count) {
        close();
        return;
    }
    // Copied, so the creation below works on its own value and not on the array.
    const SearchResult result = results[selected];
    const auto position = snappedGridPosition(world_pos);
    switch (result.source) {
    case SearchSource::node_type: {
        const auto type = NodeType(result.payload);
        // A cable takes precedence over a port, and only with neither is the node added on its
        // own.
        if (insert_edge) {
            // The insertion reports its own failures.
            (void)connection_manager::insertNodeOnEdge(gui, *insert_edge, type, position);
        } else if (connect_port) {
            createOnPort(gui, type, *connect_port, position);
        } else if (auto added = command_system::addNode(gui, uint16_t(type), position); !added) {
            log::error("{}error.{}", failed_create_text, errorName(added.error()));
        }
        break;
    }
    case SearchSource::user_plugin: (void)createPluginNode(gui, NodeType::PluginNode, result.payload, position); break;
    case SearchSource::vst3_plugin:
        // Gone since the list was built: nothing to place.
        if (g_catalogues.vst3_plugins.count && result.payload < g_catalogues.vst3_plugins.count())
            (void)createPluginNode(gui, NodeType::VST3Node, result.payload, position);
        break;
    case SearchSource::clap_plugin:
    case SearchSource::library_subpatch: {
        // catalogueOf has a catalogue for both of these sources, so the pointer is not null here.
        const Catalogue& c = *catalogueOf(result.source);
        if (!c.count || result.payload >= c.count()) break;  // gone since the list was built
        // A catalogue that can list but not create reports Unavailable.
        const Status r = c.create ? c.create(gui, size_t(result.payload), position)
                                  : Status(std::unexpected(Error::Unavailable));
        if (!r) {
            if (result.source == SearchSource::library_subpatch) {
                log::error("{}error.{}", failed_library_text, errorName(r.error()));
            } else {
                log::error("Failed to create plugin node: error.{}", errorName(r.error()));
            }
        }
        break;
    }
    }
    // Closes after a failure too; the log carries the reason.
    close();
}

// Draws the frame on one layer and the contents on another. Nothing here changes the search, so
// the layout follows from what handleInput left behind.
void NodeSearch::draw(const CanvasState&) const {
    if (!active) return;
    const PopupRect r = popupRect();
    const float left = r.left, top = r.top;
    fillRoundedRectFixed(theme::bg, frame_layer, left, top, r.width, r.height, 8);
    roundedRectOutlineFixed(theme::mg, frame_layer, left, top, r.width, r.height, 8, 1);

    cairnlib::drawTextFixed("\xF3\xB0\x8D\x89", theme::accent, contents_layer, left + 10, top + 13, 14);
    const std::string_view text = queryText();
    float caret_x = left + 30;
    if (text.empty()) {
        cairnlib::drawTextFixed(placeholder_text, theme::mg, contents_layer, left + 30, top + 13.5f, 13);
    } else {
        cairnlib::drawTextFixed(text, theme::fg, contents_layer, left + 30, top + 13.5f, 13);
        // The cursor counts bytes, as substr does. The caret goes one unit after the measured
        // width of the text before it.
        const size_t cursor = std::min<size_t>(query.cursor, text.size());
        caret_x = left + 30 + measureTextFixed(text.substr(0, cursor), 13).width + 1;
    }
    fillRectFixed(theme::accent, contents_layer, caret_x, top + 13.5f, 1.5f, 13);
    cairnlib::drawLineFixed(theme::mg, contents_layer, left + 10, top + 36, left + 330, top + 36, 1);

    const uint64_t n = std::min<uint64_t>(result_count, shown_rows);
    // The second condition ends the loop early when fewer results follow the scroll offset than
    // the popup has rows.
    for (uint64_t k = 0; k < n && scroll + k < result_count; ++k) {
        const uint64_t index = scroll + k;
        const SearchResult& result = results[index];
        // Must match the row positions handleInput tests the mouse against, or clicks would pick a
        // different row from the one shown.
        const float row_top = top + 40 + row_height * float(k);
        // The selected row is marked only by its indent, 6 units further right than the others.
        const float name_x = left + (index == selected ? 20.0f : 14.0f);
        cairnlib::drawTextFixed(resultName(result), theme::fg, contents_layer, name_x, row_top + 4.5f, 13);
        const std::string_view tag = resultTag(result);
        if (!tag.empty()) {
            // Measured so that the tags end on one line: a tag 30 wide starts at 296 and ends at
            // 326.
            const float width = measureTextFixed(tag, 10).width;
            cairnlib::drawTextFixed(tag, theme::mg, contents_layer, left + 326 - width, row_top + 6, 10);
        }
    }
}

// Reserves an id, lets `add` make the node under it, and queues a pending entry from which the
// canvas record is made later. The entry comes last, so a failed `add` leaves none behind.
Status placeMainThreadNode(CanvasState& gui, NodeType type, std::array<float, 2> position,
                           const std::function<Status(uint16_t id)>& add) {
    if (!gui.graph) return std::unexpected(Error::NotInitialized);
    const uint16_t id = gui.graph->reserveNodeId(type);
    // The reservation has written why; nothing waits for a node that never comes.
    if (id == 0) return std::unexpected(Error::TooManyNodes);
    if (auto made = add(id); !made) return made;
    PendingGUINode pending;
    pending.position = position;
    pending.node_id = id;
    pending.node_type = uint16_t(type);
    // The container is noted now, so the node belongs to the view it was made in even if another
    // is open when its record is built.
    pending.container = gui.container;
    try {
        gui.pending_nodes.push_back(std::move(pending));
    } catch (const std::bad_alloc&) {
        // The node has already been added by now, so running out of memory here is logged and the
        // call still reports success.
        log::error("node {} will have no canvas record: error.OutOfMemory", id);
    }
    return {};
}

}  // namespace gui::node_search
