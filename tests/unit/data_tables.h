// The program's tables as data (resources/), read as tools/tables.py reads them: the tests
// hold the program to the data it was made from, rather than to a copy of it.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using DataRow = std::map<std::string, std::string>;

struct DataTable {
    std::vector<std::string> Header;
    // In the file's order, by column name.
    std::vector<DataRow> Rows;
};

inline std::vector<std::string> tabCells(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t at = 0;
    for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) {
        cells.push_back(line.substr(at, tab - at));
    }
    cells.push_back(line.substr(at));
    return cells;
}

// A tab-separated file of resources/: its header, then its rows; comments and blank lines
// are passed over.
inline DataTable readDataTable(const std::string& file) {
    std::ifstream in(std::string(TARVENS_RESOURCES) + "/" + file);
    EXPECT_TRUE(in.good()) << file;
    DataTable table;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> cells = tabCells(line);
        if (table.Header.empty()) {
            table.Header = cells;
            continue;
        }
        EXPECT_EQ(cells.size(), table.Header.size()) << line;
        DataRow row;
        for (std::size_t i = 0; i < cells.size() && i < table.Header.size(); ++i) {
            row[table.Header[i]] = cells[i];
        }
        table.Rows.push_back(row);
    }
    return table;
}

// UTF-8 text in a Windows code page's bytes, as the program holds its texts.
inline std::string inCodePage(const std::string& utf8, const std::string& codePage) {
    iconv_t convert = iconv_open(("CP" + codePage).c_str(), "UTF-8");
    EXPECT_NE(convert, reinterpret_cast<iconv_t>(-1)) << codePage;
    if (convert == reinterpret_cast<iconv_t>(-1)) {
        return "";
    }
    std::string out(utf8.size() + 1, '\0');
    char* from = const_cast<char*>(utf8.data());
    std::size_t fromLeft = utf8.size();
    char* to = &out[0];
    std::size_t toLeft = out.size();
    EXPECT_NE(iconv(convert, &from, &fromLeft, &to, &toLeft), static_cast<std::size_t>(-1)) << utf8;
    iconv_close(convert);
    out.resize(out.size() - toLeft);
    return out;
}

inline std::vector<std::string> blankSeparated(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}
