#include "Ui/ZelFont.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Ui/ZelFontSystem.h"
#include "Ui/ZelUi.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace {

std::string Fixture(const char *name) { return std::string(ZEL_TSF_FIXTURES) + "/" + name; }

class FontTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelUiInitialize()); }
    void TearDown() override { ZelUiUninitialize(); }
    ZelLedgerAllocator ledger;
};

// The built-in font: its fixed metrics, its coverage, the space without a mesh and the default
// glyph for everything it lacks.
TEST_F(FontTest, BuiltInFontHasItsFixedMetricsAndCoverage)
{
    ZelSharedPtr f;
    ASSERT_NE(ZelFontConstruct(&f, nullptr, 0, ledger), nullptr);
    EXPECT_EQ(ZelSharedPtrGet(&f), nullptr) << "the default handle holds no font object";
    EXPECT_STREQ(ZelFontGetName(&f), "System");
    EXPECT_FLOAT_EQ(ZelFontGetAscent(&f), 0.842285f);
    EXPECT_FLOAT_EQ(ZelFontGetDescent(&f), -0.206299f);

    EXPECT_EQ(zelFontSystemGlyphCount, 542u);
    std::set<ZelUint> codes;
    for (unsigned i = 0; i < zelFontSystemGlyphCount; ++i) {
        const ZelFontSystemEntry &e = zelFontSystemGlyphs[i];
        if (i > 0) {
            EXPECT_LT(zelFontSystemGlyphs[i - 1].codePoint, e.codePoint) << "ascending";
        }
        EXPECT_GE(e.codePoint, 0x20u);
        EXPECT_LE(e.codePoint, 0x4E9u);
        EXPECT_EQ(e.glyph.meshSize % 6, 0u) << "whole triangles, U+" << std::hex << e.codePoint;
        EXPECT_EQ(e.glyph.mesh == nullptr, e.glyph.meshSize == 0);
        EXPECT_LE(e.glyph.left, e.glyph.right);
        EXPECT_LE(e.glyph.bottom, e.glyph.top);
        codes.insert(e.codePoint);
    }
    for (ZelUint c = 0x20; c <= 0x7E; ++c) EXPECT_EQ(codes.count(c), 1u) << std::hex << c;
    for (ZelUint c = 0xA0; c <= 0x17F; ++c) EXPECT_EQ(codes.count(c), 1u) << std::hex << c;
    for (ZelUint c : {0x384u, 0x391u, 0x3A9u, 0x3CEu, 0x401u, 0x410u, 0x44Fu, 0x45Fu}) EXPECT_EQ(codes.count(c), 1u) << std::hex << c;

    const ZelFontGlyph *space = ZelFontGetGlyph(&f, 0x20);
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->mesh, nullptr);
    EXPECT_EQ(space->meshSize, 0u);
    EXPECT_FLOAT_EQ(space->advance, 0.223145f);

    const ZelFontGlyph *a = ZelFontGetGlyph(&f, 'A');
    ASSERT_NE(a, nullptr);
    EXPECT_GT(a->meshSize, 0u);
    EXPECT_GT(a->advance, 0.5f);
    EXPECT_GT(a->top, 0.7f) << "a capital reaches the cap height";

    for (ZelUint c : {0x500u, 0x4FFu, 0x7Fu, 0x10u, 0x10000u, 0xFFFFFFFFu}) {
        const ZelFontGlyph *d = ZelFontGetGlyph(&f, c);
        ASSERT_EQ(d, &zelFontSystemDefaultGlyph) << std::hex << c;
        EXPECT_EQ(ZelFontGetGlyphMetrics(&f, c), d);
    }
    const ZelFontGlyph &d = zelFontSystemDefaultGlyph;
    EXPECT_EQ(d.meshSize, 8u * 6u) << "eight triangles";
    EXPECT_FLOAT_EQ(d.left, 0.081055f);
    EXPECT_FLOAT_EQ(d.bottom, 0.0f);
    EXPECT_FLOAT_EQ(d.right, 0.434082f);
    EXPECT_FLOAT_EQ(d.top, 0.613281f);
    EXPECT_FLOAT_EQ(d.advance, 0.515625f);
    ZelSharedPtrDestruct(&f);

    EXPECT_STREQ(ZelFontGetName(nullptr), "System");
    EXPECT_EQ(ZelFontGetGlyph(nullptr, 0x500), &zelFontSystemDefaultGlyph);
}

// A good font file: metrics from Q12 values, glyphs by page, meshes read on first use, the
// default glyph for absent pages, absent glyphs and code points above 0xFFFF.
TEST_F(FontTest, FileFontReadsMetricsAndLoadsMeshesOnFirstUse)
{
    ZelSharedPtr f;
    ASSERT_NE(ZelFontConstruct(&f, Fixture("good.tsf").c_str(), 0, ledger), nullptr);
    EXPECT_EQ(ZelFontGetName(&f), Fixture("good.tsf"));
    EXPECT_FLOAT_EQ(ZelFontGetAscent(&f), 0.75f);
    EXPECT_FLOAT_EQ(ZelFontGetDescent(&f), -0.25f);
    auto *impl = static_cast<ZelFontImpl *>(ZelSharedPtrGet(&f));
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->defaultGlyph.meshSize, 6u) << "the default glyph's mesh is read at once";
    EXPECT_EQ(impl->defaultGlyph.meshPosition, 0);

    const ZelFontGlyph *m = ZelFontGetGlyphMetrics(&f, 'A');
    ASSERT_NE(m, &impl->defaultGlyph);
    EXPECT_EQ(m->mesh, nullptr) << "metrics do not load the mesh";
    EXPECT_NE(m->meshPosition, 0);
    EXPECT_NEAR(m->right, 0.7f, 1.0f / 4096);
    EXPECT_NEAR(m->top, 0.72f, 1.0f / 4096);
    EXPECT_NEAR(m->advance, 0.7f, 1.0f / 4096);

    const ZelFontGlyph *a = ZelFontGetGlyph(&f, 'A');
    ASSERT_EQ(a, m);
    ASSERT_EQ(a->meshSize, 12u);
    EXPECT_EQ(a->meshPosition, 0);
    const ZelUint8 want[12] = {0, 0, 128, 255, 255, 0, 64, 100, 192, 100, 128, 160};
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(a->mesh), 12), std::string(reinterpret_cast<const char *>(want), 12));
    EXPECT_EQ(ZelFontGetGlyph(&f, 'A'), a) << "kept";

    const ZelFontGlyph *space = ZelFontGetGlyph(&f, ' ');
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->meshSize, 0u) << "a count of 0 is a glyph without a mesh";
    EXPECT_NEAR(space->advance, 0.25f, 1.0f / 4096);
    EXPECT_NE(ZelFontGetGlyph(&f, 0x100), &impl->defaultGlyph);
    EXPECT_NE(ZelFontGetGlyph(&f, 0xFFFF), &impl->defaultGlyph) << "the last page";

    struct Case {
        ZelUint code;
        const char *why;
    };
    for (const Case &k : {Case{0x10000, "above 0xFFFF"}, Case{0x80, "page offset 0"}, Case{0x42, "glyph offset 0"},
                          Case{0x101, "absent in a present page"}}) {
        EXPECT_EQ(ZelFontGetGlyph(&f, k.code), &impl->defaultGlyph) << k.why;
        EXPECT_EQ(ZelFontGetGlyphMetrics(&f, k.code), &impl->defaultGlyph) << k.why;
    }
    ZelSharedPtr copy;
    ZelSharedPtrConstructCopy(&copy, &f);
    ZelSharedPtrDestruct(&f);
    EXPECT_NEAR(ZelFontGetAscent(&copy), 0.75f, 1e-6) << "a font lives while a handle refers to it";
    ZelSharedPtrDestruct(&copy);
}

// A mesh cut short by the end of the file: the first look-up fails, later ones give the glyph
// without a mesh.
TEST_F(FontTest, TruncatedMeshFailsOnceThenHasNoMesh)
{
    ZelSharedPtr f;
    ASSERT_NE(ZelFontConstruct(&f, Fixture("good.tsf").c_str(), 0, ledger), nullptr);
    ZelLogCapture log("all");
    EXPECT_EQ(ZelFontGetGlyph(&f, 'C'), nullptr);
    const ZelFontGlyph *c = ZelFontGetGlyph(&f, 'C');
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mesh, nullptr);
    EXPECT_EQ(c->meshSize, 0u);
    EXPECT_NEAR(c->advance, 0.65f, 1.0f / 4096) << "it still advances";
    EXPECT_EQ(log.records.size(), 0u) << "the font itself does not log";
    ZelSharedPtrDestruct(&f);
}

// Files that are not fonts, or whose offsets lead out of the file, give no font and no log.
TEST_F(FontTest, BadFilesGiveNoFontAndNoLog)
{
    for (const char *name : {"badmagic.tsf", "version2.tsf", "cutpages.tsf", "farpage.tsf", "farglyph.tsf"}) {
        SCOPED_TRACE(name);
        ZelLogCapture log("all");
        ZelSharedPtr f;
        EXPECT_EQ(ZelFontConstruct(&f, Fixture(name).c_str(), 0, ledger), nullptr);
        EXPECT_TRUE(ZelSharedPtrIsEmpty(&f));
        EXPECT_EQ(log.records.size(), 0u);
        EXPECT_EQ(ledger.outstanding(), 0u);
    }
    ZelSharedPtr f;
    ZelLogCapture log("all");
    EXPECT_EQ(ZelFontConstruct(&f, Fixture("missing.tsf").c_str(), 0, ledger), nullptr);
    EXPECT_EQ(log.Count("Error opening file"), 1u) << "only the file layer reports a missing file";
}

// Every allocation of loading refused in turn gives no font and leaves nothing behind; glyph
// meshes that cannot be allocated fail their look-up like unreadable ones.
TEST_F(FontTest, RefusedAllocationsLeaveNothingBehind)
{
    const std::string path = Fixture("good.tsf");
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelSharedPtr f;
        if (ZelFontConstruct(&f, path.c_str(), 0, l) == nullptr) {
            EXPECT_TRUE(ZelSharedPtrIsEmpty(&f));
            return;
        }
        const ZelFontGlyph *a = ZelFontGetGlyph(&f, 'A');
        if (a != nullptr) {
            EXPECT_EQ(a->meshSize, 12u);
        } else {
            EXPECT_EQ(ZelFontGetGlyph(&f, 'A')->meshSize, 0u);
        }
        ZelSharedPtrDestruct(&f);
    });
}

} // namespace
