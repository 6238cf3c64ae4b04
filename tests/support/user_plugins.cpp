/*
 * Supplies what plugin tests need: captured console lines, tar archives built in memory, and a
 * registry working on a temporary home. Captured lines sit in one list for the whole process,
 * which sink fills under a lock, so a new ConsoleCapture starts by emptying it. PluginFolder
 * resets the registry once its data folder is open, and TestGainLoaded builds on that by copying
 * in one plugin and scanning for it.
 */
#include "support/user_plugins.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>

#include "graph/services/message_log.h"
#include "graph/plugins/plugin_registry.h"

namespace test_support {

namespace {
std::mutex lines_lock;
std::vector<std::string> captured;
void sink(std::string_view line) {
    std::lock_guard lock(lines_lock);
    captured.emplace_back(line);
}

// Fills the field with zero-padded octal digits and a final zero byte: width 8 and value 0644 give
// "0000644".
void octal(char* field, size_t width, uint64_t value) {
    std::snprintf(field, width, "%0*llo", int(width - 1), static_cast<unsigned long long>(value));
}
}  // namespace

std::filesystem::path testPlugin(std::string_view variant) {
    return std::filesystem::path(BRAIDWELL_TEST_PLUGIN_DIR) / (std::string(variant) + ".so");
}

ConsoleCapture::ConsoleCapture() {
    clear();
    graph::message_log::setConsoleSink(sink);
}
// Detaching the sink leaves the captured lines in place until the next clear.
ConsoleCapture::~ConsoleCapture() { graph::message_log::setConsoleSink(nullptr); }
const std::vector<std::string>& ConsoleCapture::lines() const { return captured; }
std::vector<std::string> ConsoleCapture::matching(std::string_view part) const {
    std::vector<std::string> found;
    for (const std::string& line : captured)
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}
void ConsoleCapture::clear() {
    std::lock_guard lock(lines_lock);
    captured.clear();
}

std::string ustar(const std::vector<TarMember>& members) {
    std::string out;
    for (const TarMember& m : members) {
        char header[512] = {};
        // A name of 100 bytes fills its field with no terminating zero, which the format allows; a
        // longer one is cut.
        std::memcpy(header, m.name.data(), std::min<size_t>(m.name.size(), 100));
        octal(header + 100, 8, 0644);
        octal(header + 108, 8, 0);
        octal(header + 116, 8, 0);
        octal(header + 124, 12, m.content.size());
        octal(header + 136, 12, 0);
        // The checksum is taken with its own field read as eight spaces, so they must be in place
        // before the sum.
        std::memset(header + 148, ' ', 8);
        header[156] = m.type;
        std::memcpy(header + 257, "ustar", 6);
        std::memcpy(header + 263, "00", 2);
        unsigned sum = 0;
        for (unsigned char c : header) sum += c;
        // Writes six digits and a zero byte into bytes 148 to 154, leaving 155 for the closing
        // space.
        std::snprintf(header + 148, 8, "%06o", sum);
        header[155] = ' ';
        out.append(header, 512);
        out += m.content;
        // Pads the content to whole 512-byte blocks: 513 bytes get 511 more, while 0 or 512 get
        // none because of the outer remainder.
        out.append((512 - m.content.size() % 512) % 512, '\0');
    }
    out.append(1024, '\0');
    return out;
}

std::vector<std::string> cacheFiles(const TempDataFolder& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    // With the error code given, a cache folder that does not exist yields an empty list instead
    // of an exception.
    for (const auto& e : std::filesystem::directory_iterator(folder.data() / "plugins" / ".cache", ignored))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    return names;
}

PluginFolder::PluginFolder() {
    graph::plugin_registry::deinit();
    graph::plugin_registry::initialiseEmpty();
    scan = data.home() / "scan";
    std::filesystem::create_directories(scan);
}

// This body runs before the data member is destroyed, so the registry is shut down while its data
// folder is still open.
PluginFolder::~PluginFolder() { graph::plugin_registry::deinit(); }

std::string PluginFolder::put(std::string_view variant, std::string_view name) {
    const auto target = scan / name;
    // Putting a second variant under the same name replaces the first; without the option the copy
    // would throw.
    std::filesystem::copy_file(testPlugin(variant), target, std::filesystem::copy_options::overwrite_existing);
    return target.string();
}

std::string PluginFolder::putFile(std::string_view name, std::string_view contents) {
    const auto target = scan / name;
    std::ofstream(target, std::ios::binary) << contents;
    return target.string();
}

TestGainLoaded::TestGainLoaded() {
    put("test_gain", "test_gain.so");
    graph::plugin_registry::scanDirectory(scan.string());
    EXPECT_EQ(graph::plugin_registry::count(), 1);
}

}  // namespace test_support
