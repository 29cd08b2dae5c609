/*
 * Parses a PE32 image held in memory without relying on any of its offsets: every read goes
 * through Reader, which yields 0 for bytes outside the buffer. pe_read checks the DOS and PE
 * headers, builds the section list that turns RVAs into file offsets, and then fills the PeImage
 * with section facts, named exports, import and delay-import DLL names and, when a version
 * resource is found, the parsed version block. Input that is not a PE image returns false with an
 * empty error; a non-PE32 header, a damaged section table or a damaged version resource set a
 * message.
 */
#include "io/pe_image.h"

#include <cstring>

namespace {

constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint32_t kResourceTypeVersion = 16;

class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    // Written as size <= size() - at after at <= size() so no sum can overflow; with 100 bytes,
    // has(98, 2) is true and has(99, 2) false.
    bool has(size_t at, size_t size) const {
        return at <= m_bytes.size() && size <= m_bytes.size() - at;
    }
    // Little-endian; a value reaching past the buffer reads as 0.
    uint16_t u16(size_t at) const {
        return has(at, 2) ? static_cast<uint16_t>(m_bytes[at] | (m_bytes[at + 1] << 8)) : 0;
    }
    uint32_t u32(size_t at) const {
        // Built from two u16 reads, so a value straddling the end of the buffer comes out partly
        // zero.
        return static_cast<uint32_t>(u16(at)) | (static_cast<uint32_t>(u16(at + 2)) << 16);
    }
    // Stops at a NUL, the end of the buffer or 4096 characters, so a name without a terminator
    // cannot run on.
    std::string cstring(size_t at) const {
        std::string text;
        while (at < m_bytes.size() && m_bytes[at] != 0 && text.size() < 4096) {
            text.push_back(static_cast<char>(m_bytes[at++]));
        }
        return text;
    }

private:
    const std::vector<uint8_t>& m_bytes;
};

struct Section {
    uint32_t rva;
    uint32_t size;
    uint32_t file_offset;
};

struct Image {
    const Reader& reader;
    std::vector<Section> sections;

    // File offset of an address relative to the image base, or 0 if no section holds it.
    size_t offset(uint32_t rva) const {
        for (const Section& s : sections) {
            // Written as a difference to avoid overflowing s.rva + s.size; size is the smaller of
            // virtual and raw size, so only bytes present in the file are mapped.
            if (rva >= s.rva && rva - s.rva < s.size) {
                return s.file_offset + (rva - s.rva);
            }
        }
        return 0;
    }
};

// Encodes one UTF-16 unit as one to three UTF-8 bytes; 0xE9 gives 0xC0|3 = C3 and 0x80|0x29 = A9.
// Surrogate halves are encoded one at a time.
void append_utf8(std::string& out, uint16_t unit) {
    if (unit < 0x80) {
        out.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
        out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
        out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
}

// One node of the version tree: length, value length, type, key, value, children.
struct VersionNode {
    size_t start = 0;
    size_t end = 0;
    // Counted in 16-bit units when type is 1, in bytes otherwise, as read_node applies.
    uint16_t value_length = 0;
    uint16_t type = 0;
    std::string key;
    size_t value = 0;    // file offset of the value
    size_t children = 0; // file offset of the first child
};

// Rounds at up to a multiple of 4 counted from base, the start of the resource, not from the file
// start: base 0x102 and at 0x107 give 0x102 + 8 = 0x10A.
size_t align4(size_t base, size_t at) {
    return base + ((at - base + 3) & ~size_t{3});
}

// Reads the 6-byte header and the NUL-terminated UTF-16 key, then places the value and the first
// child by 4-byte alignment. Fails when the stated length is below 6, passes the parent's limit or
// the buffer, or when the value would run past the node's end.
bool read_node(const Reader& r, size_t base, size_t at, size_t limit, VersionNode& node) {
    const uint16_t length = r.u16(at);
    if (length < 6 || at + length > limit || !r.has(at, length)) {
        return false;
    }
    node.start = at;
    node.end = at + length;
    node.value_length = r.u16(at + 2);
    node.type = r.u16(at + 4);
    node.key.clear();
    size_t p = at + 6;
    while (p + 2 <= node.end && r.u16(p) != 0) {
        append_utf8(node.key, r.u16(p));
        p += 2;
    }
    // Steps over the key's terminating NUL.
    p += 2;
    node.value = align4(base, p);
    // For text nodes (type 1) the value length counts UTF-16 units, so 5 means 10 bytes.
    const size_t value_bytes = node.type == 1 ? 2u * node.value_length : node.value_length;
    node.children = align4(base, node.value + value_bytes);
    return node.value + value_bytes <= node.end;
}

std::string utf16_text(const Reader& r, size_t at, size_t end) {
    std::string text;
    for (size_t p = at; p + 2 <= end && r.u16(p) != 0; p += 2) {
        append_utf8(text, r.u16(p));
    }
    return text;
}

// base and size delimit the version data and the root key must be VS_VERSION_INFO; only then is
// the fixed part read and the StringFileInfo and VarFileInfo children walked. Other blocks are
// skipped, and a damaged child ends the walk without failing the read.
bool read_version(const Reader& r, size_t base, size_t size, PeVersionInfo& info,
                  std::string& error) {
    VersionNode root;
    if (!read_node(r, base, base, base + size, root) || root.key != "VS_VERSION_INFO") {
        error = "damaged version resource";
        return false;
    }
    // The fixed part is used only when it holds all the fields read below (52 bytes) and begins
    // with its signature.
    if (root.value_length >= 52 && r.u32(root.value) == 0xFEEF04BD) {
        const size_t f = root.value;
        // Each version is two 32-bit words, high word first and high half first: a file version of
        // 0x00010002, 0x00030004 gives 1.2.3.4.
        const uint32_t words[4] = {r.u32(f + 8), r.u32(f + 12), r.u32(f + 16), r.u32(f + 20)};
        for (int k = 0; k < 2; ++k) {
            info.file_version[2 * k] = static_cast<uint16_t>(words[k] >> 16);
            info.file_version[2 * k + 1] = static_cast<uint16_t>(words[k]);
            info.product_version[2 * k] = static_cast<uint16_t>(words[2 + k] >> 16);
            info.product_version[2 * k + 1] = static_cast<uint16_t>(words[2 + k]);
        }
        info.file_flags_mask = r.u32(f + 24);
        info.file_flags = r.u32(f + 28);
        info.file_os = r.u32(f + 32);
        info.file_type = r.u32(f + 36);
        info.file_subtype = r.u32(f + 40);
    }
    for (size_t at = root.children; at + 6 <= root.end;) {
        VersionNode block;
        if (!read_node(r, base, at, root.end, block)) {
            break;
        }
        if (block.key == "StringFileInfo") {
            VersionNode table;
            // Only the first string table below StringFileInfo is read; its key is kept as it
            // stands.
            if (read_node(r, base, block.children, block.end, table)) {
                info.string_table_key = table.key;
                for (size_t s = table.children; s + 6 <= table.end;) {
                    VersionNode entry;
                    if (!read_node(r, base, s, table.end, entry)) {
                        break;
                    }
                    info.strings.emplace_back(
                        entry.key, entry.value_length == 0 ? std::string()
                                                           : utf16_text(r, entry.value, entry.end));
                    // Entries follow each other at 4-byte alignment counted from base.
                    s = align4(base, entry.end);
                }
            }
        } else if (block.key == "VarFileInfo") {
            VersionNode var;
            if (read_node(r, base, block.children, block.end, var) && var.key == "Translation") {
                // Each translation is one 32-bit value; an 8-byte value gives two, and a tail
                // shorter than 4 bytes is ignored.
                for (size_t k = 0; k + 4 <= var.value_length; k += 4) {
                    info.translations.push_back(r.u32(var.value + k));
                }
            }
        }
        at = align4(base, block.end);
    }
    // Set even when the fixed part was absent, since the root node itself was readable.
    info.present = true;
    return true;
}

// The data entry below a resource directory entry: first subdirectory entry at each level.
size_t first_entry(size_t dir) {
    return dir + 16; // the entries follow the 16-byte directory header
}

// Walks the resource tree: among the root's entries it finds the type entry with id 16, then
// follows the first entry of the name and the language levels down to a data entry. A set top bit
// marks a subdirectory offset and the leaf must lack it; offsets inside the tree are relative to
// its root, while the data entry holds an RVA.
bool find_version_resource(const Reader& r, const Image& image, uint32_t rva, size_t& data,
                           uint32_t& size) {
    const size_t root = image.offset(rva);
    if (root == 0) {
        return false;
    }
    // Named and numbered entries are counted together, since both follow the header in one array.
    const uint16_t count = static_cast<uint16_t>(r.u16(root + 12) + r.u16(root + 14));
    for (uint16_t k = 0; k < count; ++k) {
        const size_t entry = first_entry(root) + 8u * k;
        // A named type entry carries a string offset with the top bit set, so it never equals 16
        // and is skipped.
        if (r.u32(entry) != kResourceTypeVersion) {
            continue;
        }
        // type -> name -> language -> data entry; take the first at each level
        uint32_t next = r.u32(entry + 4);
        for (int level = 0; level < 2; ++level) {
            if ((next & 0x80000000u) == 0) {
                return false;
            }
            const size_t dir = root + (next & 0x7FFFFFFFu);
            if (r.u16(dir + 12) + r.u16(dir + 14) == 0) {
                return false;
            }
            next = r.u32(first_entry(dir) + 4);
        }
        if ((next & 0x80000000u) != 0) {
            return false;
        }
        const size_t leaf = root + next;
        data = image.offset(r.u32(leaf));
        size = r.u32(leaf + 4);
        // Succeeds only when the version data maps to the file and lies wholly within the buffer.
        return data != 0 && r.has(data, size);
    }
    return false;
}

} // namespace

bool pe_read(const std::vector<uint8_t>& bytes, PeImage& image, std::string& error) {
    error.clear();
    Reader r(bytes);
    // Input too short for the DOS header or lacking MZ is simply not a PE image: false with error
    // left empty.
    if (!r.has(0, 64) || bytes[0] != 'M' || bytes[1] != 'Z') {
        return false;
    }
    // The PE signature's offset is stored at 0x3C in the DOS header.
    const size_t pe = r.u32(0x3C);
    if (!r.has(pe, 24) || std::memcmp(bytes.data() + pe, "PE\0\0", 4) != 0) {
        return false;
    }
    const uint16_t section_count = r.u16(pe + 6);
    const uint16_t optional_size = r.u16(pe + 20);
    const size_t optional = pe + 24;
    // The optional header must be PE32 and long enough for its fixed fields (96 bytes) plus the
    // first three data directories.
    if (r.u16(optional) != kPe32Magic || optional_size < 96 + 8 * 3) {
        error = "not a 32-bit PE image";
        return false;
    }
    Image img{r, {}};
    const size_t section_table = optional + optional_size;
    for (uint16_t k = 0; k < section_count; ++k) {
        const size_t s = section_table + 40u * k;
        if (!r.has(s, 40)) {
            error = "damaged section table";
            return false;
        }
        const uint32_t virtual_size = r.u32(s + 8);
        const uint32_t raw_size = r.u32(s + 16);
        // The smaller of virtual and raw size is mapped, so a tail that exists only in memory maps
        // to no file offset.
        img.sections.push_back(
            {r.u32(s + 12), virtual_size > raw_size ? raw_size : virtual_size, r.u32(s + 20)});
        PeSection section;
        // Names take up to 8 bytes, NUL-padded when shorter; strnlen stops at 8 when all are used.
        section.name = std::string(reinterpret_cast<const char*>(bytes.data() + s),
                                   strnlen(reinterpret_cast<const char*>(bytes.data() + s), 8));
        section.characteristics = r.u32(s + 36);
        section.file_offset = r.u32(s + 20);
        // file_size is 0 when the section's bytes run past the end of the buffer.
        section.file_size =
            r.has(section.file_offset, img.sections.back().size) ? img.sections.back().size : 0;
        image.sections.push_back(section);
    }
    // Data directory entries are 8 bytes, RVA then size, starting at optional + 96: index 0
    // exports, 1 imports, 2 resources, 13 delay imports; each is read only when the count covers
    // it.
    const uint32_t directory_count = r.u32(optional + 92);
    const size_t directories = optional + 96;
    if (directory_count > 0) {
        const uint32_t export_rva = r.u32(directories);
        const uint32_t export_size = r.u32(directories + 4);
        const size_t exports = img.offset(export_rva);
        if (exports != 0 && r.has(exports, 40)) {
            image.export_name = r.cstring(img.offset(r.u32(exports + 12)));
            image.export_function_count = r.u32(exports + 20);
            const uint32_t ordinal_base = r.u32(exports + 16);
            const uint32_t name_count = r.u32(exports + 24);
            const size_t functions = img.offset(r.u32(exports + 28));
            const size_t names = img.offset(r.u32(exports + 32));
            const size_t ordinals = img.offset(r.u32(exports + 36));
            // At most 4096 names are listed. Each name's ordinal-table slot gives an index into
            // the function table, and the public ordinal adds the ordinal base: index 3 with base
            // 1 is ordinal 4.
            for (uint32_t k = 0; k < name_count && k < 4096; ++k) {
                PeExport e;
                e.name = r.cstring(img.offset(r.u32(names + 4u * k)));
                const uint16_t index = r.u16(ordinals + 2u * k);
                e.ordinal = static_cast<uint16_t>(index + ordinal_base);
                e.rva = r.u32(functions + 4u * index);
                // An address inside the export directory itself points at a forwarder string
                // rather than code.
                e.forwarded = e.rva >= export_rva && e.rva - export_rva < export_size;
                image.exports.push_back(e);
            }
        }
    }
    // Import descriptors are 20 bytes with the DLL name at offset 12; delay-load descriptors 32
    // bytes with it at offset 4, an address rather than an RVA when bit 0 of their first word is
    // clear. Both tables end with a zero entry.
    const uint32_t image_base = r.u32(optional + 28);
    // Walks a descriptor table of fixed stride until a zero name, the directory's stated size, the
    // end of the buffer or 1024 names.
    const auto dll_names = [&](size_t directory, size_t stride, size_t name_at, bool delayed,
                               std::vector<std::string>& names) {
        const size_t table = img.offset(r.u32(directory));
        const size_t end = table + r.u32(directory + 4);
        for (size_t at = table;
             table != 0 && at + stride <= end && r.has(at, stride) && names.size() < 1024;
             at += stride) {
            uint32_t name = r.u32(at + name_at);
            if (name == 0) {
                break;
            }
            if (delayed && (r.u32(at) & 1u) == 0) {
                // An absolute address minus the image base gives the RVA: 0x10003000 with base
                // 0x10000000 gives 0x3000.
                name -= image_base;
            }
            names.push_back(r.cstring(img.offset(name)));
        }
    };
    if (directory_count > 1) {
        dll_names(directories + 8, 20, 12, false, image.imports);
    }
    if (directory_count > 13) {
        dll_names(directories + 8 * 13, 32, 4, true, image.delay_imports);
    }
    if (directory_count > 2) {
        size_t data = 0;
        uint32_t size = 0;
        // A missing version resource is not an error; a found but damaged one makes the whole call
        // return false with error set, although the other fields are already filled.
        if (find_version_resource(r, img, r.u32(directories + 16), data, size) &&
            !read_version(r, data, size, image.version, error)) {
            return false;
        }
    }
    return true;
}

std::string pe_version_text(const uint16_t (&version)[4]) {
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
           std::to_string(version[2]) + "." + std::to_string(version[3]);
}
