// Out of memory the filters neither crash nor unwind into the host: a frame that can still be
// rendered without memory is rendered exactly, a lens in place passes its frame through, and
// each instance says so once on stderr. Run in a child process whose address space is capped
// just above what it holds; the sanitizer builds reserve far more address space than any cap.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/frei0r/filters.h"

namespace {

size_t AddressSpaceInUse()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// In the child: 0 when every frame came out as it should, else the number of the first
// check that failed.
int RenderUnderCap()
{
    setenv("KESTIL_FREI0R_THREADS", "1", 1);
    const unsigned w = 1024, h = 1024;
    const Filter &lens = LoadFilter(kBodrin), &emboss = LoadFilter(kEmboss);
    if (!Loaded(lens) || !Loaded(emboss))
        return 1;
    const std::vector<uint8_t> lensBytes = Settings(kBodrin)[1], embossBytes = Settings(kEmboss)[2];
    const std::vector<uint32_t> picture = Noise(size_t{w} * h, 3);
    const std::vector<uint32_t> lensWant = Expected(kBodrin, picture, w, h, lensBytes.data());
    const std::vector<uint32_t> embossWant = Expected(kEmboss, picture, w, h, embossBytes.data());
    std::vector<uint32_t> out(picture.size()), inPlace(picture.size());

    rlimit cap{};
    cap.rlim_cur = cap.rlim_max = AddressSpaceInUse() + (size_t{3} << 20);
    if (setrlimit(RLIMIT_AS, &cap) != 0)
        return 2;
    // Instances of any size are made without frame-sized memory.
    for (unsigned side : {70000u, 1u << 20, ~0u}) {
        f0r_instance_t huge = lens.construct(side, side);
        if (!huge)
            return 3;
        lens.destruct(huge);
    }

    f0r_instance_t a = lens.construct(w, h), b = lens.construct(w, h), c = emboss.construct(w, h),
                   d = emboss.construct(w, h);
    SetBytes(lens, a, lensBytes.data());
    SetBytes(lens, b, lensBytes.data());
    SetBytes(emboss, c, embossBytes.data());
    SetBytes(emboss, d, embossBytes.data());
    for (int frame = 0; frame < 3; ++frame) {  // each frame would build the lens map
        lens.update(a, frame, picture.data(), out.data());
        if (out != lensWant)
            return 10 + frame;
        inPlace = picture;
        lens.update(b, frame, inPlace.data(), inPlace.data());
        if (inPlace != picture)
            return 20 + frame;
        inPlace = picture;
        emboss.update(c, frame, inPlace.data(), inPlace.data());
        if (inPlace != embossWant)
            return 30 + frame;
        emboss.update(d, frame, picture.data(), out.data());
        if (out != embossWant)
            return 40 + frame;
    }
    for (f0r_instance_t i : {a, b})
        lens.destruct(i);
    for (f0r_instance_t i : {c, d})
        emboss.destruct(i);
    return 0;
}

TEST(Frei0rMemory, OutOfMemoryRendersWhatItCanAndSaysSoOnce)
{
    char path[] = "/tmp/kestil-frei0r-stderr-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(fd, 2);
        _exit(RenderUnderCap());
    }
    close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    unlink(path);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died (signal " << WTERMSIG(status) << "); stderr:\n" << text.str();
    EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed; stderr:\n" << text.str();
    // Three instances ran out of memory (the lens map, the lens in place, emboss in place), each
    // said so once; emboss from a separate source needed nothing.
    const std::string s = text.str();
    auto count = [&](const std::string &what) {
        size_t n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("kestil_bodrin: 1024x1024: out of memory; rendering on one thread\n"), 1u) << s;
    EXPECT_EQ(count("kestil_bodrin: 1024x1024: out of memory; frames rendered in place pass through unchanged\n"), 1u)
        << s;
    EXPECT_EQ(count("kestil_emboss: 1024x1024: out of memory; rendering on one thread\n"), 1u) << s;
    EXPECT_EQ(count("\n"), 3u) << s;
}

}  // namespace

#endif
