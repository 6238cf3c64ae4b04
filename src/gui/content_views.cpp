// The panel views, one registration call each. The inspector tabs, the sidebar, the
// timeline, the mixer and the top bar add theirs here as they are built; until then
// their tabs show their title.
#include "gui/content_views.h"

#include "gui/docking/panel_wm.h"
#include "gui/gui.h"
#include "gui/panels/topbar.h"

namespace gui {

// Each entry pairs an input callback with a draw callback, in that order. The lambdas capture
// nothing and reach their tab through the GUI passed at call time, so registering needs no GUI
// object. Each call names a different content kind, so none here replaces another's entry.
void registerAllContentViews() {
    // The top bar's functions take only the GUI; the content rectangle offered to both callbacks
    // is ignored.
    panel_wm::setContentView(panel_wm::ContentKind::TopBar,
                             {[](GUI& gui, const panel_wm::ContentRect&) { topbar::handleInput(gui); },
                              [](GUI& gui, const panel_wm::ContentRect&) { topbar::drawBar(gui); }});
    // The sidebar takes the rectangle as four separate values, while the tabs below get the
    // ContentRect itself.
    panel_wm::setContentView(panel_wm::ContentKind::Sidebar,
                             {[](GUI& gui, const panel_wm::ContentRect& r) { gui.sidebar.input(gui, r.x, r.y, r.w, r.h); },
                              [](GUI& gui, const panel_wm::ContentRect& r) { gui.sidebar.draw(gui, r.x, r.y, r.w, r.h); }});
    panel_wm::setContentView(
        panel_wm::ContentKind::Subpatching,
        {[](GUI& gui, const panel_wm::ContentRect& content) { gui.subpatch_tab.input(gui, content); },
         [](GUI& gui, const panel_wm::ContentRect& content) { gui.subpatch_tab.draw(gui, content); }});
    panel_wm::setContentView(
        panel_wm::ContentKind::Parameters,
        {[](GUI& gui, const panel_wm::ContentRect& content) { gui.params_tab.input(gui, content); },
         [](GUI& gui, const panel_wm::ContentRect& content) { gui.params_tab.draw(gui, content); }});
    // The analysis, performance and mixer tabs.
    panel_wm::setContentView(panel_wm::ContentKind::Scope,
                             {[](GUI& gui, const panel_wm::ContentRect& r) { gui.scope_tab.input(gui, r); },
                              [](GUI& gui, const panel_wm::ContentRect& r) { gui.scope_tab.draw(gui, r); }});
    // A null input callback marks a view that only draws; the spectrum gets no input through this
    // table.
    panel_wm::setContentView(panel_wm::ContentKind::Spectrum,
                             {nullptr, [](GUI& gui, const panel_wm::ContentRect& r) { gui.spectrum_tab.draw(gui, r); }});
    panel_wm::setContentView(
        panel_wm::ContentKind::Spectrogram,
        {nullptr, [](GUI& gui, const panel_wm::ContentRect& r) { gui.spectrogram_tab.draw(gui, r); }});
    // This tab's draw gets the graph, a node count and the rectangle instead of the whole GUI, so
    // the count has to be worked out in the lambda.
    panel_wm::setContentView(
        panel_wm::ContentKind::Performance,
        {nullptr, [](GUI& gui, const panel_wm::ContentRect& r) {
             // Nodes are counted through their canvas records: the slots are the audio thread's.
             uint64_t live = 0;
             // A canvas record counts only when recordedNode finds a node for it: twelve records
             // of which two have none give 10. The loop runs over the whole map on every draw, so
             // its cost grows with the patch.
             for (const auto& [id, record] : gui.gui_nodes) live += gui.recordedNode(id) ? 1 : 0;
             gui.performance_tab.draw(gui.graph, live, r);
         }});
    // Input is null here too, though draw receives the whole GUI and not just figures to show.
    panel_wm::setContentView(panel_wm::ContentKind::Mixer,
                             {nullptr, [](GUI& gui, const panel_wm::ContentRect& r) { gui.mixer_tab.draw(gui, r); }});
    // From here on the tabs name their input method handleInput instead of input; it fills the
    // same first slot, and swapping the two lambdas would still compile because their signatures
    // match.
    panel_wm::setContentView(
        panel_wm::ContentKind::PianoRoll,
        {[](GUI& gui, const panel_wm::ContentRect& content) { gui.piano_roll_tab.handleInput(gui, content); },
         [](GUI& gui, const panel_wm::ContentRect& content) { gui.piano_roll_tab.draw(gui, content); }});
    panel_wm::setContentView(
        panel_wm::ContentKind::StepSeq,
        {[](GUI& gui, const panel_wm::ContentRect& content) { gui.step_sequencer_tab.handleInput(gui, content); },
         [](GUI& gui, const panel_wm::ContentRect& content) { gui.step_sequencer_tab.draw(gui, content); }});
    panel_wm::setContentView(
        panel_wm::ContentKind::Orca,
        {[](GUI& gui, const panel_wm::ContentRect& content) { gui.orca_tab.handleInput(gui, content); },
         [](GUI& gui, const panel_wm::ContentRect& content) { gui.orca_tab.draw(gui, content); }});
    panel_wm::setContentView(
        panel_wm::ContentKind::Markov,
        {[](GUI& gui, const panel_wm::ContentRect& content) { gui.markov_tab.handleInput(gui, content); },
         [](GUI& gui, const panel_wm::ContentRect& content) { gui.markov_tab.draw(gui, content); }});
    panel_wm::setContentView(
        panel_wm::ContentKind::Timeline,
        {[](GUI& gui, const panel_wm::ContentRect& content) { gui.timeline_tab.handleInput(gui, content); },
         [](GUI& gui, const panel_wm::ContentRect& content) { gui.timeline_tab.draw(gui, content); }});
}

}  // namespace gui
