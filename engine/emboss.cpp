// emboss: a lit relief from forward differences. Each pixel is compared with its right-hand
// neighbour and with the pixel of the next frame row; the two differences make a slope that a
// fixed light (almost along the rows) lights, and the lighting term to the fourth power,
// weighted by "Light" and lifted by "Ambient", becomes the new colour.
#include "engine/effects.h"
#include "engine/emboss_paths.h"
#include "engine/paramtable_define.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>

// The parameter bytes, as the settings dialog shows them.
using namespace paramtable;

constinit const EffectTable kEmboss = Define(
    "emboss", "Kestil Emboss", "Turns the picture into a lit relief, shaded by one of three methods.", 8,
    {Byte("Light", LightId, 0, 200, "strength of the light on the relief: 0 none (Bump: value/40, 0 to 6)",
          "weight of the light"),
     Byte("Ambient", AmbientId, 0, 50, "light added everywhere: value/2, 0 to 127 (Bump: value/50, 0 to 5)",
          "ambient level"),
     Byte("Sensitivy", SensitivityId, 0, 127,
          "divisor of the differences between neighbouring pixels: lower values, a steeper relief (0 counts as 0.01)",
          "divisor of the colour differences"),
     Byte("Method", 0, 0, Emboss,
          "shading: Emboss a grey relief, RayBall each colour lit on its own, Bump the picture's colours scaled "
          "by the light",
          "0 Emboss, 1 RayBall, 2 Bump; 3 to 255 leave the picture as it is")},
    EmbossRelief,
    {{"Emboss", EmbossButtonId, Emboss}, {"RayBall", RayBallButtonId, RayBall}, {"Bump", BumpButtonId, Bump}}, 3);

namespace emboss_paths {

// The light's angle, just below a right angle.
const double kLightAngle = 1.570796;

double Shade(const Lighting &l, double gx, double gy)
{
    const double sum = gx + gy - 1.0;
    const double q = sum == 0.0 ? 1.0 : sum;  // a flat slope sum is taken as 1
    const double t = (gy / q) * l.ly + (gx / q) * l.lx - kLightZ / q;
    return l.ambient + l.weight * (t * t) * (t * t);
}

namespace {

// The reference: each pixel on its own, every quotient divided where it is used, in the
// order the shading is written. Each pixel's bytes are read before any is written, and its
// neighbours lie after it, so in place it still sees source values.
void ShadeRowsPlain(const Job &job, const FrameView &f, int32_t first, int32_t end)
{
    const Lighting &l = job.light;
    const double s = job.sensitivity;
    for (int32_t y = first; y < end; ++y) {
        const unsigned char *row = reinterpret_cast<const unsigned char *>(f.src.Row(y));
        const unsigned char *next = reinterpret_cast<const unsigned char *>(f.src.Row(y + 1));
        unsigned char *out = reinterpret_cast<unsigned char *>(f.dst.Row(y));
        for (int32_t x = 0; x + 1 < f.width; ++x) {
            const unsigned char *p = row + x * 4, *r = p + 4, *d = next + x * 4;
            unsigned char shaded[3];
            if (job.method == RayBall) {
                for (int i = 2; i >= 0; --i) {
                    const double qp = p[i] / s;
                    shaded[i] = ToByte(Shade(l, r[i] / s - qp, d[i] / s - qp));
                }
            } else {
                const double qp = (p[0] + p[1] + p[2]) / s;
                const double shade = Shade(l, (r[0] + r[1] + r[2]) / s - qp, (d[0] + d[1] + d[2]) / s - qp);
                if (job.method == Emboss) {
                    shaded[0] = shaded[1] = shaded[2] = ToByte(shade);
                } else {
                    const double factor = shade * kOneThird;
                    for (int i = 0; i < 3; ++i)
                        shaded[i] = ToByte(p[i] * factor);
                }
            }
            const unsigned char alpha = p[3];
            unsigned char *o = out + x * 4;
            o[0] = shaded[0];
            o[1] = shaded[1];
            o[2] = shaded[2];
            o[3] = alpha;
        }
    }
}

}  // namespace

const char *PathName(Path p)
{
    switch (p) {
    case Path::Plain:
        return "plain";
    case Path::Sse2:
        return "SSE2";
    case Path::Avx2:
        return "AVX2";
    case Path::Avx512:
        return "AVX-512";
    }
    return "?";
}

bool Available(Path p)
{
    switch (p) {
    case Path::Plain:
        return true;
    case Path::Sse2:
        return HaveSse2();
    case Path::Avx2:
        return HaveAvx2();
    case Path::Avx512:
        return HaveAvx512();
    }
    return false;
}

Path Best()
{
    static const Path best = [] {
        for (Path p : {Path::Avx512, Path::Avx2, Path::Sse2})
            if (Available(p))
                return p;
        return Path::Plain;
    }();
    return best;
}

Job JobFor(const uint8_t *b)
{
    const unsigned method = b[3];
    const bool bump = method == Bump;
    Job job;
    job.method = method;
    job.light.weight = bump ? static_cast<double>(b[0] / 40) : static_cast<double>(b[0]);
    job.light.ambient = bump ? static_cast<double>(b[1] / 50) : static_cast<double>(b[1] / 2);
    job.light.lx = 0.5 * std::sin(kLightAngle);
    job.light.ly = 0.5 * std::cos(kLightAngle);
    job.sensitivity = b[2] == 0 ? 0.01 : static_cast<double>(b[2]);
    job.reciprocal = 1.0 / job.sensitivity;
    // Every quotient the pass forms is a sum of colour bytes (0 to 765) or a single byte
    // divided by s: the vector paths divide each once here and look it up after, or form
    // the same quotient from the reciprocal.
    for (int k = 0; k < kSums; ++k)
        job.quotient[k] = static_cast<double>(k) / job.sensitivity;
    return job;
}

void ShadeRows(Path p, const Job &job, const FrameView &f, int32_t first, int32_t end)
{
    switch (Available(p) ? p : Path::Plain) {
    case Path::Sse2:
        ShadeRowsSse2(job, f, first, end);
        return;
    case Path::Avx2:
        ShadeRowsAvx2(job, f, first, end);
        return;
    case Path::Avx512:
        ShadeRowsAvx512(job, f, first, end);
        return;
    case Path::Plain:
        ShadeRowsPlain(job, f, first, end);
        return;
    }
}

bool HasRayTablePath(Path p)
{
    return (p == Path::Avx2 || p == Path::Avx512) && Available(p);
}

void ShadeRayBallRows(Path p, const Job &job, const RayTable &table, const FrameView &f, int32_t first, int32_t end)
{
    if (p == Path::Avx512 && Available(p))
        ShadeRayBallRowsAvx512(table, f, first, end);
    else if (p == Path::Avx2 && Available(p))
        ShadeRayBallRowsAvx2(table, f, first, end);
    else
        ShadeRows(p, job, f, first, end);
}

void ByteBounds(Path p, const Lighting &l, double gx, const double *gy, size_t n, uint32_t *lo, uint32_t *hi)
{
    switch (Available(p) ? p : Path::Plain) {
    case Path::Sse2:
        ByteBoundsSse2(l, gx, gy, n, lo, hi);
        return;
    case Path::Avx2:
        ByteBoundsAvx2(l, gx, gy, n, lo, hi);
        return;
    case Path::Avx512:
        ByteBoundsAvx512(l, gx, gy, n, lo, hi);
        return;
    case Path::Plain:
        for (size_t k = 0; k < n; ++k) {
            const uint32_t b = ToByte(Shade(l, gx, gy[k]));
            lo[k] = std::min(lo[k], b);
            hi[k] = std::max(hi[k], b);
        }
        return;
    }
}

std::shared_ptr<const RayTable> MakeRayTable(const Job &job)
{
    constexpr int kSide = RayTable::kSide;
    // Each difference d of two colour bytes has a few rounded forms q[b0 + d] − q[b0] (one
    // where the quotients are exact, three or four on average otherwise, at most about a
    // dozen), all of them listed one after another by d, then padded to whole vector steps.
    std::vector<double> forms;
    std::vector<int32_t> formsOf(kSide + 1);
    for (int d = -255; d <= 255; ++d) {
        const size_t first = forms.size();
        formsOf[static_cast<size_t>(d + 255)] = static_cast<int32_t>(first);
        for (int b0 = std::max(0, -d); b0 <= std::min(255, 255 - d); ++b0) {
            const double g = job.quotient[b0 + d] - job.quotient[b0];
            if (std::find(forms.begin() + static_cast<ptrdiff_t>(first), forms.end(), g) == forms.end())
                forms.push_back(g);
        }
    }
    const size_t count = forms.size();
    formsOf[kSide] = static_cast<int32_t>(count);
    forms.resize((count + 7) / 8 * 8, 0.0);
    // The lowest and highest byte of every pair of differences over the products of their
    // forms: the same, and it is the byte for every b0. For each first difference, the lowest
    // and highest bytes of its forms against each form, then over each second difference's.
    std::vector<uint8_t> lowest(static_cast<size_t>(kSide) * kSide), highest(lowest.size());
    std::vector<uint32_t> lo(forms.size()), hi(forms.size());
    const Path path = Best();
    for (int dx = 0; dx < kSide; ++dx) {
        std::fill(lo.begin(), lo.end(), 255u);
        std::fill(hi.begin(), hi.end(), 0u);
        for (int32_t j = formsOf[static_cast<size_t>(dx)]; j < formsOf[static_cast<size_t>(dx) + 1]; ++j)
            ByteBounds(path, job.light, forms[static_cast<size_t>(j)], forms.data(), forms.size(), lo.data(), hi.data());
        for (int dy = 0; dy < kSide; ++dy) {
            uint32_t l = 255, h = 0;
            for (int32_t i = formsOf[static_cast<size_t>(dy)]; i < formsOf[static_cast<size_t>(dy) + 1]; ++i) {
                l = std::min(l, lo[static_cast<size_t>(i)]);
                h = std::max(h, hi[static_cast<size_t>(i)]);
            }
            lowest[static_cast<size_t>(dx) * kSide + static_cast<size_t>(dy)] = static_cast<uint8_t>(l);
            highest[static_cast<size_t>(dx) * kSide + static_cast<size_t>(dy)] = static_cast<uint8_t>(h);
        }
    }
    auto table = std::make_shared<RayTable>();
    table->entries.assign(static_cast<size_t>(kSide) * kSide + 2, 0);
    for (size_t i = 0; i < lowest.size(); ++i) {
        if (lowest[i] == highest[i]) {
            table->entries[i] = lowest[i];
            continue;
        }
        // The pair's byte for every b0 it allows, shaded one by one.
        const size_t row = table->byBase.size() / 256;
        if (row > 0x7FFFu)
            return nullptr;
        table->entries[i] = static_cast<uint16_t>(RayTable::kByBase | row);
        const int dx = static_cast<int>(i / kSide) - 255, dy = static_cast<int>(i % kSide) - 255;
        for (int b0 = 0; b0 < 256; ++b0) {
            const int b1 = b0 + dx, bd = b0 + dy;
            uint8_t b = 0;  // no such pixel: never looked up
            if (b1 >= 0 && b1 <= 255 && bd >= 0 && bd <= 255) {
                const double qp = job.quotient[b0];
                b = ToByte(Shade(job.light, job.quotient[b1] - qp, job.quotient[bd] - qp));
            }
            table->byBase.push_back(b);
        }
    }
    table->byBase.resize(table->byBase.size() + 3, 0);
    return table;
}

std::shared_ptr<const RayTable> RepaidRayTable(const uint8_t *bytes, const Job &job, uint64_t pixels)
{
    // A frame and a half of 1920 × 1080: a table takes about as long to make as half a frame's
    // shading, and gains a sixth to a half of a frame's.
    constexpr uint64_t kPixelsBeforeTable = 3000000;
    constexpr size_t kSettings = 8, kTables = 2;
    struct Seen {
        uint32_t key;
        uint64_t pixels;
        std::shared_ptr<const RayTable> table;
        bool making;
    };
    static std::mutex mutex;
    static std::vector<Seen> seen;  // most recently used first
    const uint32_t key = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = std::find_if(seen.begin(), seen.end(), [&](const Seen &s) { return s.key == key; });
        if (it == seen.end()) {
            if (seen.size() == kSettings)
                seen.pop_back();
            seen.insert(seen.begin(), Seen{key, 0, nullptr, false});
        } else {
            std::rotate(seen.begin(), it, it + 1);
        }
        Seen &s = seen.front();
        s.pixels += pixels;
        if (s.table || s.making || s.pixels - pixels < kPixelsBeforeTable)
            return s.table;  // this call's own pixels are shaded as before
        s.making = true;
    }
    std::shared_ptr<const RayTable> table = MakeRayTable(job);
    std::lock_guard<std::mutex> lock(mutex);
    auto it = std::find_if(seen.begin(), seen.end(), [&](const Seen &s) { return s.key == key; });
    if (it != seen.end()) {
        it->making = !table;  // a table that cannot be made is not tried again
        it->table = table;
        // Only the most recently used keep their tables.
        size_t kept = 0;
        for (Seen &s : seen)
            if (s.table && ++kept > kTables)
                s.table = nullptr;
    }
    return table;
}

}  // namespace emboss_paths

using namespace emboss_paths;

void EmbossReliefRowsWith(Path path, const FrameView &f, const uint8_t *b, int32_t firstRow, int32_t endRow,
                          RayTableUse tables)
{
    if (f.width <= 0 || f.height <= 0)
        return;
    firstRow = std::max(firstRow, int32_t{0});
    endRow = std::min(endRow, f.height);
    if (firstRow >= endRow)
        return;
    const unsigned method = b[3];
    const size_t w = static_cast<size_t>(f.width);
    const bool shaded = w >= 2 && f.height >= 2 && method <= Bump;
    // Rows that get shaded are written whole by the shading but for their last pixel; the
    // last row of the frame, and every row when nothing is shaded, stay copies.
    const int32_t shadedEnd = shaded ? std::min(endRow, f.height - 1) : firstRow;
    if (!InPlace(f)) {
        for (int32_t y = firstRow; y < shadedEnd; ++y)
            f.dst.Row(y)[w - 1] = f.src.Row(y)[w - 1];
        for (int32_t y = shadedEnd; y < endRow; ++y)
            std::memcpy(f.dst.Row(y), f.src.Row(y), w * 4u);
    }
    if (shadedEnd <= firstRow)
        return;

    const Job job = JobFor(b);
    if (method == RayBall && tables != RayTableUse::kNever && HasRayTablePath(path)) {
        const std::shared_ptr<const RayTable> table = tables == RayTableUse::kAlways
                                                          ? MakeRayTable(job)
                                                          : RepaidRayTable(
                                                                b, job, static_cast<uint64_t>(shadedEnd - firstRow) * w);
        if (table) {
            ShadeRayBallRows(path, job, *table, f, firstRow, shadedEnd);
            return;
        }
    }
    ShadeRows(path, job, f, firstRow, shadedEnd);
}

void EmbossReliefRows(const FrameView &f, const uint8_t *bytes, int32_t firstRow, int32_t endRow)
{
    EmbossReliefRowsWith(Best(), f, bytes, firstRow, endRow);
}

void EmbossRelief(const FrameView &f, const uint8_t *bytes)
{
    EmbossReliefRows(f, bytes, 0, f.height);
}
