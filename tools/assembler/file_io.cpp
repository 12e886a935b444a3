/*
 * Reads input files and writes output so that the target path changes only once the new content is
 * complete. StagedOutput collects everything in a ".partial" file beside the target: open comes
 * first, then appends and overwrites, and commit last, which renames it into place. Failures
 * return 0 with a sentence in problem that names the path and the reason.
 */
#include "assembler/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Reads errno, so it has to be called before another system call can change it.
std::string systemReason() {
    return std::strerror(errno);
}

} // namespace

int readWholeFile(const std::string& path, Bytes& bytes, std::string& problem) {
    InputFile file;
    if (!file.open(path, problem)) {
        return 0;
    }
    // The size is the one seen at opening: bytes added since are not read, and a file that has
    // shrunk makes readAt fail.
    bytes.assign(static_cast<std::size_t>(file.size()), 0);
    return file.readAt(0, bytes.data(), bytes.size(), problem);
}

InputFile::~InputFile() {
    if (Descriptor >= 0) {
        ::close(Descriptor);
    }
}

int InputFile::open(const std::string& path, std::string& problem) {
    Path = path;
    Descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status = {};
    if (Descriptor < 0 || ::fstat(Descriptor, &status) != 0) {
        problem = "cannot read " + path + " (" + systemReason() + ")";
        return 0;
    }
    // Opening a folder for reading succeeds, so it has to be turned away here. The check is on the
    // open descriptor, not the path, and so speaks of the very file that will be read.
    if (!S_ISREG(status.st_mode)) {
        problem = "cannot read " + path + " (not a file)";
        return 0;
    }
    Size = static_cast<std::uint64_t>(status.st_size);
    return 1;
}

int InputFile::readAt(std::uint64_t at, unsigned char* bytes, std::size_t size,
                      std::string& problem) {
    while (size > 0) {
        // One call may return less than was asked, so the loop goes on until the rest is there. An
        // interrupted call is simply repeated.
        ssize_t got = ::pread(Descriptor, bytes, size, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            problem = "cannot read " + Path + " (" +
                      (got < 0 ? systemReason() : "it became shorter while it was read") + ")";
            return 0;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
        at += static_cast<std::uint64_t>(got);
    }
    return 1;
}

// The partial file sits in the target's own folder, because a rename cannot cross file systems.
StagedOutput::StagedOutput(const std::string& path) : Path(path), Partial(path + ".partial") {}

StagedOutput::~StagedOutput() {
    if (Descriptor >= 0) {
        ::close(Descriptor);
    }
    // Any way out without a finished commit removes the partial file and leaves the target as it
    // was.
    if (!Committed) {
        std::remove(Partial.c_str());
    }
}

int StagedOutput::failed(const std::string& what, std::string& problem) {
    problem = "cannot write " + what + " (" + systemReason() + ")";
    return 0;
}

int StagedOutput::open(std::string& problem) {
    Descriptor = ::open(Partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return Descriptor >= 0 ? 1 : failed(Partial, problem);
}

// A negative at means to write at the descriptor's own position. pwrite does not move that
// position, so an overwrite between two appends does not disturb where the next one lands.
int StagedOutput::put(const unsigned char* bytes, std::size_t size, std::int64_t at,
                      std::string& problem) {
    while (size > 0) {
        ssize_t put = at < 0 ? ::write(Descriptor, bytes, size)
                             : ::pwrite(Descriptor, bytes, size, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // A full disk may first take part of a write, then refuse the rest.
            errno = put < 0 ? errno : ENOSPC;
            return failed(Partial, problem);
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
        // Stays negative for appends; adding to it would turn the next round into a pwrite near
        // the file's start.
        at += at < 0 ? 0 : put;
    }
    return 1;
}

int StagedOutput::append(const unsigned char* bytes, std::size_t size, std::string& problem) {
    return put(bytes, size, -1, problem);
}

int StagedOutput::overwrite(std::uint64_t at, const unsigned char* bytes, std::size_t size,
                            std::string& problem) {
    return put(bytes, size, static_cast<std::int64_t>(at), problem);
}

int StagedOutput::commit(std::string& problem) {
    // On the disk before it takes the path: a crash after the rename must not leave a
    // package whose bytes never reached the disk where a good one was.
    if (::fsync(Descriptor) != 0) {
        return failed(Partial, problem);
    }
    // Closing can report a write error too, so its result counts. Descriptor is cleared first, so
    // that the destructor does not close the same number again.
    int closed = ::close(Descriptor);
    Descriptor = -1;
    if (closed != 0) {
        return failed(Partial, problem);
    }
    // On the same file system the rename replaces an existing file in one step, so readers find
    // either the old content or the new.
    if (std::rename(Partial.c_str(), Path.c_str()) != 0) {
        return failed(Path, problem);
    }
    Committed = true;
    return 1;
}

int writeWholeFile(const std::string& path, const Bytes& bytes, std::string& problem) {
    StagedOutput output(path);
    return output.open(problem) && output.append(bytes.data(), bytes.size(), problem) &&
           output.commit(problem);
}

// Returns 1 so that a command can report and leave in one statement, with 1 as a failing exit
// status.
int refuse(const std::string& message) {
    std::fprintf(stderr, "assemble_package: %s\n", message.c_str());
    return 1;
}

std::string withThousands(unsigned long long value) {
    std::string digits = std::to_string(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Places a comma wherever a multiple of three digits remains: 1234567 gets one before the
        // 2 and the 5. The test on i keeps 100 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text += ',';
        }
        text += digits[i];
    }
    return text;
}
