// A clip's display rotation: the quarter turns a player gives its frames, and a frame turned
// by them, so that the effect sees the picture the way it is watched.
#pragma once

#include <cstdint>

// The clockwise quarter turns (0 to 3) of the 3x3 display matrix `matrix` (16.16 and 2.30
// fixed point, as stored with a stream); −1 when it is no plain quarter turn (another angle,
// a mirror, or no rotation at all).
int DisplayQuarterTurns(const int32_t matrix[9]);
// Its rotation in whole degrees, clockwise (for messages).
int DisplayDegrees(const int32_t matrix[9]);

// `source` (width × height pixels in the host's form: rows packed, the picture's last row
// first) turned clockwise by `turns` quarter turns into `dest` (height × width for an odd
// number of turns, in the same form).
void TurnFrame(const uint32_t *source, int32_t width, int32_t height, int turns, uint32_t *dest);
