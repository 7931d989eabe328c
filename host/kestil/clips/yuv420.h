// BGRA frames into 8-bit 4:2:0 (yuv420p) for the encoder, in a third of the time libswscale's
// general scaler takes (its chroma step for BGRA is plain C: 1.5 against 5.2 ms for a 1080p
// frame). It gives libswscale's own bytes (SWS_BILINEAR, its default rounding):
//   Y = (ry r + gy g + by b + 0x84100) >> 15 for each pixel;
//   a chroma sample of each pair of columns in each row, from the pair's sums,
//     H = 2 ((cr (r0 + r1) + cg (g0 + g1) + cb (b0 + b1) + 0x800200) >> 10);
//   chroma row j from rows 2j - 1 … 2j + 2 with weights 1/8, 3/8, 3/8, 1/8, each product
//   floored in 16 bits as a vector multiply-high does, 5 added and the sum shifted by 3; the
//   first row takes row 0's weight for row -1 as one, the last is summed exactly with 64 << 12
//   added and shifted by 19, as libswscale's plain C output does for its last rows.
// Only even frames of 16 × 16 and more, in the limited range of BT.601 or BT.709, on a
// processor with AVX2; Make says no to anything else, and to a libswscale whose bytes on a
// probe frame differ from these.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace clips {

class Yuv420FromBgra {
public:
    // A converter for frames of w × h into `space` (the encoder's colour space), or null where
    // libswscale must do it.
    static std::unique_ptr<Yuv420FromBgra> Make(int w, int h, AVColorSpace space, bool fullRange);

    // The frame whose top row starts at `top`, each next row `rowStep` bytes on, into the three
    // planes.
    void Convert(const uint8_t *top, ptrdiff_t rowStep, uint8_t *const planes[3], const int linesizes[3]) const;

    // One frame's conversion with its rows given in bands, from the picture's top row down, as
    // an effect makes them: each row is read once, while it is given, so a band need not
    // outlive its call. The planes are complete once the last row is in; the bytes are those
    // of Convert however the rows are split.
    class Frame {
    public:
        Frame(const Yuv420FromBgra &converter, uint8_t *const planes[3], const int linesizes[3]);
        // Picture rows [first, end), `first` being the row after the last band's, row `first`
        // at `top` and each next `rowStep` bytes on.
        void Rows(const uint8_t *top, ptrdiff_t rowStep, int first, int end);

    private:
        const Yuv420FromBgra &c_;
        uint8_t *planes_[3];
        int linesizes_[3];
        std::vector<int16_t> samples_;  // the chroma samples of the last four rows, by row modulo 4
    };

    struct Coefficients {
        int32_t y[3], u[3], v[3];  // for r, g and b
    };

private:
    Yuv420FromBgra(int w, int h, const Coefficients &k) : w_(w), h_(h), k_(k) {}
    int w_, h_;
    Coefficients k_;
};

}  // namespace clips
