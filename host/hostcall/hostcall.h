// One call of a plug-in's xFilter, set up the way the host sets it up: a call record that
// owns both frames (pixels and frame records), every handle the record reaches and the
// parameter block. Nothing here reads pictures or loads libraries, so the substitute host,
// the tests, the fuzzer and the benchmarks can all build their calls with it.
//
// Each part sits in an allocation of exactly its own size (pixels in vectors of width × height,
// each frame record, handle slot and the record itself on the heap alone), so a sanitizer
// catches a plug-in that reads or writes past any of them. The pieces keep their addresses when the
// call is moved. A call over the caller's pixels (OverPixels) owns all but the pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "abi/hostrecords.h"

class HostCall {
public:
    // Frames of width × height pixels, bounds from (left, top), all pixels 0, hostData 0, and no
    // parameter block. Width and height must not be negative.
    HostCall(int32_t width, int32_t height, int32_t left = 0, int32_t top = 0);
    // A call whose frames are pixels the caller owns and keeps alive for the call's life:
    // width × height each at `source` and `dest`, row 0 first. For frames that must stay where
    // they are, such as frames inside a buffer of guard rows or a map builder's probe frames.
    // source() and dest() are then empty and SetSource refuses; the rest is as above.
    static HostCall OverPixels(int32_t width, int32_t height, const uint32_t *source, uint32_t *dest, int32_t left = 0,
                               int32_t top = 0);
    ~HostCall();
    HostCall(HostCall &&) noexcept;
    HostCall &operator=(HostCall &&) noexcept;
    HostCall(const HostCall &) = delete;
    HostCall &operator=(const HostCall &) = delete;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    // Pixels, row 0 first (the bottom row as the host shows it). Keep their size: the frame
    // records point into them. SetSource swaps in pixels of width × height and repoints the
    // source frame record (not on a call over the caller's pixels).
    std::vector<uint32_t> &source() { return source_; }
    const std::vector<uint32_t> &source() const { return source_; }
    std::vector<uint32_t> &dest() { return dest_; }
    const std::vector<uint32_t> &dest() const { return dest_; }
    void SetSource(std::vector<uint32_t> pixels);

    // The frame records and the call record, free to change (a test may give the source other
    // bounds); record() is what xFilter takes.
    FrameDesc &sourceFrame() { return *sourceDesc_; }
    FrameDesc &destFrame() { return *destDesc_; }
    HostRecord &host() { return *record_; }
    const HostRecord &host() const { return *record_; }
    HostRecord **record() { return recordSlot_.get(); }

    // Gives the record a parameter block from the host's allocator (hostNewHandle), as the host
    // does: `bytes`, then `spare` bytes of `spareFill`. The call releases it when it ends or
    // gets another block. False (and the record left without a block) when the allocator
    // refuses.
    bool SetHostBlock(std::span<const unsigned char> bytes, size_t spare = 0, unsigned char spareFill = 0);
    // The same block, but held by the call itself, outside the host's record of requests: for
    // tests that count what a plug-in asks the host for. ownBlock() is that block (empty
    // without one); writing it changes what the plug-in reads.
    void SetOwnBlock(std::span<const unsigned char> bytes, size_t spare = 0, unsigned char spareFill = 0);
    std::vector<unsigned char> &ownBlock() { return ownBlock_; }

    // The handle the call gave the record (either kind), or null.
    unsigned char **givenHandle() const;

    // Whether the plug-in stored a handle of its own in the record in place of the one given:
    // a setup call's dialog makes one through the host's allocator when the record has none.
    bool PluginStoredBlock() const;
    // Makes the call the owner of that block, so it is released with the call; false when the
    // plug-in stored none. (Without this, such a block stays with the allocator until
    // hostReleaseAll.)
    bool AdoptStoredBlock();

    // Whether every pointer of the call is still as the call set it: the record handle at the
    // record, the record's frame handles at the call's slots and those at the frame records,
    // the record's parameter handle at the block the call gave (null when it gave none) and
    // that handle at the block's bytes. What an execute call must leave as it is.
    bool RecordAsGiven() const;

    // The block at the record's handle now, as far as its size is known: the block the call
    // gave, or one the host's allocator granted. Empty when the record holds no handle or one
    // the host never granted.
    std::span<const unsigned char> CurrentBlock() const;

private:
    struct Release {
        void operator()(unsigned char **handle) const;
    };
    using HostHandle = std::unique_ptr<unsigned char *, Release>;

    struct CallerPixels {};
    HostCall(CallerPixels, int32_t width, int32_t height, int32_t left, int32_t top, const uint32_t *source,
             uint32_t *dest);
    void Wire(int32_t left, int32_t top, void *source, void *dest);
    void DropGivenBlock();

    int32_t width_ = 0, height_ = 0;
    bool callerPixels_ = false;
    std::vector<uint32_t> source_, dest_;
    std::unique_ptr<FrameDesc> sourceDesc_, destDesc_;
    std::unique_ptr<FrameDesc *> sourceSlot_, destSlot_;
    std::unique_ptr<HostRecord> record_;
    std::unique_ptr<HostRecord *> recordSlot_;
    std::vector<unsigned char> ownBlock_;
    std::unique_ptr<unsigned char *> ownSlot_;  // the handle of ownBlock_
    HostHandle hostBlock_;                      // a block the call asked the host for
    size_t hostBlockBytes_ = 0;
    unsigned char *givenBytes_ = nullptr;  // where the given handle pointed when given
    HostHandle adopted_;                   // a block the plug-in stored, taken over
};
