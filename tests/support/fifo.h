#pragma once
// A FIFO where a reader expects a file, and a check that the reader does not wait on it.
#include <chrono>
#include <filesystem>
#include <functional>

namespace test_support {

// Makes a FIFO at `path` (its folder too), replacing what is there.
void makeFifo(const std::filesystem::path& path);

// Runs `reader` on a thread of its own; true when it returns within `limit`. When it
// does not (it waits on a FIFO), every FIFO in `fifos` is opened and closed from here
// until it returns, so a failing test ends instead of hanging.
bool returnsWithoutWaiting(const std::function<void()>& reader, std::initializer_list<std::filesystem::path> fifos,
                           std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace test_support
