/*
 * Holds record texts in a table keyed by handle, with a holder count and a mark for texts whose
 * reading scope is still open. keep adds a text and lists its handle; the ending ReadScope goes
 * through its part of that list, drops what no node took and clears the mark on the rest. From
 * then on the last release erases the entry. The table has no lock, so all calls belong on one
 * thread.
 */
#include "graph/saved/verbatim_records.h"

#include <new>
#include <unordered_map>

namespace graph::verbatim_records {

namespace {

struct Entry {
    shared_text::Text text;
    uint32_t holders = 0;
    bool fresh = true;
};

std::unordered_map<uint32_t, Entry>& entries() {
    static auto* table = new std::unordered_map<uint32_t, Entry>;  // outlives every static destructor
    return *table;
}
std::vector<uint32_t>& readHandles() {
    static auto* list = new std::vector<uint32_t>;
    return *list;
}
uint32_t next_handle = 0;
size_t open_scopes = 0;

}  // namespace

// Scopes share one list: if an outer scope has read 3 texts, an inner one starts at index 3,
// settles entries from 3 on and cuts the list back to 3.
ReadScope::ReadScope() : first_(readHandles().size()) { ++open_scopes; }

ReadScope::~ReadScope() {
    --open_scopes;
    std::vector<uint32_t>& read = readHandles();
    for (size_t i = first_; i < read.size(); ++i) {
        const auto found = entries().find(read[i]);
        // A handle can be listed without an entry when keep ran out of memory between the two
        // insertions.
        if (found == entries().end()) continue;
        Entry& entry = found->second;
        if (entry.holders == 0) {
            entries().erase(found);
            continue;
        }
        entry.fresh = false;
        if (entry.text.holdsMuchMore()) {
            try {
                entry.text.detach();
            } catch (const std::bad_alloc&) {
                // It keeps sharing the document: nothing is lost, only memory stays taken.
            }
        }
    }
    read.resize(first_);
}

bool reading() { return open_scopes > 0; }

uint32_t keep(shared_text::Text text) {
    try {
        // Handle 0 means no text, so the counter skips it when it wraps from 4294967295.
        if (++next_handle == 0) ++next_handle;
        while (entries().contains(next_handle)) ++next_handle;
        // Listed before it is stored: a failure in between leaves a handle that the scope skips,
        // while the other order could leave a text that no scope drops.
        readHandles().push_back(next_handle);
        entries()[next_handle] = Entry{std::move(text)};
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return next_handle;
}

std::string_view text(uint32_t handle) {
    const auto found = entries().find(handle);
    return found == entries().end() ? std::string_view() : found->second.text.view();
}

shared_text::Document document(uint32_t handle) {
    const auto found = entries().find(handle);
    return found == entries().end() ? shared_text::Document() : found->second.text.owner();
}

bool exists(uint32_t handle) { return handle != 0 && entries().contains(handle); }

bool fresh(uint32_t handle) {
    const auto found = entries().find(handle);
    return found != entries().end() && found->second.fresh && found->second.holders == 0;
}

void hold(uint32_t handle) {
    if (const auto found = entries().find(handle); found != entries().end()) ++found->second.holders;
}

// Unknown handles and a count already at zero are ignored, so the count cannot wrap below zero.
void release(uint32_t handle) {
    const auto found = entries().find(handle);
    if (found == entries().end() || found->second.holders == 0) return;
    // A text read by a scope still open stays for that scope to settle.
    if (--found->second.holders == 0 && !found->second.fresh) entries().erase(found);
}

size_t count() { return entries().size(); }

}  // namespace graph::verbatim_records
