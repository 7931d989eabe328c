// The emboss shading over N pixels at a time, written once for every instruction set:
// emboss_vector.cpp includes it inside one namespace per set, after defining there
//   KERNEL_FN   the attributes of every function below (the set's target, static inline)
//   N           pixels per step; D, N doubles; I, N 32-bit lanes
//   Set Load Store Add Sub Mul Div FlatAsOne      (doubles; FlatAsOne: 1 where a lane is 0)
//   LoadPixels StorePixels Channel AddI OrI ShlI AlphaOf ToDouble   (lanes)
//   Bytes (ToByte's integer in each lane) Gather (table[lane] in each double)
// Each step is the plain path's operation on IEEE doubles in the same order, so the bytes are
// the plain path's. No include guard: it is meant to be read more than once.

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

// The quotients of `count` pixels from `px`: the grey sums' into q[0], or for RayBall each
// colour byte's into q[0], q[1], q[2].
KERNEL_FN void Quotients(const Job &job, const uint32_t *px, size_t count, double *const q[3])
{
    const double *table = job.quotient;
    size_t k = 0;
    if (job.method == RayBall) {
        for (; k + N <= count; k += N) {
            const I p = LoadPixels(px + k);
            Store(q[0] + k, QuotientOf(job, Channel(p, 0)));
            Store(q[1] + k, QuotientOf(job, Channel(p, 8)));
            Store(q[2] + k, QuotientOf(job, Channel(p, 16)));
        }
        for (; k < count; ++k)
            for (int c = 0; c < 3; ++c)
                q[c][k] = table[(px[k] >> (8 * c)) & 0xFFu];
        return;
    }
    for (; k + N <= count; k += N)
        Store(q[0] + k, QuotientOf(job, GreySum(LoadPixels(px + k))));
    for (; k < count; ++k)
        q[0][k] = table[(px[k] & 0xFFu) + ((px[k] >> 8) & 0xFFu) + ((px[k] >> 16) & 0xFFu)];
}

// One stretch of `n` pixels of a row from the quotients of its n + 1 pixels (cur) and of the
// n pixels below (next): the shaded pixels go to out. The method is fixed for the whole
// stretch, so that the step holds no choice.
template <unsigned kMethod>
KERNEL_FN void ShadeStretch(const Job &job, const double *const curRows[3], const double *const nextRows[3],
                            const uint32_t *px, uint32_t *out, size_t n)
{
    // Local copies: a store of pixels could otherwise be taken to change them.
    const Lighting l = job.light;
    const double *const cur[3] = {curRows[0], curRows[1], curRows[2]};
    const double *const next[3] = {nextRows[0], nextRows[1], nextRows[2]};
    size_t k = 0;
    for (; k + N <= n; k += N) {
        const I p = LoadPixels(px + k);
        I result = AlphaOf(p);
        if (kMethod == RayBall) {
            for (int c = 0; c < 3; ++c) {
                const D qp = Load(cur[c] + k);
                const D shade = ShadeN(l, Sub(Load(cur[c] + k + 1), qp), Sub(Load(next[c] + k), qp));
                result = OrI(result, ShlI(Bytes(shade), 8 * c));
            }
        } else {
            const D qp = Load(cur[0] + k);
            const D shade = ShadeN(l, Sub(Load(cur[0] + k + 1), qp), Sub(Load(next[0] + k), qp));
            if (kMethod == Emboss) {
                const I g = Bytes(shade);
                result = OrI(result, OrI(g, OrI(ShlI(g, 8), ShlI(g, 16))));
            } else {
                const D factor = Mul(shade, Set(kOneThird));
                for (int c = 0; c < 3; ++c)
                    result = OrI(result, ShlI(Bytes(Mul(ToDouble(Channel(p, 8 * c)), factor)), 8 * c));
            }
        }
        StorePixels(out + k, result);
    }
    // The rest of the stretch one pixel at a time, from the same quotients.
    for (; k < n; ++k) {
        const uint32_t p = px[k];
        uint32_t result = p & 0xFF000000u;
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
}

// Rows [first, end), each with a next row, in stretches of kStretch columns: down each
// stretch the quotients of a row are kept for the row above the next. Every pixel's quotients
// are taken before the pixel is written (the row below is read a step ahead, the next stretch
// only after this one), so in place the source is what is read.
constexpr size_t kStretch = 512;

KERNEL_FN void Rows(const Job &job, const FrameView &f, int32_t first, int32_t end)
{
    const size_t w = static_cast<size_t>(f.width);
    alignas(64) double store[2][3][kStretch + 1];
    for (size_t x0 = 0; x0 + 1 < w; x0 += kStretch) {
        const size_t n = w - 1 - x0 < kStretch ? w - 1 - x0 : kStretch;
        double *cur[3] = {store[0][0], store[0][1], store[0][2]};
        double *next[3] = {store[1][0], store[1][1], store[1][2]};
        Quotients(job, f.src.Row(first) + x0, n + 1, cur);
        for (int32_t y = first; y < end; ++y) {
            Quotients(job, f.src.Row(y + 1) + x0, n + 1, next);
            if (job.method == RayBall)
                ShadeStretch<RayBall>(job, cur, next, f.src.Row(y) + x0, f.dst.Row(y) + x0, n);
            else if (job.method == Emboss)
                ShadeStretch<Emboss>(job, cur, next, f.src.Row(y) + x0, f.dst.Row(y) + x0, n);
            else
                ShadeStretch<Bump>(job, cur, next, f.src.Row(y) + x0, f.dst.Row(y) + x0, n);
            for (int c = 0; c < 3; ++c) {
                double *t = cur[c];
                cur[c] = next[c];
                next[c] = t;
            }
        }
    }
}
