// Small labels drawn into pictures with a built-in 5 × 7 pixel font (capitals, digits and a
// little punctuation; lower-case letters are drawn as capitals).
#pragma once

#include <string>

#include "host/kestil/pictures/picture.h"

// Draws `text` with its top-left corner at (x, y), each font pixel `scale` pixels wide.
void DrawLabel(Picture &picture, int32_t x, int32_t y, const std::string &text, int scale, uint32_t colour);
// The width in pixels that DrawLabel takes for `text`.
int32_t LabelWidth(const std::string &text, int scale);
