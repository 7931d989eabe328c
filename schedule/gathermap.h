// Gather maps: a lens only moves whole pixels, so for one parameter block and frame size its
// output is a gather from the source through a fixed map. The map is found once by rendering
// a frame whose pixels hold their own index, checked with a second probe. Every destination
// pixel is written once, from the source, so the map's work can be done in any order; it is
// kept as four lists of steps, each done in one tight loop:
// - copies: runs of pixels that follow one another in one source row, copied as blocks;
// - windows: eight destination pixels taken, in any order and with repeats, from eight pixels
//   that follow one another in one source row, as a magnified lens takes them (one load and
//   one shuffle where the processor has AVX2);
// - pairs: eight destination pixels from two such runs of eight in two source rows, as a lens
//   takes them where its rings cross rows (two loads, two shuffles and a blend);
// - gathers: eight destination pixels from anywhere (one gather with AVX2);
// - single pixels, in frames narrower than eight;
// - wide windows: sixteen destination pixels from sixteen that follow one another in one
//   source row (one load and one shuffle with AVX-512), made only where the processor has it;
// - tiles: a block of 8 × 8 destination pixels from up to sixteen source rows that follow one
//   another, within sixteen columns in each, as a lens takes them where its rings run across
//   the rows and eight pixels of a row would need a gather. Each source row is loaded once for
//   the block's eight rows, and two rows' pixels come out of it at a time by shuffles; made
//   with the wide windows only.
// Eight-pixel steps may overlap each other or a copy at the end of a row; the pixels they
// share get the same value twice. Applying a map gives exactly the bytes the effect gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/frameview.h"

class ThreadPool;

struct GatherCopy {
    int32_t dstX, length, srcX, srcY;  // columns [dstX, dstX + length) from (srcX…, srcY)
};
struct GatherWindow {
    uint16_t dstX, srcX, srcY;  // column dstX + k from (srcX + pick k, srcY)
    uint16_t unused;
    uint32_t picks;  // pick k in bits 3k … 3k + 2
};
struct GatherPair {
    uint16_t dstX, srcX[2], srcY[2];  // column dstX + k from row srcY[r] at srcX[r] + pick k,
    uint8_t second;                   // r being bit k of `second`
    uint8_t unused;
    uint32_t picks;  // pick k in bits 3k … 3k + 2
};
struct GatherEight {
    int32_t dstX;
    uint32_t from[8];  // column dstX + k from (from[k] & 0xFFFF, from[k] >> 16)
};
struct GatherWide {
    uint16_t dstX, srcX, srcY;  // column dstX + k from (srcX + pick k, srcY)
    uint16_t unused;
    // Pick k (0 … 15) in bits 4(k / 2) … 4(k / 2) + 3 of the low half for even k, of the high
    // half for odd k: a lane of the picks broadcast in pairs finds its pick by one shift.
    uint64_t picks;
};
struct GatherTile {
    static constexpr int kMostRows = 16;
    uint16_t dstX, dstY;       // columns dstX … dstX + 7 of rows dstY … dstY + 7
    uint16_t srcY, rows;       // from source rows srcY … srcY + rows - 1
    uint16_t srcX[kMostRows];  // the sixteen columns of source row srcY + r start at srcX[r]
    // Pixel k of row j comes from source row srcY + (pick[8j + k] >> 4), column
    // srcX[that row] + (pick[8j + k] & 15).
    uint8_t pick[64];
    // For rows 2q and 2q + 1 of the block, the pixels that come from source rows 2p and
    // 2p + 1 (p ≥ 1), a bit per pixel (row 2q in the low byte): mask[q][p - 1].
    uint16_t mask[4][kMostRows / 2 - 1];
};
struct GatherSingle {
    int32_t dstX, srcX, srcY;
};

// One list of steps, by destination row: row y's steps are [rowStart[y], rowStart[y + 1]).
template <class Step>
struct GatherSteps {
    std::vector<Step> steps;
    std::vector<uint32_t> rowStart;
    size_t bytes() const { return steps.size() * sizeof(Step) + rowStart.size() * sizeof(uint32_t); }
};

class GatherMap {
public:
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    size_t bytes() const
    {
        return copies_.bytes() + windows_.bytes() + pairs_.bytes() + gathers_.bytes() + singles_.bytes() +
               wides_.bytes() + tiles_.bytes();
    }
    size_t copyCount() const { return copies_.steps.size(); }
    size_t windowCount() const { return windows_.steps.size(); }
    size_t pairCount() const { return pairs_.steps.size(); }
    size_t gatherCount() const { return gathers_.steps.size(); }
    size_t singleCount() const { return singles_.steps.size(); }
    size_t wideCount() const { return wides_.steps.size(); }
    size_t tileCount() const { return tiles_.steps.size(); }

    // Whether this processor applies wide windows faster than pairs of windows (AVX-512).
    static bool WideStepsPay();

    // Frame rows [firstRow, endRow) of f.dst from f.src. The destination must not be the
    // source: a gather in place would read pixels it has already written.
    void Apply(const FrameView &f, int32_t firstRow, int32_t endRow) const;
    // The same without vector instructions, as a processor without AVX2 applies it.
    void ApplyPlain(const FrameView &f, int32_t firstRow, int32_t endRow) const;
    // The whole frame, its rows split over the pool.
    void Apply(const FrameView &f, ThreadPool &pool) const;

    // From a table of source indices (y × width + x) per destination pixel, row 0 first.
    // Frames up to 65536 pixels on a side. Bands of rows are made on up to `share` threads of
    // the pool; the map is the same however they are split. Wide windows and tiles are made when `wide`
    // says so; every way of applying a map handles them.
    static GatherMap FromIndices(const std::vector<uint32_t> &sourceIndex, int32_t width, int32_t height,
                                 ThreadPool *pool = nullptr, int share = 1, bool wide = WideStepsPay());

    static GatherMap FromIndices(const uint32_t *sourceIndex, int32_t width, int32_t height, ThreadPool *pool = nullptr,
                                 int share = 1, bool wide = WideStepsPay());

private:
    // The steps of rows [firstRow, endRow), appended; firstRow is a multiple of eight.
    void AddRows(const uint32_t *sourceIndex, int32_t firstRow, int32_t endRow, bool wide);

    int32_t width_ = 0, height_ = 0;
    GatherSteps<GatherCopy> copies_;
    GatherSteps<GatherWindow> windows_;
    GatherSteps<GatherPair> pairs_;
    GatherSteps<GatherEight> gathers_;
    GatherSteps<GatherSingle> singles_;
    GatherSteps<GatherWide> wides_;
    GatherSteps<GatherTile> tiles_;  // listed by their first row
};

// Renders an effect over a frame view: the engine's function with its bytes, or a plug-in's
// xFilter through host records.
using ViewRenderer = std::function<void(const FrameView &)>;

// The map of `render` at width × height, or null when it is not a pure mover (a pixel comes
// out that is no copy of a source pixel, or the two probes disagree). Renders two frames, at
// the same time on two threads when `probesAtOnce` says the renderer may be called so (the
// engine's effects may; a plug-in that keeps state between calls may not). The probe frames
// are filled, checked and made into the map on up to `share` threads of the pool. A renderer
// known to move pixels by their position alone, never by their values (`positionsOnly`: the
// engine's lenses), needs the first probe only.
std::shared_ptr<const GatherMap> BuildGatherMap(int32_t width, int32_t height, const ViewRenderer &render,
                                                bool probesAtOnce = false, ThreadPool *pool = nullptr, int share = 1,
                                                bool positionsOnly = false);

// Maps by key (whatever names the effect and its bytes, plus the size), the least recently
// used dropped first once their bytes pass the bound. Safe to use from many threads; a map
// is built outside the lock, so two threads may build the same one once each.
class GatherMapCache {
public:
    explicit GatherMapCache(size_t byteLimit) : limit_(byteLimit) {}

    // The cached map for `key`, or the one `build` makes (kept unless it is null or larger
    // than the whole bound).
    std::shared_ptr<const GatherMap> Get(const std::string &key,
                                         const std::function<std::shared_ptr<const GatherMap>()> &build);
    size_t bytes() const;
    size_t count() const;

private:
    struct Entry {
        std::string key;
        std::shared_ptr<const GatherMap> map;
    };
    mutable std::mutex mutex_;
    std::list<Entry> entries_;  // most recently used first
    size_t limit_, bytes_ = 0;
};
