// Text inside nodes: the one-line name field (typing, its capacity, the portal refresh,
// key repeat, giving the keyboard back) and the note editor (wrapping, undo, the
// clipboard limits, resizing, keeping the canvas keys).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/allocators.h"
#include "cairnlib/input.h"
#include "cairnlib/renderer.h"
#include "graph/services/message_log.h"
#include "graph/nodes/portal/portal_nodes.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/canvas/node_components/text_fields.h"
#include "gui/gui.h"
#include "gui/nodes/node_guis.h"
#include "gui/support/canvas_fixture.h"
#include "gui/widgets/text_edit.h"
#include "support/graph_fixture.h"

namespace gui::canvas::node_components::text_fields {
namespace {

using cairnlib::input::g_input;
namespace te = gui::text_edit;

// The input layer's keys: held ones stay down, the previous frame's state follows.
struct Keys {
    void hold(int key) { g_input.keys[size_t(key)] = 1; }
    void release(int key) { g_input.keys[size_t(key)] = 0; }
    // After a frame: this frame's state becomes the previous one, consumed marks go with released keys.
    void next() {
        // Once keys_prev matches keys, a key that is still held no longer looks newly pressed. A
        // consumed mark lasts as long as its key is held, so the same press cannot be used again
        // in a later frame.
        for (size_t k = 0; k < cairnlib::input::key_count; ++k) {
            g_input.keys_prev[k] = g_input.keys[k];
            if (!g_input.keys[k]) g_input.keys_consumed[k] = 0;
        }
    }
    static void type(std::string_view text) {
        // Each byte is sent as one character code, which is right for ASCII text. The cast to
        // uint8_t keeps a byte above 0x7F from turning into a negative value where char is signed.
        for (char ch : text) cairnlib::input::charCallback(nullptr, uint8_t(ch));
    }
};

// The input state and the keyboard owner are both global, so both are reset; otherwise focus or a
// held key from one test would reach the next.
void clearInput() {
    g_input = cairnlib::input::InputState{};
    releaseKeyboard();
}

// A component of node `id` driven one frame at a time.
struct Field {
    // gui and c are references to objects owned elsewhere, and rect is fixed when the Field is
    // made, so it does not follow a component that is moved or resized later.
    GUI& gui;
    NodeComponent& c;
    ComponentRect rect;
    uint16_t id;
    Keys keys;

    void frame(float dt = 1.0f / 60) {
        // dt is set for each frame because key repeat is timed by it; a test picks its own step to
        // get readable times.
        gui.dt = dt;
        updateComponent(gui, c, rect, id, 0);
        // A press and the actions last for one frame. Code that wants to see which actions the
        // component left over has to call updateComponent itself, since they are already zero when
        // this returns.
        gui.left_pressed = 0;
        gui.actions = 0;
        keys.next();
    }
    void click(float gx, float gy) {
        gui.mouse_world = {gx * 10, gy * 10};
        // The button is both newly pressed and down during the frame. It is let go only
        // afterwards, so the component sees the release in the following frame.
        gui.left_pressed = gui.left_down = 1;
        frame();
        gui.left_down = 0;
    }
    // The second frame, with the key up, lets keys_prev and the consumed mark fall back to 0.
    // Without it a second tap of the same key would look like one long hold.
    void tap(int key) {
        keys.hold(key);
        frame();
        keys.release(key);
        frame();
    }
};

// --- The name field -------------------------------------------------------------------------

struct PortalField {
    // The order of these members matters: id needs the fixture, record needs id, and field takes
    // its component and rectangle from record.
    test_support::CanvasFixture fx;
    uint16_t id;
    GUINode* record;
    Field field;

    // Static because it runs in the constructor's initialiser list, before the object is complete;
    // it works from its arguments alone.
    static GUINode* make(test_support::CanvasFixture& fx, uint16_t id) {
        registerAllComponentKinds();
        registerAllNodeGUIs();
        auto made = createGUINode(*fx.graph().findNode(id), {0, 0});
        EXPECT_TRUE(made.has_value());
        return &fx.gui().gui_nodes.insert(std::move(*made));
    }
    PortalField()
        : id(fx.graph_fx.addReal(graph::NodeType::PortalIn)),
          record(make(fx, id)),
          field{fx.gui(), record->components[0], canvasRect(*record, record->components[0]), id, {}} {
        clearInput();
        cairnlib::renderer::g_view.zoom = 1;
    }
    ~PortalField() { clearInput(); }
    std::string name() { return std::string(fx.graph_fx.node(id).data<graph::PortalData>().name()); }
};

TEST(TextInput, ThirtyOneCharactersFillTheFieldAndEachOneRefreshesThePortals) {
    PortalField p;
    // The first 30 characters are written directly into the node, so one typed character is enough
    // to reach the limit of 31.
    graph::nodes::portal::setChannelName(p.fx.graph_fx.node(p.id), std::string(30, 'a'));
    p.field.click(2, 1);
    EXPECT_TRUE(g_input.node_text_focus);
    EXPECT_TRUE(g_input.text_focus);

    // Makes the process order valid again before typing, so that an invalid order afterwards can
    // be traced to the accepted character.
    test_support::runNodes(p.fx.graph());
    Keys::type("b");
    p.field.frame();
    EXPECT_EQ(p.name(), std::string(30, 'a') + "b");
    EXPECT_FALSE(p.fx.graph().processOrderValid()) << "an accepted character refreshes the portals";

    test_support::runNodes(p.fx.graph());
    // The field already holds 31 characters, so nothing in this string can be taken, and the order
    // made valid just above must remain valid.
    Keys::type("cd\x01");
    p.field.frame();
    EXPECT_EQ(p.name().size(), 31u);
    EXPECT_TRUE(p.fx.graph().processOrderValid()) << "a dropped character refreshes nothing";
}

TEST(TextInput, HeldBackspaceDeletesAtOnceAfterADelayThenEveryFiftyMilliseconds) {
    PortalField p;
    // Ten letters are more than the held key removes in the 0.6 s simulated here, so the text does
    // not run out and hide a repeat.
    graph::nodes::portal::setChannelName(p.fx.graph_fx.node(p.id), "abcdefghij");
    p.field.click(2, 1);
    std::vector<double> deletions;
    size_t length = p.name().size();
    p.field.keys.hold(te::keys::backspace);
    for (int frame = 0; frame < 60; ++frame) {
        p.field.frame(0.01f);
        // A deletion is noticed as a drop in length and stored with its frame's start time, so the
        // one made in the very first frame counts as 0 s.
        if (p.name().size() < length) deletions.push_back(frame * 0.01);
        length = p.name().size();
    }
    ASSERT_GE(deletions.size(), 4u);
    // The first deletion is immediate, the next comes at 0.45 s, and the rest follow 0.05 s apart.
    // The tolerance is just over one 0.01 s frame, because summed float steps can cross a
    // threshold one frame late.
    const double expect[] = {0, 0.45, 0.50, 0.55};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(deletions[i], expect[i], 0.011) << "deletion " << i;
}

TEST(TextInput, EnterAndEscapeGiveTheKeyboardBackAndKeepDeleteFromTheNodes) {
    for (const int key : {te::keys::enter, te::keys::escape}) {
        SCOPED_TRACE(key);
        PortalField p;
        p.field.click(2, 1);
        // The action is offered once while the field is simply focused and again below together
        // with the key that ends the editing, as that last frame must hold Delete back too.
        p.fx.gui().actions = actionBit(Action::delete_nodes);
        p.field.frame();  // focused: Delete stays with the text
        p.fx.gui().actions = actionBit(Action::delete_nodes) | actionBit(Action::escape);
        p.field.keys.hold(key);
        p.fx.gui().dt = 0;
        // Called directly because Field::frame() clears the actions, and the checks below need to
        // see which ones the field has taken away.
        updateComponent(p.fx.gui(), p.field.c, p.field.rect, p.id, 0);
        EXPECT_FALSE(p.fx.gui().action(Action::delete_nodes));
        // Enter leaves the escape action for others, while Escape uses it up, so one key press
        // does not also trigger a second effect on the canvas.
        EXPECT_EQ(p.fx.gui().action(Action::escape), key != te::keys::escape) << "Escape goes no further";
        EXPECT_FALSE(g_input.node_text_focus);
        EXPECT_FALSE(g_input.text_focus);
    }
}

TEST(TextInput, ClickingAnotherFieldMovesTheKeyboardWhateverTheUpdateOrder) {
    test_support::CanvasFixture fx;
    registerAllComponentKinds();
    registerAllNodeGUIs();
    clearInput();
    std::vector<uint16_t> ids;
    // The nodes stand 10 grid units apart, so x = 2 hits the first field and x = 12 the second,
    // each 2 units in from its node's left edge.
    for (float x : {0.0f, 10.0f}) {
        ids.push_back(fx.graph_fx.addReal(graph::NodeType::PortalIn));
        auto made = createGUINode(*fx.graph().findNode(ids.back()), {x, 0});
        fx.gui().gui_nodes.insert(std::move(*made));
    }
    auto run = [&] {  // the pass in id order: the first field updates before the second
        for (uint16_t id : ids) {
            // The record is looked up by id in each pass, so no pointer is kept while records are
            // inserted or erased.
            GUINode& n = *fx.gui().gui_nodes.find(id);
            updateComponent(fx.gui(), n.components[0], canvasRect(n, n.components[0]), id, 0);
        }
        fx.gui().left_pressed = 0;
    };
    auto click = [&](float gx) {
        fx.gui().mouse_world = {gx * 10, 10};
        fx.gui().left_pressed = 1;
        run();
    };
    click(12);  // the second field
    // The first field takes the keyboard early in this pass. The second, which owned it until
    // then, updates afterwards and must not give away a focus that is no longer its own.
    click(2);   // then the first: the second updates after the press was taken
    Keys::type("q");
    run();
    EXPECT_EQ(fx.graph_fx.node(ids[0]).data<graph::PortalData>().name(), "q");
    EXPECT_EQ(fx.graph_fx.node(ids[1]).data<graph::PortalData>().name(), "");
    // An owner is identified by its node id and component index, here component 0 of the first
    // node.
    EXPECT_EQ(keyboardOwner(), (KeyboardOwner{ids[0], 0, true}));

    // A press outside the canvas panels takes the keyboard to them.
    g_input.buttons[0] = 1;
    // The raw button is down while gui.left_pressed is still 0 from the last run(), which is how a
    // press that did not reach the canvas looks.
    validateFocus(fx.gui());
    EXPECT_FALSE(g_input.node_text_focus);
    // The button is released before the field is clicked again, so the check after the erase sees
    // a lost owner and not another outside press.
    g_input.buttons[0] = 0;
    click(2);
    ASSERT_TRUE(g_input.node_text_focus);

    // The owner's node goes: the keyboard is given back.
    fx.gui().gui_nodes.erase(ids[0]);
    validateFocus(fx.gui());
    EXPECT_FALSE(g_input.node_text_focus);
    clearInput();
}

// --- The note editor ----------------------------------------------------------------------------

// One byte = 1 pixel per pixel of size: 9 world units a byte at size 9 and zoom 1.
float fixedAdvance(std::string_view text, uint32_t pixels) { return float(text.size()) * float(pixels); }

// The clipboard callbacks below are lambdas without captures, so they exchange text with the tests
// through these two globals. clipboardText does not own its bytes: the string it points to has to
// live until the paste is done.
std::string lastClipboard;
const char* clipboardText = nullptr;

struct Note {
    test_support::GuiHarness harness;
    GUI& gui = harness.gui();
    gap_buffer::GapBuffer buffer;
    // A resize writes to these two values and not to field.rect, so the rectangle under the mouse
    // stays the same throughout a drag.
    int32_t width = 8, height = 6;
    NoteEditorBinding binding;
    NodeComponent c;
    Field field{gui, c, {0, 0, 8, 5}, 1, {}};

    // A note `grid_width` wide: the wrap width is grid_width x 10 - 12 world units.
    explicit Note(float grid_width = 5.7f) {
        registerAllComponentKinds();
        clearInput();
        // A fixed advance per byte makes the wrap positions exact and independent of a loaded
        // font. The measure is global, so the destructor puts it back to null.
        setMeasure(fixedAdvance);
        clipboard = {[](const char* t) { lastClipboard = t; }, [] { return clipboardText; }};
        cairnlib::renderer::g_view.zoom = 1;
        EXPECT_TRUE(buffer.init(allocators::general_memory_source, note_text_capacity).has_value());
        binding.buffer = &buffer;
        binding.width_target = &width;
        binding.height_target = &height;
        c.kind = ComponentKind::gap_buffer_editor;
        // The component is put together by hand without a graph node, and its binding points into
        // this object. A Note must therefore not be copied or moved after construction.
        c.binding = {BindingTag::gap_buffer, &binding};
        field.rect = {0, 0, grid_width, 5};
        gui.mouse_world = {-1000, -1000};
    }
    ~Note() {
        buffer.deinit();
        setMeasure(nullptr);
        clearInput();
    }
    std::vector<std::string> lines() {
        // Uses the wrap width from the constructor's formula at zoom 1. Each cached line is a byte
        // range into cache_text whose end is exclusive, so a line ended by a space or line feed
        // does not include that byte.
        ensureCache(binding, field.rect.width * 10 - 12, 1);
        std::vector<std::string> out;
        for (uint64_t i = 0; i < binding.cache.line_count; ++i) {
            const WrappedLine& l = binding.cache.lines[i];
            out.emplace_back(binding.cache.cache_text + l.start, l.end - l.start);
        }
        return out;
    }
    void ctrlTap(int key) {
        // ctrl stays set for both frames of the tap, since Field::frame() does not clear it, and
        // is dropped afterwards so that later typing is plain.
        gui.ctrl = 1;
        field.tap(key);
        gui.ctrl = 0;
    }
};

TEST(NoteEditor, WrapsLongWordsBeforeTheOverflowingByteAndSpacedLinesAtTheLastSpace) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        // 45 world units hold five bytes of 9.
        {"a long word", "abcdefgh", {"abcde", "fgh"}},
        {"at the last space, which neither line keeps", "ab cd ef", {"ab", "cd ef"}},
        {"line feeds, and an empty last line", "a\nb\n", {"a", "b", ""}},
        {"empty text", "", {""}},
    };
    // In "ab cd ef" the first five bytes fill the 45 units exactly and the space after them
    // overflows. The break goes back to the earlier space at byte 2, which gives "ab", and the
    // remaining "cd ef" is again five bytes.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Note note;
        note.buffer.insert(k.text);
        EXPECT_EQ(note.lines(), k.lines);
    }
    Note note;
    // 300 line feeds would make 301 lines, counting the empty last one. The cache stops at
    // max_lines instead.
    note.buffer.insert(std::string(300, '\n'));
    // Called for its effect of filling the cache; the returned copy is not needed.
    note.lines();
    EXPECT_EQ(note.binding.cache.line_count, max_lines);
}

TEST(NoteEditor, TypingUndoAndRedoKeepTheCanvasKeysAway) {
    Note note;
    note.field.click(1, 1);
    EXPECT_TRUE(g_input.node_text_focus);
    EXPECT_EQ(focusedEditor(), (KeyboardOwner{1, 0, true}));
    for (char ch : std::string("abc")) {  // one undo step per character
        Keys::type(std::string(1, ch));
        note.field.frame();
    }
    EXPECT_EQ(note.buffer.text(), "abc");
    // The second round shows that a redo leaves the same step ready to be undone again.
    for (int round = 0; round < 2; ++round) {
        note.ctrlTap(keys::z);
        EXPECT_EQ(note.buffer.text(), "ab");
        note.ctrlTap(keys::y);
        EXPECT_EQ(note.buffer.text(), "abc");
    }
    note.gui.actions = actionBit(Action::delete_nodes);
    note.field.keys.hold(te::keys::del);
    note.gui.dt = 0;
    // Bypasses Field::frame() so that the action can still be read after the update.
    updateComponent(note.gui, note.c, note.field.rect, 1, 0);
    EXPECT_FALSE(note.gui.action(Action::delete_nodes)) << "Delete would delete the selected nodes";
}

TEST(NoteEditor, ClipboardCarriesWholeSelectionsOrNothing) {
    Note note;
    note.field.click(1, 1);
    // The text goes straight into the buffer, so its length is not bound by the clipboard limit
    // that this test is about.
    note.buffer.insert(std::string(3000, 'w'));
    note.ctrlTap(keys::a);
    // The recorded clipboard and the status message are emptied first, so what is read afterwards
    // can only come from this cut.
    lastClipboard.clear();
    graph::message_log::resetForTesting();
    note.ctrlTap(keys::x);
    EXPECT_EQ(note.buffer.length(), 3000u) << "cut removed what it could not copy";
    EXPECT_TRUE(lastClipboard.empty());
    EXPECT_NE(graph::message_log::statusMessage().view().find("not copied"), std::string::npos);

    // The selection runs between anchor and cursor, here bytes 0 to 99. Cutting it takes the
    // length from 3000 to 2900.
    note.buffer.cursor = 100;  // the first hundred bytes selected
    note.buffer.anchor = 0;
    note.ctrlTap(keys::x);
    EXPECT_EQ(lastClipboard, std::string(100, 'w'));
    EXPECT_EQ(note.buffer.length(), 2900u);

    // An oversized paste is refused as a whole; it is not shortened to fit, so the length stays at
    // 2900. The two-byte paste that follows then gives 2902.
    const std::string big(2049, 'p');
    clipboardText = big.c_str();
    note.ctrlTap(keys::v);
    EXPECT_EQ(note.buffer.length(), 2900u) << "a paste too long for the clipboard copy is refused";
    clipboardText = "ok";
    note.ctrlTap(keys::v);
    EXPECT_EQ(note.buffer.length(), 2902u);
    clipboardText = nullptr;
}

// The text is five bytes long, with a two-byte character at bytes 2 and 3, and the capacity
// includes the closing zero. Capacity 4 leaves room for three bytes, which would split that
// character, so "ab" is kept; capacity 5 ends exactly behind it.
TEST(NoteEditor, SavedTextEndsOnAWholeCharacter) {
    Note note;
    note.buffer.insert("ab\xC3\xA9z");
    struct Case {
        size_t capacity;
        std::string expect;
    } cases[] = {{16, "ab\xC3\xA9z"}, {4, "ab"}, {5, "ab\xC3\xA9"}};
    for (const Case& k : cases) {
        char out[16];
        const size_t n = copyOutText(note.buffer, out, k.capacity);
        EXPECT_EQ(std::string(out, n), k.expect) << k.capacity;
        EXPECT_EQ(out[n], 0);
    }
}

TEST(NoteEditor, ResizeHandleStopsAtFourGridUnits) {
    Note note;
    // The handle sits at the bottom-right: x in (width - 2, width + 0.5), y in (height, height + 2.5).
    note.gui.mouse_world = {(note.field.rect.width - 0.5f) * 10, (note.field.rect.height + 1.5f) * 10};
    // With a rectangle of 5.7 by 5 the mouse is at grid (5.2, 6.5), inside the handle. This press
    // starts the drag, which then goes on for as long as left_down stays set.
    note.gui.left_pressed = note.gui.left_down = 1;
    note.field.frame();
    note.gui.left_down = 1;
    // Grid (-5, -5) asks for a negative size, and both sides stop at 4.
    note.gui.mouse_world = {-50, -50};
    note.field.frame();
    EXPECT_EQ(note.width, 4);
    EXPECT_EQ(note.height, 4);
    // The rectangle starts at the origin, so the mouse at grid (12, 9) gives exactly that size;
    // where inside the handle the drag began makes no difference.
    note.gui.mouse_world = {120, 90};
    note.field.frame();
    EXPECT_EQ(note.width, 12);
    EXPECT_EQ(note.height, 9);
    // The drag ends in the first update that finds the button up, so one more frame is needed
    // before the flag is read.
    note.gui.left_down = 0;
    note.field.frame();
    EXPECT_FALSE(note.c.state.as<EditorState>().resizing);
}

}  // namespace
}  // namespace gui::canvas::node_components::text_fields
