#include "assembler/file_io.h"

#include <cstdio>
#include <fstream>
#include <iterator>

int readWholeFile(const std::string& path, Bytes& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return 0;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return in.bad() ? 0 : 1;
}

int writeWholeFile(const std::string& path, const Bytes& bytes, std::string& problem) {
    std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            std::remove(partial.c_str());
            problem = "cannot write " + partial;
            return 0;
        }
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        problem = "cannot write " + path;
        return 0;
    }
    return 1;
}

int refuse(const std::string& message) {
    std::fprintf(stderr, "assemble_package: %s\n", message.c_str());
    return 1;
}

std::string withThousands(unsigned long long value) {
    std::string digits = std::to_string(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text += ',';
        }
        text += digits[i];
    }
    return text;
}
