// The program: start-up, the frame loop and shutdown.
#include <GLFW/glfw3.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "base/allocators.h"
#include "assets/asset_manager.h"
#include "graph/plugins/clap_registry.h"
#include "graph/services/thread_ids.h"
#include "graph/plugins/plugin_catalogues.h"
#include "graph/plugins/plugin_registry.h"
#include "graph/plugins/vst3_registry.h"
#include "gui/canvas/plugin_catalogue_search.h"
#include "device/audio_apply.h"
#include "device/audio_engine.h"
#include "device/audio_startup.h"
#include "base/bounded_call.h"
#include "base/device_calls.h"
#include "cairnlib/audio.h"
#include "cairnlib/input.h"
#include "cairnlib/renderer.h"
#include "base/error.h"
#include "graph/core/deferred_release.h"
#include "graph/core/commands.h"
#include "graph/core/engine_globals.h"
#include "graph/services/global_context.h"
#include "graph/core/graph.h"
#include "graph/core/graph_lock.h"
#include "graph/services/message_log.h"
#include "graph/services/midi_manager.h"
#include "graph/stores/audio_clips.h"
#include "graph/stores/piano_roll_clips.h"
#include "graph/stores/stretch_cache.h"
#include "gui/timeline/timeline_commands.h"
#include "graph/nodes/samplers/soundfont_synth.h"
#include "graph/registry/node_registry.h"
#include "gui/nodes/command_system.h"
#include "gui/gui.h"
#include "gui/panels/topbar.h"
#include "gui/widgets/native_dialog.h"
#include "gui/nodes/node_guis.h"
#include "gui/plugin_window.h"
#include "graph/plugins/plugin_services.h"
#include "gui/project/save_load.h"
#include "gui/settings/settings.h"
#include "gui/widgets/theme.h"
#include "base/paths.h"
#include "device/sample_preview.h"
#include "device/silent_clock.h"
#include "base/starter_content.h"
#include "base/startup_failure.h"
#include "base/worker.h"

namespace {

namespace audio = cairnlib::audio;
namespace log = graph::message_log;

graph::CommandRing command_queue;
graph::ResponseRing response_queue;
graph::Graph engine_graph;
std::atomic<uint64_t> main_thread_id{0};

constexpr double frame_seconds = 1.0 / 60.0;

struct FrameCounter {
    uint64_t frames = 0;
    double first_start = 0;
    double last_start = 0;
};

audio::AudioConfig audioConfigFrom(const gui::settings::Settings& s) {
    audio::AudioConfig config;
    config.sample_rate = s.sample_rate;
    config.buffer_size = s.buffer_size;
    config.output_channels = s.channels;
    config.output_device_id = s.device_id;
    config.input_channels = s.input_channels;
    config.input_first_channel = 0;
    config.input_device_id = s.input_device_id;
    config.duplex = true;
    config.api = audio::audioApiFromName(gui::settings::api_names[size_t(s.api)]).value_or(audio::AudioApi::Auto);
    return config;
}

graph::GraphConfig graphConfigFrom(const gui::settings::Settings& s) {
    graph::GraphConfig config;
    config.max_nodes = s.max_nodes;
    config.max_audio_buffers = s.max_audio_buffers;
    config.max_control_buffers = s.max_control_buffers;
    config.max_gate_buffers = s.max_gate_buffers;
    config.max_integer_buffers = s.max_integer_buffers;
    config.max_note_buffers = s.max_note_buffers;
    config.max_list_buffers = s.max_list_buffers;
    return config;
}

void sleepUntilFrameEnd(double frame_start) {
    const double remaining = frame_start + frame_seconds - glfwGetTime();
    if (remaining > 0.0015) {
        const double nap = remaining - 0.001;
        timespec request{time_t(nap), long((nap - double(time_t(nap))) * 1e9)};
        timespec left{};
        while (nanosleep(&request, &left) != 0) request = left;
    }
    while (glfwGetTime() - frame_start < frame_seconds) {
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }
}

void printLoadReport() {
    const audio_engine::LoadReport report = audio_engine::formatLoadReport(audio_engine::load_stats);
    std::fputs(report.first_line.c_str(), stderr);
    std::fputs(report.worst_line.c_str(), stderr);
    std::fputs(report.heaviest_heading.c_str(), stderr);
    for (const std::string& line : report.node_lines) std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

// libjack's client close has been seen to hang for good on a loaded machine: the audio
// stream and the MIDI devices are closed with a time limit, and an exit whose close did
// not return ends the process without waiting for it.
constexpr std::chrono::seconds device_close_limit{3};

// Says, on the console and in the session log, that closing `what` was given up.
void reportAbandonedClose(const char* what) {
    log::warning("closing the {} did not finish within {} s; the program ends without it", what,
                 device_close_limit.count());
    log::logf("Closing the {} did not finish within {} s; the program ends without it", what,
              device_close_limit.count());
}

// False when the device's close did not return in time and was left behind.
bool closeAudio(bool& audio_open) {
    if (silent_clock::running()) {
        graph::setAudioStreamRunning(false);
        silent_clock::stop();
    }
    if (!audio_open) return true;
    graph::setAudioStreamRunning(false);
    audio_open = false;
    if (bounded_call::runWithin(audio::deinit, device_close_limit)) return true;
    reportAbandonedClose("audio device");
    return false;
}

// The MIDI devices, before the Graph goes (which then finds them closed).
bool closeMidi() {
    if (bounded_call::runWithin(graph::midi_manager::deinit, device_close_limit)) return true;
    reportAbandonedClose("MIDI devices");
    return false;
}

// The end of a run whose device close was left behind: the final lines are out, and
// nothing may wait on the library it is stuck in (its static destructors included).
[[noreturn]] void endWithoutWaiting() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

// The device is opened on a thread of its own while the window takes its events: libjack
// has been seen to hang for good inside the device probe (in a client close), and the
// window must still close when asked. After this long the program goes on without it.
constexpr std::chrono::seconds device_probe_limit{20};

enum class ProbeEnd : uint8_t { answered, unanswered, window_closed };

// A probe caught in the library keeps the library's locks, so no later open in this
// process can get through. Nothing of the session is open yet, so the program starts
// itself again, once: the caught thread ends with the old image. The marker in the
// environment says the start is that second one; it is taken out at once, so nothing the
// program starts inherits it.
constexpr const char* device_retry_marker = "BRAIDWELL_DEVICE_RETRY";
bool started_after_unanswered_probe = false;

void takeDeviceRetryMarker() {
    if (std::getenv(device_retry_marker) == nullptr) return;
    started_after_unanswered_probe = true;
    ::unsetenv(device_retry_marker);
}

// Replaces the process with a new start of the program; returns only when that fails.
void startAgain() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = '\0';
    if (::setenv(device_retry_marker, "1", 1) != 0) return;
    // Descriptors opened without close-on-exec (the library's sockets among them) stay
    // behind with the old image.
    ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    char* const arguments[] = {self, nullptr};
    ::execv(self, arguments);
    ::unsetenv(device_retry_marker);
}

// Opens the device for `config` within device_probe_limit, drawing empty frames and taking
// the window's events meanwhile. `opened` holds the outcome when it answered.
ProbeEnd openAudioWithin(GLFWwindow* window, const audio::AudioConfig& config, const std::string& settings_path,
                         std::optional<Result<audio::AudioSystem>>& opened) {
    // Shared with the probe's thread, which may outlive this wait.
    auto outcome = std::make_shared<std::optional<Result<audio::AudioSystem>>>();
    const auto probe = bounded_call::Running::start(
        [outcome, config, settings_path] { *outcome = audio_startup::open(config, settings_path); });
    if (!probe) {
        opened = audio_startup::open(config, settings_path);  // no thread to be had: unbounded
        return ProbeEnd::answered;
    }
    const auto deadline = std::chrono::steady_clock::now() + device_probe_limit;
    for (;;) {
        if (probe->waitFor(std::chrono::milliseconds(0))) {
            opened = std::move(*outcome);
            return ProbeEnd::answered;
        }
        // The close request is queued among the input events (the window's flag stays clear).
        if (glfwWindowShouldClose(window) || cairnlib::input::closeQueued()) return ProbeEnd::window_closed;
        if (std::chrono::steady_clock::now() >= deadline) return ProbeEnd::unanswered;
        cairnlib::renderer::beginFrame(gui::theme::bg);
        cairnlib::renderer::endFrame(window);
        glfwWaitEventsTimeout(0.05);
    }
}

// While a call into the sound server keeps the main thread waiting (base/device_calls.h):
// the window's events are taken into the queue for the next frame, a close request ends
// the wait, and after a moment the title says what the window waits for and its last
// picture is shown again (whatever covered the window meanwhile).
GLFWwindow* waiting_window = nullptr;
bool waiting_titled = false;
double last_shown_while_waiting = 0;
constexpr const char* window_title = "Braidwell";

bool keepWindowWhileWaiting(double waited) {
    GLFWwindow* window = waiting_window;
    cairnlib::input::pollEvents(window);
    if (glfwWindowShouldClose(window) || cairnlib::input::closeQueued()) return false;
    if (waited < 0.25) return true;
    if (!waiting_titled) {
        glfwSetWindowTitle(window, "Braidwell - waiting for the sound server");
        waiting_titled = true;
    }
    const double now = glfwGetTime();
    if (now - last_shown_while_waiting >= 0.1) {
        cairnlib::renderer::showLastFrame(window);
        last_shown_while_waiting = now;
    }
    return true;
}

Status run() {
    // Data folder and first-run content.
    if (auto r = paths::openDataFolderFromEnvironment(); !r) return r;
    if (auto r = starter_content::unpackIfFirstRun(); !r) return std::unexpected(r.error());
    paths::createStandardFolders();
    paths::readProjectsFolder();
    log::setDataFolder(std::string(paths::dataFolder()));
    paths::reportDataFolder();
    paths::warnIfNotWritable();
    main_thread_id.store(uint64_t(pthread_self()));
    graph::thread_ids::recordMainThread();

    // Settings: a file that cannot be used as written is reported and left as it is;
    // the program starts on the defaults for what it could not use. Read before the
    // window, which opens floating or maximised as they say.
    const gui::settings::Settings settings = gui::settings::loadForStartup();

    // Window and renderer.
    cairnlib::renderer::WindowOptions window_options;
    window_options.floating = settings.window_floating;
    window_options.maximized = settings.window_maximized;
    auto window = cairnlib::renderer::startGraphics(window_options);
    if (!window) cairnlib::renderer::fatalStartup(cairnlib::renderer::startupFailureDetail());

    // The sample store and its worker.
    if (auto r = assets::asset_manager.init(); !r) {
        cairnlib::renderer::cleanup();
        return r;
    }
    (void)worker::global_worker.start();
    (void)assets::asset_manager.prepareRecordingsFolder();
    graph::piano_roll_clips::initArena(allocators::general_memory_source);
    // User plugins: copies left by an earlier run are removed, then the plugin folders
    // are scanned.
    graph::plugin_registry::startUp();
    // CLAP and VST3 plugins are known from their caches; no bundle is opened here.
    graph::plugin_catalogues::loadCaches();
    gui::node_search::installPluginCatalogues();

    // Audio device and engine.
    const gui::settings::Settings& device_settings = settings;
    graph::engine_block_length.store(device_settings.buffer_size);
    const audio::AudioConfig wanted = audioConfigFrom(device_settings);
    std::optional<Result<audio::AudioSystem>> opened;
    const ProbeEnd probe_end = openAudioWithin(*window, wanted, std::string(gui::settings::filePath()), opened);
    if (probe_end == ProbeEnd::window_closed) {
        // The probe may never return: nothing may wait on the library it is in.
        log::warning("the window was closed while the audio device was being opened; the program ends");
        log::log("The window was closed while the audio device was being opened");
        log::closeLogFile();
        endWithoutWaiting();
    }
    if (probe_end == ProbeEnd::unanswered && !started_after_unanswered_probe) {
        log::warning("the audio device did not answer within {} s; the program starts again",
                     device_probe_limit.count());
        log::logf("The audio device did not answer within {} s: the program starts again",
                  device_probe_limit.count());
        log::closeLogFile();
        std::fflush(stdout);
        std::fflush(stderr);
        startAgain();
        log::warning("the program could not start itself again: {}", std::strerror(errno));
    }
    // From here every call into the sound or MIDI server on this thread is bounded, the
    // window kept meanwhile.
    waiting_window = *window;
    device_calls::install(keepWindowWhileWaiting);
    const bool device_answered = probe_end == ProbeEnd::answered;
    if (device_answered && !*opened) {
        worker::global_worker.stop();
        assets::asset_manager.deinit();
        cairnlib::renderer::cleanup();
        return std::unexpected(opened->error());
    }
    bool audio_open = device_answered;
    if (device_answered) {
        audio::audio_system = **opened;
        audio::audio_system.initialized = true;
        const audio::AudioConfig& in_force = audio::configInForce();
        graph::engine_block_length.store(std::min<uint64_t>(in_force.buffer_size, graph::max_block_length));
        graph::engine_sample_rate.store(float(in_force.sample_rate));
        audio_engine::setChannelCounts(in_force.output_channels, in_force.duplex ? in_force.input_channels : 0);
    } else {
        // The engine runs on a silent clock at the saved rate and block length; the device
        // layer is not touched again, nor MIDI (its JACK client would wait on the same lock).
        device_calls::markUnanswered();
        log::warning("the audio device did not answer within {} s; the program runs without sound and MIDI",
                     device_probe_limit.count());
        graph::engine_block_length.store(std::clamp<uint64_t>(wanted.buffer_size, 16, graph::max_block_length));
        graph::engine_sample_rate.store(float(wanted.sample_rate > 0 ? wanted.sample_rate : 44100));
        audio_engine::setChannelCounts(wanted.output_channels, 0);
    }

    auto teardown_engine = [&] {
        closeAudio(audio_open);
        graph::global_context::deinitBuffers();
        worker::global_worker.stop();
        assets::asset_manager.deinit();
        cairnlib::renderer::cleanup();
    };
    if (auto r = graph::global_context::initBuffers(); !r) {
        teardown_engine();
        return r;
    }
    graph::GraphConfig graph_config = graphConfigFrom(device_settings);
    graph_config.open_midi = device_answered;
    if (auto r = engine_graph.init(&command_queue, &response_queue, graph_config); !r) {
        teardown_engine();
        return r;
    }
    engine_graph.paused.store(0, std::memory_order_release);

    const std::string theme_name = gui::settings::loadThemeName().value_or("ochre");
    if (theme_name != "default") {
        if (auto r = gui::theme::loadThemeFromFile(theme_name); !r) {
            log::warning("theme '{}' could not be loaded from {}", theme_name,
                         paths::describeFileError(gui::theme::themeFile(theme_name), r.error()));
        }
    }
    gui::registerAllNodeGUIs();
    gui::plugin_window::install();  // the plugin nodes' "GUI" buttons open editor windows
    if (auto r = graph::initCategoryNodeLists(); !r) {
        engine_graph.deinit();
        teardown_engine();
        return r;
    }
    gui::command_system::initHistory();
    gui::GUI* gui_root = gui::createGUI(&engine_graph, settings);
    if (!gui_root) {
        engine_graph.deinit();
        teardown_engine();
        return std::unexpected(Error::OutOfMemory);
    }
    gui::command_system::setGUI(gui_root);
    gui::timeline_commands::init(&gui_root->shortcuts, &gui_root->timeline_tab);
    gui::save_load::install(*gui_root);
    if (auto r = gui::save_load::addDefaultNodes(*gui_root); !r) {
        log::closeLogFile();
        gui::timeline_commands::deinit();
        gui::command_system::deinit();
        gui::destroyGUI(gui_root);
        engine_graph.deinit();
        teardown_engine();
        return r;
    }

    // Attach the engine to the device, or to the silent clock.
    audio_engine::engine_graph.store(&engine_graph, std::memory_order_release);
    if (device_answered) {
        audio::attachEngineCallback(audio_engine::audioCallback);
        graph::setAudioStreamRunning(true);
    } else {
        audio_apply::runWithoutDevice(wanted.output_channels);
        log::logf("The audio device did not answer within {} s: no sound and no MIDI until the program is "
                  "started again",
                  device_probe_limit.count());
    }

    // The frame loop.
    GLFWwindow* w = *window;
    FrameCounter counter;
    double frame_start = glfwGetTime();
    counter.first_start = frame_start;
    for (;;) {
        // A close request with unsaved changes is withdrawn and asks first. It is taken in
        // its place among the input events (the last frame's snapshot took it).
        const bool close_requested = cairnlib::input::g_input.close_requested != 0;
        cairnlib::input::g_input.close_requested = 0;
        if (gui::topbar::frameLoopShouldEnd(*gui_root, close_requested)) break;
        const double previous_start = frame_start;
        frame_start = glfwGetTime();
        ++counter.frames;
        counter.last_start = frame_start;
        cairnlib::input::frameSnapshot(w);  // polls the window's events once
        if (waiting_titled) {  // a device call kept the window waiting
            glfwSetWindowTitle(w, window_title);
            waiting_titled = false;
        }
        glfwMakeContextCurrent(w);
        cairnlib::renderer::beginFrame(gui::theme::bg);
        assets::asset_manager.provisionChunks();
        assets::asset_manager.collectDeferredReleases();
        sample_preview::collectRetired();  // a preview sample a newer one replaced
        gui_root->graph->pool().drainLongBufferFrees();  // the Graph a load may have replaced
        graph::deferred_release::drain();              // node memory released by removals on the audio thread
        graph::midi_manager::applyPendingReleases();  // devices given up by removed MIDI nodes
        graph::nodes::samplers::soundfont_synth::collectDeferred();  // fonts of removed players
        gui_root->update();  // takes the engine's responses first
        gui_root->draw();
        gui_root->performance_tab.recordFrame(
            float((glfwGetTime() - frame_start) * 1000), float((frame_start - previous_start) * 1000),
            float(double(audio_engine::load_stats.last_process_ns.load(std::memory_order_acquire)) / 1e6),
            float(double(audio_engine::load_stats.last_callback_ns.load(std::memory_order_acquire)) / 1e6));
        cairnlib::renderer::endFrame(w);
        if (counter.frames == 1) log::info("first frame {:.2f} s after the program started", log::guiClock());
        cairnlib::input::applyCursorShape(w);
        // Hosted plugins' timers, descriptors and callbacks, and their editor windows.
        gui::plugin_window::pump(graph::plugin_services::monotonicNs());
        sleepUntilFrameEnd(frame_start);
    }

    // The window goes before the end: from here the closes are bounded as a whole.
    device_calls::install(nullptr);

    // Shutdown, in one order: the final autosave while the engine still runs, a file
    // dialog still on screen, then the stream (no callback after it), the save worker's
    // queued files, the GUI, the Graph and what its nodes hold, the workers, the preview
    // and the sample store, the window. The process-wide objects' destructors find
    // nothing left to do.
    gui::save_load::finalAutosave(*gui_root);
    gui::native_dialog::abandon();
    graph::beginGraphEdit(*gui_root->graph);
    const bool audio_closed = closeAudio(audio_open);
    const bool midi_closed = closeMidi();
    printLoadReport();
    if (counter.frames > 1) {
        const double seconds = counter.last_start - counter.first_start;
        log::info("frame rate: {:.1f} frames per second over {:.1f} s", double(counter.frames - 1) / seconds,
                  seconds);
    }
    gui::plugin_window::closeAll();  // the plugins are still there; their nodes go later
    log::closeLogFile();
    audio_engine::engine_graph.store(nullptr, std::memory_order_release);
    gui::timeline_commands::deinit();
    gui::command_system::deinit();
    gui::destroyGUI(gui_root);  // waits for the save worker's queued files first
    // A call into the server that never answered is still inside its library.
    if (!audio_closed || !midi_closed || !device_calls::answering()) endWithoutWaiting();
    gui::save_load::deinitEngineGraphs(engine_graph);
    graph::nodes::samplers::soundfont_synth::collectDeferred();
    graph::stretch_cache::deinit();  // stops the global worker
    graph::plugin_catalogues::stopRescan();  // a rescan under way ends after its current bundle
    graph::plugin_registry::deinit();  // after every node that ran a plugin is gone
    graph::clap_registry::deinit();
    graph::vst3_registry::deinit();
    sample_preview::deinit();
    graph::global_context::deinitBuffers();
    graph::audio_clips::deinit();
    graph::piano_roll_clips::deinitArena();
    assets::asset_manager.deinit();
    cairnlib::renderer::cleanup();
    paths::closeDataFolder();
    return {};
}

}  // namespace

int main(int, char**) {
    signal(SIGPIPE, SIG_IGN);
    takeDeviceRetryMarker();
    if (auto result = run(); !result) {
        const std::string line = startup_failure::line(result.error());
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        cairnlib::renderer::showStartupErrorMessage(startup_failure::boxText(result.error()));
        return 1;
    }
    return 0;
}
