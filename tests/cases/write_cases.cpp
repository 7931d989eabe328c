// Renders every execute case of the shared table through the Linux plug-ins and writes each
// output as raw pixels, for the Windows build to compare against. Also checks what the host
// relies on: execute returns 0, leaves the block, the source and the record alone, and
// renders the same twice.
//   kestil_write_cases TABLE PLUGIN_DIR OUT_DIR
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "cases.h"
#include "expected_resources.h"

namespace {

const expected::Plugin *Row(const std::string &name)
{
    for (const expected::Plugin &p : expected::kPlugins) {
        if (name == p.name)
            return &p;
    }
    return nullptr;
}

bool WriteFile(const std::string &path, const std::vector<unsigned char> &bytes)
{
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: kestil_write_cases TABLE PLUGIN_DIR OUT_DIR\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<cases::ExecuteCase> table;
    std::string error;
    if (!in.good() && text.empty()) {
        std::fprintf(stderr, "%s: cannot read the case table\n", argv[1]);
        return 1;
    }
    if (!cases::ParseCases(text, table, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    int passed = 0, failed = 0, skipped = 0;
    for (const cases::ExecuteCase &c : table) {
        const expected::Plugin *row = Row(c.plugin);
        if (!row || (!c.defaults && c.params.size() != row->paramBytes)) {
            std::fprintf(stderr, "%s: %s: wrong plug-in or parameter count\n", argv[1], c.Describe().c_str());
            ++failed;
            continue;
        }
        const std::string path = std::string(argv[2]) + "/" + c.plugin + ".prm";
        void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            ++skipped;  // that effect has not landed here
            continue;
        }
        auto xFilter = reinterpret_cast<cases::XFilterFunction>(dlsym(lib, "xFilter"));
        const cases::Rendered first = cases::RunCase(xFilter, c);
        const cases::Rendered second = cases::RunCase(xFilter, c);
        dlclose(lib);
        const bool ok = first.result == 0 && first.blockUntouched && first.recordUntouched &&
                        first.pixels == second.pixels;
        if (!ok) {
            std::fprintf(stderr, "%s: result %d, block %s, record %s, repeatable %s\n", c.Describe().c_str(),
                         first.result, first.blockUntouched ? "kept" : "CHANGED",
                         first.recordUntouched ? "kept" : "CHANGED", first.pixels == second.pixels ? "yes" : "NO");
            ++failed;
            continue;
        }
        if (!WriteFile(std::string(argv[3]) + "/" + c.FileName(), cases::PixelBytes(first.pixels))) {
            std::fprintf(stderr, "%s/%s: cannot write\n", argv[3], c.FileName().c_str());
            ++failed;
            continue;
        }
        ++passed;
    }
    std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    return failed == 0 && passed > 0 ? 0 : 1;
}
