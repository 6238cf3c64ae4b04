/*
 * Lets a text share the buffer being parsed or own a separate copy. A scope puts its document in a
 * thread-local slot, the text factory compares addresses with that slot, and the scope's end puts
 * the earlier document back, so scopes must end in reverse order.
 */
#include "base/shared_text.h"

#include <functional>

namespace shared_text {

namespace {
thread_local Document current_document;

bool inside(std::string_view text, const std::string& document) {
    // Compared as addresses through std::less, which orders any two pointers.
    const char* begin = document.data();
    const char* end = begin + document.size();
    const std::less<const char*> before;
    return !text.empty() && !before(text.data(), begin) && !before(end, text.data() + text.size());
}
}  // namespace

Text Text::of(std::string_view text) {
    Text out;
    if (current_document && inside(text, *current_document)) {
        out.owner_ = current_document;
        out.view_ = text;
        return out;
    }
    return owned(std::string(text));
}

Text Text::owned(std::string text) {
    Text out;
    auto owner = std::make_shared<const std::string>(std::move(text));
    // The view must point into the shared string, not the parameter, because a short text's
    // characters may sit inside the string object.
    out.view_ = *owner;
    out.owner_ = std::move(owner);
    return out;
}

void Text::detach() {
    if (!owner_ || owner_->size() == view_.size()) return;  // already its own
    *this = owned(std::string(view_));
}

DocumentScope::DocumentScope(Document document) : previous_(std::move(current_document)) {
    current_document = std::move(document);
}

DocumentScope::~DocumentScope() { current_document = std::move(previous_); }

}  // namespace shared_text
