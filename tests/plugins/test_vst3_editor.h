// The VST3 test plugins' editor view (test_vst3_editor.cpp).
#pragma once

namespace Steinberg {
class IPlugView;
}

// A new view with one reference, which its receiver owns.
Steinberg::IPlugView* makeTestEditorView();
