/*
 * Hosts the editors of CLAP and VST3 plugins, embedding them in GLFW windows or, for floating CLAP
 * editors, leaving the window to the plugin. The open functions build an editor step by step and
 * add a slot to one table at the end; closeAt undoes it and removes the slot. Requests that arrive
 * in plugin callbacks are applied at once or left as flags for serviceWindows, which pump runs
 * after the hosted plugins' own work. The table belongs to the main thread; a close reported from
 * another thread crosses over through an array of atomics.
 */
#include "gui/plugin_window.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "cairnlib/platform_window.h"
#include "clap/ext/gui.h"
#include "clap/plugin.h"
#include "graph/nodes/plugin/clap_node.h"
#include "graph/nodes/plugin/vst3_node.h"
#include "graph/plugins/clap_host.h"
#include "graph/services/message_log.h"
#include "graph/plugins/plugin_services.h"
#include "graph/services/thread_ids.h"
#include "graph/plugins/vst3_host_objects.h"
#include "graph/plugins/vst3_instances.h"
#include "graph/plugins/vst3_plug_frames.h"
#include "graph/plugins/vst3_registry.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace gui::plugin_window {

namespace {

namespace log = graph::message_log;
namespace clap_host = graph::clap_host;
namespace frames = graph::vst3_plug_frames;
namespace sb = Steinberg;

// The same window system is named once for each plugin standard; every handle passed to a plugin
// here is an X11 window id.
constexpr const char* window_api = CLAP_WINDOW_API_X11;
const char* const view_platform = sb::kPlatformTypeX11EmbedWindowID;

// The open editors fill the first plugin_window_count entries without gaps. Closing one moves the
// last into its place, so indices, pointers and references to slots do not survive a closeAt.
std::array<PluginWindowSlot, max_windows> plugin_windows{};
size_t plugin_window_count = 0;

// `closed` reported by a CLAP plugin from a thread of its own, by host instance: the pump
// takes it over on the main thread. Other "clap.gui" requests from other threads are refused.
std::array<std::atomic<uint8_t>, clap_host::max_instances> closed_elsewhere{};
// Bits of one byte, so a single atomic store carries both facts: 0 is no report, 1 is closed, 3 is
// closed and destroyed.
constexpr uint8_t closed_flag = 1, destroyed_flag = 2;

// Set while the VST3 resize callback tells a view its new size, so a view that asks again
// from its onSize is not followed round in circles.
bool in_vst3_resize = false;

const char* yesNo(bool value) { return value ? "true" : "false"; }

// Keeps sizes at 1 or more, as GLFW requires, and small enough to convert to int. The slot sizes
// go through it as well, so they match what the window was asked to be.
uint32_t side(uint32_t value) { return std::clamp<uint32_t>(value, 1, max_side); }

// A view rectangle's sides, computed wide: a plugin's corners may be anything.
int64_t widthOf(const sb::ViewRect& r) { return int64_t(r.right) - r.left; }
int64_t heightOf(const sb::ViewRect& r) { return int64_t(r.bottom) - r.top; }
// Clamps while still 64 bits wide, before narrowing: a rectangle with its corners reversed gives a
// negative length and becomes 1 instead of a huge unsigned number.
uint32_t sideOf(int64_t length) { return side(uint32_t(std::clamp<int64_t>(length, 1, max_side))); }

std::string_view pluginName(const clap_plugin_t* plugin) {
    return plugin && plugin->desc && plugin->desc->name ? std::string_view(plugin->desc->name) : std::string_view();
}

// Runs `call` as a call into `plugin` on its behalf (timers and descriptors it registers
// meanwhile are its own).
template <typename Call>
void asCurrent(const clap_plugin_t* plugin, Call&& call) {
    // The guard object must live until the call returns, hence a named local rather than a
    // temporary.
    const graph::plugin_services::CallingPlugin calling(plugin);
    call();
}

// A window without an OpenGL context, hidden until the editor is in it. A side of 0 is
// refused, as GLFW refuses it.
GLFWwindow* createHostWindow(uint32_t width, uint32_t height, const std::string& title, bool resizable) {
    if (width == 0 || height == 0) return nullptr;
    // GLFW's hints are global and persist between windows. They are reset before use so that
    // nothing set elsewhere leaks in, and again afterwards so that the next window made elsewhere
    // does not end up hidden and without a context.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, resizable ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(int(side(width)), int(side(height)), title.c_str(), nullptr, nullptr);
    glfwDefaultWindowHints();
    return window;
}

void setWindowSize(GLFWwindow* window, uint32_t width, uint32_t height) {
    glfwSetWindowSize(window, int(side(width)), int(side(height)));
}

// Does no bounds check; the openers call roomForAnother before they start.
void append(const PluginWindowSlot& slot) { plugin_windows[plugin_window_count++] = slot; }

PluginWindowSlot* slotOfNode(uint16_t node_id) {
    for (size_t i = 0; i < plugin_window_count; ++i)
        if (plugin_windows[i].node_id == node_id) return &plugin_windows[i];
    return nullptr;
}

// An open editor of the node comes forward (a floating one is asked to show itself
// again); true when there was one.
bool bringForward(uint16_t node_id) {
    PluginWindowSlot* slot = slotOfNode(node_id);
    if (!slot) return false;
    // A slot without a window is a floating CLAP editor, which the plugin alone can raise, so it
    // is asked through show.
    if (slot->window) {
        glfwShowWindow(slot->window);
        glfwFocusWindow(slot->window);
    } else if (!slot->vst3 && slot->gui->show) {
        asCurrent(slot->plugin, [&] { slot->gui->show(slot->plugin); });
    }
    restoreHostGlContext();
    return true;
}

bool roomForAnother() {
    if (plugin_window_count < max_windows) return true;
    log::warning("plugin_window: max windows reached");
    return false;
}

void destroyClapGui(const clap_plugin_t* plugin, const clap_plugin_gui_t* gui) {
    if (gui->destroy) gui->destroy(plugin);
}

// The plugin owns this window, so the slot's window stays null, and later code uses that to skip
// window work for it. Expects to run inside asCurrent, as open arranges.
void openFloating(const clap_plugin_t* plugin, const clap_plugin_gui_t* gui, uint16_t node_id) {
    log::info("plugin_window: calling gui.create (floating)...");
    if (!gui->create(plugin, window_api, true)) {
        log::warning("plugin_window: gui.create (floating) failed");
        return;
    }
    log::info("plugin_window: gui.create (floating) returned");
    // The name is copied into a temporary string, which lives until the call has returned.
    if (gui->suggest_title) gui->suggest_title(plugin, std::string(pluginName(plugin)).c_str());
    if (gui->set_transient) {
        // The window whose context is current: the main window.
        if (const uintptr_t main = cairnlib::platform_window::nativeHandle(glfwGetCurrentContext())) {
            clap_window_t parent{};
            parent.api = window_api;
            parent.x11 = main;
            gui->set_transient(plugin, &parent);
        }
    }
    log::info("plugin_window: calling gui.show (floating)...");
    // A failed show is not fatal. The slot is still added, since the editor has been created and
    // closeAt must destroy it later.
    if (!gui->show || !gui->show(plugin)) log::warning("plugin_window: gui.show (floating) returned false");
    log::info("plugin_window: gui.show (floating) returned");
    uint32_t width = 0, height = 0;
    if (gui->get_size) (void)gui->get_size(plugin, &width, &height);
    append({.plugin = plugin,
            .gui = gui,
            .width = width,
            .height = height,
            .node_id = node_id,
            .floating = true,
            .resizable = gui->can_resize && gui->can_resize(plugin),
            .created = true});
}

// Runs create, window, set_parent, sizing and show in that order; a failure before the parent is
// set undoes what exists and adds no slot. Calls the plugin makes back during these steps find no
// slot yet, so a resize request is refused, and the size is read again after set_parent instead.
void openEmbedded(const clap_plugin_t* plugin, const clap_plugin_gui_t* gui, uint16_t node_id) {
    uint32_t width = default_width, height = default_height;
    log::info("plugin_window: calling gui.create (embedded)...");
    if (!gui->create(plugin, window_api, false)) {
        log::warning("plugin_window: gui.create failed");
        return;
    }
    log::info("plugin_window: gui.create returned");
    log::info("plugin_window: calling gui.get_size...");
    if (gui->get_size) (void)gui->get_size(plugin, &width, &height);  // what it writes, whatever it answers
    log::info("plugin_window: preferred size {}x{}", width, height);
    const bool resizable = gui->can_resize && gui->can_resize(plugin);
    GLFWwindow* window = createHostWindow(width, height, std::string(pluginName(plugin)), resizable);
    if (!window) {
        destroyClapGui(plugin, gui);
        log::warning("plugin_window: glfwCreateWindow failed");
        return;
    }
    // The window was created with clamped sides. Keeping the same numbers here prevents
    // followUserResize from mistaking the difference for a resize by the user.
    width = side(width);
    height = side(height);
    const uintptr_t handle = cairnlib::platform_window::nativeHandle(window);
    log::info("plugin_window: calling gui.set_parent (handle=0x{:x})...", handle);
    clap_window_t parent{};
    parent.api = window_api;
    parent.x11 = handle;
    if (!gui->set_parent || !gui->set_parent(plugin, &parent)) {
        log::warning("plugin_window: gui.set_parent failed");
        glfwDestroyWindow(window);
        destroyClapGui(plugin, gui);
        return;
    }
    log::info("plugin_window: set_parent returned");
    if (gui->set_scale) {
        float x_scale = 1.0f, y_scale = 1.0f;
        glfwGetWindowContentScale(window, &x_scale, &y_scale);
        if (x_scale > 0 && x_scale != 1.0f) {
            log::info("plugin_window: calling gui.set_scale({})...", x_scale);
            (void)gui->set_scale(plugin, double(x_scale));
        }
    }
    // Starts from the current size, so a plugin that answers without writing causes no change.
    uint32_t now_width = width, now_height = height;
    if (gui->get_size && gui->get_size(plugin, &now_width, &now_height) &&
        (now_width != width || now_height != height)) {
        log::info("plugin_window: size changed after set_parent: {}x{}", now_width, now_height);
        setWindowSize(window, now_width, now_height);
        width = side(now_width);
        height = side(now_height);
    }
    // The plugin may round the size to one it can draw, for example 803 x 600 to 800 x 600. The
    // window is changed first and the plugin is then given that same size, so both agree before
    // anything is visible.
    if (resizable) {
        uint32_t adjusted_width = width, adjusted_height = height;
        if (gui->adjust_size) (void)gui->adjust_size(plugin, &adjusted_width, &adjusted_height);
        if (adjusted_width != width || adjusted_height != height) {
            setWindowSize(window, adjusted_width, adjusted_height);
            width = side(adjusted_width);
            height = side(adjusted_height);
        }
        log::info("plugin_window: calling gui.set_size({}, {})...", width, height);
        if (gui->set_size) (void)gui->set_size(plugin, width, height);
    }
    log::info("plugin_window: calling gui.show...");
    // The plugin shows its editor while the host window is still hidden, so the window appears
    // with the editor already in it.
    if (gui->show) (void)gui->show(plugin);
    log::info("plugin_window: gui.show returned");
    glfwShowWindow(window);
    log::info("plugin_window: glfwShowWindow done");
    append({.plugin = plugin,
            .gui = gui,
            .window = window,
            .width = width,
            .height = height,
            .node_id = node_id,
            .resizable = resizable,
            .created = true});
}

// The CLAP slot whose plugin made the call through `host`; none for a record that is
// not an instance's, or before its plugin is attached.
PluginWindowSlot* slotOfHost(const clap_host_t* host) {
    // Reads the slot table and the instance's plugin pointer, so it is for the main thread; the
    // callbacks check the thread before calling it.
    if (!host || !host->host_data) return nullptr;
    const auto* instance = static_cast<const clap_host::ClapHostInstance*>(host->host_data);
    if (!instance->plugin) return nullptr;
    for (size_t i = 0; i < plugin_window_count; ++i)
        if (!plugin_windows[i].vst3 && plugin_windows[i].plugin == instance->plugin) return &plugin_windows[i];
    return nullptr;
}

// The host instance a record belongs to, as an index into the pool; none for a record
// that is not one of the pool's.
std::optional<size_t> instanceIndex(const clap_host_t* host) {
    if (!host) return std::nullopt;
    // Compares addresses without reading through host_data, so a foreign record is harmless and
    // hostGuiClosed can use it from another thread.
    const auto& pool = clap_host::instances();
    const auto* instance = static_cast<const clap_host::ClapHostInstance*>(host->host_data);
    for (size_t i = 0; i < pool.size(); ++i)
        if (&pool[i] == instance) return i;
    return std::nullopt;
}

// The host instance of a running plugin, as an index into the pool. Main thread.
std::optional<size_t> instanceOfPlugin(const clap_plugin_t* plugin) {
    const auto& pool = clap_host::instances();
    // The used test matters because a free pool entry could still hold an old plugin pointer.
    for (size_t i = 0; i < pool.size(); ++i)
        if (pool[i].used && pool[i].plugin == plugin) return i;
    return std::nullopt;
}

void hostGuiResizeHintsChanged(const clap_host_t*) {}

bool hostGuiRequestResize(const clap_host_t* host, uint32_t width, uint32_t height) {
    if (!graph::thread_ids::onMainThread()) return false;
    log::info("plugin_window: plugin requested resize {}x{}", width, height);
    PluginWindowSlot* slot = slotOfHost(host);
    if (!slot) return false;
    // A floating editor's window is the plugin's own, so the request is granted with nothing to do
    // here.
    if (slot->floating) return true;
    if (!slot->window) return false;
    setWindowSize(slot->window, width, height);
    // The slot takes the new size together with the window, so the next followUserResize sees no
    // difference and does not send the plugin its own resize back as the user's.
    slot->width = side(width);
    slot->height = side(height);
    restoreHostGlContext();
    return true;
}

// request_show and request_hide: a window is shown or hidden at once, a floating editor
// is asked by the pump.
bool requestVisible(const clap_host_t* host, bool visible) {
    // Hiding or showing our own window does not involve the plugin and is done at once. For a
    // floating editor the answer would be a call back into the plugin from within its request, so
    // only a flag is set and serviceWindows makes the call later.
    if (!graph::thread_ids::onMainThread()) return false;
    PluginWindowSlot* slot = slotOfHost(host);
    if (!slot) return false;
    if (slot->window) {
        if (visible) glfwShowWindow(slot->window);
        else glfwHideWindow(slot->window);
        restoreHostGlContext();
    } else if (slot->floating) {
        (visible ? slot->show_requested : slot->hide_requested) = true;
    }
    return true;
}

bool hostGuiRequestShow(const clap_host_t* host) { return requestVisible(host, true); }
bool hostGuiRequestHide(const clap_host_t* host) { return requestVisible(host, false); }

void hostGuiClosed(const clap_host_t* host, bool was_destroyed) {
    // Off the main thread the slots must not be touched, so the report is left in the atomic of
    // the plugin's host instance, and takeClosedElsewhere logs and applies it later.
    if (!graph::thread_ids::onMainThread()) {
        if (const auto index = instanceIndex(host))
            closed_elsewhere[*index].store(closed_flag | (was_destroyed ? destroyed_flag : 0), std::memory_order_release);
        return;
    }
    log::info("plugin_window: plugin reported window closed (was_destroyed={})", yesNo(was_destroyed));
    PluginWindowSlot* slot = slotOfHost(host);
    if (!slot) return;
    // Only marks the slot. Closing here would destroy the editor while the plugin is still inside
    // its own callback. plugin_closed tells closeAt not to hide an editor that is already gone.
    slot->close_requested = true;
    slot->plugin_closed = true;
}

const clap_host_gui_t host_gui{hostGuiResizeHintsChanged, hostGuiRequestResize, hostGuiRequestShow,
                               hostGuiRequestHide, hostGuiClosed};

// A `closed` a plugin reported from a thread of its own, taken over by its slot.
void takeClosedElsewhere(PluginWindowSlot& slot) {
    const auto index = instanceOfPlugin(slot.plugin);
    if (!index) return;
    // The exchange reads and clears in one step, so a report is acted on once, and one arriving
    // just afterwards is kept for the next frame.
    const uint8_t closed = closed_elsewhere[*index].exchange(0, std::memory_order_acq_rel);
    if (closed == 0) return;
    log::info("plugin_window: plugin reported window closed (was_destroyed={})", yesNo(closed & destroyed_flag));
    slot.close_requested = true;
    slot.plugin_closed = true;
}

// The user's resize of a resizable editor's window, given to the plugin, which may
// adjust it; the window follows the plugin's answer.
void followUserResize(PluginWindowSlot& slot) {
    // The plugin has the last word on the size. If the slot holds 800 x 600, the user drags to 850
    // x 620 and the plugin allows 840 x 620, the window is set to 840 x 620 and the slot remembers
    // that, so the next frame finds nothing to do.
    int read_width = 0, read_height = 0;
    glfwGetWindowSize(slot.window, &read_width, &read_height);
    const uint32_t width = uint32_t(std::max(read_width, 1));
    const uint32_t height = uint32_t(std::max(read_height, 1));
    if (!slot.resizable || (width == slot.width && height == slot.height)) return;
    uint32_t constrained_width = width, constrained_height = height;
    if (slot.vst3) {
        // The view may change the rectangle in checkSizeConstraint, and onSize receives it as the
        // view left it; only the window's sides are clamped.
        sb::ViewRect rect(0, 0, sb::int32(width), sb::int32(height));
        (void)slot.view->checkSizeConstraint(&rect);
        constrained_width = sideOf(widthOf(rect));
        constrained_height = sideOf(heightOf(rect));
        (void)slot.view->onSize(&rect);
    } else {
        asCurrent(slot.plugin, [&] {
            if (slot.gui->adjust_size) (void)slot.gui->adjust_size(slot.plugin, &constrained_width, &constrained_height);
            constrained_width = side(constrained_width);
            constrained_height = side(constrained_height);
            if (slot.gui->set_size) (void)slot.gui->set_size(slot.plugin, constrained_width, constrained_height);
        });
    }
    if (constrained_width != width || constrained_height != height)
        setWindowSize(slot.window, constrained_width, constrained_height);
    slot.width = constrained_width;
    slot.height = constrained_height;
}

}  // namespace

void open(uint16_t node_id, const clap_plugin_t* plugin) {
    // The order matters: an editor that is already open comes forward even when the table is full,
    // without a warning about the limit.
    if (!plugin || bringForward(node_id) || !roomForAnother()) return;
    const auto* gui =
        plugin->get_extension ? static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI))
                              : nullptr;
    // create and is_api_supported are required because the opening cannot proceed without them.
    // The other functions are tested for null where they are used.
    if (!gui || !gui->create || !gui->is_api_supported) {
        log::warning("plugin_window: plugin does not implement clap.gui");
        return;
    }
    bool prefers_floating = false;
    const char* preferred_api = nullptr;
    if (gui->get_preferred_api && gui->get_preferred_api(plugin, &preferred_api, &prefers_floating)) {
        log::info("plugin_window: plugin prefers api '{}' floating={}", preferred_api ? preferred_api : "",
                  yesNo(prefers_floating));
    } else {
        // The plugin may have written the flag even though it answered no, so it is put back.
        prefers_floating = false;
    }
    const bool embedded = gui->is_api_supported(plugin, window_api, false);
    const bool floating = gui->is_api_supported(plugin, window_api, true);
    log::info("plugin_window: api '{}' support embedded={} floating={}", window_api, yesNo(embedded), yesNo(floating));
    if (!embedded && !floating) {
        log::warning("plugin_window: plugin supports neither embedded nor floating '{}' GUI", window_api);
        return;
    }
    // A close the plugin reported for an editor of its before this one is no longer news.
    if (const auto index = instanceOfPlugin(plugin)) closed_elsewhere[*index].store(0, std::memory_order_release);
    asCurrent(plugin, [&] {
        // Floating is used when the plugin prefers and supports it, or when embedding is
        // unsupported; the check above has then made sure that floating works. A plugin that
        // prefers floating but supports only embedding is embedded.
        if ((prefers_floating && floating) || !embedded) openFloating(plugin, gui, node_id);
        else openEmbedded(plugin, gui, node_id);
        restoreHostGlContext();
    });
}

// Follows the CLAP opening in outline, but the view is a counted object and resize requests come
// through a plug frame. From createView on, each early exit has to give back what was obtained so
// far: the reference, then also the frame and the window.
void openVst3(uint16_t node_id, Steinberg::Vst::IEditController* controller, std::string_view title) {
    if (!controller || bringForward(node_id) || !roomForAnother()) return;
    sb::IPlugView* view = controller->createView(Steinberg::Vst::ViewType::kEditor);
    if (!view) {
        log::warning("plugin_window: createView returned null");
        restoreHostGlContext();
        return;
    }
    if (view->isPlatformTypeSupported(view_platform) != sb::kResultOk) {
        log::warning("plugin_window: view does not support '{}' embedding", view_platform);
        view->release();
        restoreHostGlContext();
        return;
    }
    frames::Vst3PlugFrame* frame = frames::takeFrame(nullptr, vst3PluginResize);
    if (!frame) {
        graph::vst3_host_objects::hostLog("warning: vst3 host: plug frame pool full");
        view->release();
        restoreHostGlContext();
        return;
    }
    // The context is the frame's own address, known only once the frame has been taken.
    // vst3PluginResize compares it with each slot's frame to find the window.
    frame->resize_context = frame;
    if (view->setFrame(&frame->frame) != sb::kResultOk) log::warning("plugin_window: view.setFrame failed");
    uint32_t width = default_width, height = default_height;
    sb::ViewRect rect;
    // An empty or reversed rectangle is ignored and the default size stays, so an editor that does
    // not know its size yet still gets a usable window.
    if (view->getSize(&rect) == sb::kResultOk && widthOf(rect) > 0 && heightOf(rect) > 0) {
        width = sideOf(widthOf(rect));
        height = sideOf(heightOf(rect));
    }
    log::info("plugin_window: vst3 preferred size {}x{}", width, height);
    const bool resizable = view->canResize() == sb::kResultOk;
    GLFWwindow* window = createHostWindow(width, height, std::string(title), resizable);
    // Undoes the opening so far: the view lets its frame go and goes.
    const auto abandon = [&] {
        (void)view->setFrame(nullptr);
        view->release();
        frames::freeFrame(*frame);
    };
    if (!window) {
        abandon();
        log::warning("plugin_window: glfwCreateWindow failed");
        restoreHostGlContext();
        return;
    }
    width = side(width);
    height = side(height);
    const uintptr_t handle = cairnlib::platform_window::nativeHandle(window);
    log::info("plugin_window: calling view.attached (handle=0x{:x})...", handle);
    // An attach that failed is not followed by removed(), which would be the counterpart of a
    // successful one.
    if (!handle || view->attached(reinterpret_cast<void*>(handle), view_platform) != sb::kResultOk) {
        log::warning("plugin_window: view.attached failed");
        glfwDestroyWindow(window);
        abandon();
        restoreHostGlContext();
        return;
    }
    log::info("plugin_window: view.attached returned");
    // A resize asked for during attached finds no slot in vst3PluginResize and is passed over
    // there, so the size is compared here once the view is in place.
    if (view->getSize(&rect) == sb::kResultOk && widthOf(rect) > 0 && heightOf(rect) > 0 &&
        (sideOf(widthOf(rect)) != width || sideOf(heightOf(rect)) != height)) {
        log::info("plugin_window: size changed after attach: {}x{}", widthOf(rect), heightOf(rect));
        width = sideOf(widthOf(rect));
        height = sideOf(heightOf(rect));
        setWindowSize(window, width, height);
    }
    glfwShowWindow(window);
    // Editors made with the common toolkits wait, unmapped, to be told they are embedded.
    const uint32_t embedding = cairnlib::platform_window::startEmbedding(window);
    // From here the slot holds the view's reference and the frame, and closeAt gives both back.
    append({.view = view,
            .frame = frame,
            .vst3 = true,
            .window = window,
            .width = width,
            .height = height,
            .node_id = node_id,
            .resizable = resizable,
            .created = true,
            .embedding = embedding});
    // A toolkit may have read the host's first messages (being embedded, mapped, exposed)
    // off its connection into its own queue while attached: its descriptor then never
    // polls readable for them, and it would wait for the next event to draw. Its handlers
    // run once now, and every frame after (graph/plugins/vst3_plug_frames.h).
    frames::deliverDescriptorsOf(*frame);
    restoreHostGlContext();
}

void openVst3ForNode(const graph::Node& node) {
    namespace vst3_node = graph::nodes::vst3_node;
    const graph::vst3_registry::Vst3Instance* instance = vst3_node::instance(node);
    if (!instance || !instance->controller) return;
    const bool available = graph::vst3_registry::available(vst3_node::layout(node).registry_index);
    const std::string_view name = vst3_node::title(node);
    // Falls back to the title "VST3" when the plugin is not available in the registry or the node
    // has no title.
    openVst3(node.id, instance->controller, available && !name.empty() ? name : std::string_view("VST3"));
}

void closeAt(size_t index) {
    if (index >= plugin_window_count) return;
    PluginWindowSlot& slot = plugin_windows[index];
    // created is cleared after the teardown, so the plugin side is taken down once. That comes
    // before the window is destroyed, because the editor lives inside the window.
    if (slot.created) {
        if (slot.vst3) {
            cairnlib::platform_window::stopEmbedding(std::exchange(slot.embedding, 0));
            (void)slot.view->removed();
            slot.view->release();
            frames::freeFrame(*slot.frame);
        } else {
            asCurrent(slot.plugin, [&] {
                // hide is skipped if the plugin reported the editor closed, but destroy is still
                // called, so the plugin gets a destroy for its create.
                if (!slot.plugin_closed && slot.gui->hide) (void)slot.gui->hide(slot.plugin);
                destroyClapGui(slot.plugin, slot.gui);
            });
        }
        slot.created = false;
    }
    if (slot.window) glfwDestroyWindow(slot.window);
    slot.window = nullptr;
    restoreHostGlContext();
    // Fills the gap from the end: with three editors, closing index 0 moves slot 2 to 0 and leaves
    // two. The old last entry is reset so that no stale pointers or flags remain for a later look.
    const size_t last = plugin_window_count - 1;
    if (index != last) plugin_windows[index] = plugin_windows[last];
    plugin_windows[last] = {};
    plugin_window_count = last;
}

void closeNode(uint16_t node_id) {
    for (size_t i = 0; i < plugin_window_count; ++i) {
        if (plugin_windows[i].node_id != node_id) continue;
        closeAt(i);
        // Returning at once is enough, since bringForward keeps a node from getting a second slot,
        // and the loop's position is no longer valid after closeAt.
        return;
    }
}

void closeAll() {
    while (plugin_window_count > 0) closeAt(plugin_window_count - 1);
}

void restoreHostGlContext() {
    // A plugin can change the thread's OpenGL context without GLFW knowing. GLFW still remembers
    // its own, so making that one current again restores it for the host's drawing. With no such
    // context there is nothing to restore.
    if (GLFWwindow* current = glfwGetCurrentContext()) glfwMakeContextCurrent(current);
}

// Serves a view's request for a new size. Before the slot exists, during opening, no frame matches
// and nothing happens.
void vst3PluginResize(void* context, uint32_t width, uint32_t height) {
    for (size_t i = 0; i < plugin_window_count; ++i) {
        PluginWindowSlot& slot = plugin_windows[i];
        if (!slot.vst3 || slot.frame != context) continue;
        if (!slot.window) return;
        setWindowSize(slot.window, width, height);
        slot.width = side(width);
        slot.height = side(height);
        // The view resizes itself only when told (onSize); a view that asks again from
        // its onSize is not followed.
        if (!in_vst3_resize) {
            in_vst3_resize = true;
            sb::ViewRect rect(0, 0, sb::int32(slot.width), sb::int32(slot.height));
            (void)slot.view->onSize(&rect);
            in_vst3_resize = false;
        }
        restoreHostGlContext();
        return;
    }
}

// The per-frame step for the open editors: closes first, then delayed show and hide requests, then
// the user's resizing. The index advances only when the slot at it stays, so the slot moved in by
// closeAt is serviced in the same pass.
void serviceWindows() {
    for (size_t i = 0; i < plugin_window_count;) {
        PluginWindowSlot& slot = plugin_windows[i];
        // Taken over before the test below, so a close from another thread takes effect in this
        // same frame.
        if (!slot.vst3) takeClosedElsewhere(slot);
        if (slot.close_requested) {
            closeAt(i);  // the last slot has moved into i
            continue;
        }
        if (!slot.vst3) {
            // The flag is cleared before the call, so a request the plugin makes during it is
            // kept. If both were asked for since the last frame, show runs first and hide after
            // it, leaving the editor hidden.
            if (std::exchange(slot.show_requested, false) && slot.gui->show)
                asCurrent(slot.plugin, [&] { (void)slot.gui->show(slot.plugin); });
            if (std::exchange(slot.hide_requested, false) && slot.gui->hide)
                asCurrent(slot.plugin, [&] { (void)slot.gui->hide(slot.plugin); });
        }
        // Floating editors end here: there is no host window to close, resize or embed into.
        if (!slot.window) {
            ++i;
            continue;
        }
        if (glfwWindowShouldClose(slot.window)) {
            closeAt(i);
            continue;
        }
        followUserResize(slot);
        if (slot.embedding) cairnlib::platform_window::serviceEmbedding(slot.embedding, slot.window);
        ++i;
    }
    if (plugin_window_count > 0) restoreHostGlContext();
}

void pump(int64_t now_ns) {
    // Plugin work comes first, so closes and other requests made during it are handled by
    // serviceWindows in the same call.
    graph::plugin_services::serviceHostedPlugins(now_ns);
    serviceWindows();
}

// Views the live part of the table; opening or closing an editor makes the span out of date.
std::span<PluginWindowSlot> openWindows() { return {plugin_windows.data(), plugin_window_count}; }

const clap_host_gui& hostGui() { return host_gui; }

// Connects the nodes, the plugin services and the CLAP host to this code by plain function
// pointers and the static host_gui table, so there is nothing to keep alive for them.
void install() {
    graph::nodes::clap_node::setEditorOpener(open);
    graph::nodes::vst3_node::setEditorOpener(openVst3ForNode);
    graph::plugin_services::setEditorCloser(closeNode);
    clap_host::setGuiExtension(&host_gui);
}

// Takes back the hooks alone. Editors that are still open stay in the table until closeAll or
// another close removes them.
void uninstall() {
    graph::nodes::clap_node::setEditorOpener(nullptr);
    graph::nodes::vst3_node::setEditorOpener(nullptr);
    graph::plugin_services::setEditorCloser(nullptr);
    clap_host::setGuiExtension(nullptr);
}

}  // namespace gui::plugin_window
