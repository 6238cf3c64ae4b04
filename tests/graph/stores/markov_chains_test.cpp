// The Markov chain store: lookup, editing, and its project file section read and written
// alone and inside a whole document.
#include "graph/stores/markov_chains.h"

#include <gtest/gtest.h>

#include <string>

#include "graph/saved/deserialization.h"
#include "graph/saved/serialization.h"
#include "json/reader.h"
#include "json/writer.h"

namespace graph::markov_chains {
namespace {

// A guard object that puts the shared `chains` table into its new-project state when a test begins
// and again when it ends, even if an assertion returns early. Tests that touch the table create it
// first; the one that only parses chain objects does without. Chains are edited in place, written
// as a section by sectionText, parsed one object at a time by readChain, and put into the table by
// applyLoadedChains. The last test takes the same path through a whole project document.
struct FreshStore {
    FreshStore() { newProjectStore(); }
    ~FreshStore() { newProjectStore(); }
};

std::string sectionText() {
    json::Writer writer;
    writeSection(writer);
    return writer.take();
}

// Reads one chain object, not the section's array, into a local chain. The table is untouched
// until a test applies the result.
Result<Chain> readChain(std::string_view text) {
    json::Reader reader(text);
    Chain chain;
    if (auto read = readSavedChain(reader, chain); !read) return std::unexpected(read.error());
    return chain;
}

// A chain object with the given states and edges (JSON text of the arrays' insides).
std::string chainText(std::string_view states, std::string_view edges, std::string_view extra = "") {
    // `extra` goes in right after the name, so it must begin with its own comma.
    return std::string(R"({"name":"C")") + std::string(extra) + R"(,"states":[)" + std::string(states) +
           R"(],"edges":[)" + std::string(edges) + "]}";
}
// Leaves out the velocities, which are optional and default to 80 and 120.
constexpr std::string_view state_a = R"({"x":0,"y":0,"pitches":[60],"pitch_count":1})";

TEST(MarkovChains, AFreshStoreHasChainOneAndAddsStatesAndEdgesInFreeSlots) {
    FreshStore store;
    EXPECT_EQ(findChainByName("Chain 1"), 0u);
    EXPECT_EQ(findChainByName(""), std::nullopt);
    // The whole name has to match; a leading part of "Chain 1" is not enough.
    EXPECT_EQ(findChainByName("Chain"), std::nullopt);
    for (size_t s = 1; s < chain_count; ++s) EXPECT_FALSE(chains[s].active);

    Chain& chain = chains[0];
    EXPECT_EQ(chain.getFirstState(), std::nullopt);
    ASSERT_EQ(chain.addState(1.5f, -2), 0);
    const ChainState& state = chain.states[0];
    EXPECT_EQ(state.x, 1.5f);
    EXPECT_EQ(state.y, -2);
    for (uint16_t p : state.pitches) EXPECT_EQ(p, 60);
    EXPECT_EQ(state.pitch_count, 1);
    EXPECT_EQ(state.vel_min, 80);
    EXPECT_EQ(state.vel_max, 120);
    // State 0 exists already, so starting at 1 keeps the expected slot equal to the loop counter.
    for (size_t s = 1; s < max_states; ++s) ASSERT_EQ(chain.addState(float(s), 0), s);
    EXPECT_EQ(chain.addState(0, 9), std::nullopt) << "all 64 used";

    const auto edge = chain.addEdge(2, 5);
    ASSERT_TRUE(edge);
    EXPECT_EQ(chain.edges[*edge].weight, 1);
    EXPECT_EQ(chain.addEdge(2, 5), std::nullopt) << "the edge exists";
    // Edges have a direction: 5 to 2 is a separate edge from 2 to 5 and gets its own slot.
    const auto back = chain.addEdge(5, 2);
    ASSERT_TRUE(back);
    EXPECT_NE(*back, *edge);
    // Removing a state also frees the edges into and out of it. Otherwise the state that takes
    // slot 5 next would inherit them, and adding 2 to 5 again would be refused as a duplicate.
    chain.removeState(5);
    EXPECT_FALSE(chain.edges[*edge].used);
    EXPECT_FALSE(chain.edges[*back].used);
    EXPECT_EQ(chain.addState(7, 7), 5) << "the lowest free slot";
    ASSERT_TRUE(chain.addEdge(2, 5));
    chain.removeEdge(0);
    EXPECT_FALSE(chain.edges[0].used);

    chains[3].setName("Chain 1");
    chains[3].active = true;
    EXPECT_EQ(findChainByName("Chain 1"), 0u) << "the lower slot wins";
    // An inactive chain keeps its name but is passed over by the lookup, so the chain in slot 3 is
    // found now.
    chains[0].active = false;
    EXPECT_EQ(findChainByName("Chain 1"), 3u);
}

TEST(MarkovChains, CreateChainTakesTheLowestInactiveSlotEmptied) {
    FreshStore fresh;
    // A state and a changed flag are planted in an inactive slot. createChain must clear both, or
    // the new chain would start with old contents.
    chains[1].addState(1, 1);  // left over in a slot that is not active
    chains[1].temporal = false;
    const auto made = createChain("Chain 2");
    ASSERT_EQ(made, 1u);
    EXPECT_TRUE(chains[1].active);
    EXPECT_EQ(chains[1].nameView(), "Chain 2");
    EXPECT_FALSE(chains[1].getFirstState());
    EXPECT_TRUE(chains[1].temporal);
    EXPECT_TRUE(chains[1].beat_snap);
    EXPECT_EQ(findChainByName("Chain 2"), 1u);
    // Repeated names are accepted here, so a name does not identify a chain by itself.
    for (size_t i = 2; i < chain_count; ++i) ASSERT_TRUE(createChain("x"));
    EXPECT_FALSE(createChain("full"));
}

TEST(MarkovChains, SavingNumbersUsedStatesDenselyAndReloadingPlacesThemInOrder) {
    FreshStore store;
    Chain& chain = chains[0];
    chain.temporal = false;
    for (int s = 0; s < 8; ++s) chain.addState(float(s), 1);
    // States 3 and 7 are saved as 0 and 1, counted in slot order. The edge from 7 to 3 must be
    // renumbered along with them and is written as from 1 to 0.
    for (uint8_t s : {0, 1, 2, 4, 5, 6}) chain.removeState(s);  // 3 and 7 remain
    chain.states[3].pitches[1] = 64;
    chain.states[3].pitch_count = 2;
    // A minimum of 0 must be written and read as 0, not replaced by the default 80.
    chain.states[7].vel_min = 0;
    ASSERT_TRUE(chain.addEdge(7, 3));
    chain.edges[0].weight = 2.5f;
    const std::string text = sectionText();
    EXPECT_EQ(text, R"([{"name":"Chain 1","temporal":false,"beat_snap":true,"states":[)"
                    R"({"x":3,"y":1,"pitches":[60,64],"pitch_count":2,"vel_min":80,"vel_max":120},)"
                    R"({"x":7,"y":1,"pitches":[60],"pitch_count":1,"vel_min":0,"vel_max":120}],)"
                    R"("edges":[{"from":1,"to":0,"weight":2.5}]}])");

    // Strips the array brackets. The section holds a single chain, so what is left is the one
    // object that readSavedChain expects.
    const std::string object = text.substr(1, text.size() - 2);
    json::Reader reader(object);
    Chain loaded;
    ASSERT_TRUE(readSavedChain(reader, loaded));
    applyLoadedChains(std::span(&loaded, 1));
    const Chain& back = chains[0];
    EXPECT_TRUE(back.active);
    EXPECT_FALSE(back.temporal);
    EXPECT_EQ(back.nameView(), "Chain 1");
    EXPECT_TRUE(back.states[0].used && back.states[1].used && !back.states[2].used);
    EXPECT_EQ(back.states[0].x, 3);
    EXPECT_EQ(back.states[0].pitch_count, 2);
    EXPECT_EQ(back.states[0].pitches[1], 64);
    // The file lists two pitches for this state; the places after them keep the default 60.
    EXPECT_EQ(back.states[0].pitches[2], 60);
    EXPECT_TRUE(back.edges[0].used);
    EXPECT_EQ(back.edges[0].from, 1);
    EXPECT_EQ(back.edges[0].to, 0);
    // The states are already dense after loading, so saving again renumbers nothing.
    EXPECT_EQ(sectionText(), text) << "a second save is the same";
}

TEST(MarkovChains, ReadingAChainObject) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<Error> error;
    };
    // A row without an error must be read successfully. 300 does not fit the 8-bit state index and
    // 70000 does not fit a 16-bit pitch; both are refused, not wrapped. The unknown key has a
    // nested value, which must be skipped whole for the keys after it to be read.
    const Case cases[] = {
        {"no edges", R"({"name":"C","states":[]})", Error::MissingField},
        {"no name", R"({"states":[],"edges":[]})", Error::MissingField},
        {"a state without pitches", chainText(R"({"x":0,"y":0,"pitch_count":1})", ""), Error::MissingField},
        {"an edge without a weight", chainText(state_a, R"({"from":0,"to":0})"), Error::MissingField},
        {"a repeated key", R"({"name":"C","name":"D","states":[],"edges":[]})", Error::DuplicateField},
        {"a flag that is not a bool", chainText("", "", R"(,"temporal":1)"), Error::UnexpectedToken},
        {"from above 255", chainText(state_a, R"({"from":300,"to":0,"weight":1})"), Error::Overflow},
        {"a pitch beyond 16 bits", chainText(R"({"x":0,"y":0,"pitches":[70000],"pitch_count":1})", ""), Error::Overflow},
        {"a position that is not a number", chainText(R"({"x":"nan","y":0,"pitches":[],"pitch_count":0})", ""),
         Error::InvalidNumber},
        {"unknown keys are skipped", chainText(state_a, "", R"(,"colour":[1,{"a":2}])"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chain = readChain(c.text);
        if (c.error) {
            ASSERT_FALSE(chain);
            EXPECT_EQ(chain.error(), *c.error);
        } else {
            EXPECT_TRUE(chain);
        }
    }
}

TEST(MarkovChains, ReadValuesAreCutToTheTablesAndBoundedWhereTheyAreUsed) {
    FreshStore store;
    const std::string long_name(40, 'n');
    std::string states;
    // 70 states against a table of 64: the extra ones are dropped without an error.
    for (int s = 0; s < 70; ++s) states += std::string(s ? "," : "") + R"({"x":1,"y":2,"pitches":[61],"pitch_count":1})";
    // State 200 lies outside the table. The reader keeps the number, so code that follows edges
    // has to ask isUsableEdge before it indexes states with it.
    auto chain = readChain(R"({"name":")" + long_name + R"(","states":[)" + states + R"(],"edges":[)"
                           R"({"from":0,"to":200,"weight":1},{"from":0,"to":1,"weight":1}]})");
    ASSERT_TRUE(chain);
    EXPECT_TRUE(chain->temporal && chain->beat_snap) << "both flags default to true";
    EXPECT_EQ(chain->nameView(), long_name.substr(0, 32));
    EXPECT_TRUE(chain->states[63].used) << "the first 64 states";
    EXPECT_EQ(chain->states[0].vel_min, 80);
    EXPECT_EQ(chain->states[0].vel_max, 120);
    EXPECT_EQ(chain->edges[0].to, 200) << "stored as read";
    EXPECT_FALSE(chain->isUsableEdge(0)) << "but never a way to go";
    EXPECT_TRUE(chain->isUsableEdge(1));

    // Ten pitches are listed and twelve claimed, but a state holds eight, so the count that sounds
    // is 8.
    auto wide = readChain(chainText(R"({"x":0,"y":0,"pitches":[1,2,3,4,5,6,7,8,9,10],"pitch_count":12})", ""));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->states[0].soundingCount(), 8);
    auto short_list = readChain(chainText(R"({"x":0,"y":0,"pitches":[1,2],"pitch_count":5})", ""));
    ASSERT_TRUE(short_list);
    EXPECT_EQ(short_list->states[0].soundingCount(), 2) << "only the pitches the file lists";

    // 21 chains are more than the table has slots. The ones that do not fit are left out and the
    // rest fill it completely.
    std::vector<Chain> twenty(20, *chain);
    twenty.push_back(*wide);
    applyLoadedChains(twenty);
    for (const Chain& c : chains) EXPECT_TRUE(c.active);
    const std::string text = sectionText();
    EXPECT_EQ(text.find(R"("to":200)"), std::string::npos) << "the edge to no state is left out";
    EXPECT_NE(text.find(R"({"from":0,"to":1,"weight":1})"), std::string::npos);

    // The saved count is the bounded one: 8 is written although the file claimed 12.
    applyLoadedChains(std::span(&*wide, 1));
    EXPECT_NE(sectionText().find(R"("pitches":[1,2,3,4,5,6,7,8],"pitch_count":8)"), std::string::npos);
}

// A project document around a chains section.
std::string document(std::string_view chains_section) {
    // The argument must start with a comma when it is not empty. An empty one leaves the key out
    // altogether, which is a different case from an empty array.
    return std::string(R"({"version":1,"graph_data":{"nodes":[],"connections":[],"node_count":0,)"
                       R"("connection_count":0},"layout_data":[])") +
           std::string(chains_section) + "}";
}

TEST(MarkovChains, AProjectDocumentCarriesTheActiveChains) {
    FreshStore store;
    chains[0].addState(0, 0);
    chains[2].setName("Second");
    // Slot 1 stays inactive between the two chains, so the saved list must skip it and hold two
    // entries.
    chains[2].active = true;
    serialization::SerializedGraphState state;
    // The state given here is a default one; the chains in the text come from the shared table.
    const auto text = serialization::encodeDocument(state);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"("markov_chains_data":[{"name":"Chain 1",)"), std::string::npos);
    EXPECT_NE(text->find(R"({"name":"Second","temporal":true,"beat_snap":true,"states":[],"edges":[]}],)"),
              std::string::npos);
    // With the sections set to empty, the key is written with an empty array although the table
    // still has active chains.
    const serialization::SerializedGraphState library{.stores = serialization::StoreSections::empty};
    EXPECT_NE(serialization::encodeDocument(library)->find(R"("markov_chains_data":[],)"), std::string::npos);

    auto loaded = serialization::deserializeGraphState(*text);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->markov_chains.size(), 2u);
    EXPECT_EQ(loaded->markov_chains[1].nameView(), "Second");

    auto missing = serialization::deserializeGraphState(document(""));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->markov_chains.empty());
    // Decoding returns the chains in a list, and they reach the table through this call. An empty
    // list turns off the chains that were there and does not bring back "Chain 1".
    applyLoadedChains(missing->markov_chains);
    for (const Chain& c : chains) EXPECT_FALSE(c.active) << "no chain without the section";

    auto broken = serialization::deserializeGraphState(document(R"(,"markov_chains_data":[{"name":"A","states":[]}])"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), Error::MissingField) << "one bad chain fails the document";
}

}  // namespace
}  // namespace graph::markov_chains
