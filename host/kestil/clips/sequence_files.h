// Image sequences a clip reads or writes, checked before any work and written whole: the files
// an output must never replace, an input sequence's gaps, and the temporary folder an output
// sequence is written into.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/kestil/clips/clip.h"
#include "host/kestil/clips/sequence.h"

namespace clips {

// A file told again by another name (a link, a folder reached another way): its device and
// inode.
using FileId = std::pair<dev_t, ino_t>;

// What an output must never replace: the files the request names (the clip, the keyframe
// file, ...) and every frame of an input sequence, each by the file it leads to and, for a
// link, by the link itself.
std::map<FileId, std::string> KeptFiles(const ClipRequest &request, const std::optional<FramePattern> &inputFrames);

// The frames of an input sequence follow one another from the first: a gap would end the
// clip early, without a word, with the frames after it left out.
void RefuseGaps(const std::string &in);

// An image sequence is written into a temporary folder beside its files' folder, and its
// files take their names once all are written. Before any work, and again before the first
// frame takes its name, no frame name may be a folder, a pipe or a device, or a file that the
// output must not replace; once the frames are written, no frames of the same pattern may be
// left past the new sequence's end, where they would read as part of it. The frames take
// their names with the folder locked, so that runs writing the same folder at once never mix
// their frames.
class SequenceFolder {
public:
    SequenceFolder(const std::string &out, std::map<FileId, std::string> kept);
    ~SequenceFolder();
    const std::string &path() const { return path_; }

    void MoveIntoPlace();

private:
    static FramePattern Pattern(const std::string &out);

    // Frames are written from 1 on: a name of a lower number is none of the output's.
    void CheckFrameNames(const std::map<int64_t, std::string> &there) const;

    // The folder locked against other kestil runs while it lives.
    class FolderLock;

    std::vector<std::string> Names() const;

    std::string out_;
    FramePattern pattern_;
    std::string target_, path_;
    std::map<FileId, std::string> kept_;
};

}  // namespace clips
