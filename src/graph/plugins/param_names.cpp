/*
 * Groups the parameters by name, shows a name used once as it is, and puts the end of the module
 * path before a repeated one. A group tries one path segment, then two, and so on, and takes the
 * first round in which its shortened names differ. The input views are read during the call; the
 * result owns its text and keeps the input's order.
 */
#include "graph/plugins/param_names.h"

#include <algorithm>
#include <unordered_map>

namespace graph::param_names {

namespace {

std::vector<std::string_view> segmentsOf(std::string_view module) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // After a trailing '/', `start` equals the size: find gives npos, the empty piece is dropped
    // and the loop ends.
    while (start <= module.size()) {
        const size_t slash = module.find('/', start);
        const size_t end = slash == std::string_view::npos ? module.size() : slash;
        if (end > start) out.push_back(module.substr(start, end - start));  // "Env//Amp/" has two
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// The last `count` segments of a module path, joined by "/" ("Env/Amp", 1: "Amp").
std::string tail(std::string_view module, size_t count) {
    const std::vector<std::string_view> segments = segmentsOf(module);
    std::string out;
    // The min keeps the unsigned subtraction from wrapping: with 2 segments and a count of 3, `i`
    // starts at 0 and the whole path is joined.
    for (size_t i = segments.size() - std::min(count, segments.size()); i < segments.size(); ++i) {
        if (!out.empty()) out += '/';
        out += segments[i];
    }
    return out;
}

std::string cut(std::string text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // The text is longer than `max_bytes`, so text[end] exists; it is the first byte to be dropped
    // and tells whether the cut falls inside a UTF-8 character.
    size_t end = max_bytes;
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;  // not inside a character
    text.resize(end);
    return text;
}

std::string joined(std::string_view module, std::string_view name) {
    if (module.empty()) return std::string(name);
    std::string out(module);
    out += '/';
    out += name;
    return out;
}

}  // namespace

std::vector<std::string> shownNames(std::span<const Named> params, size_t max_bytes) {
    std::vector<std::string> shown(params.size());
    std::unordered_map<std::string_view, std::vector<size_t>> by_name;
    // Indices go in ascending, so the front of a group is its first parameter.
    for (size_t i = 0; i < params.size(); ++i) by_name[params[i].name].push_back(i);
    for (size_t i = 0; i < params.size(); ++i) {
        const std::vector<size_t>& same = by_name[params[i].name];
        if (same.size() < 2) {
            shown[i] = cut(std::string(params[i].name), max_bytes);
            continue;
        }
        if (same.front() != i) continue;  // the group is named once, at its first member
        size_t deepest = 0;
        for (size_t k : same) deepest = std::max(deepest, segmentsOf(params[k].module).size());
        // As few segments as make the group's names differ; all of them when none do.
        for (size_t segments = 1; segments <= std::max<size_t>(deepest, 1); ++segments) {
            std::vector<std::string> names;
            // Names are cut before they are compared, so a difference that lies beyond `max_bytes`
            // does not count.
            for (size_t k : same) names.push_back(cut(joined(tail(params[k].module, segments), params[k].name), max_bytes));
            std::vector<std::string> sorted = names;
            std::sort(sorted.begin(), sorted.end());
            const bool distinct = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
            // For "A" in "Osc/Env" and "Filter/Env", one segment gives "Env/A" twice and two give
            // "Osc/Env/A" and "Filter/Env/A". At the deepest path the round is taken even with
            // repeats.
            if (distinct || segments >= deepest) {
                for (size_t n = 0; n < same.size(); ++n) shown[same[n]] = std::move(names[n]);
                break;
            }
        }
    }
    return shown;
}

}  // namespace graph::param_names
