// The names plugin nodes show for parameters that share a name: the module path's end,
// as few segments as tell them apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/plugins/param_names.h"

namespace {

namespace pn = graph::param_names;

// Checks the labels that shownNames builds from pairs of name and module path, one label per pair
// and in the same order. A name that occurs once stays bare; clashing names get the end of their
// module path in front, with more segments until they differ: "Osc 1/Mod" and "Osc 2/Mod" share
// "Mod", so both show two segments.
TEST(ParamNames, SharedNamesShowAsFewModuleSegmentsAsTellThemApart) {
    struct Case {
        const char* what;
        std::vector<pn::Named> params;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"unique names stay as they are",
         {{"Gain", "Out"}, {"Cutoff", "Filter"}},
         {"Gain", "Cutoff"}},
        {"two envelopes",
         {{"A", "Env/Amp"}, {"D", "Env/Amp"}, {"A", "Env/Filter"}, {"D", "Env/Filter"}, {"Gain", ""}},
         {"Amp/A", "Amp/D", "Filter/A", "Filter/D", "Gain"}},
        {"the last segments are the same",
         {{"Rate", "Osc 1/Mod"}, {"Rate", "Osc 2/Mod"}},
         {"Osc 1/Mod/Rate", "Osc 2/Mod/Rate"}},
        {"a trailing slash names the same module",
         {{"Level", "Mix/"}, {"Level", "Send"}},
         {"Mix/Level", "Send/Level"}},
        {"one without a module keeps its bare name",
         {{"Mix", ""}, {"Mix", "Delay"}},
         {"Mix", "Delay/Mix"}},
        {"the same module twice: nothing tells them apart",
         {{"X", "Pad"}, {"X", "Pad"}},
         {"Pad/X", "Pad/X"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pn::shownNames(c.params, 256), c.shown);
    }
}

TEST(ParamNames, ALongNameIsCutBetweenCharacters) {
    const std::string module(250, 'm');
    // Each "é" takes two bytes in UTF-8, so the name is five bytes long. The limit counts bytes,
    // but a cut must not split such a pair.
    const pn::Named params[] = {{"\xC3\xA9t\xC3\xA9", module}, {"\xC3\xA9t\xC3\xA9", "B"}};
    const auto shown = pn::shownNames(params, 253);
    EXPECT_EQ(shown[0], module + "/\xC3\xA9");  // 250 + 1 + 2: the second "é" would pass 253 bytes
    // The limit applies to each label by itself, so the short one stays whole.
    EXPECT_EQ(shown[1], "B/\xC3\xA9t\xC3\xA9");
}

}  // namespace
