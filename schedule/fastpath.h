// The tools' way to render an engine effect: the same bytes as the effect's own function, by
// the fastest path there is. A lens goes through its cached gather map, its rows split over
// the pool; emboss is shaded in bands of rows over the pool.
#pragma once

#include <cstdint>

#include "engine/effects.h"
#include "engine/frameview.h"
#include "schedule/gathermap.h"
#include "schedule/threadpool.h"

// f may be in place (the destination the source itself): the source is then copied first.
void RenderFast(const EffectTable &effect, const uint8_t *bytes, const FrameView &f, ThreadPool &pool,
                GatherMapCache &cache);

// Emboss in bands of rows over the pool (in place: one band after another).
void EmbossInBands(const FrameView &f, const uint8_t *bytes, ThreadPool &pool);

// The gather map of an engine lens at a size, from the cache or built.
std::shared_ptr<const GatherMap> EffectMap(const EffectTable &effect, const uint8_t *bytes, int32_t width,
                                           int32_t height, GatherMapCache &cache);
