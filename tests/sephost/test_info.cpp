// sephost info against the six built libraries: texts and pins come from the instance itself,
// and a Windows library's file carries the export table and version resource of its row.
#include <gtest/gtest.h>

#include <string>

#include "io/json_text.h"
#include "io/pe_image.h"
#include "tool_runner.h"
#include "variants_table.h"

namespace {

#ifdef _WIN32
std::string version_text(const uint16_t (&v)[4]) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
           std::to_string(v[3]);
}
#endif

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The JSON is matched as text, so key order, spacing and the ", " separators must be exactly as
// written here.
TEST(Info, JsonCarriesEachLibrarysOwnTextsPinsAndOnWindowsItsFileTables) {
    for (const SeVariant& variant : kVariantTable) {
        SCOPED_TRACE(variant.file_name);
        const ToolRun run = run_sephost({"info", library_path(variant.file_name), "--json"});
        ASSERT_EQ(0, run.status) << run.err;
        const std::string& j = run.out;
        EXPECT_TRUE(contains(j, "\"name\": " + json_quote(variant.display_name))) << j;
        EXPECT_TRUE(contains(j, "\"identifier\": " + json_quote(variant.identifier))) << j;
        EXPECT_TRUE(contains(j, "\"sdk_version\": 2230")) << j;
        // An input pin carries a "default" value.
        EXPECT_TRUE(contains(j, "{\"index\": 2, \"direction\": \"in\", \"datatype\": 5, "
                                "\"datatype_name\": \"DT_FSAMPLE\", \"name\": \"Gain aspect\", "
                                "\"default\": \"0.1\", \"flags\": 0}"))
            << j;
        // An output pin has no "default" key at all.
        EXPECT_TRUE(contains(j, "{\"index\": 4, \"direction\": \"out\", \"datatype\": 5, "
                                "\"datatype_name\": \"DT_FSAMPLE\", \"name\": \"Out R\", "
                                "\"flags\": 0}"))
            << j;
#ifdef _WIN32
        // Both version fields must equal the row's version, so a library built from the wrong row
        // fails here.
        const std::string version = json_quote(version_text(variant.version));
        EXPECT_TRUE(contains(j, "\"export_name\": " + json_quote(variant.file_name))) << j;
        EXPECT_TRUE(contains(j, "\"file_version\": " + version)) << j;
        EXPECT_TRUE(contains(j, "\"product_version\": " + version)) << j;
        EXPECT_TRUE(contains(j, "{\"name\": \"makeModule\"")) << j;
        EXPECT_TRUE(contains(j, "{\"name\": \"getModuleProperties\"")) << j;
        // British English (0x0809 = 2057), Windows Latin-1 (1252).
        EXPECT_TRUE(contains(j, "\"translations\": [{\"language\": 2057, \"code_page\": 1252}]"))
            << j;
#else
        EXPECT_FALSE(contains(j, "export_name")) << "an ELF library has no PE tables";
#endif
    }
}

// pe_read must tell "not a PE file" (false, no error) from "a damaged PE file" (false, with an
// error), and must not read beyond the buffer on either.
TEST(PeImage, DamagedOrForeignBytesAreNeitherReadNorCrashedOn) {
    std::vector<uint8_t> bytes(512, 0);
    PeImage image;
    std::string error;
    EXPECT_FALSE(pe_read(bytes, image, error));
    EXPECT_TRUE(error.empty()) << "bytes without MZ are simply not PE";
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // e_lfanew 0xFFF0 points far past the 512 bytes, so following it unchecked would read out of
    // bounds.
    bytes[0x3C] = 0xF0; // e_lfanew past the end of the file
    bytes[0x3D] = 0xFF;
    EXPECT_FALSE(pe_read(bytes, image, error));
    bytes[0x3C] = 0x40; // "PE\0\0" with a 64-bit optional header
    bytes[0x3D] = 0;
    const uint8_t header[] = {'P', 'E', 0, 0};
    std::copy(header, header + 4, bytes.begin() + 0x40);
    // The COFF header follows the 4-byte signature, so its optional-header size is at PE + 20 and
    // the optional header's magic at PE + 24. 0x020B marks the 64-bit form.
    bytes[0x40 + 20] = 0xF0; // optional header size
    bytes[0x40 + 24] = 0x0B;
    bytes[0x40 + 25] = 0x02;
    EXPECT_FALSE(pe_read(bytes, image, error));
    // This time the bytes do carry the PE signature, so the failure must come with a reason.
    EXPECT_FALSE(error.empty());
}

} // namespace
