// Plugin editor windows under the test X server: the test plugins' editors opened from
// their nodes, embedded or floating as the plugins ask, resized both ways, closed by the
// plugin, by the window, by the node's removal and at exit; the OpenGL context each
// operation leaves current. The editors count what the host does to them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/allocators.h"
#include "graph/nodes/plugin/clap_node.h"
#include "graph/nodes/plugin/vst3_node.h"
#include "graph/registry/node_tables.h"
#include "graph/plugins/clap_host.h"
#include "graph/plugins/plugin_services.h"
#include "graph/plugins/vst3_host_objects.h"
#include "graph/plugins/vst3_instances.h"
#include "graph/plugins/vst3_plug_frames.h"
#include "graph/plugins/vst3_registry.h"
#include "gui/nodes/gui_node.h"
#include "gui/plugin_window.h"
#include "cairnlib/platform_window.h"
#include "plugins/test_editor_window.h"
#include "gui/support/gl_context.h"
#include "clap/ext/gui.h"
#include "support/catalogue_plugins.h"
#include "support/clap_plugins.h"
#include "support/graph_fixture.h"
#include "support/user_plugins.h"

// Xlib last: its macros would rename words in the headers above.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status
#undef Success

namespace {

namespace pw = gui::plugin_window;
namespace cn = graph::nodes::clap_node;
namespace vn = graph::nodes::vst3_node;
using test_support::ClapPluginLoaded;

constexpr std::string_view vst3_gain_id = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";

// The thread's current GLX context as the GL library sees it (GLFW's own record can say
// otherwise when a plugin switched it behind its back).
void* currentGlxContext() {
    void* gl = ::dlopen("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!gl) return nullptr;
    using Fn = void* (*)();
    const auto get = reinterpret_cast<Fn>(::dlsym(gl, "glXGetCurrentContext"));
    void* context = get ? get() : nullptr;
    ::dlclose(gl);
    return context;
}

std::pair<int, int> windowSize(GLFWwindow* window) {
    int w = 0, h = 0;
    glfwGetWindowSize(window, &w, &h);
    return {w, h};
}

// A symbol of a loaded test VST3 library, and a global by name.
void* vst3Symbol(std::string_view variant, const char* name) {
    void* handle = ::dlopen(test_support::cataloguePlugin(variant).c_str(), RTLD_LAZY);  // kept for the run
    return ::dlsym(handle, name);
}
template <typename T>
T& vst3Global(std::string_view variant, const char* name) { return *static_cast<T*>(vst3Symbol(variant, name)); }

// Nodes of the test plugins in a small Graph, the windows connected to them; every window
// is closed and the connection undone before the nodes go.
class Editors {
public:
    explicit Editors(std::string_view clap_variant = "test_clap") : clap(clap_variant), fixture(64, 400) {
        graph::vst3_host_objects::markMainThread();
        // The test library stays loaded from case to case: its counters start again here.
        for (const char* counter : {"test_clap_editor_creates", "test_clap_editor_destroys", "test_clap_editor_shows",
                                    "test_clap_editor_hides", "test_clap_editor_timer_calls",
                                    "test_clap_editor_fd_calls", "test_clap_editor_last_fd_flags",
                                    "test_clap_editor_set_width", "test_clap_editor_set_height"}) {
            if (void* value = clap.symbol(counter)) *static_cast<int*>(value) = 0;
        }
        cn::registerGUI();
        vn::registerGUI();
        pw::install();
    }
    ~Editors() {
        pw::closeAll();
        pw::uninstall();
    }

    uint16_t clapNode() {
        const uint16_t id = fixture.graph.reserveNodeId(graph::NodeType::CLAPNode);
        EXPECT_TRUE(graph::addClapNodeMainThread(fixture.graph, clap.gain, id));
        return id;
    }
    uint16_t vst3Node(std::string_view variant = "test_vst3") {
        graph::vst3_registry::tryLoadBundle(test_support::cataloguePlugin(variant).string());
        const auto index = graph::vst3_registry::findById(vst3_gain_id);
        EXPECT_TRUE(index.has_value());
        const uint16_t id = fixture.graph.reserveNodeId(graph::NodeType::VST3Node);
        EXPECT_TRUE(fixture.graph.addVst3NodeMainThread(index.value_or(0), id));
        return id;
    }
    const clap_plugin* pluginOf(uint16_t id) { return fixture.node(id).data<cn::State>().plugin; }
    const clap_host_t& hostOf(uint16_t id) { return fixture.node(id).data<cn::State>().host_slot->host; }
    void openClap(uint16_t id) { pw::open(id, pluginOf(id)); }
    void openVst3(uint16_t id) { pw::openVst3ForNode(fixture.node(id)); }
    // A CLAP and a VST3 Test Gain with their editors open: their node ids.
    std::pair<uint16_t, uint16_t> openOneOfEach() {
        const uint16_t clap_node = clapNode(), vst3_node = vst3Node();
        openClap(clap_node);
        openVst3(vst3_node);
        return {clap_node, vst3_node};
    }

    // The node's "GUI" button pressed, and the frame's refresh that takes the press.
    void pressGui(uint16_t id) {
        graph::Node& node = fixture.node(id);
        gui::GUINode& face = faces[id];
        if (face.components.empty()) {
            ASSERT_TRUE(graph::nodeSetupGUI(node.nodeType())(memory, face, node));
        }
        if (node.nodeType() == graph::NodeType::CLAPNode) node.data<cn::State>().open_editor_request = true;
        else *vn::editorFlag(node) = true;
        graph::nodeRefreshGUI(node.nodeType())(face, node);
    }

    static std::optional<pw::PluginWindowSlot> slotOf(uint16_t id) {
        for (const pw::PluginWindowSlot& slot : pw::openWindows())
            if (slot.node_id == id) return slot;
        return std::nullopt;
    }
    template <typename T>
    T& clapGlobal(const char* name) { return clap.global<T>(name); }

    test_support::CatalogueFolder catalogues;  // first: it empties both catalogues
    ClapPluginLoaded clap;
    test_support::GraphFixture fixture;
    allocators::ArenaMemorySource memory;
    std::map<uint16_t, gui::GUINode> faces;
    test_support::ConsoleCapture console;
};

// What each operation leaves current: the main window's context, as GLFW and GL see it.
class PluginWindowTest : public testing::Test {
protected:
    void SetUp() override {
        main_window = test_support::sharedGLWindow(&why);
        if (!main_window && why == "no display") GTEST_SKIP() << why;
        ASSERT_NE(main_window, nullptr) << why;
        glfwMakeContextCurrent(main_window);
        main_context = currentGlxContext();
        ASSERT_NE(main_context, nullptr);
    }
    void expectContextRestored() const {
        EXPECT_EQ(glfwGetCurrentContext(), main_window);
        EXPECT_EQ(currentGlxContext(), main_context);
    }
    std::string why;
    GLFWwindow* main_window = nullptr;
    void* main_context = nullptr;
};

TEST_F(PluginWindowTest, ClapEditorsOpenEmbeddedOrFloatingAsTheirPluginsAsk) {
    const struct {
        const char* variant;
        bool opens, floating;
        const char* line;
    } cases[] = {
        {"test_clap", true, false, "info: plugin_window: api 'x11' support embedded=true floating=true"},
        {"tc_gui_floating", true, true, "info: plugin_window: api 'x11' support embedded=false floating=true"},
        {"tc_gui_prefers_floating", true, true, "info: plugin_window: plugin prefers api 'x11' floating=true"},
        {"tc_gui_zero", false, false, "warning: plugin_window: glfwCreateWindow failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        Editors e(c.variant);
        const uint16_t id = e.clapNode();
        const int destroys = e.clapGlobal<int>("test_clap_editor_destroys");
        e.openClap(id);
        EXPECT_EQ(e.console.matching(c.line).size(), 1u);
        expectContextRestored();
        EXPECT_EQ(graph::clap_host::clap_current_plugin, nullptr);
        const auto slot = Editors::slotOf(id);
        if (!c.opens) {
            EXPECT_FALSE(slot.has_value());
            EXPECT_EQ(e.clapGlobal<int>("test_clap_editor_destroys"), destroys + 1);  // its GUI went
            continue;
        }
        ASSERT_TRUE(slot.has_value());
        EXPECT_TRUE(slot->created);
        EXPECT_FALSE(slot->vst3);
        EXPECT_EQ(slot->floating, c.floating);
        EXPECT_EQ(slot->window == nullptr, c.floating);
        EXPECT_EQ(slot->width, 300u);
        EXPECT_EQ(slot->height, 200u);
        if (slot->window) {
            EXPECT_EQ(windowSize(slot->window), std::make_pair(300, 200));
            EXPECT_EQ(glfwGetWindowAttrib(slot->window, GLFW_VISIBLE), GLFW_TRUE);
            EXPECT_EQ(glfwGetWindowAttrib(slot->window, GLFW_CLIENT_API), GLFW_NO_API);
        }
        EXPECT_EQ(e.clapGlobal<int>("test_clap_editor_shows"), 1);
    }
}

TEST_F(PluginWindowTest, AVst3ViewOpensAtItsSizeOrAt800By600WithoutOne) {
    const struct {
        const char* variant;
        int width, height;
    } cases[] = {{"test_vst3", 300, 200}, {"tv_no_size", 800, 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        Editors e;
        const uint16_t id = e.vst3Node(c.variant);
        e.openVst3(id);
        expectContextRestored();
        const auto slot = Editors::slotOf(id);
        ASSERT_TRUE(slot.has_value());
        EXPECT_TRUE(slot->vst3);
        EXPECT_TRUE(slot->resizable);
        ASSERT_NE(slot->window, nullptr);
        EXPECT_EQ(windowSize(slot->window), std::make_pair(c.width, c.height));
        EXPECT_EQ(e.console.matching("info: plugin_window: vst3 preferred size " + std::to_string(c.width) + "x" +
                                     std::to_string(c.height))
                      .size(),
                  1u);
        EXPECT_EQ(vst3Global<int>(c.variant, "test_vst3_editor_attached"), 1);
    }
}

// An editor as the common toolkits make it waits, unmapped, to be told it is embedded:
// the window tells it, maps it as its _XEMBED_INFO asks and follows that property, and
// keeps it the size of the window.
TEST_F(PluginWindowTest, AnXEmbedEditorIsToldItIsEmbeddedMappedAsItAsksAndKeptToTheWindowsSize) {
    Editors e;
    const uint16_t id = e.vst3Node("tv_xembed");
    e.openVst3(id);
    expectContextRestored();
    const auto slot = Editors::slotOf(id);
    ASSERT_TRUE(slot.has_value());
    ASSERT_NE(slot->embedding, 0u);
    const auto& seen = vst3Global<test_xembed_seen>("tv_xembed", "test_vst3_editor_xembed");
    const auto poll = reinterpret_cast<void (*)()>(vst3Symbol("tv_xembed", "test_vst3_editor_poll"));
    const auto setMapped = reinterpret_cast<void (*)(int)>(vst3Symbol("tv_xembed", "test_vst3_editor_set_xembed_mapped"));
    // Frames until the editor has seen what `done` waits for (the X server answers in its time).
    const auto frames = [&](auto&& done) {
        for (int i = 0; i < 150 && !done(); ++i) {
            pw::serviceWindows();
            poll();
            if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    };
    EXPECT_TRUE(frames([&] { return seen.embedded_notify == 1 && seen.mapped == 1; }))
        << "notified " << seen.embedded_notify << " times, mapped " << seen.mapped;
    EXPECT_EQ(seen.embedder, cairnlib::platform_window::nativeHandle(slot->window));
    EXPECT_EQ(cairnlib::platform_window::embeddedEditor(slot->embedding).window,
              vst3Global<unsigned long>("tv_xembed", "test_vst3_editor_window"));

    setMapped(0);
    EXPECT_TRUE(frames([&] { return seen.mapped == 0; })) << "unmapped when its flags say so";
    setMapped(1);
    EXPECT_TRUE(frames([&] { return seen.mapped == 1; })) << "mapped again";

    glfwSetWindowSize(slot->window, 503, 297);
    EXPECT_TRUE(frames([&] { return seen.width == 500 && seen.height == 300; }))
        << "the editor is " << seen.width << "x" << seen.height;
    EXPECT_EQ(seen.embedded_notify, 1) << "told once";
}

// A toolkit's editor reads what the window first tells it (embedded, mapped, exposed) off
// its display connection into its own queue: while it is attached, and in its timer, which
// runs before the descriptors are polled in every frame. The connection then never polls
// readable for it, and still the editor hears it and draws itself with no further event.
TEST_F(PluginWindowTest, AToolkitEditorThatQueuedWhatItWasToldDrawsWithoutAnotherEvent) {
    Editors e;
    const uint16_t id = e.vst3Node("tv_xembed");
    e.openVst3(id);
    const auto& seen = vst3Global<test_xembed_seen>("tv_xembed", "test_vst3_editor_xembed");
    const int& timer_calls = vst3Global<int>("tv_xembed", "test_vst3_editor_timer_calls");
    const int timers_before = timer_calls;
    // Every frame's timer is due: it reads the connection first.
    const int64_t start = graph::plugin_services::monotonicNs() + 1'000'000'000;
    int frames = 0;
    for (; frames < 3 || (frames < 100 && !(seen.embedded_notify == 1 && seen.drawn > 0)); ++frames) {
        pw::pump(start + int64_t(frames) * 16'666'667);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("told and drawn within %d frames\n", frames);
    EXPECT_EQ(seen.embedded_notify, 1);
    EXPECT_GT(seen.drawn, 0) << "never drawn: its queued exposure was not handled";
    EXPECT_EQ(seen.mapped, 1);
    EXPECT_GT(timer_calls, timers_before);
    expectContextRestored();
}

TEST_F(PluginWindowTest, PressingGuiAgainKeepsOneWindowAndBringsItForward) {
    Editors e;
    const uint16_t clap_node = e.clapNode();
    const uint16_t vst3_node = e.vst3Node();
    e.pressGui(clap_node);
    e.pressGui(vst3_node);  // opened last: it has the focus
    ASSERT_EQ(pw::openWindows().size(), 2u);
    GLFWwindow* clap_window = Editors::slotOf(clap_node)->window;
    e.pressGui(clap_node);
    e.pressGui(vst3_node);
    e.pressGui(clap_node);
    EXPECT_EQ(pw::openWindows().size(), 2u);
    EXPECT_EQ(e.clapGlobal<int>("test_clap_editor_creates"), 1);
    expectContextRestored();
    // Forward: the editor pressed last lies above the other in the X server's stacking
    // order. The focus is not asked for: the tests share one display, and a window that
    // another test opens at the same moment may take it.
    GLFWwindow* vst3_window = Editors::slotOf(vst3_node)->window;
    glfwPollEvents();
    Display* display = glfwGetX11Display();
    XSync(display, 0);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_NE(XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count), 0);
    std::optional<unsigned> clap_at, vst3_at;  // bottom to top
    for (unsigned i = 0; i < count; ++i) {
        if (children[i] == glfwGetX11Window(clap_window)) clap_at = i;
        if (children[i] == glfwGetX11Window(vst3_window)) vst3_at = i;
    }
    if (children) XFree(children);
    ASSERT_TRUE(clap_at && vst3_at);
    EXPECT_GT(*clap_at, *vst3_at);
    std::printf("the focus %s with the editor pressed last\n",
                glfwGetWindowAttrib(clap_window, GLFW_FOCUSED) == GLFW_TRUE ? "is" : "is not");
}

TEST_F(PluginWindowTest, AFloatingEditorIsAskedToShowAgain) {
    Editors e("tc_gui_floating");
    const uint16_t id = e.clapNode();
    e.pressGui(id);
    e.pressGui(id);
    EXPECT_EQ(pw::openWindows().size(), 1u);
    EXPECT_EQ(e.clapGlobal<int>("test_clap_editor_creates"), 1);
    EXPECT_EQ(e.clapGlobal<int>("test_clap_editor_shows"), 2);
    EXPECT_EQ(graph::clap_host::clap_current_plugin, nullptr);
}

TEST_F(PluginWindowTest, The33rdEditorIsRefused) {
    Editors e;
    std::vector<uint16_t> ids;
    for (size_t i = 0; i <= pw::max_windows; ++i) ids.push_back(e.clapNode());
    for (uint16_t id : ids) e.openClap(id);
    EXPECT_EQ(pw::openWindows().size(), pw::max_windows);
    EXPECT_FALSE(Editors::slotOf(ids.back()).has_value());
    EXPECT_EQ(e.console.matching("warning: plugin_window: max windows reached").size(), 1u);
    EXPECT_EQ(e.clapGlobal<int>("test_clap_editor_creates"), int(pw::max_windows));
    pw::closeAll();
    EXPECT_TRUE(pw::openWindows().empty());
    EXPECT_EQ(e.clapGlobal<int>("test_clap_editor_destroys"), int(pw::max_windows));
    expectContextRestored();
}

TEST_F(PluginWindowTest, APluginReportedCloseRemovesTheSlotAtTheNextFrameWithoutHide) {
    for (const char* variant : {"test_clap", "tc_gui_floating"}) {
        SCOPED_TRACE(variant);
        Editors e(variant);
        const uint16_t id = e.clapNode();
        e.openClap(id);
        pw::hostGui().closed(&e.hostOf(id), true);
        EXPECT_TRUE(Editors::slotOf(id).has_value());  // until the pump
        pw::serviceWindows();
        EXPECT_FALSE(Editors::slotOf(id).has_value());
        EXPECT_EQ(e.clapGlobal<int>("test_clap_editor_hides"), 0);
        EXPECT_EQ(e.clapGlobal<int>("test_clap_editor_destroys"), 1);
        EXPECT_EQ(e.console.matching("info: plugin_window: plugin reported window closed (was_destroyed=true)").size(),
                  1u);
    }
}

TEST_F(PluginWindowTest, ARequestFromAPluginsOwnThreadIsRefusedButItsCloseIsTakenByThePump) {
    Editors e;
    const uint16_t id = e.clapNode();
    e.openClap(id);
    const clap_host_gui& gui = pw::hostGui();
    const clap_host_t& host = e.hostOf(id);
    bool resized = true, shown = true, hidden = true;
    std::thread([&] {
        resized = gui.request_resize(&host, 400, 400);
        shown = gui.request_show(&host);
        hidden = gui.request_hide(&host);
        gui.closed(&host, false);
    }).join();
    EXPECT_FALSE(resized);
    EXPECT_FALSE(shown);
    EXPECT_FALSE(hidden);
    ASSERT_TRUE(Editors::slotOf(id).has_value());
    EXPECT_EQ(windowSize(Editors::slotOf(id)->window), std::make_pair(300, 200));
    pw::serviceWindows();
    EXPECT_FALSE(Editors::slotOf(id).has_value());
    EXPECT_EQ(e.clapGlobal<int>("test_clap_editor_hides"), 0);
    EXPECT_EQ(e.clapGlobal<int>("test_clap_editor_destroys"), 1);
}

TEST_F(PluginWindowTest, AUserResizeIsAdjustedByThePluginAndTheWindowFollows) {
    Editors e;
    e.openOneOfEach();
    for (const pw::PluginWindowSlot& slot : pw::openWindows()) glfwSetWindowSize(slot.window, 503, 297);
    pw::serviceWindows();
    expectContextRestored();
    for (const pw::PluginWindowSlot& slot : pw::openWindows()) {
        SCOPED_TRACE(slot.vst3 ? "VST3" : "CLAP");
        EXPECT_EQ(windowSize(slot.window), std::make_pair(500, 300));
        EXPECT_EQ(slot.width, 500u);
        EXPECT_EQ(slot.height, 300u);
    }
    EXPECT_EQ(e.clapGlobal<unsigned>("test_clap_editor_set_width"), 500u);
    EXPECT_EQ(e.clapGlobal<unsigned>("test_clap_editor_set_height"), 300u);
    EXPECT_EQ(vst3Global<int>("test_vst3", "test_vst3_editor_width"), 500);
    EXPECT_EQ(vst3Global<int>("test_vst3", "test_vst3_editor_height"), 300);
}

TEST_F(PluginWindowTest, AWindowClosedInThePumpLeavesTheOthersServicedInTheSameFrame) {
    Editors e;
    const uint16_t first = e.clapNode(), second = e.clapNode(), third = e.clapNode();
    for (uint16_t id : {first, second, third}) e.openClap(id);
    glfwSetWindowShouldClose(Editors::slotOf(first)->window, GLFW_TRUE);  // its close button
    for (uint16_t id : {second, third}) glfwSetWindowSize(Editors::slotOf(id)->window, 411, 222);
    pw::serviceWindows();
    ASSERT_EQ(pw::openWindows().size(), 2u);
    EXPECT_FALSE(Editors::slotOf(first).has_value());
    for (uint16_t id : {second, third}) {
        SCOPED_TRACE(id);
        const auto slot = Editors::slotOf(id);
        ASSERT_TRUE(slot.has_value());
        EXPECT_EQ(windowSize(slot->window), std::make_pair(410, 220));  // the one moved into the closed slot too
    }
    EXPECT_EQ(e.clapGlobal<int>("test_clap_editor_hides"), 1);  // closed by the host: hidden first
}

TEST_F(PluginWindowTest, APluginsOwnResizeRequestResizesItsWindow) {
    Editors e;
    const auto [clap_node, vst3_node] = e.openOneOfEach();
    using Request = int (*)(unsigned, unsigned);
    const auto clap_request = reinterpret_cast<Request>(e.clap.symbol("test_clap_editor_request_resize"));
    const auto vst3_request = reinterpret_cast<Request>(vst3Symbol("test_vst3", "test_vst3_editor_request_resize"));
    ASSERT_EQ(clap_request(400, 250), 1);
    ASSERT_EQ(vst3_request(420, 260), 1);
    expectContextRestored();
    EXPECT_EQ(windowSize(Editors::slotOf(clap_node)->window), std::make_pair(400, 250));
    EXPECT_EQ(windowSize(Editors::slotOf(vst3_node)->window), std::make_pair(420, 260));
    EXPECT_EQ(Editors::slotOf(vst3_node)->width, 420u);
    EXPECT_EQ(vst3Global<int>("test_vst3", "test_vst3_editor_width"), 420);  // the view was told
    pw::serviceWindows();  // nothing left to follow
    EXPECT_EQ(windowSize(Editors::slotOf(clap_node)->window), std::make_pair(400, 250));
}

TEST_F(PluginWindowTest, TheEditorsTimersAndDescriptorsAreServicedAndGiveBackOnClosing) {
    Editors e;
    e.openOneOfEach();
    int& handler_refs = vst3Global<int>("test_vst3", "test_vst3_editor_handler_refs");
    EXPECT_EQ(handler_refs, 2);  // its timer and its pipe handler
    ASSERT_EQ(::write(e.clapGlobal<int>("test_clap_editor_pipe_write"), "x", 1), 1);
    ASSERT_EQ(::write(vst3Global<int>("test_vst3", "test_vst3_editor_pipe_write"), "x", 1), 1);
    const int64_t start = graph::plugin_services::monotonicNs();
    for (int frame = 1; frame <= 3; ++frame) pw::pump(start + frame * 30'000'000);
    EXPECT_EQ(e.clapGlobal<int>("test_clap_editor_timer_calls"), 3);
    EXPECT_EQ(e.clapGlobal<int>("test_clap_editor_fd_calls"), 1);
    EXPECT_EQ(e.clapGlobal<int>("test_clap_editor_last_fd_flags"), 1);
    EXPECT_EQ(vst3Global<int>("test_vst3", "test_vst3_editor_timer_calls"), 3);
    EXPECT_EQ(vst3Global<int>("test_vst3", "test_vst3_editor_fd_calls"), 1);
    expectContextRestored();

    pw::closeAll();
    EXPECT_EQ(handler_refs, 0);
    EXPECT_EQ(vst3Global<int>("test_vst3", "test_vst3_editor_views"), 0);
    for (const auto& frame : graph::vst3_plug_frames::frames()) EXPECT_FALSE(frame.used);
    for (const auto& timer : graph::clap_host::timers()) EXPECT_FALSE(timer.used);
    for (const auto& watch : graph::clap_host::fdWatches()) EXPECT_FALSE(watch.used);
}

TEST_F(PluginWindowTest, RemovingANodeClosesItsEditor) {
    Editors e;
    const uint16_t clap_node = e.clapNode();
    const uint16_t vst3_node = e.vst3Node();
    const uint16_t other = e.clapNode();
    for (uint16_t id : {clap_node, other}) e.openClap(id);
    e.openVst3(vst3_node);
    e.fixture.graph.removeNode(clap_node);
    e.fixture.graph.removeNode(vst3_node);
    ASSERT_EQ(pw::openWindows().size(), 1u);
    EXPECT_EQ(pw::openWindows()[0].node_id, other);
    EXPECT_EQ(e.clapGlobal<int>("test_clap_editor_destroys"), 1);
    EXPECT_EQ(vst3Global<int>("test_vst3", "test_vst3_editor_views"), 0);
    EXPECT_EQ(vst3Global<int>("test_vst3", "test_vst3_editor_handler_refs"), 0);
    expectContextRestored();
}

// Without a display (GLFW never started in this process) no host window can be made.
TEST(PluginWindowHeadless, EveryEmbeddedOpeningFailsCleanly) {
    if (glfwGetCurrentContext() != nullptr) GTEST_SKIP() << "an earlier test of this process started graphics";
    Editors e;
    e.openOneOfEach();
    EXPECT_TRUE(pw::openWindows().empty());
    EXPECT_EQ(e.console.matching("warning: plugin_window: glfwCreateWindow failed").size(), 2u);
    EXPECT_EQ(e.clapGlobal<int>("test_clap_editor_creates"), 1);
    EXPECT_EQ(e.clapGlobal<int>("test_clap_editor_destroys"), 1);
    EXPECT_EQ(vst3Global<int>("test_vst3", "test_vst3_editor_views"), 0);
    for (const auto& frame : graph::vst3_plug_frames::frames()) EXPECT_FALSE(frame.used);
}

}  // namespace
