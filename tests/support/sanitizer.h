#pragma once
// Builds under a sanitizer (AddressSanitizer with UBSan, ThreadSanitizer) look for memory,
// undefined-behaviour and thread faults. A long render repeats the same code path over
// minutes of audio: the paths it takes are all taken within its first seconds, and the
// sanitizers make each second several times slower. There the long renders run at most
// `sanitized_render_seconds` of audio, with every case, rate, input kind and check kept;
// the plain build renders their whole length.
#include <algorithm>

namespace test_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif

inline constexpr double sanitized_render_seconds = 10;

// The length a render of `seconds` runs in this build.
constexpr double renderSeconds(double seconds) {
    return sanitized ? std::min(seconds, sanitized_render_seconds) : seconds;
}

}  // namespace test_support
