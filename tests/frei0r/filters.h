// The built frei0r filters, loaded with dlopen from the build tree as a host loads them, and
// what each frame should come out as: the engine's effect over the picture seen bottom-up.
#pragma once

#include <dlfcn.h>
extern "C" {
#include <frei0r.h>
}

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/effects.h"
#include "tests/support/samples.h"

struct Filter {
    const EffectTable *effect = nullptr;
    void *handle = nullptr;
    int (*init)() = nullptr;
    void (*deinit)() = nullptr;
    void (*pluginInfo)(f0r_plugin_info_t *) = nullptr;
    void (*paramInfo)(f0r_param_info_t *, int) = nullptr;
    f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
    void (*destruct)(f0r_instance_t) = nullptr;
    void (*setParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*getParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*update)(f0r_instance_t, double, const uint32_t *, uint32_t *) = nullptr;
    void (*update2)(f0r_instance_t, double, const uint32_t *, const uint32_t *, const uint32_t *, uint32_t *) = nullptr;

    void Set(f0r_instance_t i, int index, double v) const { setParam(i, &v, index); }
    double Get(f0r_instance_t i, int index) const
    {
        double v = -12345.0;
        getParam(i, &v, index);
        return v;
    }
};

inline std::string FilterPath(const EffectTable &e)
{
    return std::string(KESTIL_FREI0R_DIR) + "/kestil_" + e.name + ".so";
}

// The filter of an effect, loaded once; a filter that does not load fails the test.
inline const Filter &LoadFilter(const EffectTable &e)
{
    static std::array<Filter, kEffectCount> loaded;
    for (size_t k = 0; k < kAllEffects.size(); ++k) {
        if (kAllEffects[k] != &e)
            continue;
        Filter &f = loaded[k];
        if (f.handle)
            return f;
        void *h = dlopen(FilterPath(e).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            ADD_FAILURE() << "cannot load " << FilterPath(e) << ": " << dlerror();
            return f;
        }
        auto sym = [&](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
            if (!fn)
                ADD_FAILURE() << FilterPath(e) << " does not export " << name;
        };
        sym(f.init, "f0r_init");
        sym(f.deinit, "f0r_deinit");
        sym(f.pluginInfo, "f0r_get_plugin_info");
        sym(f.paramInfo, "f0r_get_param_info");
        sym(f.construct, "f0r_construct");
        sym(f.destruct, "f0r_destruct");
        sym(f.setParam, "f0r_set_param_value");
        sym(f.getParam, "f0r_get_param_value");
        sym(f.update, "f0r_update");
        sym(f.update2, "f0r_update2");
        f.effect = &e;
        f.handle = h;
        if (f.init && f.init() != 1)
            ADD_FAILURE() << FilterPath(e) << ": f0r_init failed";
        return f;
    }
    ADD_FAILURE() << "no such effect";
    return loaded[0];
}

inline bool Loaded(const Filter &f)
{
    return f.handle && f.update && f.update2 && f.construct;
}

// What the host makes of a top-down picture: the effect over it seen bottom-up.
inline std::vector<uint32_t> Expected(const EffectTable &e, const std::vector<uint32_t> &picture, int32_t w, int32_t h,
                                      const uint8_t *bytes)
{
    std::vector<uint32_t> out(picture.size());
    e.render(TopDownPictures(picture.data(), w, out.data(), w, w, h), bytes);
    return out;
}

// Sets every parameter from bytes, as value byte / 255 (the method: 0, 0.5, 1).
inline void SetBytes(const Filter &f, f0r_instance_t inst, const uint8_t *bytes)
{
    for (int i = 0; i < f.effect->bytesUsed; ++i)
        f.Set(inst, i, i == f.effect->methodByte ? bytes[i] * 0.5 : bytes[i] / 255.0);
}

inline std::string EffectName(const ::testing::TestParamInfo<const EffectTable *> &info)
{
    return info.param->name;
}
