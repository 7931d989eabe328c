// Renders every execute case of the shared tables through the Linux plug-ins, checks what the
// host relies on (execute returns 0, leaves the block, the source and the record alone, and
// renders the same twice) and checks each output's SHA-256 against the golden file.
//
//   kestil_write_cases [--out DIR] [--golden FILE | --write-golden FILE] PLUGIN_DIR TABLE...
//
// --out DIR          writes each output as raw pixels (for the Windows build to compare with)
// --golden FILE      fails on any output whose hash differs from FILE's, on any case FILE
//                    lacks and on any entry of FILE that no case renders
// --write-golden FILE  writes FILE anew from these outputs (scripts/update-golden). Only for a
//                    change that is meant to alter what an effect renders.
//
// Every plug-in of the family must be in PLUGIN_DIR and load; one that is missing, does not
// load or has no xFilter is a failure. Ends with "N passed, M failed"; exits 0 only when
// nothing failed.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/cases/cases.h"
#include "engine/effects.h"
#include "tests/cases/golden.h"

namespace {

bool ReadAll(const std::string &path, std::string &text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WriteFile(const std::string &path, const void *data, size_t size)
{
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary);
        out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
        if (!out)
            return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: kestil_write_cases [--out DIR] [--golden FILE | --write-golden FILE] PLUGIN_DIR TABLE...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string outDir, golden, writeGolden;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string *option = arg == "--out"            ? &outDir
                              : arg == "--golden"       ? &golden
                              : arg == "--write-golden" ? &writeGolden
                                                        : nullptr;
        if (option) {
            if (++i == argc)
                return Usage();
            *option = argv[i];
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() < 2 || (!golden.empty() && !writeGolden.empty()))
        return Usage();
    const std::string pluginDir = positional[0];

    std::vector<cases::ExecuteCase> all;
    for (size_t t = 1; t < positional.size(); ++t) {
        std::string text, error;
        std::vector<cases::ExecuteCase> table;
        if (!ReadAll(positional[t], text)) {
            std::fprintf(stderr, "%s: cannot read the case table\n", positional[t].c_str());
            return 1;
        }
        if (!cases::ParseCases(text, cases::TableName(positional[t]), table, error)) {
            std::fprintf(stderr, "%s: %s\n", positional[t].c_str(), error.c_str());
            return 1;
        }
        all.insert(all.end(), table.begin(), table.end());
    }
    cases::Hashes expected;
    if (!golden.empty()) {
        std::string text, error;
        if (!ReadAll(golden, text) || !cases::ParseGolden(text, expected, error)) {
            std::fprintf(stderr, "%s: %s\n", golden.c_str(),
                         error.empty() ? "cannot read the golden file" : error.c_str());
            return 1;
        }
    }

    if (!outDir.empty())
        mkdir(outDir.c_str(), 0777);  // may be there already

    int passed = 0, failed = 0;
    auto fail = [&](const std::string &what) {
        std::printf("FAILED: %s\n", what.c_str());
        ++failed;
    };

    // Every plug-in of the family, loaded as the host loads it.
    std::vector<cases::XFilterFunction> xFilters(kAllEffects.size(), nullptr);
    for (size_t i = 0; i < kAllEffects.size(); ++i) {
        const std::string path = pluginDir + "/" + kAllEffects[i]->name + ".prm";
        void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            fail(path + ": cannot load: " + dlerror());
            continue;
        }
        xFilters[i] = reinterpret_cast<cases::XFilterFunction>(dlsym(lib, "xFilter"));
        if (!xFilters[i])
            fail(path + ": no xFilter export: " + dlerror());
    }
    if (failed) {
        std::printf("%d passed, %d failed\n", passed, failed);
        return 1;
    }
    for (const EffectTable *e : kAllEffects) {
        bool covered = false;
        for (const cases::ExecuteCase &c : all)
            covered = covered || c.plugin == e->name;
        if (!covered)
            fail(std::string("no case renders ") + e->name);
    }

    cases::Hashes rendered;
    for (const cases::ExecuteCase &c : all) {
        const EffectTable *e = FindEffect(c.plugin);
        if (!e || (!c.defaults && c.params.size() != static_cast<size_t>(e->bytesUsed))) {
            fail(c.Describe() + ": wrong plug-in or parameter count");
            continue;
        }
        cases::XFilterFunction xFilter = nullptr;
        for (size_t i = 0; i < kAllEffects.size(); ++i) {
            if (kAllEffects[i] == e)
                xFilter = xFilters[i];
        }
        const cases::Rendered first = cases::RunCase(xFilter, c);
        const cases::Rendered second = cases::RunCase(xFilter, c);
        if (first.result != 0 || !first.blockUntouched || !first.recordUntouched || first.pixels != second.pixels) {
            char buf[160];
            std::snprintf(buf, sizeof buf, ": result %d, block %s, record %s, repeatable %s", first.result,
                          first.blockUntouched ? "kept" : "CHANGED", first.recordUntouched ? "kept" : "CHANGED",
                          first.pixels == second.pixels ? "yes" : "NO");
            fail(c.Describe() + buf);
            continue;
        }
        const std::vector<unsigned char> bytes = cases::PixelBytes(first.pixels);
        if (!rendered.emplace(c.FileName(), cases::Sha256Hex(bytes.data(), bytes.size())).second) {
            fail(c.Describe() + ": a second case named " + c.FileName());
            continue;
        }
        if (!outDir.empty() && !WriteFile(outDir + "/" + c.FileName(), bytes.data(), bytes.size())) {
            fail(outDir + "/" + c.FileName() + ": cannot write");
            continue;
        }
        ++passed;
    }

    if (!golden.empty()) {
        for (const std::string &problem : cases::CompareWithGolden(rendered, expected))
            fail(golden + ": " + problem);
    }
    if (!writeGolden.empty()) {
        if (failed) {
            std::fprintf(stderr, "%s: not written, the cases failed\n", writeGolden.c_str());
        } else {
            const std::string text = cases::FormatGolden(rendered);
            if (!WriteFile(writeGolden, text.data(), text.size()))
                fail(writeGolden + ": cannot write");
            else
                std::printf("%s: %zu hashes written\n", writeGolden.c_str(), rendered.size());
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
