#pragma once
// The generic two-list undo stack: done commands on the undo list, undone ones on the
// redo list, at most 100 steps kept, and an open batch that collects pushes into one
// step. The canvas history and the timeline's history are two instances. A command
// type T is moved between the lists (never copied) and frees what it owns in
// deinit(). Main thread only.
#include <cstdint>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"

namespace gui {

template <typename T>
class CommandStack {
public:
    static constexpr size_t max_steps = 100;

    std::vector<T> undo_stack;  // oldest first; the top is the last element
    std::vector<T> redo_stack;
    std::optional<std::vector<T>> batch;
    uint64_t dropped_count = 0;
    uint32_t batch_depth = 0;
    bool nested_batches = false;
    bool initialized = false;
    // Called for every push onto the undo list (marks the project changed).
    void (*on_push)() = nullptr;

    CommandStack() = default;
    CommandStack(const CommandStack&) = delete;
    CommandStack& operator=(const CommandStack&) = delete;
    ~CommandStack() { deinit(); }

    // Empty lists, ready for use; anything held before is freed first.
    void init(bool nested) {
        deinit();
        nested_batches = nested;
        initialized = true;
    }

    // Frees every command of both lists and of an open batch; not initialised after.
    void deinit() {
        freeAll(undo_stack);
        freeAll(redo_stack);
        if (batch) freeAll(*batch);
        batch.reset();
        batch_depth = 0;
        initialized = false;
    }

    // Records a command its caller has already applied: into the open batch, else onto
    // the undo list (emptying the redo list and dropping the oldest step past the cap).
    // OutOfMemory when the list cannot grow; the command is then left with the caller.
    Status pushToUndoStack(T& command) {
        if (batch) return append(*batch, command);
        if (auto r = append(undo_stack, command); !r) return r;
        if (on_push) on_push();
        freeAll(redo_stack);
        if (undo_stack.size() > max_steps) {
            undo_stack.front().deinit();
            undo_stack.erase(undo_stack.begin());
            ++dropped_count;
        }
        return {};
    }

    // Opens a batch (with nesting, only the outermost begin opens one).
    void beginBatch() {
        if (nested_batches && batch_depth++ != 0) return;
        if (!batch) batch.emplace();
    }

    // Closes the batch opened by the matching begin and gives its commands back for the
    // caller to push as one step; none when the batch stays open or holds nothing.
    std::optional<std::vector<T>> endBatch() {
        if (nested_batches) {
            if (batch_depth == 0) return std::nullopt;
            if (--batch_depth != 0) return std::nullopt;
        }
        if (!batch) return std::nullopt;
        std::vector<T> commands = std::move(*batch);
        batch.reset();
        if (commands.empty()) return std::nullopt;
        return commands;
    }

    // Frees every command of a list and empties it.
    static void freeAll(std::vector<T>& list) {
        for (T& command : list) command.deinit();
        list.clear();
    }

private:
    static Status append(std::vector<T>& list, T& command) {
        try {
            list.push_back(std::move(command));
        } catch (const std::bad_alloc&) {
            return std::unexpected(Error::OutOfMemory);
        }
        return {};
    }
};

}  // namespace gui
