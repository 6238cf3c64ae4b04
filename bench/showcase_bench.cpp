// The nine showcase nodes on screen at zoom 1 (all 38 decorative displays and the other
// components): CPU time per frame of the component updates and of the draws, with the
// three heaviest draws (noise field, ripple, metaballs) alone, and the draw commands a
// frame appends. The commands are counted, not drawn. Prints median and 90th percentile.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "cairnlib/renderer.h"
#include "graph/core/node.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_type.h"
#include "gui/canvas/canvas_state.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/gui.h"
#include "gui/nodes/node_guis.h"
#include "gui/support/gui_harness.h"
#include "support/graph_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace nc = gui::canvas::node_components;

struct Stats {
    double median_us, p90_us;
};

// Takes the flushes of a full command list in place of the GL back end.
class DiscardFlushes final : public cairnlib::renderer::FlushRecorder {
public:
    // Both callbacks do nothing, so a flush in the middle of a measured draw adds only the cost of
    // the virtual call.
    void flushed(std::span<const cairnlib::renderer::DrawCommand>) override {}
    void scissor(bool, int32_t, int32_t, int32_t, int32_t) override {}
};

// The samples come by value, so the sort leaves the caller's vector in its recorded order. There
// must be at least one sample. With the 600 that measure() collects, the median is the element at
// index 300 and the 90th percentile the one at index 540.
Stats stats(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 9 / 10]};
}

}  // namespace

int main() {
    constexpr graph::NodeType types[] = {
        graph::NodeType::DisplayExample,  graph::NodeType::DisplayExample2,  graph::NodeType::DisplayExample3,
        graph::NodeType::DisplayExample4, graph::NodeType::DisplayExample5,  graph::NodeType::DisplayExample6,
        graph::NodeType::DisplayExample7, graph::NodeType::ComponentShowcase, graph::NodeType::DisplayShowcase};
    test_support::GraphFixture fx(16, 200);
    test_support::GuiHarness h(1600, 1200);
    gui::GUI& g = h.gui();
    gui::registerAllNodeGUIs();
    nc::registerAllComponentKinds();
    cairnlib::renderer::g_view.zoom = 1;
    cairnlib::renderer::g_view.camera_offset = {0, 0};
    // In rows across the 160 grid units of the window, so nothing is culled.
    std::vector<gui::GUINode> faces;
    // x and y are the top left corner of the next face, and row_height is the tallest face placed
    // so far in the current row.
    float x = 0, y = 0, row_height = 0;
    for (graph::NodeType type : types) {
        const graph::NodeDef def = graph::getNodeDef(type);
        // The width comes from the definition because the face does not exist yet. With x at 120
        // and a width of 50 the sum is 170, past 160, so the face starts a new row two units below
        // the tallest one of the row it leaves.
        if (x + def.width > 160) x = 0, y += row_height + 2, row_height = 0;
        auto face = gui::createGUINode(fx.node(fx.addReal(type)), {x, y});
        if (!face) return 1;
        x += face->width + 1;
        row_height = std::max(row_height, face->height);
        // The vector holds the face by value, and these copies are what the loop at the end of
        // main frees.
        faces.push_back(*face);
    }
    // A fixed step of a sixtieth of a second stands in for measured frame time, so the animations
    // advance equally however long a frame takes.
    g.dt = 1.0f / 60;
    DiscardFlushes discard;
    // The renderer keeps a pointer to this local object, so it must be cleared before main
    // returns.
    cairnlib::renderer::setFlushRecorder(&discard);

    // One call does one half of a frame: the updates, which return 0, or the draws, which return
    // the number of commands appended. `keep` picks components by kind.
    const auto frame = [&](bool update, auto keep) {
        if (update) {
            for (gui::GUINode& face : faces)
                for (size_t i = 0; i < face.components.size(); ++i)
                    if (keep(face.components[i].kind))
                        nc::updateComponent(g, face.components[i], nc::canvasRect(face, face.components[i]),
                                            face.node_id, uint8_t(i));
            return size_t(0);
        }
        cairnlib::renderer::beginFrameCommands();
        for (const gui::GUINode& face : faces)
            for (const gui::NodeComponent& c : face.components)
                if (keep(c.kind)) nc::drawComponent(nullptr, c, nc::canvasRect(face, c), 1);
        // The count has to be read before the commands are started afresh below; that second start
        // also keeps this frame's commands out of whatever follows.
        const size_t count = cairnlib::renderer::frameCommandCount();
        cairnlib::renderer::beginFrameCommands();
        return count;
    };
    const auto measure = [&](const char* name, auto keep) {
        std::vector<double> update_us, draw_us;
        size_t commands = 0;
        for (int f = 0; f < 600; ++f) {
            // t1 ends the update and starts the draw, so no time falls between the two. The draw
            // figure also holds the two command list restarts and the count.
            auto t0 = Clock::now();
            frame(true, keep);
            auto t1 = Clock::now();
            // Each frame overwrites the count, so the printed figure is that of the last of the
            // 600 frames, not an average.
            commands = frame(false, keep);
            auto t2 = Clock::now();
            update_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            draw_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        }
        const Stats u = stats(update_us), d = stats(draw_us);
        std::printf("%-24s update %8.1f us (p90 %8.1f)  draw %8.1f us (p90 %8.1f)  %6zu commands/frame\n", name,
                    u.median_us, u.p90_us, d.median_us, d.p90_us, commands);
    };
    using K = gui::ComponentKind;
    measure("all nine nodes", [](K) { return true; });
    // The single-kind runs still walk every component of all nine faces and test its kind, so
    // their times include that small fixed cost.
    measure("noise field", [](K k) { return k == K::noise_field_display; });
    measure("ripple", [](K k) { return k == K::ripple_display; });
    measure("metaballs", [](K k) { return k == K::metaballs_display; });
    cairnlib::renderer::setFlushRecorder(nullptr);
    for (gui::GUINode& face : faces) gui::freeGUINode(allocators::general_memory_source, face);
    return 0;
}
