// Readers for compiled resources: .res files, classic dialog templates, PE resource
// directories and ELF sections. All multi-byte values are little-endian.
#include "resources/resformat.h"

#include <cstring>
#include <new>
#include <utility>

// Decodes four binary layouts held in memory into resource entries, dialog descriptions and
// section bounds. A bounds-checked cursor does most of the reading: it stays failed after its
// first bad read, so callers read a run of fields and test once before relying on them. The PE
// path goes from the headers to the section table and then into a recursive walk of the resource
// directory, turning image addresses into file offsets. Entries and section pointers refer to the
// caller's buffer, which must outlive them. Outputs are reset at the start, yet a failure part-way
// can leave what was read so far.
ResId ResId::Number(uint16_t n)
{
    ResId id;
    id.isNumber = true;
    id.number = n;
    return id;
}

ResId ResId::Name(std::string s)
{
    ResId id;
    id.isNumber = false;
    id.name = std::move(s);
    return id;
}

namespace {

char AsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Encodes one value of up to 16 bits in one, two or three bytes: 0xE9 becomes C3 A9, and 0x20AC
// becomes E2 82 AC. There is no four-byte branch, and the name budget of the PE walk counts on
// three bytes as the most.
void AppendUtf8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Reads little-endian values from [begin, end) and remembers the first failure.
class Cursor {
public:
    // A start beyond the end is not a failure yet; left() is then 0, so the first read fails.
    Cursor(const unsigned char *base, size_t size, size_t at = 0) : base_(base), size_(size), at_(at) {}

    bool ok() const { return ok_; }
    size_t at() const { return at_; }
    // Gives 0 after a failure or when the position lies past the end, so the subtraction cannot
    // wrap.
    size_t left() const { return ok_ && at_ <= size_ ? size_ - at_ : 0; }
    // A position equal to the size is allowed, since nothing is read there. A seek back inside the
    // buffer does not clear an earlier failure.
    void seek(size_t at)
    {
        if (at > size_)
            ok_ = false;
        at_ = at;
    }
    // Moves to the next multiple of 4 counted from the buffer's start.
    void alignTo4()
    {
        size_t aligned = (at_ + 3) & ~static_cast<size_t>(3);
        seek(aligned);
    }
    // Compares with what is left instead of adding first, so a huge count cannot wrap the
    // position. On failure the position stays where it was.
    bool skip(size_t n)
    {
        if (!ok_ || n > left()) {
            ok_ = false;
            return false;
        }
        at_ += n;
        return true;
    }
    // The other integer readers are built on this one. A failed read gives 0 and does not move, so
    // a 0 means something only while ok() holds.
    uint16_t u16()
    {
        if (!ok_ || left() < 2) {
            ok_ = false;
            return 0;
        }
        uint16_t v = static_cast<uint16_t>(base_[at_] | (base_[at_ + 1] << 8));
        at_ += 2;
        return v;
    }
    uint32_t u32()
    {
        // Two separate statements fix the order, low half first; within one expression the
        // language would not say which call runs first.
        uint32_t lo = u16();
        uint32_t hi = u16();
        return lo | (hi << 16);
    }
    uint64_t u64()
    {
        uint64_t lo = u32();
        uint64_t hi = u32();
        return lo | (hi << 32);
    }
    int16_t s16() { return static_cast<int16_t>(u16()); }

    // A zero-terminated UTF-16 string, as UTF-8.
    std::string wideString()
    {
        std::string out;
        for (;;) {
            uint16_t c = u16();
            if (!ok_ || c == 0)
                return out;
            AppendUtf8(out, c);
        }
    }
    // A number (0xFFFF then the ordinal) or a zero-terminated UTF-16 name.
    ResId idOrName()
    {
        // Peeks without moving, because these two bytes may be the first character of a name. A
        // lone zero word is not a number here: it comes back as an empty name, which the dialog
        // reader turns into number 0.
        if (left() >= 2 && base_[at_] == 0xFF && base_[at_ + 1] == 0xFF) {
            u16();
            return ResId::Number(u16());
        }
        return ResId::Name(wideString());
    }
    const unsigned char *here() const { return base_ + at_; }

private:
    const unsigned char *base_;
    size_t size_;
    size_t at_;
    bool ok_ = true;
};

// Always returns false, so that a reader can set the error and leave in one statement.
bool Fail(std::string &error, std::string message)
{
    error = std::move(message);
    return false;
}

// The readers' answer when an allocation fails: false and a sentence, as for any other fault.
bool OutOfMemory(std::string &error, const char *what) noexcept
{
    try {
        // Building the sentence needs memory too and may throw again; the error is then left
        // empty, but the caller still gets false.
        error = std::string("not enough memory to read ") + what;
    } catch (...) {
        error.clear();
    }
    return false;
}

}  // namespace

// A number never equals a name, so 5 and "5" differ. Folding ASCII letters keeps the byte count,
// which is why names of different sizes can be rejected before the loop.
bool SameResId(const ResId &a, const ResId &b)
{
    if (a.isNumber != b.isNumber)
        return false;
    if (a.isNumber)
        return a.number == b.number;
    if (a.name.size() != b.name.size())
        return false;
    for (size_t i = 0; i < a.name.size(); ++i) {
        if (AsciiUpper(a.name[i]) != AsciiUpper(b.name[i]))
            return false;
    }
    return true;
}

std::string DescribeResId(const ResId &id)
{
    return id.isNumber ? std::to_string(id.number) : "\"" + id.name + "\"";
}

// With duplicates the first in file order wins. The result points into the vector and is good only
// until the vector is changed.
const ResEntry *FindResEntry(const std::vector<ResEntry> &entries, const ResId &type, const ResId &name, uint16_t language)
{
    for (const ResEntry &e : entries) {
        if (e.language == language && SameResId(e.type, type) && SameResId(e.name, name))
            return &e;
    }
    return nullptr;
}

// A .res file is a run of entries, each a header and its data, both padded to 4 bytes:
//   DataSize, HeaderSize (32-bit), TYPE and NAME (number or name), padding to 4,
//   DataVersion (32), MemoryFlags (16), LanguageId (16), Version (32), Characteristics (32).
// The first entry of a file is empty (DataSize 0, type and name 0) and marks the format.
bool ParseResFile(const unsigned char *bytes, size_t size, std::vector<ResEntry> &entries, std::string &error)
try {
    entries.clear();
    if (size < 32)
        return Fail(error, "too short for a compiled resource file (" + std::to_string(size) + " bytes)");
    // The initialiser gives 16 bytes and the language zeroes the other 16: data size 0, header
    // size 32, then type and name as number 0.
    static const unsigned char opening[32] = {0, 0, 0, 0, 0x20, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
    if (std::memcmp(bytes, opening, sizeof opening) != 0)
        return Fail(error, "not a compiled resource file (it does not open with the empty entry)");

    size_t at = 32;
    while (at < size) {
        Cursor c(bytes, size, at);
        uint32_t dataSize = c.u32();
        uint32_t headerSize = c.u32();
        if (!c.ok())
            return Fail(error, "resource entry at byte " + std::to_string(at) + " is cut short");
        // The lower bound keeps the second cursor's start, 8 bytes in, inside the header. The
        // upper bound keeps the later sum at + headerSize within the file.
        if (headerSize < 24 || headerSize > size - at)
            return Fail(error, "resource entry at byte " + std::to_string(at) + " has a header size of " +
                                   std::to_string(headerSize) + " bytes, which does not fit");
        // Starts after the two sizes already read and ends at the header's end, so a name without
        // its zero fails here instead of running on into the data.
        Cursor h(bytes, at + headerSize, at + 8);
        ResEntry e;
        e.type = h.idOrName();
        e.name = h.idOrName();
        // Alignment counts from the start of the file, which gives the same result as from the
        // entry, because each entry begins at a multiple of 4.
        h.alignTo4();
        h.u32();  // data version
        h.u16();  // memory flags
        e.language = h.u16();
        h.u32();  // version
        h.u32();  // characteristics
        if (!h.ok())
            return Fail(error, "resource entry at byte " + std::to_string(at) + " has a malformed header");
        size_t dataAt = at + headerSize;
        // Subtracts rather than adds so that a data size near the 32-bit limit cannot wrap round
        // and pass.
        if (dataSize > size - dataAt)
            return Fail(error, "resource " + DescribeResId(e.type) + " " + DescribeResId(e.name) + " claims " +
                                   std::to_string(dataSize) + " bytes of data, past the end of the file");
        e.data = bytes + dataAt;
        e.size = dataSize;
        entries.push_back(std::move(e));
        size_t next = dataAt + dataSize;
        // Data of 5 bytes at 64 ends at 69, and the next entry starts at 72. After the last entry
        // this may pass the end of the file, which just ends the loop, so missing final padding is
        // accepted.
        next = (next + 3) & ~static_cast<size_t>(3);
        at = next;
    }
    return true;
} catch (const std::bad_alloc &) {
    return OutOfMemory(error, "the compiled resource file");
}

bool ParseDialogTemplate(const unsigned char *bytes, size_t size, DialogTemplate &dialog, std::string &error)
try {
    dialog = DialogTemplate{};
    Cursor c(bytes, size);
    // A first word of 1 and a second of 0xFFFF mark the extended form, whose fields are laid out
    // differently.
    if (size >= 4 && bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0xFF && bytes[3] == 0xFF)
        return Fail(error, "dialog template is in the extended form, not the classic one");
    dialog.style = c.u32();
    dialog.exStyle = c.u32();
    // The control count sits between the styles and the position, so it has to be read here
    // although it is used only after the header.
    uint16_t count = c.u16();
    dialog.x = c.s16();
    dialog.y = c.s16();
    dialog.cx = c.s16();
    dialog.cy = c.s16();
    dialog.menu = c.idOrName();
    dialog.windowClass = c.idOrName();
    // A lone zero word means none: no menu, the standard dialog class.
    if (!dialog.menu.isNumber && dialog.menu.name.empty())
        dialog.menu = ResId::Number(0);
    if (!dialog.windowClass.isNumber && dialog.windowClass.name.empty())
        dialog.windowClass = ResId::Number(0);
    dialog.caption = c.wideString();
    // Point size and typeface are present only when the style has this bit; reading them otherwise
    // would consume the first control's bytes.
    if (dialog.style & kDialogStyleSetFont) {
        dialog.hasFont = true;
        dialog.pointSize = c.u16();
        dialog.typeface = c.wideString();
    }
    if (!c.ok())
        return Fail(error, "dialog template header is cut short");
    for (uint16_t i = 0; i < count; ++i) {
        // Aligning before each control, not after it, lets a template end right after its last
        // control without padding.
        c.alignTo4();
        DialogControl ctl;
        ctl.style = c.u32();
        ctl.exStyle = c.u32();
        ctl.x = c.s16();
        ctl.y = c.s16();
        ctl.cx = c.s16();
        ctl.cy = c.s16();
        ctl.id = c.u16();
        ctl.windowClass = c.idOrName();
        ctl.text = c.idOrName();
        uint16_t extra = c.u16();
        if (c.ok() && extra > 0) {
            // The address is taken before skip() moves on, and the copy is made only once skip()
            // has shown that all the bytes are there. Unlike resource data, these bytes are
            // copied.
            const unsigned char *p = c.here();
            if (c.skip(extra))
                ctl.creationData.assign(p, p + extra);
        }
        if (!c.ok())
            return Fail(error, "dialog template is cut short in control " + std::to_string(i + 1) + " of " +
                                   std::to_string(count));
        dialog.controls.push_back(std::move(ctl));
    }
    return true;
} catch (const std::bad_alloc &) {
    return OutOfMemory(error, "the dialog template");
}

namespace {

struct PeSection {
    uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

// Maps an address of the loaded image to an offset in the file, with `length` bytes there.
bool RvaToOffset(const std::vector<PeSection> &sections, size_t fileSize, uint32_t rva, uint32_t length, size_t &offset)
{
    for (const PeSection &s : sections) {
        // The larger size decides which section an address belongs to; whether the file really
        // holds the bytes is tested separately against the raw size.
        uint32_t span = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
        // The first test keeps the subtraction from wrapping, and comparing the distance avoids a
        // sum that could pass 32 bits.
        if (rva < s.virtualAddress || rva - s.virtualAddress >= span)
            continue;
        // With a section at address 0x1000, raw offset 0x400 and raw size 0x200, address 0x1010 is
        // 0x10 within and maps to 0x410. The 64-bit type keeps the sums below from wrapping.
        uint64_t within = rva - s.virtualAddress;
        if (within + length > s.rawSize)
            return false;
        uint64_t at = static_cast<uint64_t>(s.rawOffset) + within;
        if (at + length > fileSize)
            return false;
        offset = static_cast<size_t>(at);
        return true;
    }
    return false;
}

// What the names of a PE file's resources may come to, read and copied, in bytes: four times
// the file and a megabyte more. A directory that files each entry under names of its own
// comes nowhere near it; one that points many entries at the same long name does.
size_t NameBudget(size_t fileSize)
{
    return fileSize * 4 + (size_t{1} << 20);
}

// State shared by one recursive walk of a PE resource directory. It is filled by position in
// ReadPeResources, so the order of the fields matters. Entries found before a failure stay in the
// vector.
struct PeResourceWalk {
    const unsigned char *file;
    size_t fileSize;
    const std::vector<PeSection> &sections;
    size_t dirOffset;  // file offset of the root directory
    size_t dirSize;    // bytes of the resource data directory
    std::vector<ResEntry> &entries;
    std::string &error;
    int visited = 0;
    // Names are copied out of the directory (once read, and again into every entry filed
    // under them), and a crafted directory can point any number of entries at one name of
    // 65535 characters. What is read and copied is charged here, so that work and memory
    // stay in proportion to the file.
    size_t nameBudget;

    bool fail(std::string message) { return Fail(error, "resource directory: " + message); }

    // Tests before subtracting so the unsigned budget cannot wrap. The message works out the full
    // budget again, because the field holds only what remains.
    bool charge(size_t bytes)
    {
        if (bytes > nameBudget)
            return fail("its names come to more than " + std::to_string(NameBudget(fileSize)) +
                        " bytes, out of all proportion to a file of " + std::to_string(fileSize) + " bytes");
        nameBudget -= bytes;
        return true;
    }

    // The offset counts from the root directory. The stored length is in 16-bit characters, not
    // bytes, and there is no closing zero.
    bool readName(uint32_t offset, std::string &name)
    {
        Cursor c(file + dirOffset, dirSize, offset);
        uint16_t length = c.u16();
        if (!c.ok() || length > c.left() / 2)
            return fail("an entry's name lies outside the directory");
        // Three bytes of UTF-8 at most for each character.
        if (!charge(size_t{length} * 3))
            return false;
        name.clear();
        for (uint16_t i = 0; i < length && c.ok(); ++i)
            AppendUtf8(name, c.u16());
        return c.ok() || fail("an entry's name lies outside the directory");
    }

    // Level 0: types, 1: names, 2: languages; `type` and `name` are the ids above this level.
    bool walk(uint32_t offset, int level, ResId type, ResId name)
    {
        // Counts over the whole walk, not per level, which bounds the work when many entries point
        // at the same directory.
        if (++visited > 4096)
            return fail("too many directories (a loop?)");
        Cursor c(file + dirOffset, dirSize, offset);
        c.skip(12);
        // Two counts stand side by side, entries with names and entries with numbers. Only their
        // sum is needed, so the order in which the two reads run does not matter.
        uint32_t count = static_cast<uint32_t>(c.u16()) + c.u16();
        if (!c.ok())
            return fail("a directory lies outside the resource data");
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t nameField = c.u32();
            uint32_t target = c.u32();
            if (!c.ok())
                return fail("a directory's entries run past the resource data");
            ResId id;
            if (level == 2 && (nameField & 0x80000000u))
                return fail("a language given by name");
            // The high bit tells a name offset from a number: 0x80000120 means a name at 0x120
            // from the root, while 0x00000005 is number 5.
            if (nameField & 0x80000000u) {
                std::string s;
                if (!readName(nameField & 0x7FFFFFFFu, s))
                    return false;
                id = ResId::Name(std::move(s));
            } else {
                if (nameField > 0xFFFF)
                    return fail("an entry's number " + std::to_string(nameField) + " is out of range");
                id = ResId::Number(static_cast<uint16_t>(nameField));
            }
            bool subdirectory = (target & 0x80000000u) != 0;
            if (level < 2) {
                if (!subdirectory)
                    return fail("data where a directory was expected");
                // At level 0 the id just read becomes the type, and the name is still a
                // placeholder; at level 1 the type is passed on and the id becomes the name.
                bool ok = level == 0 ? walk(target & 0x7FFFFFFFu, 1, id, ResId())
                                     : walk(target & 0x7FFFFFFFu, 2, type, id);
                if (!ok)
                    return false;
                continue;
            }
            if (subdirectory)
                return fail("a directory where data was expected");
            // The data entry is located from the root directory, but the address it holds is an
            // image address and must go through the section table.
            Cursor d(file + dirOffset, dirSize, target);
            uint32_t rva = d.u32();
            uint32_t length = d.u32();
            if (!d.ok())
                return fail("a data entry lies outside the resource data");
            size_t at = 0;
            if (!RvaToOffset(sections, fileSize, rva, length, at))
                return fail("the data of resource " + DescribeResId(type) + " " + DescribeResId(name) +
                            " lies outside the file");
            if (entries.size() >= 65536)
                return fail("more than 65536 resources");
            // Pays for the copies made into this entry. Numbered ids have empty names and cost
            // nothing.
            if (!charge(type.name.size() + name.name.size()))
                return false;
            ResEntry e;
            e.type = type;
            e.name = name;
            // Names were refused at this level, so the id is a number here.
            e.language = id.number;
            e.data = file + at;
            e.size = length;
            entries.push_back(std::move(e));
        }
        return true;
    }
};

}  // namespace

bool ReadPeResources(const unsigned char *bytes, size_t size, std::vector<ResEntry> &entries, std::string &error)
try {
    entries.clear();
    if (size < 2 || bytes[0] != 'M' || bytes[1] != 'Z')
        return Fail(error, "not a PE file (no MZ header)");
    if (size < 0x40)
        return Fail(error, "not a PE file (cut short in its MZ header, " + std::to_string(size) + " bytes)");
    // The 32-bit value at 0x3C is the file offset of the PE signature.
    Cursor c(bytes, size, 0x3C);
    uint32_t peAt = c.u32();
    c.seek(peAt);
    uint32_t signature = c.u32();
    if (!c.ok() || signature != 0x00004550u)
        return Fail(error, "not a PE file (no PE signature)");
    c.u16();  // machine
    uint16_t sectionCount = c.u16();
    // Passes the time stamp and the two symbol table fields, 4 bytes each.
    c.skip(12);
    uint16_t optionalSize = c.u16();
    c.u16();  // characteristics
    // The data directories and the section table are both located from this point.
    size_t optionalAt = c.at();
    uint16_t magic = c.u16();
    if (!c.ok())
        return Fail(error, "PE header is cut short");
    size_t directoriesAt;
    // The two optional header forms differ in the width of some fields, so the data directories
    // begin 96 bytes in for one and 112 for the other.
    if (magic == 0x10B)
        directoriesAt = optionalAt + 96;
    else if (magic == 0x20B)
        directoriesAt = optionalAt + 112;
    else
        return Fail(error, "PE optional header has an unknown magic number");
    // The number of data directories is stored in the 4 bytes just before them.
    Cursor dc(bytes, size, directoriesAt - 4);
    uint32_t directoryCount = dc.u32();
    uint32_t resourceRva = 0, resourceSize = 0;
    // Resources are the third directory, at 8 bytes each, so it must be both counted and inside
    // the declared header size. Otherwise address and size stay 0, meaning no resources.
    if (directoryCount > 2 && directoriesAt + 3 * 8 <= optionalAt + optionalSize) {
        dc.skip(16);
        resourceRva = dc.u32();
        resourceSize = dc.u32();
    }
    if (!dc.ok())
        return Fail(error, "PE optional header is cut short");

    std::vector<PeSection> sections;
    // The section table follows the optional header by its declared size. Each record takes 8 + 16
    // + 16 = 40 bytes.
    Cursor sc(bytes, size, optionalAt + optionalSize);
    for (uint16_t i = 0; i < sectionCount; ++i) {
        sc.skip(8);
        PeSection s;
        s.virtualSize = sc.u32();
        s.virtualAddress = sc.u32();
        s.rawSize = sc.u32();
        s.rawOffset = sc.u32();
        sc.skip(16);
        sections.push_back(s);
    }
    if (!sc.ok())
        return Fail(error, "PE section table is cut short");
    // Tested only after the section table has been read, so a file without resources must still
    // have a complete table to give true.
    if (resourceRva == 0 || resourceSize == 0)
        return true;

    size_t dirOffset = 0;
    if (!RvaToOffset(sections, size, resourceRva, resourceSize, dirOffset))
        return Fail(error, "resource directory lies outside the file");
    PeResourceWalk walk{bytes, size, sections, dirOffset, resourceSize, entries, error, 0, NameBudget(size)};
    return walk.walk(0, 0, ResId(), ResId());
} catch (const std::bad_alloc &) {
    return OutOfMemory(error, "the PE file");
}

bool ReadElfSection(const unsigned char *bytes, size_t size, const char *name, const unsigned char *&data,
                    size_t &sectionSize, bool &found, std::string &error)
{
    data = nullptr;
    sectionSize = 0;
    found = false;
    // The length test comes first so that the identification bytes examined below exist.
    if (size < 16 || std::memcmp(bytes,
                                 "\x7F"
                                 "ELF",
                                 4) != 0)
        return Fail(error, "not an ELF file");
    bool wide = bytes[4] == 2;
    if (bytes[4] != 1 && bytes[4] != 2)
        return Fail(error, "ELF file of unknown class");
    if (bytes[5] != 1)
        return Fail(error, "ELF file is not little-endian");

    // The class decides both where the table offset lies and how wide it is: 64 bits at 0x28, or
    // 32 bits at 0x20.
    Cursor c(bytes, size, wide ? 0x28 : 0x20);
    uint64_t sectionsAt = wide ? c.u64() : c.u32();
    c.seek(wide ? 0x3A : 0x2E);
    uint16_t entrySize = c.u16();
    uint64_t count = c.u16();
    uint16_t namesIndex = c.u16();
    if (!c.ok())
        return Fail(error, "ELF header is cut short");
    if (sectionsAt == 0)
        return Fail(error, "ELF file has no section table");
    // Ensures the fields read from a section header lie within its own entry, and keeps the later
    // division from having a zero divisor.
    if (entrySize < (wide ? 64u : 40u))
        return Fail(error, "ELF section headers are too small");

    struct Header {
        uint32_t name, type;
        uint64_t offset, size;
    };
    // Reads header number index and returns false if it does not fit wholly in the file. Dividing
    // first bounds the later multiplication: with 1000 bytes, a table at 800 and entries of 40,
    // only indexes 0 to 4 pass.
    auto header = [&](uint64_t index, Header &h) {
        if (sectionsAt > size || index >= (size - sectionsAt) / entrySize)
            return false;
        Cursor s(bytes, size, static_cast<size_t>(sectionsAt + index * entrySize));
        h.name = s.u32();
        h.type = s.u32();
        if (wide) {
            s.skip(16);  // flags, address
            h.offset = s.u64();
            h.size = s.u64();
        } else {
            s.skip(8);
            h.offset = s.u32();
            h.size = s.u32();
        }
        return s.ok();
    };
    Header first{};
    if (!header(0, first))
        return Fail(error, "ELF section table lies outside the file");
    // A zero count means the real one is kept in the size field of section 0. It may be any 64-bit
    // value, but the loop stops at the first header outside the file.
    if (count == 0)
        count = first.size;  // more sections than the header can count
    if (namesIndex == 0xFFFF)
        return Fail(error, "ELF file keeps its section-name index outside the header, which is not read here");
    Header strtab{};
    if (!header(namesIndex, strtab) || strtab.offset > size || strtab.size > size - strtab.offset)
        return Fail(error, "ELF section names lie outside the file");

    size_t wanted = std::strlen(name);
    for (uint64_t i = 0; i < count; ++i) {
        Header h{};
        if (!header(i, h))
            return Fail(error, "ELF section table lies outside the file");
        // Too little room for the wanted name and its closing zero means this section cannot
        // match, so it is passed over rather than treated as an error. It also keeps the
        // comparison inside the name table.
        if (h.name >= strtab.size || strtab.size - h.name < wanted + 1)
            continue;
        const unsigned char *n = bytes + strtab.offset + h.name;
        // The closing zero is checked too, so that looking for .text does not accept .text.hot.
        if (std::memcmp(n, name, wanted) != 0 || n[wanted] != 0)
            continue;
        if (h.type == 8 /* SHT_NOBITS */)
            return Fail(error, std::string("ELF section ") + name + " holds no bytes in the file");
        if (h.offset > size || h.size > size - h.offset)
            return Fail(error, std::string("ELF section ") + name + " lies outside the file");
        data = bytes + h.offset;
        sectionSize = static_cast<size_t>(h.size);
        found = true;
        return true;
    }
    // No match is a success: found is still false and data still null from the start.
    return true;
}
