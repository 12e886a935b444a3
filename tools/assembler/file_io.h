// Reading and writing the assembler's files, and the tool's way of saying no. A
// package may be larger than the memory at hand: its archive is read and written a
// chunk at a time, and only the small images are read whole.
#pragma once

#include <cstdint>
#include <string>

#include "assembler/package_marks.h"

// How much of a large file is read or written at a time.
constexpr std::size_t FileChunkSize = 1 << 20;

// The file's whole content, for the program and library images and lists of names.
// On failure, problem says what went wrong and why.
int readWholeFile(const std::string& path, Bytes& bytes, std::string& problem);

// A file read in order from its start, its size known from the start.
class InputFile {
  public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    int open(const std::string& path, std::string& problem);
    std::uint64_t size() const {
        return Size;
    }
    // Exactly size bytes from offset at; a file that has become shorter fails.
    int readAt(std::uint64_t at, unsigned char* bytes, std::size_t size, std::string& problem);

  private:
    std::string Path;
    int Descriptor = -1;
    std::uint64_t Size = 0;
};

// A file written beside its path (the path with ".partial") and renamed over it only
// once it is whole and on the disk: a failure leaves no file behind, and a file that
// was at the path stays as it was.
class StagedOutput {
  public:
    explicit StagedOutput(const std::string& path);
    // Removes the partial file unless it was committed.
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    int open(std::string& problem);
    // The next bytes, after those written so far.
    int append(const unsigned char* bytes, std::size_t size, std::string& problem);
    // Bytes over some already written, at offset at.
    int overwrite(std::uint64_t at, const unsigned char* bytes, std::size_t size,
                  std::string& problem);
    int commit(std::string& problem);

  private:
    int failed(const std::string& what, std::string& problem);
    // Writes all of bytes at offset at, or after what was written when at is negative.
    int put(const unsigned char* bytes, std::size_t size, std::int64_t at, std::string& problem);

    std::string Path;
    std::string Partial;
    int Descriptor = -1;
    bool Committed = false;
};

// The whole file written through a StagedOutput.
int writeWholeFile(const std::string& path, const Bytes& bytes, std::string& problem);
// Prints the message on stderr and returns the tool's failure status.
int refuse(const std::string& message);
// 36,864 as a reader would write it.
std::string withThousands(unsigned long long value);
