// Fuzzes the readers of compiled resources, built three times over, one for each way into
// them: KESTIL_FUZZ_PE reads the input as a Windows library (its resource directory, then
// every dialog in it), KESTIL_FUZZ_ELF as a Linux library (its resource section, then the
// .res in it and its dialogs), and neither as a .res file and as a dialog template. Each
// reader must answer true or false with a reason, and every entry it gives must lie inside
// the bytes it was given; the sanitizers catch any read outside them.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "resources/resformat.h"

namespace {

const uint8_t *begin_, *end_;

[[noreturn]] void Fail(const char *what, const std::string &detail = "")
{
    std::fprintf(stderr, "kestil_fuzz_resources: %s %s\n", what, detail.c_str());
    std::abort();
}

void CheckAnswer(bool ok, const std::string &error, const char *reader)
{
    if (!ok && error.empty())
        Fail("a reader refused without a reason:", reader);
}

void CheckInside(const uint8_t *data, size_t size, const char *what)
{
    if (size > 0 && (data < begin_ || data > end_ || size > static_cast<size_t>(end_ - data)))
        Fail("data outside the input:", what);
}

void ReadDialogs(const std::vector<ResEntry> &entries)
{
    for (const ResEntry &e : entries) {
        CheckInside(e.data, e.size, "a resource");
        if (!e.type.isNumber || e.type.number != kResTypeDialog)
            continue;
        DialogTemplate dialog;
        std::string error;
        CheckAnswer(ParseDialogTemplate(e.data, e.size, dialog, error), error, "ParseDialogTemplate");
    }
}

[[maybe_unused]] void ReadRes(const uint8_t *data, size_t size)
{
    std::vector<ResEntry> entries;
    std::string error;
    const bool ok = ParseResFile(data, size, entries, error);
    CheckAnswer(ok, error, "ParseResFile");
    if (ok)
        ReadDialogs(entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    begin_ = data;
    end_ = data + size;
    std::string error;
#if defined(KESTIL_FUZZ_PE)
    std::vector<ResEntry> entries;
    const bool ok = ReadPeResources(data, size, entries, error);
    CheckAnswer(ok, error, "ReadPeResources");
    if (ok)
        ReadDialogs(entries);
#elif defined(KESTIL_FUZZ_ELF)
    const unsigned char *section = nullptr;
    size_t sectionSize = 0;
    bool found = false;
    const bool ok = ReadElfSection(data, size, kResourceSectionName, section, sectionSize, found, error);
    CheckAnswer(ok, error, "ReadElfSection");
    if (ok && found) {
        CheckInside(section, sectionSize, "the section");
        ReadRes(section, sectionSize);
    }
#else
    ReadRes(data, size);
    DialogTemplate dialog;
    CheckAnswer(ParseDialogTemplate(data, size, dialog, error), error, "ParseDialogTemplate");
#endif
    return 0;
}
