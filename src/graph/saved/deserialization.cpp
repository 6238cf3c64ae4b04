/*
 * Turns the JSON text of a saved patch into a LoadedGraphState, in stages. peekVersion first
 * decides whether the version 0 rewrite of the text applies; readDocument then walks the whole
 * document once and refuses it on broken JSON or a missing required section. Node elements stay
 * views into that text and some sections are kept as captured text, so deserializeImpl can read
 * them one by one afterwards, dropping a bad node, step sequence or ORCA patch while the rest
 * loads. validateLoadedState runs last and repairs what only the complete lists show: repeated
 * ids, cables without nodes and subpatch parents.
 */
#include "graph/saved/deserialization.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <unordered_set>

#include "base/allocators.h"
#include "graph/services/message_log.h"
#include "graph/registry/node_registry.h"
#include "json/fields.h"
#include "json/reader.h"
#include "json/writer.h"

namespace graph::serialization {

namespace log = message_log;
namespace subpatch = nodes::subpatch;

namespace {

// The quotes are part of the search text, so only a complete string matches: "Mixer32" and
// "MyMixer3" stay as they are.
constexpr std::string_view mixer3_quoted = "\"Mixer3\"";
constexpr std::string_view mixer_quoted = "\"Mixer\"";
// The highest node id that is kept. readNode still accepts 65535, the largest uint16_t;
// validateLoadedState drops it.
constexpr uint16_t max_loaded_id = 65534;

using json::readArray;
using json::readObject;

// Walks one value token by token, refusing a repeated key in any of its objects; `token`
// sees each token and the position of the value's opening bracket (npos for a scalar).
template <typename Visit>
Status walkValue(json::Reader& reader, Visit&& visit) {
    // One set of seen keys per open object, the innermost last: {"a":{"a":1}} passes,
    // {"a":1,"a":2} does not. Arrays add no set, and each object inside an array gets its own.
    std::vector<std::set<std::string, std::less<>>> keys;
    // The depth is read after the first token (a peek before this call may already
    // have moved it), so the value ends where that token's container closes.
    size_t end_depth = 0, start = std::string_view::npos;
    bool first = true;
    do {
        auto token = reader.next();
        if (!token) return std::unexpected(token.error());
        if (first) {
            // For [1] met at depth 1, the bracket raises the depth to 2 and end_depth becomes 1,
            // so the loop runs until the closing bracket brings the depth back. A scalar leaves
            // the depth alone, so the loop ends after that one token.
            const bool opens = token->kind == json::TokenKind::ObjectBegin || token->kind == json::TokenKind::ArrayBegin;
            end_depth = reader.depth() - (opens ? 1 : 0);
            // The opening bracket is the byte just before the position after it.
            if (opens) start = reader.position() - 1;
            first = false;
        }
        if (token->kind == json::TokenKind::ObjectBegin) keys.emplace_back();
        if (token->kind == json::TokenKind::ObjectEnd && !keys.empty()) keys.pop_back();
        // Only keys are checked; string values may repeat. A key that arrives while no object of
        // this value is open has no set to go into and is refused with the same error.
        if (token->kind == json::TokenKind::String && token->key &&
            (keys.empty() || !keys.back().insert(std::string(token->text)).second))
            return std::unexpected(Error::DuplicateField);
        // The input ended inside the value. This comes before the visit, so visitors never get an
        // End token.
        if (token->kind == json::TokenKind::End) return std::unexpected(Error::UnexpectedToken);
        visit(*token, start);
    } while (reader.depth() > end_depth);
    return {};
}

// Copies one value as minified text.
Status captureValue(json::Reader& reader, std::string& out) {
    // The tokens are replayed into a writer, which leaves out the white space of the source. `out`
    // is assigned only after both the walk and the writer have succeeded, so a failure leaves it
    // as it was.
    json::Writer writer;
    const Status walked = walkValue(reader, [&](const json::Token& token, size_t) {
        switch (token.kind) {
        case json::TokenKind::ObjectBegin: writer.beginObject(); break;
        case json::TokenKind::ArrayBegin: writer.beginArray(); break;
        case json::TokenKind::ObjectEnd: writer.endObject(); break;
        case json::TokenKind::ArrayEnd: writer.endArray(); break;
        case json::TokenKind::String:
            // Keys and string values share one token kind; the flag decides which of the two the
            // writer puts out.
            if (token.key) writer.key(token.text);
            else writer.string(token.text);
            break;
        // The number goes out as its source text, so no conversion to floating point can round it
        // here.
        case json::TokenKind::Number: writer.rawValue(token.text); break;
        case json::TokenKind::True: writer.boolean(true); break;
        case json::TokenKind::False: writer.boolean(false); break;
        case json::TokenKind::Null: writer.null(); break;
        case json::TokenKind::End: break;
        }
    });
    if (!walked) return walked;
    // The visitor has no way to stop the walk, so a failure inside the writer is only noticed
    // here.
    if (auto status = writer.status(); !status) return status;
    out = writer.take();
    return {};
}

// The text of one value as a view into the reader's input (nothing is copied: a node's
// record may hold a plugin state of hundreds of megabytes); empty for a value that is
// not an object or an array.
Status spanValue(json::Reader& reader, std::string_view& out) {
    size_t start = std::string_view::npos;
    // walkValue passes the same opening position with each token. After the walk the reader stands
    // just past the closing bracket, so the difference of the two positions is the value's length
    // with both brackets included.
    const Status walked = walkValue(reader, [&](const json::Token&, size_t opened_at) { start = opened_at; });
    if (!walked) return walked;
    // The view is valid only as long as the reader's input. A scalar gives an empty view, in which
    // stringMember finds no object, so deserializeImpl drops such a node entry.
    out = start == std::string_view::npos ? std::string_view()
                                          : reader.input().substr(start, reader.position() - start);
    return {};
}

// A byte string: a JSON string's unescaped bytes, or an array of integers 0..255.
Status readByteString(json::Reader& reader, std::string& out) {
    auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    if (token->kind == json::TokenKind::String) {
        out.assign(token->text);
        return {};
    }
    if (token->kind != json::TokenKind::ArrayBegin) return std::unexpected(Error::UnexpectedToken);
    out.clear();
    // [72, 105] becomes the two bytes of "Hi". If an element fails, the whole string fails and
    // `out` holds the bytes read up to there.
    while (true) {
        auto next = reader.next();
        if (!next) return std::unexpected(next.error());
        if (next->kind == json::TokenKind::ArrayEnd) return {};
        std::string_view text = next->text;
        // Quoted numbers are accepted as well, so ["72", 105] reads the same as [72, 105].
        if (next->kind != json::TokenKind::Number && next->kind != json::TokenKind::String)
            return std::unexpected(Error::UnexpectedToken);
        auto value = json::parseUnsigned(text, 255);
        if (!value) return std::unexpected(value.error());
        out.push_back(char(uint8_t(*value)));
    }
}

// A key missing from the document leaves the value given here, so a patch without "bpm" loads at
// 120. The migration does not go by this `version` but by the one peekVersion read beforehand.
struct TopScalars {
    uint32_t version = 0;
    float bpm = 120;
    uint8_t root_pitch = 60;
    float master_volume = 0.8f;
    int32_t clock_division = 4;
};
constexpr json::FieldDesc top_fields[] = {
    JSON_FIELD(TopScalars, version),        JSON_FIELD(TopScalars, bpm),
    JSON_FIELD(TopScalars, root_pitch),     JSON_FIELD(TopScalars, master_volume),
    JSON_FIELD(TopScalars, clock_division),
};

// Read so that a missing or malformed count refuses the document. The numbers are not compared
// with the lists and go no further than readGraphData.
struct Counts {
    uint64_t node_count = 0;
    uint64_t connection_count = 0;
};
// readGraphData picks these rows by position, node_count as 0 and connection_count as 1, so their
// order must not change.
constexpr json::FieldDesc count_fields[] = {
    JSON_FIELD(Counts, node_count).mandatory(),
    JSON_FIELD(Counts, connection_count).mandatory(),
};

// A cable must name both of its ends; the two signal types may be absent and then keep the values
// SerializedConnection starts with.
constexpr json::FieldDesc connection_fields[] = {
    JSON_FIELD(SerializedConnection, source_node).mandatory(),
    JSON_FIELD(SerializedConnection, source_port).mandatory(),
    JSON_FIELD(SerializedConnection, target_node).mandatory(),
    JSON_FIELD(SerializedConnection, target_port).mandatory(),
    JSON_FIELD(SerializedConnection, source_signal_type),
    JSON_FIELD(SerializedConnection, target_signal_type),
};

// A position object may leave out x or y, which then stay 0; readLayout insists only on the object
// itself.
struct Position {
    float x = 0;
    float y = 0;
};
constexpr json::FieldDesc position_fields[] = {JSON_FIELD(Position, x), JSON_FIELD(Position, y)};

struct LayoutScalars {
    uint16_t node_id = 0;
    uint16_t subpatch_id = 0;
    bool hidden = false;
};
constexpr json::FieldDesc layout_fields[] = {
    JSON_FIELD(LayoutScalars, node_id),
    JSON_FIELD(LayoutScalars, subpatch_id),
    JSON_FIELD(LayoutScalars, hidden),
};

// Holds the keys of a subpatch entry that the field table can read. The name is not among them: it
// may be a string or an array of bytes, so readSubpatchEntry takes it with readByteString.
struct EntryScalars {
    uint16_t id = 0;
    uint16_t parent_id = 0;
    int8_t override_width = -1;
    int8_t override_height = -1;
    uint8_t num_exposed = 0;
    subpatch::ExposedParam exposed_params[subpatch::max_exposed];
};
constexpr json::FieldDesc entry_fields[] = {
    JSON_FIELD(EntryScalars, id),
    JSON_FIELD(EntryScalars, parent_id),
    JSON_FIELD(EntryScalars, override_width),
    JSON_FIELD(EntryScalars, override_height),
    JSON_FIELD(EntryScalars, num_exposed),
    JSON_RECORD(EntryScalars, exposed_params, subpatch::exposed_param_fields),
};

// Keys that need their own reader are taken first and the rest go through the field table. The
// scalars and the position are copied to `out` only when node_id and position were both present,
// while visible_mod_ports is written into it directly.
Status readLayout(json::Reader& reader, SerializedLayout& out) {
    LayoutScalars scalars;
    Position position;
    bool has_id = false, has_position = false;
    Status status = readObject(reader, [&](std::string_view key) -> Status {
        if (key == "position") {
            has_position = true;
            return json::readRecord(reader, position_fields, &position);
        }
        if (key == "visible_mod_ports") return readByteString(reader, out.visible_mod_ports);
        // This only notes that the key is there; its value is still unread and is taken by the
        // table lookup below.
        if (key == "node_id") has_id = true;
        auto known = json::readKnownField(reader, layout_fields, key, &scalars);
        if (!known) return std::unexpected(known.error());
        // False means the table has no such key and its value still waits in the reader. It has to
        // be skipped, or the next key would be looked for in the middle of it.
        return *known ? Status{} : reader.skipValue();
    });
    if (!status) return status;
    if (!has_id || !has_position) return std::unexpected(Error::MissingField);
    out.node_id = scalars.node_id;
    out.position = {position.x, position.y};
    out.subpatch_id = scalars.subpatch_id;
    out.hidden = scalars.hidden;
    return {};
}

// Requires id, parent_id and name; other keys keep the defaults of EntryScalars. Ranges are not
// checked here: validateLoadedState later limits num_exposed and the label lengths and settles the
// parents.
Status readSubpatchEntry(json::Reader& reader, SerializedSubpatchEntry& out) {
    // The record carries max_exposed parameter records, so it is held on the heap and not in this
    // stack frame.
    auto scalars = std::make_unique<EntryScalars>();
    bool has_id = false, has_parent = false, has_name = false;
    Status status = readObject(reader, [&](std::string_view key) -> Status {
        if (key == "name") {
            has_name = true;
            return readByteString(reader, out.name);
        }
        if (key == "id") has_id = true;
        if (key == "parent_id") has_parent = true;
        auto known = json::readKnownField(reader, entry_fields, key, scalars.get());
        if (!known) return std::unexpected(known.error());
        return *known ? Status{} : reader.skipValue();
    });
    if (!status) return status;
    if (!has_id || !has_parent || !has_name) return std::unexpected(Error::MissingField);
    out.id = scalars->id;
    out.parent_id = scalars->parent_id;
    out.override_width = scalars->override_width;
    out.override_height = scalars->override_height;
    out.num_exposed = scalars->num_exposed;
    // All slots are copied, whatever num_exposed says, so `out` must have room for max_exposed of
    // them.
    std::copy(std::begin(scalars->exposed_params), std::end(scalars->exposed_params), out.exposed_params.begin());
    return {};
}

// One "orca_patches" entry: every key optional; the size is kept as written (the apply
// brings it into bounds).
struct OrcaEntryScalars {
    uint64_t index = 0;
    uint64_t width = orca_store::default_width;
    uint64_t height = orca_store::default_height;
};
constexpr json::FieldDesc orca_entry_fields[] = {
    JSON_FIELD(OrcaEntryScalars, index),
    JSON_FIELD(OrcaEntryScalars, width),
    JSON_FIELD(OrcaEntryScalars, height),
};

// Runs on the captured copy of one entry and not on the document's reader, so a failure costs only
// that patch. An empty object reads as index 0 with the default size and no new glyphs.
Status readOrcaEntry(json::Reader& reader, orca_store::SerializedPatch& out) {
    OrcaEntryScalars scalars;
    Status status = readObject(reader, [&](std::string_view key) -> Status {
        if (key == "glyphs") return readByteString(reader, out.glyphs);
        auto known = json::readKnownField(reader, orca_entry_fields, key, &scalars);
        if (!known) return std::unexpected(known.error());
        return *known ? Status{} : reader.skipValue();
    });
    if (!status) return status;
    out.index = scalars.index;
    out.width = scalars.width;
    out.height = scalars.height;
    return {};
}

// What readDocument collects before the pieces are judged one by one. The node views point into
// the text it was given, so that text has to outlive this record.
struct Document {
    TopScalars scalars;
    std::vector<std::string_view> nodes;  // each element's text, a view into the document
    std::vector<SerializedConnection> connections;
    std::vector<SerializedLayout> layout;
    std::vector<SerializedSubpatchEntry> subpatch_entries;
    std::vector<piano_roll_clips::SavedClip> piano_roll_clips;
    std::vector<audio_clips::SavedClip> audio_clips;
    std::vector<automation_clips::SavedClip> automation_clips;
    std::vector<arrangement::SavedTrack> arrangement_tracks;
    // Three sections held as copied JSON text: an entry that is valid JSON but does not fit its
    // format gets through the document walk and is judged later by deserializeImpl.
    std::vector<std::string> step_sequences;
    std::vector<std::string> orca_patches;
    std::vector<std::string> markov_chains;  // parsed once the whole document has
};

// Cables are read into records at once, so a malformed cable refuses the whole document. Nodes are
// only cut out as text: broken JSON or a repeated key inside a node fails here, but any other
// fault in it is found by readNode and costs that node alone.
Status readGraphData(json::Reader& reader, Document& doc) {
    Counts counts;
    bool has_nodes = false, has_connections = false, has_node_count = false, has_connection_count = false;
    Status status = readObject(reader, [&](std::string_view key) -> Status {
        if (key == "nodes") {
            has_nodes = true;
            return readArray(reader, [&]() {
                // The slot is added first and filled in place. An empty slot left by a failed read
                // does no harm to the result, since the document is then refused.
                doc.nodes.emplace_back();
                return spanValue(reader, doc.nodes.back());
            });
        }
        if (key == "connections") {
            has_connections = true;
            return readArray(reader, [&]() {
                SerializedConnection c;
                if (auto read = json::readRecord(reader, connection_fields, &c); !read) return read;
                doc.connections.push_back(c);
                return Status{};
            });
        }
        if (key == "node_count" || key == "connection_count") {
            // Both counts share this branch: the flag picks which presence mark is set and which
            // row of count_fields reads the value.
            const bool nodes = key == "node_count";
            (nodes ? has_node_count : has_connection_count) = true;
            const json::FieldDesc& field = nodes ? count_fields[0] : count_fields[1];
            return json::readFieldValue(reader, field, &counts);
        }
        return reader.skipValue();
    });
    if (!status) return status;
    if (!has_nodes || !has_connections || !has_node_count || !has_connection_count)
        return std::unexpected(Error::MissingField);
    return {};  // the counts are checked; the lists' own lengths count
}

// `failed_at`: where the reader stood when the document was refused.
Status readDocument(std::string_view text, Document& doc, size_t& failed_at) {
    json::Reader reader(text);
    failed_at = text.size();
    // Only these two sections are required. Each of the others may be missing, which leaves its
    // list in `doc` empty.
    bool has_graph = false, has_layout = false;
    Status status = readObject(reader, [&](std::string_view key) -> Status {
        if (key == "graph_data") {
            has_graph = true;
            return readGraphData(reader, doc);
        }
        if (key == "layout_data") {
            has_layout = true;
            return readArray(reader, [&]() {
                doc.layout.emplace_back();
                return readLayout(reader, doc.layout.back());
            });
        }
        if (key == "subpatch_entries") {
            return readArray(reader, [&]() {
                doc.subpatch_entries.emplace_back();
                return readSubpatchEntry(reader, doc.subpatch_entries.back());
            });
        }
        if (key == step_sequences::section_key) {
            // Each entry is captured without being interpreted, so a sequence in an incompatible
            // format can be skipped later while the document still loads.
            return readArray(reader, [&]() {
                doc.step_sequences.emplace_back();
                return captureValue(reader, doc.step_sequences.back());
            });
        }
        if (key == orca_store::section_key) {
            return readArray(reader, [&]() {
                doc.orca_patches.emplace_back();
                return captureValue(reader, doc.orca_patches.back());
            });
        }
        if (key == markov_chains::section_key) {
            return readArray(reader, [&]() {
                doc.markov_chains.emplace_back();
                return captureValue(reader, doc.markov_chains.back());
            });
        }
        // A clip that does not read rejects the whole document.
        if (key == piano_roll_clips::section_key) return piano_roll_clips::readSection(reader, doc.piano_roll_clips);
        if (key == audio_clips::section_key) return audio_clips::readSection(reader, doc.audio_clips);
        if (key == automation_clips::section_key) return automation_clips::readSection(reader, doc.automation_clips);
        if (key == arrangement::section_key) return arrangement::readSection(reader, doc.arrangement_tracks);
        auto known = json::readKnownField(reader, top_fields, key, &doc.scalars);
        if (!known) return std::unexpected(known.error());
        return *known ? Status{} : reader.skipValue();
    });
    // Taken before the status is looked at: after a failure it marks where reading stopped, and
    // after success it is the end of the top-level object, which the checks below report unless
    // they set their own.
    failed_at = reader.position();
    if (!status) return status;
    // Nothing but white space may follow the top-level object. A token that reads well but is not
    // the end, as in {} {}, is a syntax error, reported at the end of the first object.
    if (auto end = reader.next(); !end) {
        failed_at = reader.position();
        return std::unexpected(end.error());
    } else if (end->kind != json::TokenKind::End) {
        return std::unexpected(Error::SyntaxError);
    }
    if (!has_graph || !has_layout) return std::unexpected(Error::MissingField);
    return {};
}

// The first member of the object in `text` named `key`, when it is a string.
std::optional<std::string> stringMember(std::string_view text, std::string_view key) {
    // Uses its own reader, so looking up the type does not move the one that readNode later starts
    // on the same text.
    json::Reader reader(text);
    auto begin = reader.next();
    if (!begin || begin->kind != json::TokenKind::ObjectBegin) return std::nullopt;
    while (true) {
        auto name = reader.next();
        // The closing brace is not a String token, so an object without the key ends the search
        // here.
        if (!name || name->kind != json::TokenKind::String) return std::nullopt;
        if (name->text != key) {
            if (!reader.skipValue()) return std::nullopt;
            continue;
        }
        auto value = reader.next();
        // The search stops at the first member with that name, even when its value is no string.
        if (!value || value->kind != json::TokenKind::String || value->key) return std::nullopt;
        return std::string(value->text);
    }
}

// " (id 7)" for a node element whose "id" is a number or a text, as the file writes it
// (cut to 24 characters); nothing otherwise. For the log's words about a dropped node.
std::string idText(std::string_view element) {
    // Also called for elements that readNode has refused, so whatever does not fit gives an empty
    // text and no error.
    json::Reader reader(element);
    auto begin = reader.next();
    if (!begin || begin->kind != json::TokenKind::ObjectBegin) return {};
    while (true) {
        auto name = reader.next();
        if (!name || name->kind != json::TokenKind::String) return {};
        if (name->text != "id") {
            if (!reader.skipValue()) return {};
            continue;
        }
        auto value = reader.next();
        if (!value || (value->kind != json::TokenKind::Number && value->kind != json::TokenKind::String)) return {};
        const std::string_view text = value->text.substr(0, 24);
        // A quoted id keeps its quotes, (id "7") beside (id 7), so the message can be matched with
        // the spelling in the file.
        return value->kind == json::TokenKind::String ? fmt::format(" (id \"{}\")", text) : fmt::format(" (id {})", text);
    }
}

// One node element as a typed node object: "id", "node_type", "data", all required.
// `forced` replaces the type the element names (the Mixer3 migration).
Result<SerializedNode> readNode(std::string_view text, std::optional<NodeType> forced,
                                allocators::MemorySource& memory) {
    json::Reader reader(text);
    SerializedNode node;
    bool has_id = false, has_type = false, has_data = false;
    Status status = readObject(reader, [&](std::string_view key) -> Status {
        if (key == "id") {
            has_id = true;
            auto token = reader.next();
            if (!token) return std::unexpected(token.error());
            if (token->kind != json::TokenKind::Number && token->kind != json::TokenKind::String)
                return std::unexpected(Error::UnexpectedToken);
            // 0 and 65535 still pass here; validateLoadedState drops them with a message of their
            // own. Anything larger or negative fails the node.
            auto id = json::parseUnsigned(token->text, UINT16_MAX);
            if (!id) return std::unexpected(id.error());
            node.id = uint16_t(*id);
            return {};
        }
        if (key == "node_type") {
            has_type = true;
            auto token = reader.next();
            if (!token) return std::unexpected(token.error());
            // The type token has already been taken from the reader, so the forced type can
            // replace it and reading goes on with the next key.
            if (forced) {
                node.node_type = *forced;
                return {};
            }
            // A tag name is tried before a number, so a string is read as a type index only when
            // no type has that name.
            if (token->kind == json::TokenKind::String) {
                if (auto type = nodeTypeFromName(token->text)) {
                    node.node_type = *type;
                    return {};
                }
            }
            if (token->kind == json::TokenKind::Number || token->kind == json::TokenKind::String) {
                // The limit is the last valid index, which keeps the cast below within the
                // per-type tables.
                auto number = json::parseUnsigned(token->text, node_type_count - 1);
                if (number) {
                    node.node_type = NodeType(*number);
                    return {};
                }
            }
            return std::unexpected(Error::InvalidEnumTag);
        }
        if (key == "data") {
            has_data = true;
            // The data is parsed without reference to node_type, because the keys may come in any
            // order and the type may not have been read yet.
            auto data = parseNodeData(reader, memory);
            if (!data) return std::unexpected(data.error());
            node.data = *data;
            return {};
        }
        return reader.skipValue();
    });
    if (!status) return std::unexpected(status.error());
    if (!has_id || !has_type || !has_data) return std::unexpected(Error::MissingField);
    return node;
}

// Steps past each whole match, so overlapping ones count once: "aa" occurs once in "aaa". `needle`
// must not be empty, or the search would never move on.
size_t countOccurrences(std::string_view text, std::string_view needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// Copies the stretch before each match, then the replacement, and finally the rest after the last
// match. `from` must not be empty, for the same reason as in countOccurrences. The space reserved
// is enough when `to` is no longer than `from`, as in the one call here.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

// Runs the stages in order and may throw when memory runs out, which deserializeGraphState turns
// into an error. `failed_at` is set only when readDocument refuses the text; a Markov chain that
// does not read also refuses the patch, but gives no position.
Result<LoadedGraphState> deserializeImpl(std::string_view original, std::optional<size_t>* failed_at) {
    log::info("Starting graph state deserialization");
    // 0 stands for a missing version and also for text that does not read, so a broken document
    // goes through the rewrite too before readDocument reports its error.
    const uint32_t version = peekVersion(original);
    log::info("Patch version: {} (current: {})", version, project_version);

    // Has to live as long as `doc`: after a migration the node views point into this string and
    // not into `original`.
    std::string migrated;
    std::string_view text = original;
    if (version == 0) {
        log::info("Applying migrations from version 0 to {}", project_version);
        // The search covers the raw text and not just the node types, so any complete string
        // "Mixer3" is renamed, wherever it stands.
        if (const size_t count = countOccurrences(original, mixer3_quoted); count != 0) {
            log::info("Migrating {} occurrence(s) of 'Mixer3' -> 'Mixer'", count);
            migrated = replaceAll(original, mixer3_quoted, mixer_quoted);
            text = migrated;
        }
    }

    Document doc;
    size_t stopped_at = 0;
    Status parsed = readDocument(text, doc, stopped_at);
    if (!parsed) {
        // The migration only shortens quoted names: an offset past one is a few bytes early.
        if (failed_at) *failed_at = stopped_at;
        log::error("Failed to parse patch JSON: error.{}", errorName(parsed.error()));
        return std::unexpected(parsed.error());
    }

    // From here on the JSON is known to be well formed, and a problem costs a single entry; only a
    // Markov chain can still refuse the patch.
    LoadedGraphState state;
    allocators::GeneralMemorySource memory;
    std::unordered_set<uint16_t> loaded_ids;
    size_t skipped_nodes = 0;
    for (const std::string_view element : doc.nodes) {
        auto type_name = stringMember(element, "node_type");
        if (!type_name) {
            // Not an object, or no type in words: nothing of it can be made.
            log::warning("Skipping a node entry without a type name");
            state.dropped_nodes.push_back("a node entry without a type name");
            ++skipped_nodes;
            continue;
        }
        std::optional<NodeType> forced;
        // A removal that is intended, so it counts as skipped but is not listed in dropped_nodes.
        // The id never enters loaded_ids, so the cables of the node are dropped below and do get
        // listed.
        if (version == 0 && *type_name == "MonoToStereo") {
            log::info("Skipping deprecated node 'MonoToStereo'");
            log::info("Removing deprecated node type: '{}'", *type_name);
            ++skipped_nodes;
            continue;
        }
        if (version == 0 && *type_name == "Mixer3") {
            log::info("Migrating 'Mixer3' -> 'Mixer'");
            forced = NodeType::Mixer;
        } else if (!nodeTypeFromName(*type_name)) {
            log::warning("Skipping unknown node type: '{}'", *type_name);
            state.dropped_nodes.push_back(fmt::format("a node of the unknown type '{}'{}", *type_name, idText(element)));
            ++skipped_nodes;
            continue;
        }
        // The type name is known to be good at this point, so a failure lies in the id, the data
        // or a missing key. The node is dropped, and the message gives the id as the file writes
        // it.
        auto node = readNode(element, forced, memory);
        if (!node) {
            log::warning("Failed to parse node of type '{}': error.{}", *type_name, errorName(node.error()));
            state.dropped_nodes.push_back(fmt::format("a node of type '{}'{}: its record does not read (error.{})",
                                                      *type_name, idText(element), errorName(node.error())));
            ++skipped_nodes;
            continue;
        }
        state.nodes.push_back(*node);
        // Holds ids of nodes that were read, with 0, 65535 and repeated ids still among them.
        // validateLoadedState sorts those out and therefore filters the cables a second time.
        loaded_ids.insert(node->id);
    }
    if (skipped_nodes != 0) log::info("Skipped {} node(s) during loading", skipped_nodes);

    size_t skipped_connections = 0;
    for (const SerializedConnection& c : doc.connections) {
        // Both ends must have been read. The message names the missing end: with only node 4
        // loaded, a cable from 4 to 9 reports 9, and one from 8 to 9 reports 8, the source.
        if (loaded_ids.contains(c.source_node) && loaded_ids.contains(c.target_node)) {
            state.connections.push_back(c);
            continue;
        }
        ++skipped_connections;
        state.dropped_cables.push_back(
            fmt::format("the cable from node {} output {} to node {} input {}: node {} was not read", c.source_node,
                        c.source_port, c.target_node, c.target_port,
                        loaded_ids.contains(c.source_node) ? c.target_node : c.source_node));
    }
    if (skipped_connections != 0)
        log::info("Skipped {} connection(s) referencing removed nodes", skipped_connections);

    size_t skipped_sequences = 0;
    for (const std::string& element : doc.step_sequences) {
        json::Reader reader(element);
        // A fresh sequence for each entry, so a half-read one that fails is thrown away and leaves
        // nothing in the state.
        step_sequences::Sequence sequence;
        if (auto read = step_sequences::readSavedSequence(reader, sequence); !read) {
            log::warning("Skipping step sequence with incompatible format: error.{}", errorName(read.error()));
            ++skipped_sequences;
            continue;
        }
        state.step_sequences.push_back(sequence);
    }
    if (skipped_sequences != 0) log::info("Skipped {} step sequence(s) with incompatible format", skipped_sequences);

    for (const std::string& element : doc.orca_patches) {
        json::Reader reader(element);
        orca_store::SerializedPatch patch;
        // Handled like the step sequences: a patch that does not read is logged and left out, and
        // the load goes on.
        if (auto read = readOrcaEntry(reader, patch); !read) {
            log::warning("Skipping ORCA patch with incompatible format: error.{}", errorName(read.error()));
            continue;
        }
        state.orca_patches.push_back(std::move(patch));
    }
    for (const std::string& element : doc.markov_chains) {
        json::Reader reader(element);
        // Read in place, unlike the sections above. That leaves no half-read chain in a result,
        // because a failure returns the error and discards the whole state.
        state.markov_chains.emplace_back();
        if (auto read = markov_chains::readSavedChain(reader, state.markov_chains.back()); !read) {
            log::error("Failed to parse Markov chain: error.{}", errorName(read.error()));
            return std::unexpected(read.error());
        }
    }

    // These sections were fully read during the document walk, so they are moved over and not
    // copied; `doc` is not used for them again.
    state.piano_roll_clips = std::move(doc.piano_roll_clips);
    state.audio_clips = std::move(doc.audio_clips);
    state.automation_clips = std::move(doc.automation_clips);
    state.arrangement_tracks = std::move(doc.arrangement_tracks);
    state.layout = std::move(doc.layout);
    state.subpatch_entries = std::move(doc.subpatch_entries);
    state.bpm = doc.scalars.bpm;
    state.root_pitch = doc.scalars.root_pitch;
    state.master_volume = doc.scalars.master_volume;
    state.clock_division = doc.scalars.clock_division;
    // Must come before the counts are taken, as it can still remove nodes and cables. With 10
    // nodes read and one repeated id, node_count is 9.
    validateLoadedState(state);
    state.node_count = state.nodes.size();
    state.connection_count = state.connections.size();
    log::info("Loaded {} nodes and {} connections", state.node_count, state.connection_count);
    return state;
}

}  // namespace

// Goes through the whole top level without building anything, skipping each value that is not the
// version. Any read error gives 0, even when a version was found before it.
uint32_t peekVersion(std::string_view text) {
    json::Reader reader(text);
    auto begin = reader.next();
    if (!begin || begin->kind != json::TokenKind::ObjectBegin) return 0;
    std::optional<uint32_t> version;
    while (true) {
        auto key = reader.next();
        if (!key) return 0;
        if (key->kind == json::TokenKind::ObjectEnd) break;
        // The first version counts; a later one is skipped like any other key.
        if (key->text != "version" || version) {
            if (!reader.skipValue()) return 0;
            continue;
        }
        auto value = reader.next();
        if (!value) return 0;
        const std::string_view raw = value->text;
        // Only a plain integer is taken as a version: 1.0, 1e0 and the string "1" all count as 0.
        const bool integer_text = value->kind == json::TokenKind::Number &&
                                  raw.find_first_of(".eE") == std::string_view::npos;
        if (!integer_text) {
            version = 0;
            continue;
        }
        const bool negative = raw.starts_with('-');
        // The sign is cut off first because only the digits are parsed. A magnitude above the
        // 64-bit range counts as version 0.
        auto magnitude = json::parseUnsigned(negative ? raw.substr(1) : raw, UINT64_MAX);
        if (!magnitude) {
            version = 0;
            continue;
        }
        // Negative numbers wrap and the low 32 bits are kept, so -1 becomes 4294967295 and not 0,
        // and the version 0 migration does not run for it.
        version = uint32_t(negative ? uint64_t(0) - *magnitude : *magnitude);
    }
    // The whole text must read for the peek to count.
    if (auto end = reader.next(); !end || end->kind != json::TokenKind::End) return 0;
    return version.value_or(0);
}

// The entry point that keeps allocation failures from leaving as exceptions. `failed_at` may be
// null; otherwise it is emptied first, so a position from an earlier call cannot be taken for this
// one's.
Result<LoadedGraphState> deserializeGraphState(std::string_view text, std::optional<size_t>* failed_at) {
    if (failed_at) failed_at->reset();
    try {
        return deserializeImpl(text, failed_at);
    } catch (const std::bad_alloc&) {
        // Both exceptions mean that the data did not fit: bad_alloc when memory runs out,
        // length_error when a container is asked to grow past its maximum size.
        return std::unexpected(Error::OutOfMemory);
    } catch (const std::length_error&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

// Works on the state in place: nodes first, then the cables that depend on them, then the subpatch
// entries. Whatever is dropped is logged, and nodes and cables are also listed in the state for
// the caller.
void validateLoadedState(LoadedGraphState& state) {
    // Node ids: 0 and 65535 name no node; a repeated id keeps its first node. Cables of
    // the dropped nodes go with them (the first node of an id keeps its cables).
    std::unordered_set<uint16_t> kept;
    std::vector<SerializedNode> nodes;
    nodes.reserve(state.nodes.size());
    for (SerializedNode& node : state.nodes) {
        // The range is checked before the id is recorded, so 0 and 65535 never enter `kept` and
        // cables that name them fall out below.
        if (node.id == 0 || node.id > max_loaded_id) {
            log::warning("Dropping node of type '{}' with id {}: outside 1..{}", nodeTypeTagName(node.node_type),
                         node.id, max_loaded_id);
            state.dropped_nodes.push_back(fmt::format("a node of type '{}' with id {}: ids run from 1 to {}",
                                                      nodeTypeTagName(node.node_type), node.id, max_loaded_id));
            continue;
        }
        // insert reports false for an id already present, so with two nodes of id 5 the later one
        // goes, and cables to 5 now mean the first.
        if (!kept.insert(node.id).second) {
            log::warning("Dropping node of type '{}': id {} is used by an earlier node",
                         nodeTypeTagName(node.node_type), node.id);
            state.dropped_nodes.push_back(fmt::format("a node of type '{}' with id {}: an earlier node has that id",
                                                      nodeTypeTagName(node.node_type), node.id));
            continue;
        }
        nodes.push_back(std::move(node));
    }
    state.nodes = std::move(nodes);
    // The test also records each cable it rejects. That relies on erase_if asking once per
    // element; a second call would list the cable twice.
    std::erase_if(state.connections, [&](const SerializedConnection& c) {
        if (kept.contains(c.source_node) && kept.contains(c.target_node)) return false;
        state.dropped_cables.push_back(
            fmt::format("the cable from node {} output {} to node {} input {}: node {} was not read", c.source_node,
                        c.source_port, c.target_node, c.target_port,
                        kept.contains(c.source_node) ? c.target_node : c.source_node));
        return true;
    });

    // Subpatch entries: counts and lengths within their tables, ids 1 or more and
    // unique, parents that exist and lead to the top level.
    std::map<uint16_t, uint16_t> parents;
    std::vector<SerializedSubpatchEntry> entries;
    for (SerializedSubpatchEntry& entry : state.subpatch_entries) {
        // Id 0 is refused because a parent_id of 0 means the top level. As with nodes, the first
        // entry of a repeated id stays.
        if (entry.id == 0 || parents.contains(entry.id)) {
            log::warning("Dropping subpatch entry with id {}", entry.id);
            continue;
        }
        // Cuts the count to the size of the table, so code that loops up to num_exposed stays
        // within exposed_params.
        entry.num_exposed = std::min<uint8_t>(entry.num_exposed, uint8_t(subpatch::max_exposed));
        // Covers every slot and not only the first num_exposed, so a label length is in range even
        // in a slot that is not counted.
        for (auto& exposed : entry.exposed_params)
            exposed.label_len = std::min<uint8_t>(exposed.label_len, uint8_t(subpatch::exposed_label_capacity));
        parents[entry.id] = entry.parent_id;
        entries.push_back(std::move(entry));
    }
    // Each entry is walked up once: a walk stops at the top level or at an entry already
    // settled, so a long chain costs its length, not its length squared.
    std::map<uint16_t, size_t> index_of;
    // Turns an id into its place in `entries`. The places hold because the vector neither grows
    // nor shrinks from here until it is moved into the state.
    for (size_t i = 0; i < entries.size(); ++i) index_of[entries[i].id] = i;
    // on_path marks entries of the current walk and settled those of earlier walks. Meeting the
    // first means a loop; meeting the second means the rest of the way up is already known to
    // reach the top.
    enum Mark : uint8_t { unseen, on_path, settled };
    std::vector<Mark> marks(entries.size(), unseen);
    const auto moveToTop = [&](size_t i) {
        // Logged before the change, because the message shows the old parent.
        log::warning("Subpatch {} has an unknown or looping parent {}; moved to the top level", entries[i].id,
                     entries[i].parent_id);
        entries[i].parent_id = 0;
        parents[entries[i].id] = 0;
    };
    std::vector<size_t> path;
    for (size_t first = 0; first < entries.size(); ++first) {
        path.clear();
        // With parents 1 to 2, 2 to 3 and 3 to 1, the walk from 1 marks all three and finds 1
        // again from 3. Entry 1 moves to the top, while 2 keeps 3 and 3 keeps 1. An entry that is
        // its own parent is caught the same way on its first step.
        for (size_t at = first; marks[at] == unseen;) {
            marks[at] = on_path;
            path.push_back(at);
            const uint16_t parent = entries[at].parent_id;
            if (parent == 0) break;
            const auto found = index_of.find(parent);
            if (found == index_of.end()) {
                // The parent id belongs to no kept entry, so the entry itself moves up and its own
                // children stay below it.
                moveToTop(at);
                break;
            }
            if (marks[found->second] == on_path) {
                moveToTop(found->second);  // a loop: broken where it closes
                break;
            }
            at = found->second;
        }
        // Done only after the walk has ended. Marked settled any earlier, an entry of this walk
        // would look like a finished one and a loop would go unnoticed.
        for (size_t i : path) marks[i] = settled;
    }
    // Each remaining entry now has a unique id, and its chain of parents ends at 0, so code that
    // follows parent_id upwards comes to an end.
    state.subpatch_entries = std::move(entries);
}

}  // namespace graph::serialization
