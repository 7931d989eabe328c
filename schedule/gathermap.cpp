#include "schedule/gathermap.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "schedule/threadpool.h"

namespace {

// Runs of at least this many pixels are copied as blocks; shorter ones go into eight-pixel steps.
constexpr int32_t kShortestCopy = 16;

// Eight pixels from exactly two source rows, within eight columns in each: a pair.
template <class Column, class Row>
bool PairOf(const uint32_t *from, int32_t x, int32_t width, Column column, Row row, GatherPair &pair)
{
    int32_t rows[2] = {row(from[x]), -1};
    int32_t lo[2] = {column(from[x]), 0}, hi[2] = {lo[0], 0};
    for (int k = 1; k < 8; ++k) {
        const int32_t r = row(from[x + k]), c = column(from[x + k]);
        int which = r == rows[0] ? 0 : r == rows[1] ? 1 : -1;
        if (which < 0) {
            if (rows[1] >= 0)
                return false;  // a third row
            rows[1] = r;
            lo[1] = hi[1] = c;
            which = 1;
        }
        lo[which] = std::min(lo[which], c);
        hi[which] = std::max(hi[which], c);
    }
    if (rows[1] < 0 || hi[0] - lo[0] >= 8 || hi[1] - lo[1] >= 8)
        return false;
    pair.dstX = static_cast<uint16_t>(x);
    for (int r = 0; r < 2; ++r) {
        pair.srcX[r] = static_cast<uint16_t>(std::min(lo[r], width - 8));
        pair.srcY[r] = static_cast<uint16_t>(rows[r]);
    }
    for (int k = 0; k < 8; ++k) {
        const int which = row(from[x + k]) == rows[0] ? 0 : 1;
        pair.second |= static_cast<uint8_t>(which << k);
        pair.picks |= static_cast<uint32_t>(column(from[x + k]) - pair.srcX[which]) << (3 * k);
    }
    return true;
}

template <class Step>
void StartRow(GatherSteps<Step> &list)
{
    list.rowStart.push_back(static_cast<uint32_t>(list.steps.size()));
}

// A block of 8 × 8 pixels is made a tile when at least this many of its rows' eight pixels
// come from more than two source rows (a gather each, otherwise).
constexpr int kTileGathers = 2;

// The tile of the block at (x0, y0), when its pixels come from few enough rows and columns and
// enough of them would be gathers otherwise.
template <class Column, class Row>
bool TileOf(const uint32_t *sourceIndex, int32_t width, int32_t x0, int32_t y0, Column column, Row row, GatherTile &tile)
{
    int32_t top = INT32_MAX, bottom = -1, gathers = 0;
    for (int32_t j = 0; j < 8; ++j) {
        const uint32_t *from = sourceIndex + static_cast<size_t>(y0 + j) * static_cast<size_t>(width) + x0;
        int32_t rows[3] = {-1, -1, -1}, seen = 0;
        for (int k = 0; k < 8; ++k) {
            const int32_t r = row(from[k]);
            top = std::min(top, r);
            bottom = std::max(bottom, r);
            if (seen < 3 && r != rows[0] && r != rows[1])
                rows[seen++] = r;
        }
        gathers += seen > 2;
    }
    if (gathers < kTileGathers || bottom - top >= GatherTile::kMostRows)
        return false;
    int32_t lo[GatherTile::kMostRows], hi[GatherTile::kMostRows];
    std::fill(lo, lo + GatherTile::kMostRows, INT32_MAX);
    std::fill(hi, hi + GatherTile::kMostRows, -1);
    for (int32_t j = 0; j < 8; ++j)
        for (int k = 0; k < 8; ++k) {
            const uint32_t index = sourceIndex[static_cast<size_t>(y0 + j) * static_cast<size_t>(width) + x0 + k];
            const int32_t r = row(index) - top, c = column(index);
            lo[r] = std::min(lo[r], c);
            hi[r] = std::max(hi[r], c);
        }
    tile = GatherTile{};
    tile.dstX = static_cast<uint16_t>(x0);
    tile.dstY = static_cast<uint16_t>(y0);
    tile.srcY = static_cast<uint16_t>(top);
    tile.rows = static_cast<uint16_t>(bottom - top + 1);
    for (int32_t r = 0; r < tile.rows; ++r) {
        if (hi[r] < 0)
            continue;  // a row between the rows used: loaded, never taken from
        if (hi[r] - lo[r] >= 16)
            return false;
        tile.srcX[r] = static_cast<uint16_t>(std::min(lo[r], width - 16));
    }
    for (int32_t j = 0; j < 8; ++j)
        for (int k = 0; k < 8; ++k) {
            const uint32_t index = sourceIndex[static_cast<size_t>(y0 + j) * static_cast<size_t>(width) + x0 + k];
            const int32_t r = row(index) - top;
            tile.pick[8 * j + k] = static_cast<uint8_t>(r << 4 | (column(index) - tile.srcX[r]));
            if (r >= 2)
                tile.mask[j / 2][r / 2 - 1] |= static_cast<uint16_t>(1u << (8 * (j % 2) + k));
        }
    return true;
}

}  // namespace

void GatherMap::AddRows(const uint32_t *sourceIndex, int32_t firstRow, int32_t endRow, bool wide)
{
    const int32_t width = width_;
    const uint32_t w = static_cast<uint32_t>(width);
    auto column = [&](uint32_t index) { return static_cast<int32_t>(index % w); };
    auto row = [&](uint32_t index) { return static_cast<int32_t>(index / w); };
    GatherMap &map = *this;
    // Tiles first: the blocks they cover are left out of the other steps.
    const int32_t blocksAcross = width / 8;
    std::vector<uint8_t> tiled;  // per block: of rows firstRow + 8b … + 7, columns 8i … 8i + 7
    std::vector<GatherTile> tiles;
    std::vector<size_t> tilesOfBlockRow;  // where block row b's tiles start in `tiles`
    if (wide && width >= 16) {
        tiled.assign(static_cast<size_t>((endRow - firstRow) / 8) * static_cast<size_t>(blocksAcross), 0);
        for (int32_t b = 0; firstRow + 8 * b + 8 <= endRow; ++b) {
            tilesOfBlockRow.push_back(tiles.size());
            for (int32_t i = 0; i < blocksAcross; ++i) {
                GatherTile tile;
                if (!TileOf(sourceIndex, width, 8 * i, firstRow + 8 * b, column, row, tile))
                    continue;
                tiled[static_cast<size_t>(b) * static_cast<size_t>(blocksAcross) + static_cast<size_t>(i)] = 1;
                tiles.push_back(tile);
            }
        }
        tilesOfBlockRow.push_back(tiles.size());
    }
    for (int32_t y = firstRow; y < endRow; ++y) {
        StartRow(map.copies_);
        StartRow(map.windows_);
        StartRow(map.pairs_);
        StartRow(map.gathers_);
        StartRow(map.singles_);
        StartRow(map.wides_);
        StartRow(map.tiles_);
        const size_t blockRow = static_cast<size_t>((y - firstRow) / 8);
        const bool blockRowTiled = blockRow + 1 < tilesOfBlockRow.size();
        if (blockRowTiled && (y - firstRow) % 8 == 0)
            map.tiles_.steps.insert(map.tiles_.steps.end(),
                                    tiles.begin() + static_cast<ptrdiff_t>(tilesOfBlockRow[blockRow]),
                                    tiles.begin() + static_cast<ptrdiff_t>(tilesOfBlockRow[blockRow + 1]));
        // Whether column x of this row lies in a tile.
        auto inTile = [&](int32_t x) {
            return blockRowTiled && x < 8 * blocksAcross &&
                   tiled[blockRow * static_cast<size_t>(blocksAcross) + static_cast<size_t>(x / 8)];
        };
        const uint32_t *from = sourceIndex + static_cast<size_t>(y) * w;
        if (width < 8) {
            for (int32_t x = 0; x < width; ++x)
                map.singles_.steps.push_back(GatherSingle{x, column(from[x]), row(from[x])});
            continue;
        }
        // Sixteen pixels from one source row within sixteen columns, as a wide window.
        auto wideAt = [&](int32_t x) {
            int32_t lo = column(from[x]), hi = lo;
            const int32_t srcY = row(from[x]);
            for (int k = 1; k < 16; ++k) {
                if (row(from[x + k]) != srcY)
                    return false;
                lo = std::min(lo, column(from[x + k]));
                hi = std::max(hi, column(from[x + k]));
            }
            if (hi - lo >= 16)
                return false;
            const int32_t base = std::min(lo, width - 16);
            GatherWide step{static_cast<uint16_t>(x), static_cast<uint16_t>(base), static_cast<uint16_t>(srcY), 0, 0};
            for (int k = 0; k < 16; ++k)
                step.picks |= static_cast<uint64_t>(column(from[x + k]) - base) << (4 * (k / 2) + 32 * (k % 2));
            map.wides_.steps.push_back(step);
            return true;
        };
        // The pixels between long copies, in steps of sixteen or eight; the last step of a
        // stretch is moved left (or right, at the row's start) to stay inside the row.
        auto eights = [&](int32_t first, int32_t end) {
            for (int32_t x0 = first; x0 < end; x0 += 8) {
                if (wide && width >= 16 && end - x0 > 8 && wideAt(std::min(x0, width - 16))) {
                    x0 += 8;
                    continue;
                }
                const int32_t x = std::min(x0, width - 8);
                int32_t lo = column(from[x]), hi = lo;
                const int32_t srcY = row(from[x]);
                bool oneRow = true;
                for (int k = 1; k < 8; ++k) {
                    oneRow = oneRow && row(from[x + k]) == srcY;
                    lo = std::min(lo, column(from[x + k]));
                    hi = std::max(hi, column(from[x + k]));
                }
                if (oneRow && hi - lo < 8) {
                    const int32_t base = std::min(lo, width - 8);
                    GatherWindow step{static_cast<uint16_t>(x), static_cast<uint16_t>(base),
                                      static_cast<uint16_t>(srcY), 0, 0};
                    for (int k = 0; k < 8; ++k)
                        step.picks |= static_cast<uint32_t>(column(from[x + k]) - base) << (3 * k);
                    map.windows_.steps.push_back(step);
                } else if (GatherPair pair{}; PairOf(from, x, width, column, row, pair)) {
                    map.pairs_.steps.push_back(pair);
                } else {
                    GatherEight step{x, {}};
                    for (int k = 0; k < 8; ++k)
                        step.from[k] = static_cast<uint32_t>(row(from[x + k])) << 16 |
                                       static_cast<uint32_t>(column(from[x + k]));
                    map.gathers_.steps.push_back(step);
                }
            }
        };
        // The pixels of [first, end) that no tile covers.
        auto untiled = [&](int32_t first, int32_t end) {
            while (first < end) {
                while (first < end && inTile(first))
                    first = (first / 8 + 1) * 8;
                int32_t stop = first;
                while (stop < end && !inTile(stop))
                    ++stop;
                if (first < end)
                    eights(first, stop);
                first = stop;
            }
        };
        int32_t stretch = 0;  // where the pixels not yet covered begin
        int32_t x = 0;
        while (x < width) {
            const uint32_t first = from[x];
            const int32_t srcX = column(first);
            int32_t run = 1;
            while (x + run < width && srcX + run < width && from[x + run] == first + static_cast<uint32_t>(run))
                ++run;
            if (run >= kShortestCopy) {
                untiled(stretch, x);
                map.copies_.steps.push_back(GatherCopy{x, run, srcX, row(first)});
                stretch = x + run;
            }
            x += run;
        }
        untiled(stretch, width);
    }
}

namespace {

// The steps of `part`, whose rows follow those of `into`, appended to it.
template <class Step>
void Append(GatherSteps<Step> &into, const GatherSteps<Step> &part)
{
    const uint32_t base = static_cast<uint32_t>(into.steps.size());
    into.steps.insert(into.steps.end(), part.steps.begin(), part.steps.end());
    for (uint32_t start : part.rowStart)
        into.rowStart.push_back(base + start);
}

template <class Step>
void Finish(GatherSteps<Step> &list)
{
    StartRow(list);
    list.steps.shrink_to_fit();
}

}  // namespace

GatherMap GatherMap::FromIndices(const std::vector<uint32_t> &sourceIndex, int32_t width, int32_t height,
                                 ThreadPool *pool, int share, bool wide)
{
    return FromIndices(sourceIndex.data(), width, height, pool, share, wide);
}

GatherMap GatherMap::FromIndices(const uint32_t *sourceIndex, int32_t width, int32_t height, ThreadPool *pool,
                                 int share, bool wide)
{
    GatherMap map;
    map.width_ = width;
    map.height_ = height;
    // Each row's steps depend on that row's indices alone: bands of rows are made apart, on
    // the pool's threads, and joined in order.
    constexpr int32_t kBandRows = 32;
    const int32_t bands = (height + kBandRows - 1) / kBandRows;
    if (!pool || share <= 1 || bands < 2) {
        map.AddRows(sourceIndex, 0, height, wide);
    } else {
        std::vector<GatherMap> parts(static_cast<size_t>(bands));
        SplitOver(pool, share, bands, 1, [&](int32_t first, int32_t end) {
            for (int32_t b = first; b < end; ++b) {
                GatherMap &part = parts[static_cast<size_t>(b)];
                part.width_ = width;
                part.AddRows(sourceIndex, b * kBandRows, std::min(height, (b + 1) * kBandRows), wide);
            }
        });
        size_t counts[7] = {};
        for (const GatherMap &part : parts) {
            counts[0] += part.copies_.steps.size();
            counts[1] += part.windows_.steps.size();
            counts[2] += part.pairs_.steps.size();
            counts[3] += part.gathers_.steps.size();
            counts[4] += part.singles_.steps.size();
            counts[5] += part.wides_.steps.size();
            counts[6] += part.tiles_.steps.size();
        }
        map.copies_.steps.reserve(counts[0]);
        map.windows_.steps.reserve(counts[1]);
        map.pairs_.steps.reserve(counts[2]);
        map.gathers_.steps.reserve(counts[3]);
        map.singles_.steps.reserve(counts[4]);
        map.wides_.steps.reserve(counts[5]);
        map.tiles_.steps.reserve(counts[6]);
        map.copies_.rowStart.reserve(static_cast<size_t>(height) + 1);
        map.windows_.rowStart.reserve(static_cast<size_t>(height) + 1);
        map.pairs_.rowStart.reserve(static_cast<size_t>(height) + 1);
        map.gathers_.rowStart.reserve(static_cast<size_t>(height) + 1);
        map.singles_.rowStart.reserve(static_cast<size_t>(height) + 1);
        map.wides_.rowStart.reserve(static_cast<size_t>(height) + 1);
        map.tiles_.rowStart.reserve(static_cast<size_t>(height) + 1);
        for (const GatherMap &part : parts) {
            Append(map.copies_, part.copies_);
            Append(map.windows_, part.windows_);
            Append(map.pairs_, part.pairs_);
            Append(map.gathers_, part.gathers_);
            Append(map.singles_, part.singles_);
            Append(map.wides_, part.wides_);
            Append(map.tiles_, part.tiles_);
        }
    }
    Finish(map.copies_);
    Finish(map.windows_);
    Finish(map.pairs_);
    Finish(map.gathers_);
    Finish(map.singles_);
    Finish(map.wides_);
    Finish(map.tiles_);
    return map;
}

namespace {

struct StepLists {
    const GatherSteps<GatherCopy> &copies;
    const GatherSteps<GatherWindow> &windows;
    const GatherSteps<GatherPair> &pairs;
    const GatherSteps<GatherEight> &gathers;
    const GatherSteps<GatherSingle> &singles;
    const GatherSteps<GatherWide> &wides;
    const GatherSteps<GatherTile> &tiles;
};

// Pick k of a wide window.
inline uint32_t WidePick(const GatherWide &s, int k)
{
    return static_cast<uint32_t>(s.picks >> (4 * (k / 2) + 32 * (k % 2))) & 15u;
}

inline void ApplyWide(const FrameView &f, int32_t y, const GatherWide &s)
{
    uint32_t *out = f.dst.Row(y) + s.dstX;
    const uint32_t *in = f.src.Row(s.srcY) + s.srcX;
    for (int k = 0; k < 16; ++k)
        out[k] = in[WidePick(s, k)];
}

// Rows [first, end) of a tile's block, pixel by pixel.
inline void ApplyTileRows(const FrameView &f, const GatherTile &t, int32_t first, int32_t end)
{
    for (int32_t y = std::max<int32_t>(first, t.dstY); y < std::min<int32_t>(end, t.dstY + 8); ++y) {
        const uint8_t *pick = t.pick + 8 * (y - t.dstY);
        uint32_t *out = f.dst.Row(y) + t.dstX;
        for (int k = 0; k < 8; ++k) {
            const int r = pick[k] >> 4;
            out[k] = f.src.Row(t.srcY + r)[t.srcX[r] + (pick[k] & 15)];
        }
    }
}

// The tiles that started above row `first` and reach into it: their rows from `first` on.
inline void ApplyTilesFromAbove(const FrameView &f, const GatherSteps<GatherTile> &tiles, int32_t first, int32_t end)
{
    for (int32_t y = std::max<int32_t>(0, first - 7); y < first; ++y)
        for (uint32_t i = tiles.rowStart[static_cast<size_t>(y)]; i < tiles.rowStart[static_cast<size_t>(y) + 1]; ++i)
            ApplyTileRows(f, tiles.steps[i], first, end);
}

template <class Step, class Do>
inline void ForSteps(const GatherSteps<Step> &list, int32_t first, int32_t end, Do &&work)
{
    for (int32_t y = first; y < end; ++y) {
        const Step *s = list.steps.data() + list.rowStart[static_cast<size_t>(y)];
        const Step *last = list.steps.data() + list.rowStart[static_cast<size_t>(y) + 1];
        for (; s < last; ++s)
            work(y, *s);
    }
}

void ApplyCopiesAndSingles(const FrameView &f, const StepLists &l, int32_t first, int32_t end)
{
    ForSteps(l.copies, first, end, [&](int32_t y, const GatherCopy &s) {
        std::memcpy(f.dst.Row(y) + s.dstX, f.src.Row(s.srcY) + s.srcX, static_cast<size_t>(s.length) * 4u);
    });
    ForSteps(l.singles, first, end,
             [&](int32_t y, const GatherSingle &s) { f.dst.Row(y)[s.dstX] = f.src.Row(s.srcY)[s.srcX]; });
    ForSteps(l.wides, first, end, [&](int32_t y, const GatherWide &s) { ApplyWide(f, y, s); });
    ApplyTilesFromAbove(f, l.tiles, first, end);
    ForSteps(l.tiles, first, end, [&](int32_t, const GatherTile &s) { ApplyTileRows(f, s, first, end); });
}

void ApplyPlainRows(const FrameView &f, const StepLists &l, int32_t first, int32_t end)
{
    ApplyCopiesAndSingles(f, l, first, end);
    ForSteps(l.windows, first, end, [&](int32_t y, const GatherWindow &s) {
        uint32_t *out = f.dst.Row(y) + s.dstX;
        const uint32_t *in = f.src.Row(s.srcY) + s.srcX;
        for (int k = 0; k < 8; ++k)
            out[k] = in[(s.picks >> (3 * k)) & 7u];
    });
    ForSteps(l.pairs, first, end, [&](int32_t y, const GatherPair &s) {
        uint32_t *out = f.dst.Row(y) + s.dstX;
        const uint32_t *in[2] = {f.src.Row(s.srcY[0]) + s.srcX[0], f.src.Row(s.srcY[1]) + s.srcX[1]};
        for (int k = 0; k < 8; ++k)
            out[k] = in[(s.second >> k) & 1u][(s.picks >> (3 * k)) & 7u];
    });
    ForSteps(l.gathers, first, end, [&](int32_t y, const GatherEight &s) {
        uint32_t *out = f.dst.Row(y) + s.dstX;
        for (int k = 0; k < 8; ++k)
            out[k] = f.src.Row(static_cast<int32_t>(s.from[k] >> 16))[s.from[k] & 0xFFFFu];
    });
}

#if defined(__x86_64__) || defined(__i386__)
// Written out without lambdas: a lambda would not be compiled for AVX2. Row by row, each list's
// steps of the row in turn: the row's pixels and the source rows they come from are still in
// the nearest cache for the next list.
// Wide windows, pairs and tiles too unless `allSteps` is false (the caller has done them).
__attribute__((target("avx2"))) void ApplyAvx2Rows(const FrameView &f, const StepLists &l, int32_t first, int32_t end,
                                                   bool allSteps = true)
{
    const __m256i picksAt = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
    // Each lane takes the second row's pixel where its bit of `second` is set.
    const __m256i laneBit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    // Offsets from the source's row 0 in pixels: row × step + column, in 32 bits (the caller
    // checks that every pixel of the source lies within reach).
    const __m256i step = _mm256_set1_epi32(static_cast<int32_t>(f.src.step));
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    const int *base = reinterpret_cast<const int *>(f.src.first);
    const uint32_t *src = f.src.first;
    const ptrdiff_t srcStep = f.src.step;
    if (allSteps)
        ApplyTilesFromAbove(f, l.tiles, first, end);
    for (int32_t y = first; y < end; ++y) {
        const size_t row = static_cast<size_t>(y);
        uint32_t *out = f.dst.Row(y);
        for (const GatherCopy *s = l.copies.steps.data() + l.copies.rowStart[row],
                              *last = l.copies.steps.data() + l.copies.rowStart[row + 1];
             s < last; ++s)
            std::memcpy(out + s->dstX, src + s->srcY * srcStep + s->srcX, static_cast<size_t>(s->length) * 4u);
        for (const GatherSingle *s = l.singles.steps.data() + l.singles.rowStart[row],
                                *last = l.singles.steps.data() + l.singles.rowStart[row + 1];
             s < last; ++s)
            out[s->dstX] = src[s->srcY * srcStep + s->srcX];
        if (allSteps) {
            for (uint32_t i = l.wides.rowStart[row]; i < l.wides.rowStart[row + 1]; ++i)
                ApplyWide(f, y, l.wides.steps[i]);
            for (uint32_t i = l.tiles.rowStart[row]; i < l.tiles.rowStart[row + 1]; ++i)
                ApplyTileRows(f, l.tiles.steps[i], first, end);
        }
        for (const GatherWindow *s = l.windows.steps.data() + l.windows.rowStart[row],
                                *last = l.windows.steps.data() + l.windows.rowStart[row + 1];
             s < last; ++s) {
            const __m256i pixels = _mm256_loadu_si256(
                reinterpret_cast<const __m256i *>(src + s->srcY * srcStep + s->srcX));
            // The shuffle reads only the low three bits of each lane's index.
            const __m256i pick = _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int32_t>(s->picks)), picksAt);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + s->dstX), _mm256_permutevar8x32_epi32(pixels, pick));
        }
        for (const GatherPair *s = l.pairs.steps.data() + l.pairs.rowStart[row],
                              *last = allSteps ? l.pairs.steps.data() + l.pairs.rowStart[row + 1] : s;
             s < last; ++s) {
            const __m256i a = _mm256_loadu_si256(
                reinterpret_cast<const __m256i *>(src + s->srcY[0] * srcStep + s->srcX[0]));
            const __m256i b = _mm256_loadu_si256(
                reinterpret_cast<const __m256i *>(src + s->srcY[1] * srcStep + s->srcX[1]));
            const __m256i pick = _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int32_t>(s->picks)), picksAt);
            const __m256i second = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(s->second), laneBit), laneBit);
            const __m256i pixels = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(a, pick),
                                                      _mm256_permutevar8x32_epi32(b, pick), second);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + s->dstX), pixels);
        }
        for (const GatherEight *s = l.gathers.steps.data() + l.gathers.rowStart[row],
                               *last = l.gathers.steps.data() + l.gathers.rowStart[row + 1];
             s < last; ++s) {
            const __m256i from = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s->from));
            const __m256i offset = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(from, 16), step),
                                                    _mm256_and_si256(from, low));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + s->dstX), _mm256_i32gather_epi32(base, offset, 4));
        }
    }
}

bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool HasAvx512()
{
    static const bool has = HasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    return has;
}

// GCC 12 takes the unset lanes that its own AVX-512 shuffles start from for values used unset.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Each row's wide windows and pairs with AVX-512 (a pair's second row merged into the first by
// a masked shuffle), then its other steps as above.
__attribute__((target("avx2,avx512f,avx512vl"))) void ApplyAvx512Rows(const FrameView &f, const StepLists &l,
                                                                      int32_t first, int32_t end)
{
    // Lanes 2j and 2j + 1 of the picks broadcast in pairs hold the low and the high half.
    const __m512i picksAt = _mm512_setr_epi32(0, 0, 4, 4, 8, 8, 12, 12, 16, 16, 20, 20, 24, 24, 28, 28);
    const __m256i picksAt8 = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
    const uint32_t *src = f.src.first;
    const ptrdiff_t srcStep = f.src.step;
    ApplyTilesFromAbove(f, l.tiles, first, end);
    for (int32_t y = first; y < end; ++y) {
        const size_t row = static_cast<size_t>(y);
        uint32_t *out = f.dst.Row(y);
        for (const GatherTile *t = l.tiles.steps.data() + l.tiles.rowStart[row],
                              *last = l.tiles.steps.data() + l.tiles.rowStart[row + 1];
             t < last; ++t) {
            if (y + 8 > end) {
                ApplyTileRows(f, *t, first, end);
                continue;
            }
            // Source rows 2p and 2p + 1 in turn, each loaded once; every pair of block rows
            // takes from them the pixels its masks give them (pair 0: all, to start). The loops
            // over the four pairs are unrolled so that `pick` and `pixels` live in registers:
            // without it GCC at -O2 keeps them on the stack, and tiles take a quarter longer.
            const uint32_t *top = src + t->srcY * srcStep;
            __m512i pick[4], pixels[4];
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q)
                pick[q] = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t->pick + 16 * q)));
            const int rows = t->rows;
            for (int r = 0; r < rows; r += 2) {
                const __m512i a = _mm512_loadu_si512(top + r * srcStep + t->srcX[r]);
                const __m512i b = r + 1 < rows ? _mm512_loadu_si512(top + (r + 1) * srcStep + t->srcX[r + 1]) : a;
#pragma GCC unroll 4
                for (int q = 0; q < 4; ++q) {
                    // The shuffle reads bits 0 to 4 of each pick: the column and which of the two rows.
                    const __m512i taken = _mm512_permutex2var_epi32(a, pick[q], b);
                    pixels[q] = r == 0 ? taken : _mm512_mask_mov_epi32(pixels[q], t->mask[q][r / 2 - 1], taken);
                }
            }
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q) {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(f.dst.Row(y + 2 * q) + t->dstX),
                                    _mm512_castsi512_si256(pixels[q]));
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(f.dst.Row(y + 2 * q + 1) + t->dstX),
                                    _mm512_extracti64x4_epi64(pixels[q], 1));
            }
        }
        for (const GatherWide *s = l.wides.steps.data() + l.wides.rowStart[row],
                              *last = l.wides.steps.data() + l.wides.rowStart[row + 1];
             s < last; ++s) {
            const __m512i pixels = _mm512_loadu_si512(src + s->srcY * srcStep + s->srcX);
            // The shuffle reads only the low four bits of each lane's index.
            const __m512i pick = _mm512_srlv_epi32(_mm512_set1_epi64(static_cast<long long>(s->picks)), picksAt);
            _mm512_storeu_si512(out + s->dstX, _mm512_permutexvar_epi32(pick, pixels));
        }
        for (const GatherPair *s = l.pairs.steps.data() + l.pairs.rowStart[row],
                              *last = l.pairs.steps.data() + l.pairs.rowStart[row + 1];
             s < last; ++s) {
            const __m256i a = _mm256_loadu_si256(
                reinterpret_cast<const __m256i *>(src + s->srcY[0] * srcStep + s->srcX[0]));
            const __m256i b = _mm256_loadu_si256(
                reinterpret_cast<const __m256i *>(src + s->srcY[1] * srcStep + s->srcX[1]));
            const __m256i pick = _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int32_t>(s->picks)), picksAt8);
            const __m256i pixels = _mm256_mask_permutexvar_epi32(_mm256_permutexvar_epi32(pick, a), s->second, pick, b);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + s->dstX), pixels);
        }
        ApplyAvx2Rows(f, l, y, y + 1, false);
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#elif defined(__wasm_simd128__)
// WebAssembly SIMD (128 bits): a window's eight source pixels are two vectors; each half of
// the result is a byte shuffle of each (indices past 15 give zeros) joined by an or. The
// shuffle indices of four picks come from a table of 4096, the lanes a pair takes from its
// second row from a table of 16 masks.
struct WasmTables {
    alignas(16) uint8_t index[4096][16];
    alignas(16) uint8_t second[16][16];
};

const WasmTables &Tables()
{
    static const WasmTables tables = [] {
        WasmTables t{};
        for (unsigned picks = 0; picks < 4096; ++picks)
            for (unsigned k = 0; k < 4; ++k)
                for (unsigned b = 0; b < 4; ++b)
                    t.index[picks][4 * k + b] = static_cast<uint8_t>(4 * ((picks >> (3 * k)) & 7u) + b);
        for (unsigned bits = 0; bits < 16; ++bits)
            for (unsigned k = 0; k < 4; ++k)
                for (unsigned b = 0; b < 4; ++b)
                    t.second[bits][4 * k + b] = (bits >> k) & 1u ? 0xFF : 0;
        return t;
    }();
    return tables;
}

// Four pixels of the eight in (lo, hi), by the byte indices `index`.
inline v128_t Pick4(v128_t lo, v128_t hi, v128_t index)
{
    return wasm_v128_or(wasm_i8x16_swizzle(lo, index),
                        wasm_i8x16_swizzle(hi, wasm_i8x16_sub(index, wasm_i8x16_splat(16))));
}

// The frame's rows and the steps are read through locals: a store to the destination could
// otherwise be taken to change them (they lie in the same memory), and every step would load
// them again (a fifth to a sixth of the time of a lens).
void ApplyWasmSimdRows(const FrameView &f, const StepLists &l, int32_t first, int32_t end)
{
    const WasmTables &t = Tables();
    ApplyCopiesAndSingles(f, l, first, end);
    const uint32_t *src = f.src.first;
    const ptrdiff_t srcStep = f.src.step;
    uint32_t *const dst = f.dst.first;
    const ptrdiff_t dstStep = f.dst.step;
    const GatherWindow *windows = l.windows.steps.data();
    const uint32_t *windowsOf = l.windows.rowStart.data();
    const GatherPair *pairs = l.pairs.steps.data();
    const uint32_t *pairsOf = l.pairs.rowStart.data();
    const GatherEight *gathers = l.gathers.steps.data();
    const uint32_t *gathersOf = l.gathers.rowStart.data();
    for (int32_t y = first; y < end; ++y) {
        uint32_t *const row = dst + y * dstStep;
        for (const GatherWindow *s = windows + windowsOf[y], *last = windows + windowsOf[y + 1]; s < last; ++s) {
            uint32_t *const out = row + s->dstX;
            const uint32_t *in = src + s->srcY * srcStep + s->srcX;
            const uint32_t picks = s->picks;
            const v128_t lo = wasm_v128_load(in), hi = wasm_v128_load(in + 4);
            wasm_v128_store(out, Pick4(lo, hi, wasm_v128_load(t.index[picks & 0xFFFu])));
            wasm_v128_store(out + 4, Pick4(lo, hi, wasm_v128_load(t.index[(picks >> 12) & 0xFFFu])));
        }
    }
    for (int32_t y = first; y < end; ++y) {
        uint32_t *const row = dst + y * dstStep;
        for (const GatherPair *s = pairs + pairsOf[y], *last = pairs + pairsOf[y + 1]; s < last; ++s) {
            uint32_t *const out = row + s->dstX;
            const uint32_t *a = src + s->srcY[0] * srcStep + s->srcX[0];
            const uint32_t *b = src + s->srcY[1] * srcStep + s->srcX[1];
            const uint32_t picks = s->picks, second = s->second;
            const v128_t aLo = wasm_v128_load(a), aHi = wasm_v128_load(a + 4);
            const v128_t bLo = wasm_v128_load(b), bHi = wasm_v128_load(b + 4);
            const v128_t index[2] = {wasm_v128_load(t.index[picks & 0xFFFu]),
                                     wasm_v128_load(t.index[(picks >> 12) & 0xFFFu])};
            const v128_t fromB[2] = {wasm_v128_load(t.second[second & 15u]), wasm_v128_load(t.second[second >> 4])};
            for (int h = 0; h < 2; ++h)
                wasm_v128_store(out + 4 * h,
                                wasm_v128_bitselect(Pick4(bLo, bHi, index[h]), Pick4(aLo, aHi, index[h]), fromB[h]));
        }
    }
    for (int32_t y = first; y < end; ++y) {
        uint32_t *const row = dst + y * dstStep;
        for (const GatherEight *s = gathers + gathersOf[y], *last = gathers + gathersOf[y + 1]; s < last; ++s) {
            uint32_t *const out = row + s->dstX;
            uint32_t pixel[8];  // all read before any is written
            for (int k = 0; k < 8; ++k)
                pixel[k] = src[static_cast<ptrdiff_t>(s->from[k] >> 16) * srcStep + (s->from[k] & 0xFFFFu)];
            for (int k = 0; k < 8; ++k)
                out[k] = pixel[k];
        }
    }
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// Whether every source pixel's offset from row 0 fits in 32 bits, as the vector gather needs.
bool OffsetsFit(const FrameView &f)
{
    const int64_t far = static_cast<int64_t>(f.height - 1) * static_cast<int64_t>(f.src.step);
    return far >= INT32_MIN + int64_t{65536} && far <= INT32_MAX - int64_t{65536};
}
#endif

}  // namespace

bool GatherMap::WideStepsPay()
{
#if defined(__x86_64__) || defined(__i386__)
    return HasAvx512();
#else
    return false;
#endif
}

void GatherMap::ApplyPlain(const FrameView &frames, int32_t firstRow, int32_t endRow) const
{
    const FrameView f = frames;
    firstRow = std::max(firstRow, int32_t{0});
    endRow = std::min(endRow, height_);
    if (firstRow < endRow)
        ApplyPlainRows(f, StepLists{copies_, windows_, pairs_, gathers_, singles_, wides_, tiles_}, firstRow, endRow);
}

void GatherMap::Apply(const FrameView &frames, int32_t firstRow, int32_t endRow) const
{
    const FrameView f = frames;
    firstRow = std::max(firstRow, int32_t{0});
    endRow = std::min(endRow, height_);
    if (firstRow >= endRow)
        return;
    const StepLists lists{copies_, windows_, pairs_, gathers_, singles_, wides_, tiles_};
#if defined(__x86_64__) || defined(__i386__)
    if (HasAvx512() && OffsetsFit(f)) {
        ApplyAvx512Rows(f, lists, firstRow, endRow);
        return;
    }
    if (HasAvx2() && OffsetsFit(f)) {
        ApplyAvx2Rows(f, lists, firstRow, endRow);
        return;
    }
#elif defined(__wasm_simd128__)
    ApplyWasmSimdRows(f, lists, firstRow, endRow);
    return;
#endif
    ApplyPlainRows(f, lists, firstRow, endRow);
}

void GatherMap::Apply(const FrameView &f, ThreadPool &pool) const
{
    // Rows are shared out by their steps: a row of copies costs about as much as a few single
    // pixels, so rows go in blocks of a few thousand steps' work. Blocks are whole tiles high
    // where there are tiles, so that no tile is split.
    const int64_t steps = static_cast<int64_t>(copies_.steps.size() + windows_.steps.size() + pairs_.steps.size() +
                                               gathers_.steps.size() + singles_.steps.size() + 2 * wides_.steps.size() +
                                               8 * tiles_.steps.size());
    const int32_t grain = std::max<int32_t>(
        1, static_cast<int32_t>(static_cast<int64_t>(height_) * 2048 / std::max<int64_t>(1, steps + height_)));
    if (tiles_.steps.empty()) {
        pool.ParallelFor(0, height_, grain, [&](int32_t first, int32_t end) { Apply(f, first, end); });
        return;
    }
    pool.ParallelFor(0, (height_ + 7) / 8, std::max<int32_t>(1, grain / 8),
                     [&](int32_t first, int32_t end) { Apply(f, 8 * first, std::min(height_, 8 * end)); });
}

std::shared_ptr<const GatherMap> BuildGatherMap(int32_t width, int32_t height, const ViewRenderer &render,
                                                bool probesAtOnce, ThreadPool *pool, int share, bool positionsOnly)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (count > 0xFFFFFFFFu || width > 65536 || height > 65536)
        return nullptr;
    // The probe frames are filled on the pool's threads, so their pages are first touched
    // there rather than all on one thread.
    const std::unique_ptr<uint32_t[]> first(new uint32_t[count]), firstOut(new uint32_t[count]),
        second(new uint32_t[count]), secondOut(new uint32_t[count]);
    // Pieces of whole rows of at least this many pixels.
    const int32_t minRows = std::max<int32_t>(1, 65536 / width);
    auto rows = [&](int32_t y) { return static_cast<size_t>(y) * static_cast<size_t>(width); };
    // First probe: each pixel its own index. Second: each pixel the complement of its index,
    // another one-to-one labelling, so an effect that looks at the values shows itself.
    SplitOver(pool, share, height, minRows, [&](int32_t y0, int32_t y1) {
        for (size_t i = rows(y0); i < rows(y1); ++i) {
            first[i] = static_cast<uint32_t>(i);
            second[i] = ~static_cast<uint32_t>(i);
            firstOut[i] = secondOut[i] = 0;  // a pixel the renderer leaves alone is no mover's
        }
    });
    auto renderFirst = [&] { render(PackedFrames(first.get(), firstOut.get(), width, height)); };
    auto renderSecond = [&] { render(PackedFrames(second.get(), secondOut.get(), width, height)); };
    std::thread other;
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    probesAtOnce = false;  // WebAssembly without threads: none to start, and no exception to say so
#endif
    if (positionsOnly) {
        renderFirst();  // the second probe could only agree
        SplitOver(pool, share, height, minRows, [&](int32_t y0, int32_t y1) {
            for (size_t i = rows(y0); i < rows(y1); ++i)
                secondOut[i] = ~firstOut[i];
        });
    } else if (probesAtOnce) {
        try {
            other = std::thread(renderSecond);
        } catch (const std::system_error &) {
            probesAtOnce = false;  // no thread to be had: one after the other
        }
    }
    if (!positionsOnly) {
        renderFirst();
        if (probesAtOnce)
            other.join();
        else
            renderSecond();
    }
    std::atomic<bool> mover{true};
    SplitOver(pool, share, height, minRows, [&](int32_t y0, int32_t y1) {
        bool same = true;
        for (size_t i = rows(y0); i < rows(y1); ++i)
            same = same && firstOut[i] < count && secondOut[i] == ~firstOut[i];
        if (!same)
            mover.store(false, std::memory_order_relaxed);
    });
    if (!mover.load())
        return nullptr;
    return std::make_shared<const GatherMap>(GatherMap::FromIndices(firstOut.get(), width, height, pool, share));
}

std::shared_ptr<const GatherMap> GatherMapCache::Get(const std::string &key,
                                                     const std::function<std::shared_ptr<const GatherMap>()> &build)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->key == key) {
                entries_.splice(entries_.begin(), entries_, it);
                return entries_.front().map;
            }
        }
    }
    std::shared_ptr<const GatherMap> map = build();
    if (!map || map->bytes() > limit_)
        return map;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry &e : entries_) {
        if (e.key == key)
            return e.map;  // another thread built it meanwhile
    }
    entries_.push_front(Entry{key, map});
    bytes_ += map->bytes();
    while (bytes_ > limit_ && !entries_.empty()) {
        bytes_ -= entries_.back().map->bytes();
        entries_.pop_back();
    }
    return map;
}

size_t GatherMapCache::bytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

size_t GatherMapCache::count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}
