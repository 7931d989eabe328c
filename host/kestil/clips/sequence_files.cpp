/*
 * Guards the files around an image sequence and moves finished frames into place. KeptFiles
 * gathers the identities an output must spare; a SequenceFolder takes that map, checks the frame
 * names already there and makes a temporary folder for the new frames. MoveIntoPlace then locks
 * the target folder, repeats the check, refuses leftovers past the new end and renames the frames
 * one by one, and the destructor removes the temporary folder with the files still in it.
 * RefuseGaps stands apart and checks an input sequence.
 */
#include "host/kestil/clips/sequence_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/kestil/clips/signalwatch.h"
#include "host/kestil/common/atomicwrite.h"
#include "host/kestil/common/crashguard.h"
#include "host/kestil/common/signals.h"
#include "host/kestil/common/toolerror.h"

namespace clips {

std::map<FileId, std::string> KeptFiles(const ClipRequest &request, const std::optional<FramePattern> &inputFrames)
{
    std::map<FileId, std::string> kept;
    const auto keep = [&](const std::string &path, const std::string &what) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0)
            kept.emplace(FileId{st.st_dev, st.st_ino}, what);
        // For a plain file this is the same identity again, and emplace leaves the first entry as
        // it is.
        if (lstat(path.c_str(), &st) == 0)
            kept.emplace(FileId{st.st_dev, st.st_ino}, what);
    };
    // These go in first, so a file that is also an input frame keeps the request's description.
    for (const auto &[path, what] : request.keep)
        keep(path, what);
    if (inputFrames)
        for (const auto &[number, path] : inputFrames->Existing())
            keep(path, "input sequence");
    return kept;
}

void RefuseGaps(const std::string &in)
{
    const std::optional<FramePattern> pattern = FramePattern::Parse(in);
    if (!pattern)
        return;
    const std::map<int64_t, std::string> frames = pattern->Existing();
    // The libraries start at the first of frames 0 to 4 that is there, and read on while
    // the next one is.
    auto first = frames.begin();
    if (first == frames.end() || first->first > 4)
        return;
    int64_t next = first->first;
    while (frames.count(next))
        ++next;
    // Frames 1, 2, 3 and 5 give next 4, and 5 lies beyond it.
    if (frames.rbegin()->first > next)
        throw ToolError(in + ": frame " + pattern->Path(next) + " is missing, and frames after it are there (up to " +
                        frames.rbegin()->second + "); kestil renders a sequence without gaps");
}

// Holds an exclusive flock from construction until the destructor closes the descriptor, waiting
// while another run has it. The lock is advisory: it holds off only programs that take it too.
class SequenceFolder::FolderLock {
public:
    FolderLock(const std::string &folder, const std::string &out)
        : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ < 0)
            throw ToolError(out + ": cannot write the image sequence there (" + std::strerror(errno) + ")");
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR)
                break;  // a folder that cannot be locked is written as it is
            if (NotedStopSignal()) {
                // A destructor does not run for an object whose constructor throws, so the
                // descriptor is closed before Check throws.
                close(fd_);
                SignalWatch::Check();
            }
        }
    }
    ~FolderLock() { close(fd_); }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    int fd_;
};

// Pattern throws for a bad name before anything is made on disk, and kept_ is filled before the
// body's CheckFrameNames reads it.
SequenceFolder::SequenceFolder(const std::string &out, std::map<FileId, std::string> kept)
    : out_(out), pattern_(Pattern(out)), target_(FolderOf(out)), kept_(std::move(kept))
{
    CheckFrameNames(pattern_.Existing());
    // Made inside the target folder so that the later renames stay on one file system, as rename
    // requires.
    std::string tmpl = target_ + (target_ == "/" ? "" : "/") + ".kestil-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw ToolError(out + ": cannot write the image sequence there (" + std::strerror(errno) + ")");
    path_ = tmpl;
    NoteTempMade(path_);
}

SequenceFolder::~SequenceFolder()
{
    if (path_.empty())
        return;
    // rmdir takes only an empty folder. Once MoveIntoPlace has renamed every frame there is
    // nothing left to unlink.
    for (const std::string &name : Names())
        unlink((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
    NoteTempGone(path_);
}

void SequenceFolder::MoveIntoPlace()
{
    // Taken before the folder is listed and held until return, so that another run waiting for the
    // lock cannot add frames between the checks and the renames.
    const FolderLock lock(target_, out_);
    const std::vector<std::string> names = Names();
    int64_t last = 0;
    // Names come in no set order, so the highest number is searched for; a name that is no frame's
    // gives -1 and does not count.
    for (const std::string &name : names)
        last = std::max(last, pattern_.NumberOf(name));
    const std::map<int64_t, std::string> there = pattern_.Existing();
    CheckFrameNames(there);
    // With new frames 1 to 10 and old ones 1 to 12, stale points at 11. Nothing has been renamed
    // at this point, so the old sequence is still as it was.
    const auto stale = there.upper_bound(last);
    if (stale != there.end())
        throw ToolError(out_ + ": frames " + stale->second + " to " + there.rbegin()->second +
                        " of an earlier sequence are there, past this one's last frame (" + pattern_.Path(last) +
                        "), and would read as part of it; remove them or write elsewhere; nothing written");
    // A loop of its own, ahead of the renames, so that flushing and modes are dealt with before
    // the first frame takes its final name.
    for (const std::string &name : names) {
        const std::string from = path_ + "/" + name;
        const int fd = open(from.c_str(), O_RDONLY);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
        chmod(from.c_str(), ReplacementMode(target_ + "/" + name));
    }
    // rename swaps an older frame for the new one in one step, and replaces a link itself rather
    // than the file it leads to.
    for (const std::string &name : names)
        if (rename((path_ + "/" + name).c_str(), (target_ + "/" + name).c_str()) != 0)
            throw ToolError(out_ + ": cannot write the image sequence there (" + std::strerror(errno) + ")");
}

FramePattern SequenceFolder::Pattern(const std::string &out)
{
    std::optional<FramePattern> pattern = FramePattern::Parse(out);
    if (!pattern)
        throw ToolError(out + ": an image sequence's name needs one frame number in its file name (%d, or %04d "
                              "for four digits), and no other % than %%");
    return *pattern;
}

void SequenceFolder::CheckFrameNames(const std::map<int64_t, std::string> &there) const
{
    for (auto it = there.lower_bound(1); it != there.end(); ++it) {
        const std::string &frame = it->second;
        struct stat st {};
        // A frame that has gone since the listing has nothing left to protect.
        if (lstat(frame.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            throw ToolError(out_ + ": its frame " + frame + " is a folder; nothing written");
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            throw ToolError(frame + ": is not a regular file; kestil writes the image sequence " + out_ +
                            " only to regular files");
        // Looked up as the name itself and as the file it leads to, matching the two identities
        // KeptFiles records. A dangling link has only the first and may be replaced.
        const auto own = kept_.find({st.st_dev, st.st_ino});
        struct stat to {};
        const auto led = stat(frame.c_str(), &to) == 0 ? kept_.find({to.st_dev, to.st_ino}) : kept_.end();
        const auto kept = own != kept_.end() ? own : led;
        if (kept != kept_.end())
            throw ToolError(out_ + ": is the " + kept->second + " (" + frame + "); choose another output");
    }
}

// The listing is complete before a caller acts on it, so unlinking and renaming do not change a
// folder that is still being read.
std::vector<std::string> SequenceFolder::Names() const
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(path_.c_str())) {
        while (const dirent *e = readdir(dir))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(dir);
    }
    return names;
}

}  // namespace clips
