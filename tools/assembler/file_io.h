// Whole-file reads and writes, and the tool's way of saying no.
#pragma once

#include <string>

#include "assembler/package_marks.h"

int readWholeFile(const std::string& path, Bytes& bytes);
// Writes beside the output and renames, so a failure leaves no file behind.
// On failure, problem says what went wrong.
int writeWholeFile(const std::string& path, const Bytes& bytes, std::string& problem);
// Prints the message on stderr and returns the tool's failure status.
int refuse(const std::string& message);
// 36,864 as a reader would write it.
std::string withThousands(unsigned long long value);
