// One GUI frame on the CPU with a large patch on screen, in three scenes at the
// default zoom in a 1600 x 1200 window, every node in view: 500 nodes (Gains, every
// fourth a Mini Mixer with four inputs) and 600 cables; then 500 nodes that carry
// displays (ADSR 2, LFO, Karplus String with a sample, Drift Mixer, Compressor and
// Additive Osc in turn); then 100 Perlin Noise nodes, whose faces draw 200 dots each.
// A frame is the update (responses, view slots, snapshot, layout, panels, component and
// refresh passes), the draw (canvas pass, bars, panels) and the flushes, converted into
// vertex batches as the GL back end would send them (the batches go nowhere). Prints the
// median and the 90th percentile time per frame, and the draw commands per frame against
// the list's capacity. Then 20 s of frames while a node is carried over the cables of a
// patch of 600 (runDragScene). Last, one draw of the model display with a mesh of 2,048
// triangles (projection, depth sort and 6,144 lines).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/worker.h"
#include "cairnlib/glyph_atlas.h"
#include "cairnlib/renderer.h"
#include "converting_recorder.h"
#include "graph/core/graph_lock.h"
#include "graph/registry/widget_bindings.h"
#include "gui/canvas/node_components/displays_testing/model_display.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/gui.h"
#include "gui/nodes/node_guis.h"
#include "graph/nodes/oscillators/karplus_string.h"
#include "gui/support/gui_harness.h"
#include "support/graph_fixture.h"

namespace {

using namespace cairnlib::renderer;

using bench_support::ConvertingRecorder;

// Gives a Karplus String an exciter as a loaded sample would: 64 columns, a name and
// the file behind it.
void giveSample(graph::Node& node) {
    auto& shared = *static_cast<graph::nodes::oscillators::karplus_string::Shared*>(node.state);
    assets::WaveformView& view = shared.waveform_binding;
    for (size_t i = 0; i < 64; ++i) view.peaks[i] = 0.2f + 0.8f * float((i * 37) % 64) / 64.0f;
    view.peak_count = 64;
    constexpr std::string_view path = "/samples/pluck.wav";
    std::copy(path.begin(), path.end(), view.drag_path);
    view.drag_path_len = path.size();
}

struct Scene {
    const char* name;
    graph::NodeType (*type_of)(uint32_t i);
    uint32_t cable_count;
    uint32_t node_count = 500;
};

int runScene(const Scene& scene) {
    const uint32_t node_count = scene.node_count;
    const uint32_t cable_count = scene.cable_count;
    test_support::GraphFixture fx(node_count + 8, 20 * node_count);
    test_support::GuiHarness h(1600, 1200);
    gui::GUI& g = h.gui();
    g.graph = &fx.graph;

    // 25 columns of 20 nodes, 2.7 grid units apart across and 2.5 down: the whole grid
    // fits the canvas at zoom 2 (the bodies overlap; every one is drawn).
    std::vector<uint16_t> ids;
    for (uint32_t i = 0; i < node_count; ++i) {
        const uint16_t id = fx.addReal(scene.type_of(i));
        if (fx.node(id).nodeType() == graph::NodeType::KarplusString) giveSample(fx.node(id));
        const std::array<float, 2> at{1 + 2.7f * float(i % 25), 1 + 2.5f * float(i / 25)};
        auto record = gui::createGUINode(fx.node(id), at);
        if (!record) {
            std::fprintf(stderr, "no canvas record: %s\n", std::string(errorName(record.error())).c_str());
            return 1;
        }
        g.gui_nodes.insert(std::move(*record));
        ids.push_back(id);
    }
    // A chain through every node, then cables that skip one or two nodes into a mixer's
    // free inputs.
    uint32_t cables = 0;
    const auto connect = [&](uint16_t from, uint16_t to) {
        const graph::Node& target = fx.node(to);
        for (uint8_t port = 0; port < target.inputs.size(); ++port) {
            if (fx.graph.connectPortsImpl(from, 0, to, port, true)) {
                g.edges.push_back({from, to, 0, port});
                ++cables;
                return;
            }
        }
    };
    for (uint32_t i = 0; i + 1 < node_count && cables < cable_count; ++i) connect(ids[i], ids[i + 1]);
    for (uint32_t skip = 2; skip <= 3; ++skip) {
        for (uint32_t i = 0; i + skip < node_count && cables < cable_count; ++i) connect(ids[i], ids[i + skip]);
    }

    ConvertingRecorder recorder;
    setFlushRecorder(&recorder);  // in place of the harness's own
    h.moveTo(1300, 900);
    // The scripted devices into the input state, then update, draw and the final flush.
    const auto frame = [&] { h.frame(); };
    for (int i = 0; i < 30; ++i) frame();  // warm-up: the glyph atlas fills

    std::vector<double> ms;
    constexpr int frames = 300;
    for (int i = 0; i < frames; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        frame();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    setFlushRecorder(nullptr);
    std::sort(ms.begin(), ms.end());
    if (cables < cable_count) std::printf("note: only %u of %u cables could be made\n", cables, cable_count);
    std::printf("GUI frame, %s: %u nodes and %u cables on screen at zoom %.1f (update, draw, flush to batches): "
                "median %.2f ms, 90th percentile %.2f ms over %d frames; %zu vertices and %zu draw commands "
                "per frame (the list holds %zu)\n",
                scene.name, node_count, cables, double(g.camera.zoom), ms[ms.size() / 2], ms[ms.size() * 9 / 10],
                frames, recorder.sink.vertices / size_t(frames + 30), recorder.commands / size_t(frames + 30),
                max_commands);
    g.gui_nodes.clear();
    g.graph = nullptr;
    return 0;
}

// A node carried over the cables of a patch of 600 on screen, as a user drags one in: 20 s
// of frames on the frame loop's clock (1/60 s each), the autosave running into a data
// folder as in the program. The patch is 20 rows of 30 nodes (Gains, every fourth a Mini
// Mixer, every fifth a display node) made in a shuffled order, each row a chain; a free
// Gain above the first row
// is pressed, carried down over the first row's cables and back for 1.5 s, let go, and
// left alone for 1 s, eight times. While it hovers a cable the nodes along it make room,
// with every node they would crowd. The worst frame is what a user feels as a stall;
// printed with the median and the 99th percentile, and the frames over 20 ms.
int runDragScene() {
    constexpr uint32_t node_count = 600, columns = 30;
    // A data folder of its own, whose autosaves folder takes the snapshots.
    std::string home = (std::filesystem::temp_directory_path() / "braidwell-bench-XXXXXX").string();
    if (!::mkdtemp(home.data()) || !paths::openDataFolder(home)) return 1;
    paths::createStandardFolders();
    test_support::GraphFixture fx(node_count + 8, 20 * node_count);
    test_support::GuiHarness h(1600, 1200);
    gui::GUI& g = h.gui();
    g.graph = &fx.graph;
    std::vector<uint16_t> ids;
    const auto place = [&](graph::NodeType type, std::array<float, 2> at) -> uint16_t {
        const uint16_t id = fx.addReal(type);
        auto record = gui::createGUINode(fx.node(id), at);
        if (!record) return 0;
        g.gui_nodes.insert(std::move(*record));
        return id;
    };
    // Made in an order of their own, as a patch built by hand grows: the ids follow no row.
    std::vector<uint32_t> order(node_count);
    for (uint32_t i = 0; i < node_count; ++i) order[i] = i;
    std::mt19937 shuffle(600);
    std::shuffle(order.begin(), order.end(), shuffle);
    ids.assign(node_count, 0);
    for (const uint32_t i : order) {
        constexpr graph::NodeType displays[] = {graph::NodeType::ADSR2, graph::NodeType::LFO,
                                                graph::NodeType::DriftMixer, graph::NodeType::Compressor};
        const graph::NodeType type = i % 5 == 4   ? displays[(i / 5) % 4]
                                     : i % 4 == 3 ? graph::NodeType::MiniMixer
                                                  : graph::NodeType::Gain;
        ids[i] = place(type, {1 + 2.2f * float(i % columns), 6 + 2.4f * float(i / columns)});
        if (ids[i] == 0) return 1;
    }
    // Each row a chain from left to right.
    for (uint32_t i = 0; i + 1 < node_count; ++i) {
        if ((i + 1) % columns == 0) continue;
        if (fx.graph.connectPortsImpl(ids[i], 0, ids[i + 1], 0, true)) g.edges.push_back({ids[i], ids[i + 1], 0, 0});
    }
    const uint16_t carried_id = place(graph::NodeType::Gain, {1 + 2.2f * 3.5f, 2});
    if (carried_id == 0) return 1;
    ConvertingRecorder recorder;
    setFlushRecorder(&recorder);
    h.moveTo(1500, 1100);
    for (int i = 0; i < 30; ++i) h.frame();

    const gui::GUINode& carried = *g.gui_nodes.find(carried_id);
    const auto screenOf = [](float grid_x, float grid_y) {
        return std::array<double, 2>{(grid_x * 10 + g_view.camera_offset[0]) * g_view.zoom,
                                     (grid_y * 10 + g_view.camera_offset[1]) * g_view.zoom};
    };
    struct Frame {
        double ms;
        int round;
        const char* phase;
    };
    std::vector<Frame> frames;
    const auto timed = [&](int round, const char* phase) {
        const auto t0 = std::chrono::steady_clock::now();
        h.frame();
        frames.push_back({std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
                          round, phase});
    };
    for (int round = 0; round < 8; ++round) {
        // Pressed just above its body, in the margin that takes a node's press (not its knob).
        const auto [x0, y0] = screenOf(carried.position[0] + 1, carried.position[1] - 0.2f);
        h.moveTo(x0, y0);
        h.buttons.insert(0);
        timed(round, "press");
        for (int step = 1; step <= 90; ++step) {
            // Down 4.5 grid units over 45 frames, then back up; a little sideways each round.
            const double down = 2.0 * double(step <= 45 ? step : 90 - step);
            h.moveTo(x0 + 8.0 * round, y0 + down);
            timed(round, "drag");
        }
        h.buttons.erase(0);
        timed(round, "release");
        h.moveTo(1500, 1100);
        for (int i = 0; i < 60; ++i) timed(round, "after");
    }
    worker::save_worker.waitIdle();
    setFlushRecorder(nullptr);
    std::vector<double> ms;
    for (const Frame& f : frames) ms.push_back(f.ms);
    std::sort(ms.begin(), ms.end());
    std::printf("GUI frame, a node carried over the cables of %u nodes on screen (8 rounds of 1.5 s carried and 1 s "
                "at rest, autosave on): median %.2f ms, 99th percentile %.2f ms, worst %.2f ms over %zu frames\n",
                node_count, ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(), ms.size());
    size_t slow_count = 0;
    std::string slow;
    for (const Frame& f : frames) {
        if (f.ms <= 20) continue;
        if (++slow_count <= 12) slow += fmt::format("{}{:.1f} ms (round {}, {})", slow.empty() ? "" : "; ", f.ms, f.round, f.phase);
    }
    std::printf("  %zu frames over 20 ms%s%s\n", slow_count, slow.empty() ? "" : ": ", slow.c_str());
    g.gui_nodes.clear();
    g.graph = nullptr;
    paths::closeDataFolder();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}

// A closed band of 1,024 quads (2,048 triangles) around the unit sphere, drawn at zoom 2
// into a cleared command list each time, as one node's display.
void runModelDraw() {
    auto binding = std::make_unique<graph::ModelDisplayBinding>();
    graph::Mesh& mesh = binding->mesh;
    constexpr uint32_t around = 1024;
    for (uint32_t i = 0; i < around; ++i) {
        const float a = 6.2831853f * float(i) / around;
        mesh.vertices[2 * i] = {std::cos(a), -0.3f, std::sin(a)};
        mesh.vertices[2 * i + 1] = {std::cos(a), 0.3f, std::sin(a)};
    }
    mesh.vertex_count = 2 * around;
    for (uint32_t i = 0; i < around; ++i) {
        const auto a = uint16_t(2 * i), b = uint16_t(2 * i + 1), c = uint16_t((2 * i + 2) % (2 * around)),
                   d = uint16_t((2 * i + 3) % (2 * around));
        mesh.faces[mesh.face_count][0] = a, mesh.faces[mesh.face_count][1] = c, mesh.faces[mesh.face_count++][2] = b;
        mesh.faces[mesh.face_count][0] = b, mesh.faces[mesh.face_count][1] = c, mesh.faces[mesh.face_count++][2] = d;
    }
    binding->loaded = 1;
    graph::ModParam tilt = graph::ModParam::make(0.4f, -3.2f, 3.2f);
    binding->tilt_x = binding->tilt_z = &tilt;
    gui::NodeComponent component;
    component.kind = gui::ComponentKind::model_display;
    component.binding = {gui::BindingTag::model, binding.get()};
    const gui::ComponentRect rect{1, 1, 40, 40};
    g_view.zoom = 2;
    g_view.camera_offset = {0, 0};

    std::vector<double> us;
    size_t commands = 0;
    for (int i = 0; i < 2000; ++i) {
        binding->angle = 0.01f * float(i);
        beginFrameCommands();
        const auto t0 = std::chrono::steady_clock::now();
        gui::canvas::node_components::displays_testing::model_display::draw(nullptr, component, rect, 2);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        commands = g_command_count;
    }
    beginFrameCommands();
    std::sort(us.begin(), us.end());
    std::printf("model display, %u triangles (projection, depth sort, lines): median %.1f us, 90th percentile "
                "%.1f us per draw; %zu draw commands\n",
                mesh.face_count, us[us.size() / 2], us[us.size() * 9 / 10], commands);
}

}  // namespace

int main() {
    if (!initFonts()) {
        std::fprintf(stderr, "fonts could not be loaded\n");
        return 1;
    }
    gui::registerAllNodeGUIs();
    using graph::NodeType;
    const Scene scenes[] = {
        {"Gains and Mini Mixers",
         [](uint32_t i) { return i % 4 == 3 ? NodeType::MiniMixer : NodeType::Gain; }, 600},
        {"display nodes",
         [](uint32_t i) {
             constexpr NodeType types[] = {NodeType::ADSR2,      NodeType::LFO,        NodeType::KarplusString,
                                           NodeType::DriftMixer, NodeType::Compressor, NodeType::AdditiveOsc};
             return types[i % 6];
         },
         0},
        {"Perlin Noise", [](uint32_t) { return NodeType::PerlinNoise; }, 0, 100},
    };
    int failed = 0;
    for (const Scene& scene : scenes) failed |= runScene(scene);
    failed |= runDragScene();
    runModelDraw();
    shutdownFonts();
    return failed;
}
