// The scan child: lists one CLAP or VST3 bundle for the program's rescan and exits.
//   braidwell-plugin-scan --clap|--vst3 <bundle path>
// The answer goes to descriptor 3 (see graph/plugins/plugin_scan.h).
#include <fcntl.h>

#include <string_view>

#include "graph/plugins/plugin_scan.h"

int main(int argc, char** argv) {
    constexpr int answer_fd = 3;
    if (argc != 3 || ::fcntl(answer_fd, F_GETFD) < 0) return 2;
    const std::string_view mode(argv[1]);
    if (mode != "--clap" && mode != "--vst3") return 2;
    ::fcntl(answer_fd, F_SETFD, FD_CLOEXEC);  // plugins start no child holding it
    const auto format = mode == "--clap" ? graph::plugin_scan::Format::clap : graph::plugin_scan::Format::vst3;
    return graph::plugin_scan::runChild(format, argv[2], answer_fd);
}
