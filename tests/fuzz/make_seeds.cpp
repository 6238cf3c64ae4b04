// Writes seed inputs for every fuzz target from what the program's own writers produce:
// `fuzz_seeds <folder> <source folder>` fills <folder>/<target>/ (the starter content
// under <source folder>/data gives the presets their seeds). A project with one node of
// every type and every section filled, one small project per node type, a preset per
// type, a saved subpatch, settings, a session record, a theme, catalogue caches, scan
// answers, a packed bundle, a file index cache, WAV files, meshes and ORCA text.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "assets/wav_file.h"
#include "base/file_index.h"
#include "graph/core/graph.h"
#include "graph/plugins/plugin_cache.h"
#include "graph/plugins/plugin_registry.h"
#include "graph/plugins/plugin_scan.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_type.h"
#include "graph/saved/node_data.h"
#include "graph/stores/arrangement.h"
#include "graph/stores/automation_clips.h"
#include "graph/stores/markov_chains.h"
#include "graph/stores/orca_store.h"
#include "graph/stores/piano_roll_clips.h"
#include "graph/stores/step_sequences.h"
#include "gui/gui.h"
#include "gui/nodes/gui_node.h"
#include "gui/project/save_load.h"
#include "gui/project/subpatch_library.h"
#include "gui/project/subpatch_manager.h"
#include "gui/settings/settings.h"
#include "gui/widgets/theme.h"
#include "json/writer.h"

namespace {

namespace fs = std::filesystem;
namespace save_load = gui::save_load;
using graph::NodeType;

fs::path out_root;

void seed(std::string_view target, std::string_view name, std::string_view bytes) {
    const fs::path folder = out_root / target;
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string typePrefix(NodeType type) {
    const auto t = uint16_t(type);
    return std::string{char(t & 0xFF), char(t >> 8)};
}

// A node on the canvas, as the editor adds one; 0 when the type cannot be made here.
uint16_t place(gui::GUI& root, NodeType type, std::array<float, 2> at) {
    graph::Graph& g = *root.graph;
    const uint16_t id = g.reserveNodeId(type);
    if (id == 0 || !g.createNode(id, type)) return 0;
    auto record = gui::createGUINode(*g.findNode(id), at);
    if (!record) {
        g.removeNode(id);
        return 0;
    }
    root.gui_nodes.insert(std::move(*record));
    return id;
}

void fillSections() {
    namespace seq = graph::step_sequences;
    seq::Sequence& sequence = seq::sequences[0];
    sequence.active = true;
    sequence.name_len = 5;
    std::snprintf(sequence.name, sizeof sequence.name, "Beats");
    for (uint8_t step = 0; step < 16; step += 3) sequence.channels[0].steps[step] = 100;
    sequence.channels[1].length = 12;

    namespace markov = graph::markov_chains;
    if (const auto chain = markov::createChain("Walk")) {
        markov::Chain& c = markov::chains[*chain];
        const auto a = c.addState(1, 1), b = c.addState(2, 1);
        if (a && b) {
            (void)c.addEdge(*a, *b);
            (void)c.addEdge(*b, *a);
        }
    }

    namespace rolls = graph::piano_roll_clips;
    if (const auto clip = rolls::createClip()) {
        rolls::clips[*clip].setName("Riff");
        for (uint8_t n = 0; n < 8; ++n)
            (void)rolls::clips[*clip].addNote({.start = n * 0.5f, .duration = 0.5f, .pitch = uint8_t(60 + n), .velocity = 100});
    }
    namespace automation = graph::automation_clips;
    if (const auto clip = automation::createClip()) {
        (void)automation::clips[*clip].addPoint(0, 0.25f);
        (void)automation::clips[*clip].addPoint(4, 1.0f);
    }
    namespace arrangement = graph::arrangement;
    arrangement::Track& track = arrangement::tracks[0];
    track.used = 1;
    track.id = arrangement::next_track_id++;
    track.kind = arrangement::TrackKind::midi;
    track.setName("Lead");
    (void)track.addPlacement(0, 0, 8);
    (void)track.addPlacement(0, 8, 4);
}

void projectSeeds(gui::GUI& root) {
    // One small project per node type: small inputs mutate faster.
    for (uint16_t t = 0; t < graph::node_type_count; ++t) {
        const auto type = NodeType(t);
        if (!save_load::newProject(root)) continue;
        if (place(root, type, {10, 10}) == 0) continue;
        if (const auto text = save_load::serializeGraphState(root))
            seed("project_fuzz", fmt::format("type-{}.patch", graph::nodeTypeTagName(type)), *text);
    }
    // One project holding every type, cables between neighbours, every section filled.
    if (!save_load::newProject(root)) return;
    std::vector<uint16_t> ids;
    for (uint16_t t = 0; t < graph::node_type_count; ++t) {
        const uint16_t id = place(root, NodeType(t), {float(t % 20) * 8, float(t / 20) * 8});
        if (id) ids.push_back(id);
    }
    graph::Graph& g = *root.graph;
    for (size_t i = 1; i < ids.size(); ++i) {
        const graph::Node* from = g.findNode(ids[i - 1]);
        const graph::Node* to = g.findNode(ids[i]);
        if (!from || !to || from->outputs.empty() || to->inputs.empty()) continue;
        if (g.connectPortsImpl(ids[i - 1], 0, ids[i], 0, false)) root.edges.push_back({ids[i - 1], ids[i], 0, 0});
    }
    fillSections();
    // A subpatch of the first few nodes.
    root.selection.clear();
    for (size_t i = 0; i < ids.size() && i < 4; ++i) (void)root.selection.add(ids[i]);
    (void)gui::subpatch_manager::createSubpatchFromSelection(root);
    if (const auto text = save_load::serializeGraphState(root)) seed("project_fuzz", "every-type.patch", *text);
    for (const auto& [id, entry] : root.subpatches) {
        if (const auto text = gui::subpatch_library::buildSubpatchDocument(root, id))
            seed("subpatch_fuzz", fmt::format("subpatch-{}.subpatch", id), *text);
    }
    if (save_load::newProject(root)) {
        if (const auto text = save_load::serializeGraphState(root)) {
            seed("project_fuzz", "new.patch", *text);
            seed("subpatch_fuzz", "new.subpatch", *text);
        }
    }
}

void presetSeeds(gui::GUI& root, const fs::path& source) {
    (void)save_load::newProject(root);
    for (uint16_t t = 0; t < graph::node_type_count; ++t) {
        const auto type = NodeType(t);
        const uint16_t id = root.graph->reserveNodeId(type);
        if (id == 0 || !root.graph->createNode(id, type)) continue;
        json::Writer writer;
        if (graph::writeNodeData(writer, graph::nodeDataToUnion(*root.graph->findNode(id)))) {
            seed("preset_fuzz", fmt::format("{}.json", graph::nodeTypeTagName(type)), typePrefix(type) + writer.text());
            seed("node_record_fuzz", fmt::format("{}.json", graph::nodeTypeTagName(type)), writer.text());
        }
        root.graph->removeNode(id);
    }
    std::error_code ignored;
    for (const auto& file : fs::recursive_directory_iterator(source / "data" / "presets", ignored)) {
        if (!file.is_regular_file()) continue;
        const auto type = graph::nodeTypeFromName(file.path().parent_path().filename().string());
        if (!type) continue;
        std::ifstream in(file.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        seed("preset_fuzz", fmt::format("shipped-{}-{}", graph::nodeTypeTagName(*type), file.path().filename().string()),
             typePrefix(*type) + text);
        seed("node_record_fuzz",
             fmt::format("shipped-{}-{}", graph::nodeTypeTagName(*type), file.path().filename().string()), text);
    }
}

void fileSeeds(const fs::path& source) {
    namespace settings = gui::settings;
    settings::Settings defaults;
    seed("settings_fuzz", "defaults.json", defaults.toJson());
    seed("settings_fuzz", "theme.json", R"({"theme_name":"ochre","ui_scale":1.5,"buffer_size":512})");

    if (const auto text = save_load::encodeSession("session.patch", "session.patch"))
        seed("session_fuzz", "saved.json", *text);
    if (const auto text = save_load::encodeSession("session.patch", std::nullopt))
        seed("session_fuzz", "untitled.json", *text);

    gui::theme::resetToBuiltIn();
    seed("theme_fuzz", "built-in.json", gui::theme::formatThemeFile());
    std::error_code ignored;
    for (const auto& file : fs::directory_iterator(source / "data" / "themes", ignored)) {
        std::ifstream in(file.path(), std::ios::binary);
        seed("theme_fuzz", file.path().filename().string(), std::string((std::istreambuf_iterator<char>(in)), {}));
    }

    namespace cache = graph::plugin_cache;
    seed("plugin_catalogue_fuzz", "two.json",
         cache::format({{"org.example.gain", "Gain", "/usr/lib/clap/gain.clap", ""},
                        {"0123456789abcdef0123456789abcdef", "Delay", "/usr/lib/vst3/delay.vst3", "Fx|Delay"}}));

    namespace scan = graph::plugin_scan;
    seed("scan_answer_fuzz", "listed.txt",
         scan::encodeLog("loading") + scan::encodeListed({"org.example.gain", "Gain", "Fx"}) +
             scan::encodeListed({"0123456789abcdef0123456789abcdef", "Delay", "Fx|Delay"}) + std::string(scan::done_line));
    seed("scan_answer_fuzz", "error.txt", scan::encodeError(graph::BundleError::NoPlugins) + std::string(scan::done_line));

    // A packed bundle: a manifest and a library member, as an uncompressed ustar file.
    const auto member = [](std::string_view name, std::string_view body) {
        std::string header(512, '\0');
        name.copy(header.data(), std::min<size_t>(name.size(), 100));
        std::snprintf(header.data() + 100, 8, "%07o", 0644);
        std::snprintf(header.data() + 124, 12, "%011o", unsigned(body.size()));
        header[156] = '0';
        std::memcpy(header.data() + 257, "ustar", 6);
        std::memcpy(header.data() + 263, "00", 2);
        std::memset(header.data() + 148, ' ', 8);
        unsigned sum = 0;
        for (const char c : header) sum += uint8_t(c);
        std::snprintf(header.data() + 148, 8, "%06o", sum);
        std::string padded(body);
        padded.resize((body.size() + 511) / 512 * 512, '\0');
        return header + padded;
    };
    namespace registry = graph::plugin_registry;
    seed("user_plugin_bundle_fuzz", "gain.bwplug",
         member(registry::bundle_manifest_member, R"({"format":1,"name":"Gain"})") +
             member(registry::bundle_library_member, "\x7f" "ELF not really") + std::string(1024, '\0'));

    // A file index cache of a small tree, for the roots the target reads it for.
    file_index::Builder builder;
    const std::vector<std::string> roots = {"/braidwell-fuzz/samples", "/braidwell-fuzz/samples/loops"};
    if (const auto top = builder.beginDir(roots[0], file_index::none, 1)) {
        (void)builder.addFile(*top, "Kick.wav", 2, 10, 20);
        (void)builder.addFile(*top, "snare.wav", 2, 30, 5);
        builder.dirs[*top].file_count = 2;
        if (const auto sub = builder.beginDir(roots[1], *top, 2)) {
            (void)builder.addFile(*sub, "loop 1.wav", 2, 7, 7);
            builder.dirs[*sub].file_count = 1;
        }
    }
    if (const auto index = builder.finish(roots)) {
        if (const auto bytes = file_index::encodeCache(**index, file_index::cache_variant))
            seed("file_index_cache_fuzz", "tree.cache", *bytes);
        (*index)->release();
    }

    // WAV files the program writes (float), and 16-bit PCM as most files are.
    const fs::path wav = out_root / "written.wav";
    assets::wav_file::Writer writer;
    if (writer.open(wav.c_str(), 2, 44100)) {
        std::vector<float> frames(64 * 2);
        for (size_t i = 0; i < frames.size(); ++i) frames[i] = float(i % 17) / 17.0f - 0.5f;
        (void)writer.write(frames.data(), 64);
        writer.close();
        std::ifstream in(wav, std::ios::binary);
        seed("wav_fuzz", "float.wav", std::string((std::istreambuf_iterator<char>(in)), {}));
    }
    fs::remove(wav, ignored);
    std::string pcm = "RIFF....WAVEfmt ";
    const auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) pcm += char(v >> (8 * i)); };
    const auto put16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) pcm += char(v >> (8 * i)); };
    put32(16), put16(1), put16(1), put32(22050), put32(44100), put16(2), put16(16);
    pcm += "data";
    put32(32);
    for (int i = 0; i < 16; ++i) put16(uint16_t(i * 2000));
    const uint32_t riff = uint32_t(pcm.size() - 8);
    for (int i = 0; i < 4; ++i) pcm[4 + i] = char(riff >> (8 * i));
    seed("wav_fuzz", "pcm16.wav", pcm);

    // Meshes, after the ending byte the target reads.
    seed("mesh_fuzz", "cube.obj",
         std::string(1, '\0') + "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                                "f 1 2 3 4\nf 5 6 7 8\nf 1 2 6 5\nf 2/1 3/2 7/3\nf -1 -2 -3\n");
    seed("mesh_fuzz", "tri.stl",
         std::string(1, '\1') + "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                                "endloop\nendfacet\nendsolid t\n");
    std::string binary_stl(1, '\3');
    binary_stl += std::string(80, ' ');
    binary_stl += std::string("\1\0\0\0", 4);
    const float triangle[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    binary_stl += std::string(reinterpret_cast<const char*>(triangle), sizeof triangle) + std::string(2, '\0');
    seed("mesh_fuzz", "tri-binary.stl", binary_stl);

    // The JSON reader: the program's own documents (the other targets' seeds, copied by
    // main) and the corners of the grammar.
    seed("json_reader_fuzz", "scalars.json", R"([0,-0,1.5e-7,-2E+3,1e308,"",true,false,null])");
    seed("json_reader_fuzz", "strings.json", R"({"a\u00e9\ud83c\udf36":"\"\\\/\b\f\n\r\t","":{}})");
    seed("json_reader_fuzz", "nested.json", std::string(200, '[') + std::string(200, ']'));

    // The extra sample folders (the target runs in a home of its own, so folders every
    // machine has): folders that exist and do not, blanks, CR LF ends, a NUL, an empty
    // line, a path longer than a folder row takes.
    seed("sample_paths_fuzz", "folders.txt", "/usr/share\n/tmp/\n/nonexistent/folder\n/\n");
    seed("sample_paths_fuzz", "blanks.txt", "  \t/usr \r\n\r\n\t\n" + std::string("/tmp\0/x\n", 8) + "/etc");
    seed("sample_paths_fuzz", "long.txt", "/" + std::string(1100, 'a') + "\n/usr/lib");

    std::ifstream demo(source / "data" / "orca" / "demo.orca", std::ios::binary);
    seed("orca_text_fuzz", "demo.orca", std::string((std::istreambuf_iterator<char>(demo)), {}));
    seed("orca_text_fuzz", "operators.orca", "1AC..\n.D4.*\nR..:03C\n#comment#\r\n");
}

// The JSON documents the other targets start from, as the JSON reader's seeds too, but
// for the largest: a tokenizer learns nothing more from a project of every type, and each
// run through it would cost the time of hundreds of small ones.
void jsonReaderSeeds() {
    std::error_code ignored;
    for (const std::string_view target : {"project_fuzz", "subpatch_fuzz", "settings_fuzz", "session_fuzz",
                                          "theme_fuzz", "plugin_catalogue_fuzz", "node_record_fuzz"}) {
        for (const auto& file : fs::directory_iterator(out_root / target, ignored)) {
            if (file.file_size(ignored) > 16384) continue;
            std::ifstream in(file.path(), std::ios::binary);
            seed("json_reader_fuzz", fmt::format("{}-{}", target, file.path().filename().string()),
                 std::string((std::istreambuf_iterator<char>(in)), {}));
        }
    }
}

// The dictionary of the JSON readers: every key their seeds hold (the program's writers
// name every key they know), every node type's tag, and the tokens of the format.
void writeDictionary() {
    std::set<std::string> words = {"{", "}", "[", "]", ":", ",", "true", "false", "null", "\"nan\"", "\"inf\"",
                                   "\"-inf\"", "1e308", "-0", "4294967296", "18446744073709551616"};
    for (uint16_t t = 0; t < graph::node_type_count; ++t)
        words.insert(fmt::format("\"{}\"", graph::nodeTypeTagName(graph::NodeType(t))));
    for (const std::string_view target : {"project_fuzz", "preset_fuzz", "subpatch_fuzz", "settings_fuzz",
                                          "session_fuzz", "theme_fuzz", "plugin_catalogue_fuzz"}) {
        std::error_code ignored;
        for (const auto& file : fs::directory_iterator(out_root / target, ignored)) {
            std::ifstream in(file.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            for (size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at + 1)) {
                const size_t end = text.find('"', at + 1);
                if (end == std::string::npos) break;
                size_t after = end + 1;
                while (after < text.size() && (text[after] == ' ' || text[after] == '\n')) ++after;
                const std::string_view key(text.data() + at, end - at + 1);
                if (after < text.size() && text[after] == ':' && key.size() <= 66 &&
                    key.find('\\') == std::string_view::npos)
                    words.insert(std::string(key));
                at = end;
            }
        }
    }
    std::ofstream dict(out_root / "json.dict");
    for (const std::string& word : words) {
        std::string escaped;
        for (const char c : word) {
            if (c == '"' || c == '\\' || uint8_t(c) < 0x20 || uint8_t(c) >= 0x7F) escaped += fmt::format("\\x{:02x}", uint8_t(c));
            else escaped += c;
        }
        dict << '"' << escaped << "\"\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds <seed folder> <source folder>\n");
        return 2;
    }
    out_root = argv[1];
    const fs::path source = argv[2];
    gui::GUI& root = fuzz::startEditor(400);
    projectSeeds(root);
    presetSeeds(root, source);
    fileSeeds(source);
    jsonReaderSeeds();
    writeDictionary();
    std::fflush(stdout);
    // The engine's threads and static records are not torn down, so the exit handlers
    // do not run: the private folder is removed here.
    fuzz::removeProgramFolder();
    std::_Exit(0);
}
