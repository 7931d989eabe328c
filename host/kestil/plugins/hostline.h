// A parameter block as the frei0r filters take it in each host: the words that give the same
// bytes to kestil_NAME in ffmpeg, melt or GStreamer.
#pragma once

#include <string>
#include <vector>

#include "engine/effects.h"

// For `host` "ffmpeg": the -vf filter ("frei0r=kestil_hovane:0.301961|..."); "melt": the
// -filter words ("-filter frei0r.kestil_hovane 0=0.301961 ..."); "gstreamer": the element and
// its properties ("frei0r-filter-kestil-hovane by-x=0.301961 ..."). Each value is the byte
// over 255 (the emboss method 0, 0.5 or 1), close enough that the filter rounds it back to the
// byte. A ToolError for another host, or a method byte that names no method.
std::string FilterArguments(const EffectTable &effect, const std::vector<unsigned char> &bytes,
                            const std::string &host);
