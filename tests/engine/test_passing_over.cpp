// The lenses pass over rings, passes and points whose writes would all fall outside the frame.
// Each is checked here against its steps as defined, every ring and point visited, on random
// settings and sizes with many lenses larger than the frame.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/effects.h"
#include "engine/lensparams.h"
#include "engine/ringwalk.h"
#include "engine/sperrow.h"
#include "engine/thessal.h"
#include "tests/support/testframe.h"
#include "engine/vantrel.h"

namespace {

// Renders each lens twice, once by the effect and once by a plain loop over its rings and points,
// and demands equal frames. Each literal function decodes the bytes, copies the source frame,
// stops there if the radius is 0, and otherwise walks the rings from the outermost inwards,
// filling each point from its own offset times the ring's scale. All but the rectangle read from
// dst, which earlier rings have already changed, so the order of rings, passes and points is part
// of the result.
void LiteralRectangleLens(const FrameView &f, const unsigned char *b)
{
    const int32_t cx = LensCentreColumn(f.width, b[0]), cy = LensCentreRow(f.height, b[1]);
    const int32_t R = LensRadiusToTwiceWidth(f.width, b[2]);
    const Proportion k = ProportionOf(b[4]);
    const double E = CurveExponent(b[5]);
    CopySourceFrame(f);
    // Without this return the loop would still run once, for n = 0, and divide 0 by 0; a NaN has
    // no defined cast to an integer.
    if (R == 0)
        return;
    const double W = RimScale(R, b[3]);
    for (int32_t n = R; n >= 0; --n) {
        const double s = RingFactor(static_cast<double>(n) / R, E) * W;
        for (int pass = 0; pass < 2; ++pass)
            for (int32_t m = n; m >= 0; --m) {
                // Pass 0 walks the side at row offset n and pass 1 the side at column offset n,
                // each from the corner m = n to the axis.
                const int32_t a = static_cast<int32_t>((pass == 0 ? m : n) * k.kh);
                const int32_t bo = static_cast<int32_t>((pass == 0 ? n : m) * k.kv);
                // Source offsets are rounded here, while the other literal lenses truncate them:
                // an offset of 10 at s = 0.888 reads from 9, not 8.
                MoveMirrored(f, f.src, cx, cy, a, bo, static_cast<int32_t>(a * s + 0.5),
                             static_cast<int32_t>(bo * s + 0.5));
            }
    }
}

// Rings lie half a pixel apart and are walked at twice their radius, so u and v count half pixels.
// Reading dst makes each ring depend on the ones outside it.
void LiteralOvalLens(const FrameView &f, const unsigned char *b)
{
    const int32_t cx = LensCentreColumn(f.width, b[0]), cy = LensCentreRow(f.height, b[1]);
    const int32_t R = LensRadiusToTwiceWidth(f.width, b[2]);
    const Proportion k = ProportionOf(b[4]);
    const double E = CurveExponent(b[5]);
    CopySourceFrame(f);
    if (R == 0)
        return;
    const double W = RimScale(R, b[3]);
    // 0.5 is exact in binary, so r lands on 0 and the centre ring is visited: R = 4 gives nine
    // rings.
    for (double r = R; r >= 0; r -= 0.5) {
        const double s = RingFactor(r / R, E) * W;
        RingWalk(1, static_cast<int32_t>(0.5 + 2 * r), -1, [&](int32_t u, int32_t v) {
            // X and Y keep their fraction until after the scaling. With u = 5, a factor of 1 and s
            // = 0.888, 2.5 becomes 2.22 and reads from 2; cutting 2.5 to 2 first would give 1.
            const double X = (u * k.kh) * 0.5, Y = (v * k.kv) * 0.5;
            MoveMirrored(f, f.dst, cx, cy, static_cast<int32_t>(X), static_cast<int32_t>(Y),
                         static_cast<int32_t>(X * s), static_cast<int32_t>(Y * s));
        });
    }
}

// Works in two stages: rings that write to rows cy − py, then arcs that write to rows cy + px. The
// arcs read dst after the rings have written it, so the stages cannot be swapped.
void LiteralPearLens(const FrameView &f, const unsigned char *b)
{
    const PearShape lens = PearShapeOf(PearSettingsOf(b, f.width, f.height));
    const int32_t cx = lens.cx, cy = lens.cy;
    CopySourceFrame(f);
    if (lens.R == 0)
        return;
    for (int32_t n = lens.R; n >= 0; --n) {
        const double s = RingFactor(static_cast<double>(n) / lens.R, lens.E) * lens.W;
        RingWalk(1, 2 * n, 1, [&](int32_t u, int32_t v) {
            const int32_t px = u >> 1, py = v >> 1;
            const int32_t sx = static_cast<int32_t>(px * s), sy = static_cast<int32_t>(py * s);
            MovePixel(f, f.dst, cx + px, cy - py, cx + sx, cy - sy);
            MovePixel(f, f.dst, cx - px, cy - py, cx - sx, cy - sy);
        });
    }
    for (int32_t i = lens.Rout; i >= lens.lo; --i) {
        // The stop is in half pixels. For the defaults on 320 × 240, H is about 2.2265 and lo is
        // 153, so the arc i = 278 stops at 306, twice lo, which is the centre column.
        const int32_t stop = static_cast<int32_t>(0.5 + 2 * (i - i / lens.H));
        // Runs from 1 at the outer arc to 0 at i = lo, as n / R does for the rings: (278 − 153) /
        // 125 = 1.
        const double s = RingFactor(static_cast<double>(i - lens.lo) / lens.R, lens.E) * lens.W;
        RingWalk(0, 2 * i, stop, [&](int32_t u, int32_t v) {
            const int32_t q = v >> 1;
            // A walk can run past the centre column before its stop. There tt would be negative
            // and the two mirrored writes would cross to each other's side.
            if (q < lens.lo)
                return;
            const int32_t tt = q - lens.lo, px = u >> 1;
            const int32_t st = static_cast<int32_t>(tt * s), sp = static_cast<int32_t>(px * s);
            MovePixel(f, f.dst, cx + tt, cy + px, cx + st, cy + sp);
            MovePixel(f, f.dst, cx - tt, cy + px, cx - st, cy + sp);
        });
    }
}

// The ring figures J, M, t and s come from the engine's own functions, so the comparison speaks
// for the walk and not for those figures.
void LiteralRoundedSquareLens(const FrameView &f, const unsigned char *b)
{
    const RoundedSquareShape lens = RoundedSquareShapeOf(RoundedSquareSettingsOf(b, f.width, f.height));
    CopySourceFrame(f);
    if (lens.R == 0)
        return;
    for (int32_t n = lens.N; n >= 1; --n) {
        const RoundedSquareRing ring = RoundedSquareRingOf(lens, n);
        for (int pass = 0; pass < 2; ++pass)
            RingWalk(0, 2 * n, ring.J - 1, [&](int32_t u, int32_t v) {
                const int32_t a = u >> 1, bo = v >> 1;
                if (a > ring.M)
                    return;
                // The passes swap the roles of a and bo + t, but kh stays with columns and kv with
                // rows.
                const int32_t px = pass == 0 ? static_cast<int32_t>(a * lens.k.kh)
                                             : static_cast<int32_t>((bo + ring.t) * lens.k.kh);
                const int32_t py = pass == 0 ? static_cast<int32_t>((bo + ring.t) * lens.k.kv)
                                             : static_cast<int32_t>(a * lens.k.kv);
                MoveMirrored(f, f.dst, lens.cx, lens.cy, px, py, static_cast<int32_t>(px * ring.s),
                             static_cast<int32_t>(py * ring.s));
            });
    }
}

// The points must be moved in the order DiamondRingPoints lists them, since each move reads dst as
// the earlier ones left it.
void LiteralDiamondLens(const FrameView &f, const unsigned char *b)
{
    const LensSettings lens = DiamondSettingsOf(b, f.width, f.height);
    CopySourceFrame(f);
    if (lens.R == 0)
        return;
    for (int32_t n = lens.R; n >= 1; --n) {
        const double s = DiamondRingScale(lens, n);
        for (const DiamondPoint &p : DiamondRingPoints(lens, n))
            MoveMirrored(f, f.dst, lens.cx, lens.cy, p.px, p.py, static_cast<int32_t>(p.px * s),
                         static_cast<int32_t>(p.py * s));
    }
}

// A lens and its steps written out literally; the table gives its name and byte count.
struct Literal {
    const EffectTable *effect;
    void (*literal)(const FrameView &, const unsigned char *);
};

class PassingOver : public ::testing::TestWithParam<Literal> {};

TEST_P(PassingOver, OutsidePointsChangeNothing)
{
    uint32_t seed = 2024;
    // A fixed seed and wrapping unsigned arithmetic repeat the same cases on every run. An added
    // or removed draw changes all the cases after it.
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int i = 0; i < 300; ++i) {
        const int32_t w = 1 + next() % 90, h = 1 + next() % 70;
        std::vector<unsigned char> b(static_cast<size_t>(GetParam().effect->bytesUsed));
        for (unsigned char &v : b)
            v = static_cast<unsigned char>(next());
        if (i % 3 == 0)
            b[2] = static_cast<unsigned char>(200 + next() % 56);  // a lens larger than the frame
        // Byte 0 sets the centre column, so 0 to 5 or 250 to 255 puts the centre at the left or
        // right edge and much of the lens outside.
        if (i % 5 == 0)
            b[0] = static_cast<unsigned char>(next() % 2 ? 250 + next() % 6 : next() % 6);  // near an edge
        TestRecord effect(w, h), literal(w, h);
        effect.SetParams(b);
        RenderRecord(*GetParam().effect, effect.record());
        GetParam().literal(ViewOf(literal.record()), b.data());
        std::string bytes;
        for (unsigned char v : b)
            bytes += std::to_string(v) + ' ';
        ASSERT_EQ(effect.dst, literal.dst) << w << 'x' << h << " bytes " << bytes;
    }
}

// Frames a few pixels across on one side under lenses sized from the other, many times larger
// than the frame, and the proportion at its ends or near them: nearly every ring and row of
// each walk misses the frame, and runs of points share one offset. Each frame is rendered
// apart and in place.
TEST_P(PassingOver, LongThinFramesGetTheLiteralSteps)
{
    uint32_t seed = 77;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    // Includes both sides of 127 and 128, where the proportion passes from narrowing rows to
    // narrowing columns, and the ends, where one factor is 0 or nearly so.
    const unsigned char ends[] = {0, 1, 2, 126, 127, 128, 129, 253, 254, 255};
    const std::pair<int32_t, int32_t> sizes[] = {{420, 1}, {1, 500}, {360, 2}, {300, 5}, {3, 400}, {330, 3}};
    for (const auto &[w, h] : sizes) {
        for (int i = 0; i < 12; ++i) {
            std::vector<unsigned char> b(static_cast<size_t>(GetParam().effect->bytesUsed));
            for (unsigned char &v : b) {
                // The first two sets are all 255 and all 0; after that about two bytes in three
                // come from the list.
                v = i == 0 ? 255 : i == 1 ? 0 : next() % 3 ? ends[next() % 10] : static_cast<unsigned char>(next());
            }
            if (i > 1 && next() % 4)
                b[2] = static_cast<unsigned char>(180 + next() % 76);
            std::string bytes;
            for (unsigned char v : b)
                bytes += std::to_string(v) + ' ';
            const size_t pixels = static_cast<size_t>(w) * h;
            // The filler is no source value, as those are indices below 1500, so a pixel that only
            // one version writes shows as a difference.
            std::vector<uint32_t> src(pixels), dst(pixels, 0xDEADBEEFu), expected(pixels, 0xDEADBEEFu);
            for (size_t p = 0; p < pixels; ++p)
                src[p] = static_cast<uint32_t>(p);
            GetParam().effect->render(PackedFrames(src.data(), dst.data(), w, h), b.data());
            GetParam().literal(PackedFrames(src.data(), expected.data(), w, h), b.data());
            ASSERT_EQ(dst, expected) << w << 'x' << h << " bytes " << bytes;
            // With one buffer as source and target, even the rectangle lens reads pixels it has
            // already written, so skipping points must not reorder the remaining writes.
            std::vector<uint32_t> inPlace = src, literalInPlace = src;
            GetParam().effect->render(PackedFrames(inPlace.data(), inPlace.data(), w, h), b.data());
            GetParam().literal(PackedFrames(literalInPlace.data(), literalInPlace.data(), w, h), b.data());
            ASSERT_EQ(inPlace, literalInPlace) << w << 'x' << h << " in place, bytes " << bytes;
        }
    }
}

// Each effect must be paired with the literal steps of its own shape. GoogleTest needs the
// generated names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lenses, PassingOver,
                         ::testing::Values(Literal{&kBodrin, LiteralRectangleLens}, Literal{&kHovane, LiteralOvalLens},
                                           Literal{&kSperrow, LiteralPearLens},
                                           Literal{&kVantrel, LiteralRoundedSquareLens},
                                           Literal{&kThessal, LiteralDiamondLens}),
                         [](const auto &info) { return std::string(info.param.effect->name); });

}  // namespace
