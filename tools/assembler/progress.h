// A long step's progress on the standard error, every few seconds, so that a publisher
// joining a patch of gigabytes is never left without a sign of life.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class Progress {
  public:
    // what: the step as its line names it; total: the units the step goes through.
    Progress(const std::string& what, std::uint64_t total);
    // Units done since the last call.
    void advance(std::uint64_t done);

  private:
    std::string What;
    std::uint64_t Total;
    std::uint64_t Done = 0;
    std::chrono::steady_clock::time_point LastShown;
};
