// The case tables the unit tests share with the tool tests (tests/fixtures/),
// read as the tool tests read them.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "double/platform_double.h"

// A table cell as text: {U+XXXX} is that character (a surrogate pair past U+FFFF), {N*c} N
// times c, {} nothing.
inline std::u16string cell(const std::string& text) {
    std::u16string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t open = text.find('{', at);
        std::size_t close = open == std::string::npos ? open : text.find('}', open);
        // With no brace left, or one that is never closed, the rest of the cell is plain text and
        // the loop ends: a{b stays a{b.
        if (close == std::string::npos) {
            out += utf16(text.substr(at));
            break;
        }
        out += utf16(text.substr(at, open - at));
        std::string escape = text.substr(open + 1, close - open - 1);
        std::size_t star = escape.find('*');
        if (escape.compare(0, 2, "U+") == 0) {
            unsigned long c = std::stoul(escape.substr(2), nullptr, 16);
            // One unit holds no more than 0xFFFF. For {U+1F600} the offset is 0xF600: its upper
            // bits give 0xD83D, appended here, and its low ten bits give 0xDE00, appended after
            // the branch.
            if (c > 0xFFFF) {
                out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                c = 0xDC00 + ((c - 0x10000) & 0x3FF);
            }
            out += static_cast<char16_t>(c);
        } else if (star != std::string::npos) {
            // {3*a} gives aaa. One byte is taken after the star, so a character of several UTF-8
            // bytes cannot be repeated this way.
            out += std::u16string(std::stoul(escape.substr(0, star)),
                                  static_cast<char16_t>(escape[star + 1]));
        }
        at = close + 1;
    }
    return out;
}

using Row = std::vector<std::string>;

inline std::vector<Row> table(const std::string& file) {
    std::ifstream in(std::string(TARVENS_FIXTURES) + "/" + file);
    EXPECT_TRUE(in.good()) << file;
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        Row row;
        std::size_t at = 0;
        for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) {
            row.push_back(line.substr(at, tab - at));
        }
        // What follows the last tab is a cell too, so a line that ends in a tab yields an empty
        // last cell, not a short row.
        row.push_back(line.substr(at));
        EXPECT_EQ(row.size(), 3u) << line;
        // Callers index row[0] to row[2] unchecked, so a row of another width fails the test and
        // is left out.
        if (row.size() == 3) {
            rows.push_back(row);
        }
    }
    return rows;
}
