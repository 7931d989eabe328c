// Reading compiled resources without the window system: the .res file that the resource
// compiler writes, a classic dialog template, the resource directory of a PE library and a
// named section of an ELF library. Everything here works on bytes in memory and copies
// nothing it does not have to: entries point into the buffer they were read from.
//
// Every reader returns false and sets `error` to one sentence (no trailing full stop) when
// its input is malformed, or when memory runs out (no exception leaves a reader); it never
// reads outside the bytes it is given. The PE reader's work and memory are bounded by the
// file's size: names shared by many entries cannot multiply it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A resource type, resource name or window class: a number, or a name.
struct ResId {
    bool isNumber = true;
    uint16_t number = 0;
    std::string name;  // UTF-8

    static ResId Number(uint16_t n);
    static ResId Name(std::string s);
};
// Names compare without regard to ASCII case, as the window system compares them.
bool SameResId(const ResId &a, const ResId &b);
// "1000" for a number, the name itself in double quotes for a name.
std::string DescribeResId(const ResId &id);

// Numbered resource types used here.
constexpr uint16_t kResTypeDialog = 5;

// One resource: where it is filed and its data (pointing into the buffer that was read).
struct ResEntry {
    ResId type;
    ResId name;
    uint16_t language = 0;
    const unsigned char *data = nullptr;
    size_t size = 0;
};

// The entries of a .res file, in file order, without the empty entry that opens the file.
bool ParseResFile(const unsigned char *bytes, size_t size, std::vector<ResEntry> &entries, std::string &error);

// The entry filed under type, name and language, or null.
const ResEntry *FindResEntry(const std::vector<ResEntry> &entries, const ResId &type, const ResId &name,
                             uint16_t language);

// One control of a classic dialog template.
struct DialogControl {
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint16_t id = 0;    // 0xFFFF for a control that no code addresses
    ResId windowClass;  // 0x0080 button, 0x0081 edit, 0x0082 static, ... or a class name
    ResId text;         // usually a name (the window text); a number for an image resource
    std::vector<unsigned char> creationData;
};

// Ordinals of the standard control classes in a dialog template.
constexpr uint16_t kDialogClassButton = 0x0080;
constexpr uint16_t kDialogClassStatic = 0x0082;

// A classic dialog template (not the extended form). Positions and sizes in dialog units.
struct DialogTemplate {
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    ResId menu;         // number 0: no menu
    ResId windowClass;  // number 0: the standard dialog class
    std::string caption;
    bool hasFont = false;  // the style has DS_SETFONT
    uint16_t pointSize = 0;
    std::string typeface;
    std::vector<DialogControl> controls;
};

constexpr uint32_t kDialogStyleSetFont = 0x00000040;  // DS_SETFONT

bool ParseDialogTemplate(const unsigned char *bytes, size_t size, DialogTemplate &dialog, std::string &error);

// The resources of a PE image file (a DLL or EXE as stored on disk), as type/name/language
// entries in directory order. A file without a resource directory gives no entries and true.
bool ReadPeResources(const unsigned char *bytes, size_t size, std::vector<ResEntry> &entries, std::string &error);

// The contents of the section called `name` in an ELF file of either class (little-endian).
// Sets `found` to false, and returns true, when the file is a sound ELF file without it.
bool ReadElfSection(const unsigned char *bytes, size_t size, const char *name, const unsigned char *&data,
                    size_t &sectionSize, bool &found, std::string &error);

// The ELF section in which each Linux plug-in carries its compiled resources (.res bytes).
constexpr const char kResourceSectionName[] = ".kestil_resources";
