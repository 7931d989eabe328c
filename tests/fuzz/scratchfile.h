// The readers of pictures and parameter files take a path: each input is written to a file
// of the fuzzer's own, removed when it exits.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

inline const std::string &ScratchFile()
{
    static const std::string path = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestil-fuzz-" + std::to_string(getpid());
        static std::string removed;
        removed = p;
        std::atexit([] { unlink(removed.c_str()); });
        return p;
    }();
    return path;
}

// Puts exactly `size` bytes of `data` in the scratch file; aborts when it cannot.
inline const std::string &WriteScratch(const uint8_t *data, size_t size)
{
    const std::string &path = ScratchFile();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    size_t done = 0;
    while (fd >= 0 && done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (fd < 0 || done != size || close(fd) != 0) {
        std::fprintf(stderr, "kestil fuzz: cannot write %s\n", path.c_str());
        std::abort();
    }
    return path;
}
