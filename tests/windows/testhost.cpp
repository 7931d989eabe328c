// kestil_testhost.exe: a Windows host for the plug-ins, run under Wine by the tests. It loads
// a .prm with LoadLibrary as the host does and checks what the host relies on.
//
//   kestil_testhost resources PLUGIN.prm     every resource through FindResourceEx, language 1049
//   kestil_testhost dispatch PLUGIN.prm      selectors 0, 2, 3, -1 and 65536
//   kestil_testhost execute PLUGIN_DIR [--golden FILE] [--linux DIR] [--out DIR] TABLE...
//                                            the shared execute cases through all six plug-ins,
//                                            checked against the golden hashes and/or the
//                                            Linux build's outputs; --out keeps the outputs
//   kestil_testhost setup PLUGIN.prm [b0,b1,...]
//                                            runs the settings dialog over a main window and
//                                            prints its result and the parameter block
//
// Each checking command ends with the line "N passed, M failed" and exits 0 only when
// nothing failed.
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/cases/cases.h"
#include "engine/effects.h"
#include "tests/resources/expected_resources.h"
#include "tests/cases/golden.h"
#include "host/hostcall/hostcall.h"
#include "abi/hostrecords.h"
#include "abi/hostinfo.h"
#include "resources/resformat.h"

// The host's 32-bit record layout.
static_assert(sizeof(void *) == 4, "the Windows plug-ins are 32-bit");
// The plug-ins reach these fields through raw pointers, so a field that moved would be read from
// the wrong place; the asserts stop the build instead.
static_assert(offsetof(FrameDesc, pixels) == 28, "pixels at byte 28 of a frame");
static_assert(offsetof(HostRecord, paramHandle) == 0 && offsetof(HostRecord, sourceFrame) == 4 &&
                  offsetof(HostRecord, destFrame) == 8,
              "record fields at bytes 0, 4 and 8");

namespace {

int passed = 0, failed = 0;

// Counts and carries on, so one run reports every failed check it reaches. Only failures are
// printed; passes show up in the final count.
void Check(bool ok, const std::string &what)
{
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

// Gives the process's exit code as well: 0 with no failures, otherwise 1. Code 2 is kept for bad
// arguments or unreadable input.
int Summary()
{
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

// Takes either kind of slash and looks for the dot only after the last one: "C:\v1.2\name.prm"
// gives "name", and "a.b.prm" gives "a.b".
std::string StemOf(const std::string &path)
{
    const size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

// The match is exact, case included; null means the name is not in the table.
const expected::Plugin *Row(const std::string &name)
{
    for (const expected::Plugin &p : expected::kPlugins) {
        if (name == p.name)
            return &p;
    }
    return nullptr;
}

// Both members stay null until Load fills them. Load records its own failures through Check, so a
// caller only has to return; after success the caller frees the module.
struct Library {
    HMODULE module = nullptr;
    cases::XFilterFunction xFilter = nullptr;
};

// Loads the plug-in; the support library is found beside the plug-in itself.
bool Load(const std::string &path, Library &lib)
{
    lib.module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!lib.module) {
        Check(false, path + ": cannot load (error " + std::to_string(GetLastError()) + ")");
        return false;
    }
    // The detour through void (*)() changes only the type: GCC warns about a direct cast between
    // unlike function types.
    lib.xFilter = reinterpret_cast<cases::XFilterFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(lib.module, "xFilter")));
    if (!lib.xFilter) {
        Check(false, path + ": no xFilter export");
        return false;
    }
    return true;
}

// The primary language is 0x19 and the sublanguage 1, so the value is (1 << 10) | 0x19 = 1049, the
// number seen in the inventory strings.
const WORD kLanguage = MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT);

// Gives a copy, since the locked bytes belong to the module and go away with it. A missing
// resource gives an empty vector, which then fails the comparison with the expected bytes.
std::vector<unsigned char> Resource(HMODULE m, LPCSTR type, WORD name)
{
    HRSRC r = FindResourceExA(m, type, MAKEINTRESOURCEA(name), kLanguage);
    if (!r)
        return {};
    const DWORD size = SizeofResource(m, r);
    HGLOBAL g = LoadResource(m, r);
    const auto *p = static_cast<const unsigned char *>(LockResource(g));
    return p ? std::vector<unsigned char>(p, p + size) : std::vector<unsigned char>{};
}

std::string Hex(const std::vector<unsigned char> &bytes)
{
    std::string s;
    // "%02X " writes three characters and a terminator, exactly four bytes. The space left after
    // the last byte is why messages built from this go on without one of their own.
    char buf[4];
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    return s;
}

// Every (type, name, language) the module holds, as "TYPE/1000/1049".
std::set<std::string> Inventory(HMODULE m)
{
    std::set<std::string> all;
    // The Win32 enumerators take plain callbacks, so the set's address travels through the
    // LONG_PTR argument. Type calls for the names, Name for the languages, and Language inserts
    // the finished string; returning TRUE keeps each enumeration going.
    struct Walk {
        static std::string Id(LPCSTR id)
        {
            // A numeric ID is a small integer stored in the pointer itself, so reading it as a
            // string would touch an invalid address. The dialog type comes out as "5".
            return IS_INTRESOURCE(id) ? std::to_string(reinterpret_cast<uintptr_t>(id)) : std::string(id);
        }
        static BOOL CALLBACK Language(HMODULE, LPCSTR type, LPCSTR name, WORD lang, LONG_PTR out)
        {
            reinterpret_cast<std::set<std::string> *>(out)->insert(Id(type) + "/" + Id(name) + "/" + std::to_string(lang));
            return TRUE;
        }
        static BOOL CALLBACK Name(HMODULE mod, LPCSTR type, LPSTR name, LONG_PTR out)
        {
            EnumResourceLanguagesA(mod, type, name, Language, out);
            return TRUE;
        }
        static BOOL CALLBACK Type(HMODULE mod, LPSTR type, LONG_PTR out)
        {
            EnumResourceNamesA(mod, type, Name, out);
            return TRUE;
        }
    };
    EnumResourceTypesA(m, Walk::Type, reinterpret_cast<LONG_PTR>(&all));
    return all;
}

// Compares a parsed dialog template with the plug-in's row of the expected table. Bytes that
// cannot be parsed count as one failure and end the function, because no field of d could be
// relied on after that.
void CheckDialog(const expected::Plugin &p, const std::vector<unsigned char> &bytes)
{
    DialogTemplate d;
    std::string error;
    if (!ParseDialogTemplate(bytes.data(), bytes.size(), d, error)) {
        Check(false, std::string("dialog 1000: ") + error);
        return;
    }
    Check(d.style == expected::kDialogStyle, "dialog style");
    Check(d.exStyle == 0, "dialog extended style");
    Check(d.x == expected::kDialogX && d.y == expected::kDialogY, "dialog position");
    Check(d.cx == p.cx && d.cy == p.cy, "dialog size");
    // A template marks an absent menu with a zero word, and the standard dialog class likewise, so
    // both are expected as the number 0 and not as an empty name.
    Check(d.menu.isNumber && d.menu.number == 0, "dialog has no menu");
    Check(d.windowClass.isNumber && d.windowClass.number == 0, "dialog of the standard class");
    Check(d.caption == p.caption, "dialog caption '" + d.caption + "'");
    Check(d.hasFont && d.pointSize == expected::kFontPoints && d.typeface == expected::kFontName, "dialog font");
    Check(d.controls.size() == p.controlCount, "control count " + std::to_string(d.controls.size()));
    // Bounded by both counts: a missing or extra control is reported once by the count check
    // above, and the controls both sides have are still compared.
    for (size_t i = 0; i < p.controlCount && i < d.controls.size(); ++i) {
        const expected::Control &want = p.controls[i];
        const DialogControl &got = d.controls[i];
        const std::string where = "control " + std::to_string(i + 1) + " (ID " + std::to_string(want.id) + "): ";
        // Buttons and statics must be given by their predefined ordinals, a trackbar by its class
        // name. Any other expected class leaves this false and fails.
        bool classOk = false;
        switch (want.windowClass) {
        case expected::Button:
            classOk = got.windowClass.isNumber && got.windowClass.number == expected::kButtonOrdinal;
            break;
        case expected::Static:
            classOk = got.windowClass.isNumber && got.windowClass.number == expected::kStaticOrdinal;
            break;
        case expected::Trackbar:
            classOk = !got.windowClass.isNumber && got.windowClass.name == expected::kTrackbarClass;  // exactly
            break;
        }
        Check(got.id == want.id, where + "ID " + std::to_string(got.id));
        Check(classOk, where + "class " + DescribeResId(got.windowClass));
        Check(!got.text.isNumber && got.text.name == want.text, where + "text " + DescribeResId(got.text));
        Check(got.x == want.x && got.y == want.y, where + "position");
        Check(got.cx == want.cx && got.cy == want.cy, where + "size");
        Check(got.style == want.style, where + "style");
        Check(got.exStyle == 0 && got.creationData.empty(), where + "extended style and creation data");
    }
}

// An unknown name ends with code 2 before anything is loaded, a failed load with code 1; otherwise
// the summary decides.
int ResourcesCommand(const std::string &path)
{
    const expected::Plugin *p = Row(StemOf(path));
    if (!p) {
        std::printf("%s: not one of the six plug-ins\n", path.c_str());
        return 2;
    }
    Library lib;
    if (!Load(path, lib))
        return 1;
    // Shared by all four comparisons. Each expected::...Bytes call fills it and returns the length
    // while the arguments are evaluated, so the lambda's body already sees that resource's bytes.
    // No size is passed, so 64 has to cover the longest.
    unsigned char buffer[64];
    auto same = [&](const char *type, WORD name, size_t n) {
        const std::vector<unsigned char> got = Resource(lib.module, type, name);
        const std::vector<unsigned char> want(buffer, buffer + n);
        Check(got == want,
              std::string("\"") + type + "\" " + std::to_string(name) + ": " + Hex(got) + "instead of " + Hex(want));
    };
    same("TYPE", 1000, expected::TypeBytes(buffer));
    same("TEXT", 1000, expected::TextBytes(*p, buffer));
    same("FLVS", 1000, expected::VersionBytes(buffer));
    same("FLTD", 1, expected::LayoutBytes(*p, buffer));
    Check(Resource(lib.module, "TEXT", 1000).size() == 3 + std::strlen(p->displayName), "\"TEXT\" size");
    // Two bytes and then four for each parameter byte, so a plug-in with 3 of them has 14.
    Check(Resource(lib.module, "FLTD", 1).size() == 2 + 4 * p->paramBytes, "\"FLTD\" holds one entry per byte used");

    // Comparing whole sets also catches what the byte checks cannot: an added version resource,
    // say "16/1/1033", or a second language of the same dialog would make them differ.
    const std::set<std::string> want{"TYPE/1000/1049", "TEXT/1000/1049", "FLVS/1000/1049", "FLTD/1/1049", "5/1000/1049"};
    const std::set<std::string> got = Inventory(lib.module);
    std::string list;
    for (const std::string &s : got)
        list += s + " ";
    Check(got == want, "the library holds exactly its five resources, all in language 1049: " + list);

    CheckDialog(*p, Resource(lib.module, MAKEINTRESOURCEA(5), expected::kDialogId));
    // The template the window system would load for DialogBoxParam, found by number.
    HRSRC byNumber = FindResourceA(lib.module, MAKEINTRESOURCEA(expected::kDialogId), MAKEINTRESOURCEA(5));
    Check(byNumber != nullptr, "dialog 1000 found by number without a language");
    FreeLibrary(lib.module);
    return Summary();
}

// A call over a random picture of w × h, without a parameter block, as the cases set one up.
HostCall SceneCall(int32_t w, int32_t h)
{
    // Every field is fixed, so calls of one size start from the same picture; the check of
    // selector 65536 compares two separate calls and depends on that.
    cases::ExecuteCase c;
    c.line = 7;
    c.width = w;
    c.height = h;
    return cases::CaseCall(c);
}

// Takes one plug-in through its selectors without any window. A plug-in that fails to load still
// ends in the summary, with that failure counted.
int DispatchCommand(const std::string &path)
{
    Library lib;
    if (!FindEffect(StemOf(path))) {
        std::printf("%s: not one of the six plug-ins\n", path.c_str());
        return 2;
    }
    if (!Load(path, lib))
        return Summary();
    // Has to come before the first call, since the checks below want hostAllocationCount() to be
    // 0.
    hostReleaseAll();

    // Execute with no parameter block: defaults, result 0, nothing allocated, block still none.
    HostCall run = SceneCall(41, 29);
    const std::vector<uint32_t> before = run.dest();
    Check(lib.xFilter(SelectorExecute, run.record()) == 0, "execute returns 0");
    Check(run.host().paramHandle == nullptr, "execute leaves a null parameter handle null");
    // Needs only one changed pixel. Whether the picture is right is for the execute command to
    // judge.
    Check(run.dest() != before, "execute writes the destination frame");
    Check(hostAllocationCount() == 0, "execute allocates nothing");
    const std::vector<uint32_t> rendered = run.dest();

    // Only the low 16 bits count: 65536 is the execute selector.
    HostCall high = SceneCall(41, 29);
    // 65536 is 0x10000, whose low 16 bits are 0.
    Check(lib.xFilter(65536, high.record()) == 0, "selector 65536 returns 0");
    Check(high.dest() == rendered, "selector 65536 renders as execute does");

    // Any other selector: result 0, and the record, the frames and the block untouched.
    std::vector<unsigned char> block(16);
    // Because 37 is odd, the 16 bytes all differ (byte 7 is 270 - 256 = 14), so a cleared, shifted
    // or partly overwritten block cannot pass for the original.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(37 * i + 11);
    // -1 has 0xFFFF in its low 16 bits, so it is not execute even after the high bits are dropped.
    for (int32_t selector : {2, 3, -1}) {
        // A fresh call for each selector, so that damage done by one is not blamed on the next.
        HostCall other = SceneCall(41, 29);
        other.SetOwnBlock(block);
        const std::vector<uint32_t> dstBefore = other.dest(), srcBefore = other.source();
        const std::string s = "selector " + std::to_string(selector);
        Check(lib.xFilter(selector, other.record()) == 0, s + " returns 0");
        Check(other.dest() == dstBefore && other.source() == srcBefore, s + " leaves both frames alone");
        // Both halves are needed: the bytes could survive while the record is given another
        // handle, or the handle stay while its bytes change.
        Check(other.ownBlock() == block && other.host().paramHandle == other.givenHandle(),
              s + " leaves the parameter block alone");
        Check(other.RecordAsGiven(), s + " leaves the record alone");
    }
    Check(hostAllocationCount() == 0, "no selector allocates");
    FreeLibrary(lib.module);
    return Summary();
}

std::vector<unsigned char> ReadAll(const std::string &path, bool &ok)
{
    std::ifstream in(path, std::ios::binary);
    // Set from the opening alone, before any byte is read: an empty file is ok and gives an empty
    // vector, which tells it apart from one that cannot be opened.
    ok = static_cast<bool>(in);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Renders every case of the tables through the plug-ins in pluginDir (all six must load) and
// checks each output against the golden hashes, the Linux build's raw output of the same
// case, or both.
int ExecuteCommand(const std::string &pluginDir, const std::string &golden, const std::string &linuxDir,
                   const std::string &outDir, const std::vector<std::string> &tables)
{
    // Tables and golden file are read in full before any plug-in is loaded, so a mistake in them
    // ends with code 2 and no half-finished run.
    std::vector<cases::ExecuteCase> all;
    for (const std::string &table : tables) {
        bool ok = false;
        const std::vector<unsigned char> text = ReadAll(table, ok);
        std::vector<cases::ExecuteCase> some;
        std::string error;
        if (!ok || !cases::ParseCases(std::string(text.begin(), text.end()), cases::TableName(table), some, error)) {
            std::printf("%s: %s\n", table.c_str(), ok ? error.c_str() : "cannot read the case table");
            return 2;
        }
        all.insert(all.end(), some.begin(), some.end());
    }
    cases::Hashes expected;
    if (!golden.empty()) {
        bool ok = false;
        const std::vector<unsigned char> text = ReadAll(golden, ok);
        std::string error;
        if (!ok || !cases::ParseGolden(std::string(text.begin(), text.end()), expected, error)) {
            std::printf("%s: %s\n", golden.c_str(), ok ? error.c_str() : "cannot read the golden file");
            return 2;
        }
    }

    // Every plug-in of the family must be there and load.
    std::vector<Library> libs(kAllEffects.size());
    // Load stands before the && in the loop, so it runs for every plug-in even after one has
    // failed, and all that are absent are named in one run.
    bool loaded = true;
    for (size_t i = 0; i < kAllEffects.size(); ++i)
        loaded = Load(pluginDir + "/" + kAllEffects[i]->name + ".prm", libs[i]) && loaded;
    if (!loaded)
        return Summary();

    cases::Hashes rendered;
    for (const cases::ExecuteCase &c : all) {
        const EffectTable *e = FindEffect(c.plugin);
        // A case either asks for the defaults or gives exactly as many parameters as the effect
        // uses. One that does neither counts as a failure and is skipped, so it has no entry in
        // rendered.
        if (!e || (!c.defaults && c.params.size() != static_cast<size_t>(e->bytesUsed))) {
            Check(false, c.Describe() + ": wrong plug-in or parameter count");
            continue;
        }
        // libs was filled in the order of kAllEffects, so the effect's index there is also its
        // library's.
        cases::XFilterFunction xFilter = nullptr;
        for (size_t i = 0; i < kAllEffects.size(); ++i) {
            if (kAllEffects[i] == e)
                xFilter = libs[i].xFilter;
        }
        const cases::Rendered r = cases::RunCase(xFilter, c);
        Check(r.result == 0 && r.blockUntouched && r.recordUntouched,
              c.Describe() + ": returns 0, keeps the block, the source and the record");
        const std::vector<unsigned char> bytes = cases::PixelBytes(r.pixels);
        // FileName() names the hash, the saved output and the Linux file alike, so it has to
        // differ from case to case; a repeated name would replace the earlier hash.
        rendered[c.FileName()] = cases::Sha256Hex(bytes.data(), bytes.size());
        // Written before the comparison, so an output that turns out to differ is there to be
        // looked at. The folder must already exist, as a stream does not create one.
        if (!outDir.empty())
            std::ofstream(outDir + "/" + c.FileName(), std::ios::binary)
                .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (linuxDir.empty())
            continue;
        bool found = false;
        const std::vector<unsigned char> theirs = ReadAll(linuxDir + "/" + c.FileName(), found);
        if (!found) {
            Check(false, c.Describe() + ": no Linux output " + linuxDir + "/" + c.FileName() +
                             " (run the release build's tests first)");
            continue;
        }
        if (theirs == bytes) {
            Check(true, c.Describe());
            continue;
        }
        size_t at = 0;
        while (at < bytes.size() && at < theirs.size() && bytes[at] == theirs[at])
            ++at;
        // Four bytes make a pixel. In a picture 41 wide, a first difference at byte 1000 is pixel
        // 250, reported as (4, 6).
        const size_t pixel = at / 4;
        char buf[160];
        size_t differing = 0;
        // Only the length both have is compared, so if one output is merely the start of the other
        // this stays 0 and the position is the shorter one's end.
        for (size_t i = 0; i < bytes.size() && i < theirs.size(); ++i)
            differing += bytes[i] != theirs[i];
        std::snprintf(buf, sizeof buf, ": differs from Linux, first at pixel (%zu, %zu), %zu bytes differ",
                      pixel % static_cast<size_t>(c.width), pixel / static_cast<size_t>(c.width), differing);
        Check(false, c.Describe() + buf);
    }
    if (!golden.empty()) {
        // Done once, after the loop, over everything rendered. Each problem is a failure and the
        // closing check adds one more, so two problems count as three.
        const std::vector<std::string> problems = cases::CompareWithGolden(rendered, expected);
        for (const std::string &problem : problems)
            Check(false, golden + ": " + problem);
        Check(problems.empty(), std::to_string(rendered.size()) + " outputs as the golden file has them");
    }
    for (Library &lib : libs)
        FreeLibrary(lib.module);
    return Summary();
}

// Default handling is enough: this program has no message loop of its own, and a modal dialog
// pumps messages for its owner too.
LRESULT CALLBACK MainWindowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    return DefWindowProcA(w, msg, wp, lp);
}

// Prints what happened and judges nothing: the code is 0 whatever the dialog returned, and whoever
// runs it compares the printed lines.
int SetupCommand(const std::string &path, const std::string &paramText)
{
    Library lib;
    if (!Load(path, lib))
        return 1;
    WNDCLASSA wc{};
    wc.lpfnWndProc = MainWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "KestilTestHost";
    // Win32 takes a system colour index plus 1 in place of a brush, so that index 0 is not
    // mistaken for no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
    RegisterClassA(&wc);
    HWND main = CreateWindowA("KestilTestHost", "Kestil test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480,
                              nullptr, nullptr, wc.hInstance, nullptr);
    // Must come before the setup call, which is when the plug-in can ask for its owner window.
    hostSetMainWindow(main);

    HostCall scene = SceneCall(320, 240);
    if (!paramText.empty()) {
        std::vector<cases::ExecuteCase> parsed;
        std::string error;
        // The prefix turns the bare list into a whole table line, so the tables' own parser reads
        // it: "10,20" becomes "x 1 1 10,20". Only the parameters of the result are used.
        if (!cases::ParseCases("x 1 1 " + paramText, "setup", parsed, error)) {
            std::printf("%s: %s\n", paramText.c_str(), error.c_str());
            return 2;
        }
        scene.SetOwnBlock(parsed[0].params, 8, 0);
    }
    const int32_t result = lib.xFilter(SelectorSetup, scene.record());
    std::printf("result %d\n", result);
    // The scene starts without a block unless parameters were given, so with none on the command
    // line a handle here was put there by the plug-in.
    if (scene.host().paramHandle) {
        const EffectTable *e = FindEffect(StemOf(path));
        // A file whose name is not a known effect gives 0, and the "params" line then stays empty.
        const int n = e ? e->bytesUsed : 0;
        std::printf("params");
        // The handle points to a pointer to the bytes, hence the inner dereference. The first
        // value follows a space and the others a comma: "params 10,20".
        for (int i = 0; i < n; ++i)
            std::printf("%s%u", i ? "," : " ", static_cast<unsigned>((*scene.host().paramHandle)[i]));
        std::printf("\n");
    } else {
        std::printf("params none\n");
    }
    std::printf("allocations %u\n", static_cast<unsigned>(hostAllocationCount()));
    for (size_t i = 0; i < hostAllocationCount(); ++i)
        std::printf("allocation %u: %u bytes\n", static_cast<unsigned>(i), hostAllocationRequest(i));
    DestroyWindow(main);
    FreeLibrary(lib.module);
    return 0;
}

void Usage()
{
    std::printf("usage: kestil_testhost resources PLUGIN.prm\n"
                "       kestil_testhost dispatch PLUGIN.prm\n"
                "       kestil_testhost execute PLUGIN_DIR [--golden FILE] [--linux DIR] [--out DIR] TABLE...\n"
                "       kestil_testhost setup PLUGIN.prm [b0,b1,...]\n");
}

}  // namespace

// Arguments that fit no command fall through to the usage text and code 2, the same code as for
// unreadable input.
int main(int argc, char **argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "resources" && argc == 3)
        return ResourcesCommand(argv[2]);
    if (command == "dispatch" && argc == 3)
        return DispatchCommand(argv[2]);
    if (command == "execute" && argc >= 4) {
        std::string golden, linuxDir, outDir;
        std::vector<std::string> tables;
        bool complete = true;  // every option has its value
        for (int i = 3; i < argc; ++i) {
            const std::string arg = argv[i];
            // Options may stand anywhere among the tables, and a repeated one keeps its last
            // value. Anything that is not one of the three is taken as a table.
            std::string *option = arg == "--golden"  ? &golden
                                  : arg == "--linux" ? &linuxDir
                                  : arg == "--out"   ? &outDir
                                                     : nullptr;
            if (!option)
                tables.push_back(arg);
            else if (i + 1 < argc)
                *option = argv[++i];
            else
                complete = false;
        }
        // Without golden hashes or Linux outputs there would be nothing to compare with, so --out
        // alone gets the usage text instead of a run that passes unchecked.
        if (complete && !tables.empty() && (!golden.empty() || !linuxDir.empty()))
            return ExecuteCommand(argv[2], golden, linuxDir, outDir, tables);
    }
    if (command == "setup" && (argc == 3 || argc == 4))
        return SetupCommand(argv[2], argc == 4 ? argv[3] : "");
    Usage();
    return 2;
}
