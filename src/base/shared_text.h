#pragma once
// Long texts taken from a document without copying them.
//
// A project can hold plugin states of hundreds of megabytes. Its file is read into one
// buffer, and while that buffer is being parsed (a DocumentScope on the parsing thread)
// a text that lies inside it is kept as a view into it: the buffer lives on as long as
// such a text does. Any other text is copied. So a state is held once while the project
// opens, not once in the file's buffer and again in the record.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace shared_text {

using Document = std::shared_ptr<const std::string>;

class Text {
public:
    Text() = default;
    // A view into the document being parsed on this thread when `text` lies inside it,
    // otherwise a copy. std::bad_alloc when the copy cannot be made.
    static Text of(std::string_view text);
    // Takes `text` as it is.
    static Text owned(std::string text);

    std::string_view view() const { return view_; }
    size_t size() const { return view_.size(); }
    bool empty() const { return view_.empty(); }
    // What it is a view into (its own copy when it was copied).
    const Document& owner() const { return owner_; }
    // Whether it is a view into `document`.
    bool sharesWith(const Document& document) const { return owner_ && owner_ == document && document; }
    // Whether it keeps a document more than twice its own size.
    bool holdsMuchMore() const { return owner_ && owner_->size() / 2 > view_.size(); }
    // Becomes a copy of its own (a short text that should not keep a large document).
    // std::bad_alloc when the copy cannot be made; the text is then unchanged.
    void detach();

private:
    Document owner_;
    std::string_view view_;
};

// While it lives, Text::of on this thread keeps views into `document`. Scopes nest.
class DocumentScope {
public:
    explicit DocumentScope(Document document);
    ~DocumentScope();
    DocumentScope(const DocumentScope&) = delete;
    DocumentScope& operator=(const DocumentScope&) = delete;

private:
    Document previous_;
};

}  // namespace shared_text
