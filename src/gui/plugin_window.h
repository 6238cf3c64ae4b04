#pragma once
// Plugin editor windows: at most 32 open at once, one per node. A VST3 editor, and a CLAP
// editor that embeds, lives in a window of our own (a GLFW window without an OpenGL
// context, whose X11 window the plugin's view becomes a child of); a floating CLAP editor
// manages its window itself. Openings come from the plugin nodes' "GUI" buttons, per-frame
// handling from `pump`, closings from the pump, node teardown and exit.
//
// Plugins may switch the thread's OpenGL context behind GLFW's back: every operation here
// ends by making GLFW's current context current again. Main thread only, except the
// "clap.gui" host calls, which CLAP allows from any thread (see plugin_window.cpp).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

struct GLFWwindow;
struct clap_plugin;
struct clap_plugin_gui;
struct clap_host_gui;

namespace Steinberg {
class IPlugView;
namespace Vst {
class IEditController;
}
}  // namespace Steinberg

namespace graph {
struct Node;
}
namespace graph::vst3_plug_frames {
struct Vst3PlugFrame;
}

namespace gui::plugin_window {

inline constexpr size_t max_windows = 32;
// The size of an editor whose plugin gives none.
inline constexpr uint32_t default_width = 800;
inline constexpr uint32_t default_height = 600;
// An X11 window's side is a 16-bit quantity; larger sizes a plugin asks for are cut to this.
inline constexpr uint32_t max_side = 32767;

struct PluginWindowSlot {
    // A CLAP editor: the plugin and its "clap.gui" extension.
    const clap_plugin* plugin = nullptr;
    const clap_plugin_gui* gui = nullptr;
    // A VST3 editor: its view and the frame it was given.
    Steinberg::IPlugView* view = nullptr;
    graph::vst3_plug_frames::Vst3PlugFrame* frame = nullptr;
    bool vst3 = false;
    GLFWwindow* window = nullptr;  // none for a floating CLAP editor
    uint32_t width = 0, height = 0;  // last size given to the plugin or the window
    uint16_t node_id = 0;
    bool floating = false;
    bool resizable = false;
    bool created = false;          // the plugin-side editor exists, torn down at closing
    bool close_requested = false;  // the CLAP plugin reported its window closed
    bool plugin_closed = false;    // ... so closing does not ask it to hide
    bool show_requested = false;   // requests of a floating CLAP editor, for the pump
    bool hide_requested = false;
    uint32_t embedding = 0;  // a VST3 editor's XEmbed embedding (cairnlib/platform_window.h); 0: none
};

// Opens the CLAP editor of node `node_id`, or brings an open one forward.
void open(uint16_t node_id, const clap_plugin* plugin);
// The same for a VST3 node's editor, in a window titled `title`.
void openVst3(uint16_t node_id, Steinberg::Vst::IEditController* controller, std::string_view title);
// A VST3 node's editor, titled with its catalogue entry's name ("VST3" when the entry is
// gone); nothing without an edit controller.
void openVst3ForNode(const graph::Node& node);

// Closes one window; the last slot moves into its place.
void closeAt(size_t index);
// Closes the window of node `node_id`, when one is open.
void closeNode(uint16_t node_id);
// Closes every window, last slot first (exit).
void closeAll();

void restoreHostGlContext();

// Once per frame, after the drawing and the cursor update: the plugins' main-thread
// services at the time `now_ns` (monotonic nanoseconds), then every open window's close
// requests, floating shows and hides, close button and user resize.
void pump(int64_t now_ns);
// The window part of the pump alone.
void serviceWindows();

// The open windows, in slot order.
std::span<PluginWindowSlot> openWindows();

// The resize callback of VST3 frames: the window of the slot whose frame is `context`.
void vst3PluginResize(void* context, uint32_t width, uint32_t height);

// The "clap.gui" host extension.
const clap_host_gui& hostGui();

// Connects the windows to the plugin nodes' "GUI" buttons, their teardown and the CLAP
// host's "clap.gui"; `uninstall` disconnects them (tests).
void install();
void uninstall();

}  // namespace gui::plugin_window
