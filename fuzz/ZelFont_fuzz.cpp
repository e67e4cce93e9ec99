// link: zel_ui zel_base
// A font file of arbitrary bytes: construction must either refuse it or give a font whose every
// code point (0 to 0x10000) answers with a glyph, or with NULL once for a mesh it cannot read,
// whose meshes are whole triangles. The input is tried as the whole file and, so that runs
// get past the header and the page table, after a valid header with the page table taken from
// the input (zero-padded) and the input again behind it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Ui/ZelFont.h"
#include "Ui/ZelUi.h"
#include "ZelFuzz.h"

namespace {

void TryFile(const std::vector<std::uint8_t> &bytes)
{
    static const std::string path = "/tmp/zel_font_fuzz_" + std::to_string(getpid()) + ".tsf";
    std::FILE *f = std::fopen(path.c_str(), "wb");
    CHECK(f != nullptr);
    CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    CHECK(std::fclose(f) == 0);
    ZelSharedPtr font;
    const bool made = ZelFontConstruct(&font, path.c_str(), 0, ZelMallocAllocatorGetDefault()) != nullptr;
    std::remove(path.c_str()); // an open font keeps reading the unlinked file
    if (!made) {
        CHECK(ZelSharedPtrIsEmpty(&font));
        return;
    }
    for (ZelUint c = 0; c <= 0x10000; ++c) {
        const ZelFontGlyph *metrics = ZelFontGetGlyphMetrics(&font, c);
        CHECK(metrics != nullptr);
        const ZelFontGlyph *g = ZelFontGetGlyph(&font, c);
        if (g == nullptr) {
            g = ZelFontGetGlyph(&font, c);
            CHECK(g != nullptr && g->meshSize == 0);
        }
        CHECK(g == metrics);
        CHECK(g->meshSize % 6 == 0);
        CHECK((g->mesh == nullptr) == (g->meshSize == 0));
        CHECK(g->meshPosition == 0);
    }
    ZelSharedPtrDestruct(&font);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool up = ZelUiInitialize();
    CHECK(up);
    TryFile(std::vector<std::uint8_t>(data, data + size));
    std::vector<std::uint8_t> shaped = {'T', 'S', 'F', '!', 1, 0, 0, 0};
    shaped.insert(shaped.end(), data, data + size);
    if (shaped.size() < 16 + 2048) shaped.resize(16 + 2048, 0);
    shaped.insert(shaped.end(), data, data + size);
    TryFile(shaped);
    return 0;
}
