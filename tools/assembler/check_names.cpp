#include <cstdio>
#include <iostream>
#include <sstream>

#include "assembler/commands.h"
#include "assembler/entry_landing.h"
#include "assembler/entry_names.h"
#include "assembler/file_io.h"

namespace {

// A name the tools meant to pack that is not text at all.
const char* const NotUtf8Key = "not-utf8";

int readNames(const char* namesPath, std::string& text, std::string& problem) {
    if (std::string(namesPath) == "-") {
        std::ostringstream read;
        read << std::cin.rdbuf();
        text = read.str();
        problem = "cannot read the standard input";
        return !std::cin.bad();
    }
    Bytes bytes;
    if (!readWholeFile(namesPath, bytes, problem)) {
        return 0;
    }
    text.assign(bytes.begin(), bytes.end());
    return 1;
}

} // namespace

// The names a folder would pack, held to the rules the program lands entries
// by, before anything is packed: the same rules the join applies to an archive.
int checkNames(const char* namesPath) {
    std::string text;
    std::string unreadable;
    if (!readNames(namesPath, text, unreadable)) {
        refuse(unreadable);
        return CheckNamesUnreadable;
    }
    std::string report;
    std::size_t line = 0;
    for (std::size_t at = 0; at < text.size(); ++line) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string name = text.substr(at, end - at);
        at = end + 1;
        std::u16string wide;
        std::string problem;
        const char* key = NotUtf8Key;
        if (!utf16OfUtf8(name, wide)) {
            problem = "is not UTF-8, so no archive can store it as a name";
        } else {
            LandingFault fault = LandingFault::None;
            problem = nameProblem(wide, fault);
            key = landingFaultKey(fault);
        }
        if (!problem.empty()) {
            report += std::to_string(line + 1) + "\t" + key + "\t" + problem + "\t" + name + "\n";
        }
    }
    std::fputs(report.c_str(), stdout);
    return report.empty() ? 0 : CheckNamesRefused;
}
