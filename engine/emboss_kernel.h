// The emboss shading over N pixels at a time, written once for every instruction set:
// emboss_vector.cpp includes it inside one namespace per set, after defining there
//   KERNEL_FN   the attributes of every function below (the set's target, static inline)
//   N           pixels per step; D, N doubles; I, N 32-bit lanes
//   Set Load Store Add Sub Mul Div FlatAsOne      (doubles; FlatAsOne: 1 where a lane is 0)
//   LoadPixels StorePixels Channel AddI OrI XorI ShlI AlphaOf ColoursOf ToDouble SplatI   (lanes)
//   MinI MaxI (of lanes 0 to 255)
//   AllZero (both vectors 0 in every lane) SameColours (bytes 0 to 2 equal in every lane)
//   Bytes (ToByte's integer in each lane, for the values the shading gives: A + W·t⁴ with
//   A, W ≥ 0 and t finite, or a byte times Bump's factor, never negative nor not a number)
//   KERNEL_TABLE  defined where the set shades "RayBall" by table (AVX2, AVX-512), with M
//                 pixels a step in L (M 32-bit lanes) and LMask (a set of lanes), and LSet
//                 LLoad LStore LAnd LOr LAdd LSub LMul LShr LShl LAlpha LColours LSameColours,
//                 LGather (32 bits at byte 2·at of the table), LRowed and LAny (the lanes whose
//                 entry numbers a row by b0), LGatherRows (32 bits at byte at of the rows)
//   KERNEL_FUSED  1 where the set has fused multiply-adds, with Fma(a, b, c) = a·b + c and
//                 FNma(a, b, c) = c − a·b, each rounded once; 0 where it has not, with
//                 QuotientOf (each lane's sum over the sensitivity, as the job's table holds it)
// Each step is the plain path's operation on IEEE doubles in the same order, or one that gives
// the same double (the fused quotients k / s, checked for every k and s), so the bytes are the
// plain path's; steps whose slopes are known flat, or whose inputs are the row above's, take
// the bytes those inputs give without shading them again. No include guard: it is meant to be
// read more than once.

#if KERNEL_FUSED
// Each lane's lit value k (0 to 765) over the sensitivity s, without the divider: y0 = k·(1/s)
// may be off by an ulp, and one correction from its remainder (k − s·y0, exact in a fused
// multiply-add) lands on k / s rounded, the division's quotient, for every k and every s the
// parameter bytes give (0.01, 1 to 255): the tests go through all of them.
KERNEL_FN D QuotientOf(const Job &job, I values)
{
    const D k = ToDouble(values), s = Set(job.sensitivity), r = Set(job.reciprocal);
    const D y0 = Mul(k, r);
    return Fma(FNma(s, y0, k), r, y0);
}
#endif

// A + W × t⁴ for N slopes, as Shade.
KERNEL_FN D ShadeN(const Lighting &l, D gx, D gy)
{
    const D q = FlatAsOne(Sub(Add(gx, gy), Set(1.0)));
    const D t = Sub(Add(Mul(Div(gy, q), Set(l.ly)), Mul(Div(gx, q), Set(l.lx))), Div(Set(kLightZ), q));
    const D t2 = Mul(t, t);
    return Add(Set(l.ambient), Mul(Mul(Set(l.weight), t2), t2));
}

KERNEL_FN I GreySum(I p)
{
    return AddI(AddI(Channel(p, 0), Channel(p, 8)), Channel(p, 16));
}

// The quotient of lit value c of pixel p: its grey sum's, or for RayBall colour byte c's.
template <unsigned kMethod>
KERNEL_FN double QuotientAt(const Job &job, uint32_t p, int c)
{
    if (kMethod == RayBall)
        return job.quotient[(p >> (8 * c)) & 0xFFu];
    return job.quotient[(p & 0xFFu) + ((p >> 8) & 0xFFu) + ((p >> 16) & 0xFFu)];
}

template <unsigned kMethod>
KERNEL_FN D QuotientsAt(const Job &job, I p, int c)
{
    return QuotientOf(job, kMethod == RayBall ? Channel(p, 8 * c) : GreySum(p));
}

constexpr int LitValues(unsigned method)
{
    return method == RayBall ? 3 : 1;
}

// The quotients of `count` pixels from `px`, lit value c into q[c].
template <unsigned kMethod>
KERNEL_FN void Quotients(const Job &job, const uint32_t *px, size_t count, double *const q[3])
{
    size_t k = 0;
    for (; k + N <= count; k += N) {
        const I p = LoadPixels(px + k);
        Store(q[0] + k, QuotientsAt<kMethod>(job, p, 0));
        if (kMethod == RayBall) {
            Store(q[1] + k, QuotientsAt<kMethod>(job, p, 1));
            Store(q[2] + k, QuotientsAt<kMethod>(job, p, 2));
        }
    }
    for (; k < count; ++k)
        for (int c = 0; c < LitValues(kMethod); ++c)
            q[c][k] = QuotientAt<kMethod>(job, px[k], c);
}

// What one step needs besides its quotients: the pixels below it are the step's own in
// every colour byte (`flatBelow`, so their quotients are the step's and need no division),
// and the shade of a flat slope.
struct StepContext {
    bool flatBelow;
    double flatShade;  // Shade(0, 0)
};

// Lit value c of a step: the quotients of the pixels below go to next, the shade comes back.
// Where every slope of the step is flat (both differences 0) the shade is the flat one, the
// same number Shade gives for them.
template <unsigned kMethod, int c>
KERNEL_FN D ShadeStep(const Job &job, const StepContext &step, const double *cur, double *next, I below, size_t k)
{
    const D qp = Load(cur + k);
    const D qd = step.flatBelow ? qp : QuotientsAt<kMethod>(job, below, c);
    Store(next + k, qd);
    const D gx = Sub(Load(cur + k + 1), qp), gy = Sub(qd, qp);
    if (__builtin_expect(AllZero(gx, gy), 0))  // the shading laid out as the straight path
        return Set(step.flatShade);
    return ShadeN(job.light, gx, gy);
}

// The colour bytes of a pixel of colour `colour` whose slopes are all flat (shade `flat`).
template <unsigned kMethod>
KERNEL_FN uint32_t FlatColourBytes(double flat, uint32_t colour)
{
    if (kMethod != Bump) {
        const uint32_t g = ToByte(flat);
        return g | g << 8 | g << 16;
    }
    const double factor = flat * kOneThird;
    uint32_t bytes = 0;
    for (int c = 0; c < 3; ++c)
        bytes |= uint32_t{ToByte(static_cast<double>((colour >> (8 * c)) & 0xFFu) * factor)} << (8 * c);
    return bytes;
}

template <int c>
KERNEL_FN I BumpBytes(I p, D factor)
{
    return ShlI(Bytes(Mul(ToDouble(Channel(p, 8 * c)), factor)), 8 * c);
}

// A row of quotients keeps one tag for each step of N columns: kStored where the step's
// quotients are stored, else the colour of a uniform step, whose quotients are all that
// colour's and are left unwritten (colours have 24 bits, so no colour is kStored).
constexpr uint32_t kStored = 0xFFFFFFFFu;

// Writes out the quotients a shaded step at column k reads from a row whose steps at k or
// at k + N left theirs unwritten.
template <unsigned kMethod>
KERNEL_FN void StoreUniform(const Job &job, double *const row[3], const uint32_t *tags, size_t k)
{
    const uint32_t here = tags[k / N], right = tags[k / N + 1];
    for (int c = 0; c < LitValues(kMethod); ++c) {
        if (here != kStored)
            Store(row[c] + k, Set(QuotientAt<kMethod>(job, here, c)));
        if (right != kStored)
            row[c][k + N] = QuotientAt<kMethod>(job, right, c);
    }
}

// One stretch of `n` pixels of a row (px, shaded into out) from the quotients of its n + 1
// pixels (cur, with their tags) and of the pixels below (pxNext), whose n + 1 quotients it
// leaves in next, tagged, for the row after. repeats holds a flag for each step: set where
// the step of the row above (shaded into outAbove) had the same pixels as this one and its
// own pixels below; the stretch leaves there whether the row below has this row's. The
// method is fixed for the whole stretch, so that the step holds no choice.
template <unsigned kMethod>
KERNEL_FN void ShadeStretch(const Job &job, double *const curRows[3], uint32_t *curTags, double *const nextRows[3],
                            uint32_t *nextTags, uint8_t *repeats, const uint32_t *px, const uint32_t *pxNext,
                            const uint32_t *outAbove, uint32_t *out, size_t n)
{
    // Local copies: a store of pixels could otherwise be taken to change them.
    const Lighting l = job.light;
    double *const cur[3] = {curRows[0], curRows[1], curRows[2]};
    double *const next[3] = {nextRows[0], nextRows[1], nextRows[2]};
    StepContext step{false, Shade(l, 0.0, 0.0)};
    // The colour bytes of the last uniform step's colour (none yet).
    uint32_t uniformColour = kStored, uniformBytes = 0;
    size_t k = 0;
    for (; k + N <= n; k += N) {
        const I p = LoadPixels(px + k), below = LoadPixels(pxNext + k);
        step.flatBelow = SameColours(p, below);
        // A uniform step: its pixels, the one to their right and the pixels below are all one
        // colour (alpha aside), so every slope is flat, every pixel gets that colour's flat
        // shading and the quotients below are the step's own, which only its tag records.
        // Common in pictures with areas of one colour, and far cheaper than shading.
        if (step.flatBelow && SameColours(p, LoadPixels(px + k + 1))) {
            const uint32_t colour = px[k] & 0x00FFFFFFu;
            if (colour != uniformColour) {
                uniformColour = colour;
                uniformBytes = FlatColourBytes<kMethod>(step.flatShade, colour);
            }
            // This step and the uniform ones after it in the same colour.
            const I bytes = SplatI(uniformBytes), same = SplatI(colour);
            for (;;) {
                nextTags[k / N] = colour;
                StorePixels(out + k, OrI(AlphaOf(LoadPixels(px + k)), bytes));
                if (k + 2 * N > n)
                    break;
                const I off = OrI(OrI(XorI(LoadPixels(px + k + N), same), XorI(LoadPixels(pxNext + k + N), same)),
                                  XorI(LoadPixels(px + k + N + 1), same));
                if (!SameColours(off, SplatI(0)))
                    break;
                k += N;
            }
            continue;
        }
        // A step whose pixels, with the one to their right, are the row above's and whose
        // pixels below are its own (an upright edge, say) has the inputs that step had: it
        // takes that step's colour bytes, and the row of quotients below, last filled for the
        // row above, already holds its quotients.
        // (A uniform step leaves its flag as it was: set, it would say that the step above was
        // uniform too, and that step leaves it clear.)
        const bool again = repeats[k / N] && step.flatBelow;
        repeats[k / N] = step.flatBelow && ((px[k + N] ^ pxNext[k + N]) & 0x00FFFFFFu) == 0;
        if (again) {
            StorePixels(out + k, OrI(AlphaOf(p), ColoursOf(LoadPixels(outAbove + k))));
            continue;
        }
        nextTags[k / N] = kStored;
        if ((curTags[k / N] & curTags[k / N + 1]) != kStored)
            StoreUniform<kMethod>(job, cur, curTags, k);
        I result = AlphaOf(p);
        if (kMethod == RayBall) {
            result = OrI(result, Bytes(ShadeStep<kMethod, 0>(job, step, cur[0], next[0], below, k)));
            result = OrI(result, ShlI(Bytes(ShadeStep<kMethod, 1>(job, step, cur[1], next[1], below, k)), 8));
            result = OrI(result, ShlI(Bytes(ShadeStep<kMethod, 2>(job, step, cur[2], next[2], below, k)), 16));
        } else {
            const D shade = ShadeStep<kMethod, 0>(job, step, cur[0], next[0], below, k);
            if (kMethod == Emboss) {
                const I g = Bytes(shade);
                result = OrI(result, OrI(g, OrI(ShlI(g, 8), ShlI(g, 16))));
            } else {
                const D factor = Mul(shade, Set(kOneThird));
                result = OrI(OrI(result, BumpBytes<0>(p, factor)), OrI(BumpBytes<1>(p, factor), BumpBytes<2>(p, factor)));
            }
        }
        StorePixels(out + k, result);
    }
    // The rest of the stretch one pixel at a time, from the same quotients.
    for (; k < n; ++k) {
        const uint32_t p = px[k];
        uint32_t result = p & 0xFF000000u;
        for (int c = 0; c < LitValues(kMethod); ++c)
            next[c][k] = QuotientAt<kMethod>(job, pxNext[k], c);
        if (kMethod == RayBall) {
            for (int c = 0; c < 3; ++c) {
                const double qp = cur[c][k];
                result |= uint32_t{ToByte(Shade(l, cur[c][k + 1] - qp, next[c][k] - qp))} << (8 * c);
            }
        } else {
            const double qp = cur[0][k];
            const double shade = Shade(l, cur[0][k + 1] - qp, next[0][k] - qp);
            if (kMethod == Emboss) {
                const uint32_t g = ToByte(shade);
                result |= g | g << 8 | g << 16;
            } else {
                const double factor = shade * kOneThird;
                for (int c = 0; c < 3; ++c)
                    result |= uint32_t{ToByte(static_cast<double>((p >> (8 * c)) & 0xFFu) * factor)} << (8 * c);
            }
        }
        out[k] = result;
    }
    for (int c = 0; c < LitValues(kMethod); ++c)
        next[c][n] = QuotientAt<kMethod>(job, pxNext[n], c);
    nextTags[k / N] = kStored;  // the columns after the last step, all stored
}

// Rows [first, end), each with a next row, in stretches of up to kStretch columns (a whole row
// of most frames: long runs of memory are what the processor fetches ahead best, bottom-up
// and top-down alike): down each stretch the quotients of a row are kept for the row above
// the next. Every pixel's quotients are taken before the pixel is written (the row below is
// read a step ahead, the next stretch only after this one), so in place the source is what
// is read. The stretch's quotients live on the caller's stack (about 100 KB for RayBall at
// 2048 columns): a 32-bit plug-in runs on whatever thread its host gives it, so there the
// stretch stays at 512 columns (about 25 KB).
constexpr size_t kStretch = sizeof(void *) == 4 ? 512 : 2048;

template <unsigned kMethod>
KERNEL_FN void RowsOf(const Job &job, const FrameView &f, int32_t first, int32_t end)
{
    constexpr int kLit = LitValues(kMethod);
    const size_t w = static_cast<size_t>(f.width);
    alignas(64) double store[2][kLit][kStretch + 1];
    uint32_t tags[2][kStretch / N + 1];
    uint8_t repeats[kStretch / N + 1];
    for (size_t x0 = 0; x0 + 1 < w; x0 += kStretch) {
        const size_t n = w - 1 - x0 < kStretch ? w - 1 - x0 : kStretch;
        double *cur[3], *next[3];  // one row each for every lit value
        for (int c = 0; c < 3; ++c) {
            cur[c] = store[0][c % kLit];
            next[c] = store[1][c % kLit];
        }
        uint32_t *curTags = tags[0], *nextTags = tags[1];
        Quotients<kMethod>(job, f.src.Row(first) + x0, n + 1, cur);
        for (size_t j = 0; j <= n / N; ++j) {
            curTags[j] = kStored;
            repeats[j] = 0;  // the row above the first is not this call's to read
        }
        for (int32_t y = first; y < end; ++y) {
            ShadeStretch<kMethod>(job, cur, curTags, next, nextTags, repeats, f.src.Row(y) + x0, f.src.Row(y + 1) + x0,
                                  y > first ? f.dst.Row(y - 1) + x0 : nullptr, f.dst.Row(y) + x0, n);
            for (int c = 0; c < kLit; ++c) {
                double *t = cur[c];
                cur[c] = next[c];
                next[c] = t;
            }
            uint32_t *t = curTags;
            curTags = nextTags;
            nextTags = t;
        }
    }
}

KERNEL_FN void Rows(const Job &job, const FrameView &f, int32_t first, int32_t end)
{
    if (job.method == RayBall)
        RowsOf<RayBall>(job, f, first, end);
    else if (job.method == Emboss)
        RowsOf<Emboss>(job, f, first, end);
    else
        RowsOf<Bump>(job, f, first, end);
}

// lo[k] lowered and hi[k] raised to the byte of slope (gx, gy[k]), n a whole number of steps,
// for the "RayBall" table.
KERNEL_FN void ByteBounds(const Lighting &l, double gx, const double *gy, size_t n, uint32_t *lo, uint32_t *hi)
{
    const D x = Set(gx);
    for (size_t k = 0; k < n; k += N) {
        const I b = Bytes(ShadeN(l, x, Load(gy + k)));
        StorePixels(lo + k, MinI(LoadPixels(lo + k), b));
        StorePixels(hi + k, MaxI(LoadPixels(hi + k), b));
    }
}

#ifdef KERNEL_TABLE
// "RayBall" by table (rows [first, end), each with a next row, every column but the last), M
// pixels a step: each lit value's byte is one gather from the table by the step's two
// differences, and a second, for the lanes whose pair has a row by b0, from that row. As in
// the shading, a step whose pixels, the pixel to their right and the pixels below are one
// colour takes the flat slope's bytes at once, and a step whose inputs are the row above's
// (the three rows alike there, alpha aside) takes that row's colour bytes. Every pixel of a
// step is read before any is written, so in place the source is what is read.
KERNEL_FN void TableRows(const RayTable &table, const FrameView &f, int32_t first, int32_t end)
{
    constexpr int kSide = RayTable::kSide;
    const int *entries = reinterpret_cast<const int *>(table.entries.data());
    const int *byBase = reinterpret_cast<const int *>(table.byBase.data());
    const L low = LSet(0xFF), centre = LSet(255 * kSide + 255), side = LSet(kSide), rowBits = LSet(0x7FFF);
    const L flat = LSet(table.Byte(0, 0, 0) * 0x010101u);
    const size_t n = static_cast<size_t>(f.width) - 1;
    // For each step, whether its pixels and the one to their right are those below them in
    // colour: from the row above (none above the first row of the call) and for the row below.
    std::vector<uint8_t> sameAbove(n / M + 1, 0), sameBelow(n / M + 1, 0);
    for (int32_t y = first; y < end; ++y) {
        const uint32_t *px = f.src.Row(y), *below = f.src.Row(y + 1);
        const uint32_t *outAbove = y > first ? f.dst.Row(y - 1) : nullptr;  // read only where sameAbove is set
        uint32_t *out = f.dst.Row(y);
        size_t k = 0;
        for (; k + M <= n; k += M) {
            const L p = LLoad(px + k), r = LLoad(px + k + 1), d = LLoad(below + k);
            const bool same = LSameColours(p, d) && LSameColours(r, LLoad(below + k + 1));
            const bool again = sameAbove[k / M] && same;
            sameBelow[k / M] = same;
            if (LSameColours(p, r) && LSameColours(p, d)) {
                LStore(out + k, LOr(LAlpha(p), flat));
                continue;
            }
            if (again) {
                LStore(out + k, LOr(LAlpha(p), LColours(LLoad(outAbove + k))));
                continue;
            }
            L result = LAlpha(p);
#pragma GCC unroll 3
            for (int c = 0; c < 3; ++c) {
                const L b0 = LAnd(LShr(p, 8 * c), low), b1 = LAnd(LShr(r, 8 * c), low);
                const L bd = LAnd(LShr(d, 8 * c), low);
                const L at = LAdd(LAdd(LMul(LSub(b1, b0), side), LSub(bd, b0)), centre);
                L e = LGather(entries, at);
                const LMask rowed = LRowed(e);
                if (__builtin_expect(LAny(rowed), 0))
                    e = LGatherRows(e, rowed, LAdd(LShl(LAnd(e, rowBits), 8), b0), byBase);
                result = LOr(result, LShl(LAnd(e, low), 8 * c));
            }
            LStore(out + k, result);
        }
        for (; k < n; ++k) {
            const uint32_t p = px[k], r = px[k + 1], d = below[k];
            uint32_t result = p & 0xFF000000u;
            for (int c = 0; c < 3; ++c)
                result |= table.Byte(p >> (8 * c) & 0xFFu, r >> (8 * c) & 0xFFu, d >> (8 * c) & 0xFFu) << (8 * c);
            out[k] = result;
        }
        sameAbove.swap(sameBelow);
    }
}
#endif

// The quotients of n lit values, for the tests.
KERNEL_FN void QuotientArray(const Job &job, const uint32_t *values, double *out, size_t n)
{
    size_t k = 0;
    for (; k + N <= n; k += N)
        Store(out + k, QuotientOf(job, LoadPixels(values + k)));
    for (; k < n; ++k)
        out[k] = job.quotient[values[k]];
}
