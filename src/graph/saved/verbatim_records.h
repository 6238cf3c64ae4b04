#pragma once
// Saved records kept exactly as a file held them.
//
// A node that cannot read its own record (a plugin node whose plugin is not installed)
// must write it back unchanged: every key, every number as it was written, a plugin
// state of any size. For the node types that ask for it (NodeTables' data
// `keeps_verbatim`), the record reader keeps the record's text while a ReadScope is
// open, and puts its handle into the record at `verbatim_offset`; the record writer
// writes a text it finds there instead of the record's fields.
//
// Lifetime: a text kept by a read lives until the ReadScope that read it ends, unless a
// node holds it by then (`hold`); a held text lives until its last holder lets go.
// Records copied from a holding node (a project save, the clipboard) carry the handle;
// one whose text has gone is written from its fields. Main thread.
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/shared_text.h"

namespace graph::verbatim_records {

// While one lives, record reads keep the texts of the types that ask for them. When it
// ends, the texts it kept that no node holds are dropped, and a held text that is a
// small part of the document it shares becomes a copy of its own, so the document's
// buffer can go. Scopes nest.
class ReadScope {
public:
    ReadScope();
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

private:
    size_t first_ = 0;  // where this scope's texts start in the list of texts read
};

// True while a ReadScope is open.
bool reading();

// Keeps `text` (the record's value, an object's text) and returns its handle; 0 when it
// cannot be kept.
uint32_t keep(shared_text::Text text);

// The text of a handle; empty when it names none.
std::string_view text(uint32_t handle);
// The buffer that text lies in (for reading it again without a copy); none without it.
shared_text::Document document(uint32_t handle);
bool exists(uint32_t handle);
// True for a text a ReadScope still open read and no node holds yet.
bool fresh(uint32_t handle);

// A node keeps the text while it lives; `release` when it goes.
void hold(uint32_t handle);
void release(uint32_t handle);

// How many texts are kept (for the tests).
size_t count();

}  // namespace graph::verbatim_records
