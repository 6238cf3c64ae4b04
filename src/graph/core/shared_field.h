#pragma once
// A field of a node's state that the GUI and the audio thread both touch, read or written
// through a relaxed atomic access: each such field is one value on its own, so the two
// threads never race on it and neither waits.
#include <atomic>
#include <type_traits>

namespace graph {

template <typename T>
T loadRelaxed(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <typename T>
void storeRelaxed(T& field, std::type_identity_t<T> v) {
    std::atomic_ref<T>(field).store(v, std::memory_order_relaxed);
}

}  // namespace graph
