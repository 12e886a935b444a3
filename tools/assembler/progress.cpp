#include "assembler/progress.h"

#include <cstdio>

namespace {

// Often enough for the caller's own deadline of silence, seldom enough to read.
constexpr std::chrono::seconds ShowEvery(3);

} // namespace

Progress::Progress(const std::string& what, std::uint64_t total)
    : What(what), Total(total), LastShown(std::chrono::steady_clock::now()) {}

void Progress::advance(std::uint64_t done) {
    Done += done;
    auto now = std::chrono::steady_clock::now();
    if (now - LastShown < ShowEvery) {
        return;
    }
    LastShown = now;
    unsigned percent = Total == 0 ? 100 : static_cast<unsigned>(Done * 100 / Total);
    std::fprintf(stderr, "assemble_package: %s ... %u%%\n", What.c_str(),
                 percent > 100 ? 100 : percent);
    std::fflush(stderr);
}
