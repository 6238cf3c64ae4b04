#pragma once
// The names a plugin node shows for its parameters. Plugins group parameters in modules
// ("Env/Amp") and often repeat a short name in each ("A", "D", "S", "R"); where two
// parameters would show the same name, each shows the end of its module path before it
// ("Amp/A", "Filter/A"), as few path segments as tell them apart. Main thread.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace graph::param_names {

struct Named {
    std::string_view name;
    std::string_view module;  // "/"-separated path; may be empty
};

// One shown name per parameter, in order, each at most `max_bytes` bytes (cut at a
// character boundary).
std::vector<std::string> shownNames(std::span<const Named> params, size_t max_bytes);

}  // namespace graph::param_names
