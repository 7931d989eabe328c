// Watching a lens draw: which of its rings wrote each destination pixel. A lens is drawn ring
// by ring from the outermost inwards; a watcher is told each ring's relative radius before the
// ring's writes (1 for the outermost ring, falling towards 0 at the centre) and then every
// destination pixel the ring writes. Watching changes no write: the lenses' frames are the
// same with a watcher or without one, and the default watcher is empty and costs nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// The watcher the lenses draw with when nobody watches.
struct NoRingWatch {
    void Ring(double) {}
    void Wrote(int32_t, int32_t) {}
};

// A watcher that keeps, for each pixel of the frame, the relative radius of the outermost ring
// that wrote it: a map of floats laid out like a frame (row y at first + y × step, row 0 the
// frame's first row), which the caller fills with a value below 0 for "no ring" beforehand.
// The outermost ring, not the last: near vantrel's diagonals inner rings reach past outer ones
// and write pixels of the outline again, which still lie on the outer ring.
struct RingMap {
    float *first;
    ptrdiff_t step;
    float ring = 0.0f;  // the ring being drawn

    void Ring(double relativeRadius) { ring = static_cast<float>(relativeRadius); }
    void Wrote(int32_t x, int32_t y)
    {
        float &seen = first[static_cast<ptrdiff_t>(y) * step + x];
        if (ring > seen)
            seen = ring;
    }
};
