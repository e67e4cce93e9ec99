// The generator and the parser on a schema that imports another (schemas/XsdImport imports
// schemas/XsdTest): imported types, elements and base types, restricted simple types under
// validation, Base64 data, wildcard namespace constraints, attribute defaults, enumerations
// that meet unknown texts, and the schema's irregular operations.
#include <gtest/gtest.h>

#include <string>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdParser.h"
#include "Xml/ZelXsdParserInternal.h"
#include "Xsd/ZelXsdImportXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelTestText.h"

namespace {

using zeltest::Str;

const char kHead[] = "<envelope xmlns='urn:tesmo:import' xmlns:t='urn:tesmo:test'";

class XsdImport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }

    ZelXsdImportEnvelopeType *Parse(const std::string &text, ZelUint32 flags = 0, ZelAllocator *a = nullptr)
    {
        ZelXsdParser p;
        if (ZelXsdParserConstruct(&p, &ZelXsdImportSchema, flags, a != nullptr ? a : ledger.get()) == nullptr)
            return nullptr;
        void *root = ZelXsdParserSynchronizedParse(&p, text.data(), text.size());
        ZelXsdParserDestruct(&p);
        return static_cast<ZelXsdImportEnvelopeType *>(root);
    }
    void Release(ZelXsdImportEnvelopeType *env, ZelAllocator *a = nullptr)
    {
        if (env != nullptr) ZelXsdImportEnvelopeElementParticle.destroy(env, a != nullptr ? a : ledger.get());
    }
    std::string Encode(const ZelXsdImportEnvelopeType *env)
    {
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        EXPECT_TRUE(ZelXsdImportEnvelopeEncodeRoot(env, 0, &out));
        std::string s = Str(&out);
        ZelStringDestruct(&out);
        return s;
    }
    static const ZelXsdImportEnvelopeTypeS0Impl *Content(const ZelXsdImportEnvelopeType *env)
    {
        return ZelXsdImportEnvelopeTypeS0GetImpl_(&ZelXsdImportEnvelopeTypeGetImpl_(env)->content);
    }
    static const ZelXsdImportEnvelopeTypeAttrsImpl *Attrs(const ZelXsdImportEnvelopeType *env)
    {
        return ZelXsdImportEnvelopeTypeAttrsGetImpl_(&ZelXsdImportEnvelopeTypeGetImpl_(env)->attributes);
    }

    ZelLedgerAllocator ledger;
};

const std::string kFull = std::string(kHead) +
                          " kind='ABC' retries='5'>"
                          "<t:message to='x' type='blue'><t:body>hi</t:body></t:message>"
                          "<pair k='a' v='1'/><pair k='b' v='2'/>"
                          "<bag><t:y>why</t:y><t:x>1</t:x></bag>"
                          "<color>green</color>"
                          "<data>AAECAwQF</data>"
                          "<code>XYZ</code><label>h\xc3\xa9llo</label><percent>42</percent><fraction>0.5</fraction>"
                          "<big>18446744073709551615</big><key>AAECAw==</key>"
                          "<tag>ab-c.de</tag><tag>#12</tag>"
                          "<blob>AAE=</blob><blob></blob><n>1</n><n>-2</n>"
                          "<ext rank='7'><t:head>h</t:head><more>m</more></ext>"
                          "<wild><other><x:a xmlns:x='urn:x' n='1'>1</x:a></other>"
                          "<local><b xmlns=''/></local>"
                          "<listed><c/><d xmlns='urn:a'/></listed></wild>"
                          "</envelope>";

TEST_F(XsdImport, ImportedTypesRoundTrip)
{
    ZelXsdImportEnvelopeType *env = Parse(kFull);
    ASSERT_NE(env, nullptr);
    const ZelXsdImportEnvelopeTypeS0Impl *c = Content(env);
    // An element of the imported schema, referenced.
    const ZelXsdTestMessageTypeS0Impl *msg = ZelXsdTestMessageTypeS0GetImpl_(&ZelXsdTestMessageTypeGetImpl_(&c->message)->content);
    EXPECT_EQ(Str(&msg->body), "hi");
    EXPECT_EQ(ZelXsdTestMessageTypeAttrsGetImpl_(&ZelXsdTestMessageTypeGetImpl_(&c->message)->attributes)->type,
              ZELXSDTESTCOLOR_BLUE);
    // Vectors of imported types: one the imported schema declares, one declared here.
    ASSERT_EQ(ZelVector_ZelXsdTestPairTypeSize(&c->pair), 2u);
    ASSERT_EQ(ZelVector_ZelXsdTestBagTypeSize(&c->bag), 1u);
    const ZelXsdTestBagTypeA0Impl *bag =
        ZelXsdTestBagTypeA0GetImpl_(&ZelXsdTestBagTypeGetImpl_(ZelVector_ZelXsdTestBagTypeAt(&c->bag, 0))->content);
    EXPECT_EQ(bag->x, 1);
    EXPECT_EQ(c->color, ZELXSDTESTCOLOR_GREEN);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ZelDataBufferGetDataConst(&c->data)), ZelDataBufferGetLength(&c->data)),
              std::string("\x00\x01\x02\x03\x04\x05", 6));
    EXPECT_EQ(Str(&c->code), "XYZ");
    EXPECT_EQ(c->percent, 42);
    EXPECT_EQ(c->fraction, 0.5);
    EXPECT_EQ(c->big, UINT64_MAX);
    EXPECT_EQ(ZelVector_ZelStringSize(&c->tag), 2u);
    // Repeated builtin values: data buffers and numbers.
    ASSERT_EQ(ZelVector_ZelDataBufferSize(&c->blob), 2u);
    EXPECT_EQ(ZelDataBufferGetLength(ZelVector_ZelDataBufferAt(&c->blob, 0)), 2u);
    EXPECT_EQ(ZelDataBufferGetLength(ZelVector_ZelDataBufferAt(&c->blob, 1)), 0u);
    ASSERT_EQ(ZelVector_ZelIntSize(&c->n), 2u);
    EXPECT_EQ(*ZelVector_ZelIntAt(&c->n, 1), -2);
    // A type derived from an imported base: the base's content first, then its own.
    const ZelXsdImportExtTypeImpl *ext = ZelXsdImportExtTypeGetImpl_(&c->ext);
    EXPECT_EQ(Str(&ZelXsdTestBaseTypeS0GetImpl_(&ZelXsdTestBaseTypeGetImpl_(&ext->base)->content)->head), "h");
    EXPECT_EQ(Str(&ZelXsdImportExtTypeS0GetImpl_(&ext->content)->more), "m");
    EXPECT_EQ(ZelXsdImportExtTypeAttrsGetImpl_(&ext->attributes)->rank, 7);
    const ZelXsdImportWildTypeS0Impl *wild = ZelXsdImportWildTypeS0GetImpl_(&ZelXsdImportWildTypeGetImpl_(&c->wild)->content);
    const ZelXsdImportOtherTypeS0Impl *other = ZelXsdImportOtherTypeS0GetImpl_(&ZelXsdImportOtherTypeGetImpl_(&wild->other)->content);
    ASSERT_EQ(ZelVector_ZelStringSize(&other->any), 1u);
    EXPECT_EQ(Str(ZelVector_ZelStringAt(&other->any, 0)), "<x:a n=\"1\" xmlns:x=\"urn:x\">1</x:a>");
    const ZelXsdImportLocalTypeS0Impl *local = ZelXsdImportLocalTypeS0GetImpl_(&ZelXsdImportLocalTypeGetImpl_(&wild->local)->content);
    ASSERT_EQ(ZelVector_ZelStringSize(&local->any), 1u);
    EXPECT_EQ(Str(ZelVector_ZelStringAt(&local->any, 0)), "<b xmlns=\"\"></b>");
    const ZelXsdImportListedTypeS0Impl *listed =
        ZelXsdImportListedTypeS0GetImpl_(&ZelXsdImportListedTypeGetImpl_(&wild->listed)->content);
    EXPECT_EQ(ZelVector_ZelStringSize(&listed->any), 2u);

    // Written and read again, the envelope writes the same text: the text is a fixed point.
    std::string once = Encode(env);
    EXPECT_NE(once.find("<message xmlns=\"urn:tesmo:test\" to=\"x\" type=\"blue\"><body>hi</body></message>"),
              std::string::npos)
        << once;
    EXPECT_NE(once.find("<data>AAECAwQF</data>"), std::string::npos) << once;
    EXPECT_NE(once.find("<blob>AAE=</blob><blob></blob><n>1</n><n>-2</n>"), std::string::npos) << once;
    EXPECT_NE(once.find("<ext rank=\"7\"><head xmlns=\"urn:tesmo:test\">h</head><more>m</more></ext>"), std::string::npos)
        << once;
    ZelXsdImportEnvelopeType *again = Parse(once);
    ASSERT_NE(again, nullptr) << once;
    EXPECT_EQ(Encode(again), once);
    Release(again);
    Release(env);
}

// Attributes left out take their declared defaults when an element is read; values built in
// code do not.
TEST_F(XsdImport, AbsentAttributesTakeTheirDefaults)
{
    ZelXsdImportEnvelopeType *env = Parse(std::string(kHead) + "/>");
    ASSERT_NE(env, nullptr);
    const ZelXsdImportEnvelopeTypeAttrs *attrs = &ZelXsdImportEnvelopeTypeGetImpl_(env)->attributes;
    EXPECT_TRUE(ZelXsdImportEnvelopeTypeAttrsHasMode(attrs));
    EXPECT_EQ(Attrs(env)->mode, ZELXSDTESTCOLOR_GREEN);
    EXPECT_EQ(Attrs(env)->retries, 3);
    EXPECT_EQ(Str(&Attrs(env)->origin), "here & now");
    EXPECT_FALSE(ZelXsdImportEnvelopeTypeAttrsHasKind(attrs));
    EXPECT_EQ(Encode(env), "<envelope xmlns=\"urn:tesmo:import\" mode=\"green\" retries=\"3\" origin=\"here &amp; now\"></envelope>");
    Release(env);

    env = Parse(kFull);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(Attrs(env)->retries, 5); // given
    EXPECT_EQ(Attrs(env)->mode, ZELXSDTESTCOLOR_GREEN);
    Release(env);

    ZelXsdImportEnvelopeType built;
    ASSERT_NE(ZelXsdImportEnvelopeTypeConstructDefault(&built, ledger), nullptr);
    EXPECT_FALSE(ZelXsdImportEnvelopeTypeAttrsHasMode(&ZelXsdImportEnvelopeTypeGetImpl_(&built)->attributes));
    EXPECT_EQ(Encode(&built), "<envelope xmlns=\"urn:tesmo:import\"></envelope>");
    ZelXsdImportEnvelopeTypeDestruct(&built);
}

// A default fills only a use that no attribute took: with every use given none is applied, and
// attributes that no use takes (a foreign one, an undeclared one read without strictness, an
// undeclared one of the xml prefix) stand for no use, so the use they leave out still takes its
// default.
TEST_F(XsdImport, DefaultsFillOnlyTheUsesLeftOut)
{
    struct Case {
        const char *attributes;
        bool nonStrict;
        ZelXsdTestColor mode;
        ZelInt retries;
        const char *origin;
    } const cases[] = {
        {" mode='blue' retries='5' origin='o' kind='ABC'", false, ZELXSDTESTCOLOR_BLUE, 5, "o"},
        {" kind='ABC' origin='' retries='0' mode='red'", false, ZELXSDTESTCOLOR_RED, 0, ""},
        {" f:x='1' xmlns:f='urn:f' mode='blue' retries='5' kind='ABC'", false, ZELXSDTESTCOLOR_BLUE, 5, "here & now"},
        {" zz='1' mode='blue' origin='o' kind='ABC'", true, ZELXSDTESTCOLOR_BLUE, 3, "o"},
        {" xml:space='keep' retries='5' origin='o' kind='ABC'", true, ZELXSDTESTCOLOR_GREEN, 5, "o"},
        {" kind='ABC'", false, ZELXSDTESTCOLOR_GREEN, 3, "here & now"},
    };
    for (const Case &c : cases) {
        ZelXsdParser p;
        ASSERT_NE(ZelXsdParserConstruct(&p, &ZelXsdImportSchema, 0, ledger), nullptr);
        ZelXsdParserSetNonStrict(&p, c.nonStrict);
        const std::string text = std::string(kHead) + c.attributes + "/>";
        auto *env = static_cast<ZelXsdImportEnvelopeType *>(ZelXsdParserSynchronizedParse(&p, text.data(), text.size()));
        ZelXsdParserDestruct(&p);
        ASSERT_NE(env, nullptr) << c.attributes;
        EXPECT_EQ(Attrs(env)->mode, c.mode) << c.attributes;
        EXPECT_EQ(Attrs(env)->retries, c.retries) << c.attributes;
        EXPECT_EQ(Str(&Attrs(env)->origin), c.origin) << c.attributes;
        EXPECT_TRUE(ZelXsdImportEnvelopeTypeAttrsHasKind(&ZelXsdImportEnvelopeTypeGetImpl_(env)->attributes)) << c.attributes;
        Release(env);
    }
}

// Restricted simple types: with validation their facets decide; a refusal fails the document
// when validation failures are errors, and is only reported otherwise. The report names the
// element or attribute, its type and the length of its text, never the text (it may be a
// password).
TEST_F(XsdImport, FacetsValidateElementsAndAttributes)
{
    struct Case {
        std::string body;
        const char *text; // the refused text, which no report may show; nullptr: valid
        const char *report; // what the validation message says
    } cases[] = {
        {"><code>ABC</code>", nullptr, nullptr},
        {"><code>AB</code>", "AB", "Data validation failed for simpletype <code> of type ZelXsdImportCode (2 bytes) at line 1 column"},
        {"><code>abc</code>", "abc", "<code> of type ZelXsdImportCode (3 bytes)"},
        {"><label>h\xc3\xa9llo</label>", nullptr, nullptr},   // five characters in six bytes
        {"><label>h\xc3\xa9lloo</label>", "h\xc3\xa9lloo", "<label> of type ZelXsdImportLabel (7 bytes)"}, // six characters
        {"><label></label>", nullptr, "<label> of type ZelXsdImportLabel (0 bytes)"},
        {"><percent>100</percent>", nullptr, nullptr},
        {"><percent>101</percent>", "101", "<percent> of type ZelXsdImportPercent (3 bytes)"},
        {"><percent>-1</percent>", "-1", "<percent> of type ZelXsdImportPercent (2 bytes)"},
        {"><percent>0x10</percent>", "0x10", "<percent> of type ZelXsdImportPercent (4 bytes)"}, // the base type's check comes first
        {"><fraction>1</fraction>", nullptr, nullptr},
        {"><fraction>0</fraction>", nullptr, "<fraction> of type ZelXsdImportFraction (1 bytes)"},
        {"><big>9223372036854775808</big>", nullptr, nullptr},
        {"><big>9223372036854775807</big>", "9223372036854775807", "<big> of type ZelXsdImportBig (19 bytes)"},
        {"><key>AAECAw==</key>", nullptr, nullptr},
        {"><key>AAEC</key>", "AAEC", "<key> of type ZelXsdImportKey (4 bytes)"}, // three decoded bytes
        {"><key>AAECA===</key>", "AAECA===", "<key> of type ZelXsdImportKey (8 bytes)"},
        {"><tag>#123</tag><tag>a.b</tag><tag>z9-</tag>", nullptr, nullptr},
        {"><tag>#1234</tag>", "#1234", "<tag> of type ZelXsdImportTag (5 bytes)"},
        {"><tag>A</tag>", nullptr, "<tag> of type ZelXsdImportTag (1 bytes)"},
        {"><tag>a.</tag>", "a.", "<tag> of type ZelXsdImportTag (2 bytes)"},
        {"><color>red</color>", nullptr, nullptr},
        {"><color>purple</color>", "purple", "<color> of type ZelXsdTestColor (6 bytes)"},
        {" kind='XYZ'>", nullptr, nullptr},
        {" kind='xyz'>", "xyz", "Data validation failed for attribute <kind> of type ZelXsdImportCode (3 bytes) at line 1 column"},
        {" retries='x'>", nullptr, "<retries> of type ZelXsdSimpleType_ZelInt (1 bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        std::string text = std::string(kHead) + c.body + "</envelope>";
        {
            ZelLogCapture log("error@ZelXsdParser");
            ZelXsdImportEnvelopeType *env = Parse(text, ZEL_XSDPARSERFLAG_Validate | ZEL_XSDPARSERFLAG_ValidationIsError);
            EXPECT_EQ(env != nullptr, c.report == nullptr);
            Release(env);
            if (c.report != nullptr) {
                EXPECT_EQ(log.Count(c.report), 1u);
            } else {
                EXPECT_EQ(log.records.size(), 0u);
            }
            if (c.text != nullptr) {
                EXPECT_EQ(log.Count(c.text), 0u);
            }
        }
        {
            // Validation that is not an error reports and reads the value anyway.
            ZelLogCapture log("error@ZelXsdParser");
            ZelXsdImportEnvelopeType *env = Parse(text, ZEL_XSDPARSERFLAG_Validate);
            EXPECT_NE(env, nullptr);
            Release(env);
            if (c.report != nullptr) {
                EXPECT_EQ(log.Count(c.report), 1u);
            }
        }
        // Without validation nothing is checked.
        ZelXsdImportEnvelopeType *env = Parse(text);
        EXPECT_NE(env, nullptr);
        Release(env);
    }
}

// A text that names no value of an enumeration reads as its default, with a warning.
TEST_F(XsdImport, UnknownEnumerationTextsReadAsTheDefault)
{
    ZelLogCapture log("warning@ZelXsdParser");
    ZelXsdImportEnvelopeType *env = Parse(std::string(kHead) + " mode='Blue'><color>purple</color></envelope>");
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(Content(env)->color, ZELXSDTESTCOLOR_RED);
    EXPECT_EQ(Attrs(env)->mode, ZELXSDTESTCOLOR_RED);
    EXPECT_EQ(log.Count("Unknown value \"purple\" of enumeration ZelXsdTestColor taken as \"red\""), 1u);
    EXPECT_EQ(log.Count("Unknown value \"Blue\" of enumeration ZelXsdTestColor taken as \"red\""), 1u);
    Release(env);
}

// Wildcards take only the namespaces they name; an element of another namespace is not their
// content: like any element that its closed parent does not declare, it fails the document.
TEST_F(XsdImport, WildcardsTakeOnlyTheirNamespaces)
{
    struct Case {
        const char *wild;
        bool taken;
    } cases[] = {
        {"<other><x:a xmlns:x='urn:x'/></other>", true},
        {"<other><c/></other>", false},            // the target namespace
        {"<other><b xmlns=''/></other>", false},   // no namespace
        {"<other><q:a/></other>", false},          // a prefix bound nowhere
        {"<local><b xmlns=''/></local>", true},
        {"<local><c/></local>", false},
        {"<local><x:a xmlns:x='urn:x'/></local>", false},
        {"<listed><c/></listed>", true},
        {"<listed><d xmlns='urn:a'/></listed>", true},
        {"<listed><b xmlns=''/></listed>", true},
        {"<listed><x:a xmlns:x='urn:x'/></listed>", false},
        {"<listed><x:a xmlns:x='urn:ab'/></listed>", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wild);
        ZelLogCapture log("error@ZelXsdParser");
        ZelXsdImportEnvelopeType *env = Parse(std::string(kHead) + "><wild>" + c.wild + "</wild></envelope>");
        if (!c.taken) {
            EXPECT_EQ(env, nullptr);
            EXPECT_EQ(log.Count("is not declared in the closed content of") + log.Count("is bound to no namespace"), 1u);
            continue;
        }
        ASSERT_NE(env, nullptr);
        const ZelXsdImportWildTypeS0 *wild = &ZelXsdImportWildTypeGetImpl_(&Content(env)->wild)->content;
        const ZelXsdImportWildTypeS0Impl *w = ZelXsdImportWildTypeS0GetImpl_(wild);
        ZelUint captured = 0;
        if (ZelXsdImportWildTypeS0HasOther(wild))
            captured += ZelVector_ZelStringSize(&ZelXsdImportOtherTypeS0GetImpl_(&ZelXsdImportOtherTypeGetImpl_(&w->other)->content)->any);
        if (ZelXsdImportWildTypeS0HasLocal(wild))
            captured += ZelVector_ZelStringSize(&ZelXsdImportLocalTypeS0GetImpl_(&ZelXsdImportLocalTypeGetImpl_(&w->local)->content)->any);
        if (ZelXsdImportWildTypeS0HasListed(wild))
            captured +=
                ZelVector_ZelStringSize(&ZelXsdImportListedTypeS0GetImpl_(&ZelXsdImportListedTypeGetImpl_(&w->listed)->content)->any);
        EXPECT_EQ(captured, 1u);
        EXPECT_EQ(log.Count("is not declared"), 0u);
        Release(env);
    }
}

// A wildcard in repeated content takes only what nothing declares: an element that the member
// after that content declares ends the content and is the member's, wherever the wildcard
// had taken the elements before it.
TEST_F(XsdImport, AWildcardLeavesToALaterMemberWhatItDeclares)
{
    struct Case {
        const char *mix;
        ZelUint items; // taken by the repeated choice
        const char *b; // the member after it; NULL when absent
    } cases[] = {
        {"<a>1</a><z/><b>2</b>", 2, "2"},
        {"<z/><b>2</b>", 1, "2"},
        {"<z/><y/><a>1</a><b>2</b>", 3, "2"},
        {"<b>2</b>", 0, "2"},
        {"<a>1</a><z/>", 2, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mix);
        ZelXsdImportEnvelopeType *env = Parse(std::string(kHead) + "><wild><mix>" + c.mix + "</mix></wild></envelope>");
        ASSERT_NE(env, nullptr);
        const ZelXsdImportWildTypeS0 *wild = &ZelXsdImportWildTypeGetImpl_(&Content(env)->wild)->content;
        ASSERT_TRUE(ZelXsdImportWildTypeS0HasMix(wild));
        const ZelXsdImportMixTypeS0 *mix = &ZelXsdImportMixTypeGetImpl_(&ZelXsdImportWildTypeS0GetImpl_(wild)->mix)->content;
        const ZelXsdImportMixTypeS0Impl *m = ZelXsdImportMixTypeS0GetImpl_(mix);
        EXPECT_EQ(ZelXsdImportMixTypeS0HasC0(mix) ? ZelVector_ZelXsdImportMixTypeS0C0Size(&m->C0) : 0u, c.items);
        EXPECT_EQ(ZelXsdImportMixTypeS0HasB(mix), c.b != nullptr);
        if (c.b != nullptr && ZelXsdImportMixTypeS0HasB(mix)) {
            EXPECT_EQ(Str(&m->b), c.b);
        }
        Release(env);
    }
}

// Members of a repeated choice (element particles and a wildcard) and of the sequence around it
// read the same through the short path as through the rules: the same envelope written back, or
// the same refusal.
TEST_F(XsdImport, RepeatedChoiceMembersReadAsTheRulesReadThem)
{
    const char *const mixes[] = {
        "<a>1</a><z/><b>2</b>", "<z/><b>2</b>", "<z/><y/><a>1</a><b>2</b>", "<b>2</b>", "<a>1</a><z/>",
        "<a>1</a><a>2</a><a>3</a><b>4</b>", "<a>1</a><b>2</b><a>3</a>", "<a>1</a><b>2</b><b>3</b>", "<a>1<x/></a>",
    };
    for (const char *mix : mixes) {
        SCOPED_TRACE(mix);
        const std::string text = std::string(kHead) + "><wild><mix>" + mix + "</mix></wild></envelope>";
        std::string read[2];
        for (const bool direct : {false, true}) {
            zel::xsdparser::SetDirectMembers(direct);
            ZelXsdImportEnvelopeType *env = Parse(text);
            read[direct] = env != nullptr ? Encode(env) : "(refused)";
            Release(env);
        }
        zel::xsdparser::SetDirectMembers(true);
        EXPECT_EQ(read[true], read[false]);
    }
}

TEST_F(XsdImport, IrregularOperations)
{
    ZelXsdImportEnvelopeType *env = Parse(std::string(kHead) + "><percent>42</percent></envelope>");
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(ZelXsdImportEnvelopeTypeGetPercent(env, -1), 42); // hand-written, beside the schema
    EXPECT_EQ(ZelXsdImportEnvelopePercent(env, -1), 42);        // and its other name
    ZelXsdImportEnvelopeTypeS0 content;
    ASSERT_NE(ZelXsdImportEnvelopeTypeS0ConstructDefault(&content, ledger), nullptr);
    EXPECT_TRUE(ZelXsdImportEnvelopeSetCode(&content, "QRS")); // another name of a generated setter
    EXPECT_TRUE(ZelXsdImportEnvelopeTypeSetContent(env, &content));
    EXPECT_EQ(ZelXsdImportEnvelopePercent(env, -1), -1);
    EXPECT_EQ(Encode(env), "<envelope xmlns=\"urn:tesmo:import\" mode=\"green\" retries=\"3\" origin=\"here &amp; now\">"
                           "<code>QRS</code></envelope>");
    ZelXsdImportEnvelopeTypeS0Destruct(&content);
    Release(env);
}

// Every allocation of a parse and of a copy-on-write change may be refused: the result is then
// null or false, the shared value is unchanged, and nothing leaks.
TEST_F(XsdImport, RefusedAllocationsLeaveNothingBehind)
{
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelXsdImportEnvelopeType *env = Parse(kFull, 0, l);
        Release(env, l);
    });
    // A change to a shared value first makes a private copy (ImplConstructCopy_); when that is
    // refused the change fails and both holders keep the old record.
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelXsdImportEnvelopeTypeS0 content;
        if (ZelXsdImportEnvelopeTypeS0ConstructDefault(&content, l) == nullptr) return;
        if (ZelXsdImportEnvelopeTypeS0SetCodeCStr(&content, "ABC") && ZelXsdImportEnvelopeTypeS0SetLabelCStr(&content, "a")) {
            ZelXsdImportEnvelopeTypeS0 shared;
            ASSERT_NE(ZelXsdImportEnvelopeTypeS0ConstructCopy(&shared, &content), nullptr);
            bool changed = ZelXsdImportEnvelopeTypeS0SetCodeCStr(&shared, "XYZ");
            EXPECT_EQ(Str(&ZelXsdImportEnvelopeTypeS0GetImpl_(&content)->code), "ABC");
            EXPECT_EQ(Str(&ZelXsdImportEnvelopeTypeS0GetImpl_(&shared)->code), changed ? "XYZ" : "ABC");
            EXPECT_EQ(shared.sp.object == content.sp.object, !changed);
            ZelXsdImportEnvelopeTypeS0Destruct(&shared);
        }
        ZelXsdImportEnvelopeTypeS0Destruct(&content);
    });
}

} // namespace
