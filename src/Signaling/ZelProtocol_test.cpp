// The signalling base types: what each writes (names, short names, namespaces, attribute order,
// escaping), what the parser builds from documents of them, copy-on-write between handles, and
// that every constructor, setter, writer and parse gives back what it took when an allocation
// fails.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Xsd/ZelPropsXsd.h"
#include "Xsd/ZelProtocolRootsXsd.h"
#include "Xsd/ZelProtocolXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelRequirePeer.h"
#include "common/ZelTempDir.h"
#include "signaling/ZelProtocolTestKit.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the address sanitizer through __has_feature. The test is nested in its own #if
// because a preprocessor without that operator could not parse the call on the line that asks
// whether it exists.
#define ZEL_PROTOCOL_TEST_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC announces it through this macro instead. Should both apply, repeating an identical
// definition is allowed.
#define ZEL_PROTOCOL_TEST_LSAN 1
#endif
#ifdef ZEL_PROTOCOL_TEST_LSAN
// The C library keeps the search path of a locale found through LOCPATH for good; the leak
// checker is told to ignore it (declared here: g++ ships no header for it).
extern "C" void __lsan_disable(void);
// Closes the stretch opened by __lsan_disable; the two must be called in pairs, or later leaks
// would go unreported.
extern "C" void __lsan_enable(void);
#endif

namespace protocol_test {
namespace {

using zeltest::signaling::Parsed;
using zeltest::signaling::Write;

const std::string kNs = ZELPROTOCOL_NAMESPACE;
const char kOther[] = "urn:tesmo:test:other";

// The leading blank lets the text follow an element name directly, as in "<local" + Decl() + ">".
std::string Decl() { return " xmlns=\"" + kNs + "\""; }

// The group records of a value, for telling shared records from copies.
const ZelProtocolShowParametersS0Impl *ShowContent(const ZelProtocolShowParameters *x)
{
    // Reaches through the handle's record to the record of its content group. Two handles share
    // that group exactly when these pointers are equal, even if their outer records differ.
    return ZelProtocolShowParametersS0GetImpl_(&ZelProtocolShowParametersGetImpl_(x)->content);
}

// The schemas' namespaces are the schema host followed by "/ns/" and the schema's file name.
TEST(ProtocolNamespaces, AreTheSchemaHostWithThePathOfTheSchemaFile)
{
    for (const auto &[ns, path] : {std::pair{ZELPROTOCOL_NAMESPACE, "/ns/ZelProtocol.xsd"}, std::pair{ZELPROPS_NAMESPACE, "/ns/ZelProps.xsd"}}) {
        const std::string text = ns;
        EXPECT_EQ(text.rfind("http://", 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(path)) << text;
        EXPECT_EQ(text.find('/', 7), text.size() - std::string(path).size()) << text;
    }
}

TEST(ProtocolDialogId, WritesLocalThenRemoteAndDeclaresTheNamespaceOnlyWhereItIsNotInScope)
{
    ZelLedgerAllocator ledger;
    ZelProtocolDialogId id;
    ASSERT_NE(ZelProtocolDialogIdConstruct(&id, 7, ledger), nullptr);
    struct Case {
        // The default namespace in force at the place where the fragment is to stand.
        const char *scope;
        // The namespace to declare on the root element, or an empty text for no declaration.
        const char *declare;
        std::string expected;
    };
    // The three cases are: namespace in scope, so nothing is declared; foreign scope, so the child
    // declares it; foreign scope with a declaration on the root, from which the child inherits and
    // stays bare.
    const std::vector<Case> before = {
        {kNs.c_str(), "", "<dialogId><local>7</local></dialogId>"},
        {kOther, "", "<dialogId><local" + Decl() + ">7</local></dialogId>"},
        {kOther, kNs.c_str(), "<dialogId" + Decl() + "><local>7</local></dialogId>"},
    };
    // Both settings of the flag must give the same text, because neither dialogId nor local has a
    // short name.
    for (const Case &c : before)
        for (bool flag : {false, true})
            EXPECT_EQ(Write(ZelProtocolDialogIdEncode, &id, "dialogId", c.scope, flag, c.declare), c.expected) << c.scope;

    // The setter returns the address of the stored value, so the result serves both as the success
    // check and for reading back what was stored.
    ZelUint *remote = ZelProtocolDialogIdSetRemote(&id, 9);
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(*remote, 9u);
    EXPECT_TRUE(ZelProtocolDialogIdS0HasRemote(&ZelProtocolDialogIdGetImpl_(&id)->content));
    EXPECT_EQ(Write(ZelProtocolDialogIdEncode, &id, "dialogId", kNs.c_str(), false),
              "<dialogId><local>7</local><remote>9</remote></dialogId>");
    // A declaration on local does not reach its sibling, so remote has to repeat it.
    EXPECT_EQ(Write(ZelProtocolDialogIdEncode, &id, "dialogId", kOther, false),
              "<dialogId><local" + Decl() + ">7</local><remote" + Decl() + ">9</remote></dialogId>");
    ZelProtocolDialogIdDestruct(&id);
}

TEST(ProtocolHeader, ConstructedHeaderWritesNoIsFocusAndAnEmptyNameWritesOnlyTheContent)
{
    ZelLedgerAllocator ledger;
    ZelProtocolDialogId id;
    ASSERT_NE(ZelProtocolDialogIdConstruct(&id, 1, ledger), nullptr);
    // The remote part is set before the header is built from id, so it has to travel with the id
    // into the header.
    ASSERT_NE(ZelProtocolDialogIdSetRemote(&id, 2), nullptr);
    ZelProtocolHeaderInfo header;
    ASSERT_NE(ZelProtocolHeaderInfoConstruct(&header, &id, ledger), nullptr);
    // The id is released before the header is written, which shows that the header keeps its own
    // hold on what it was given.
    ZelProtocolDialogIdDestruct(&id);
    const std::string content = "<dialogId><local>1</local><remote>2</remote></dialogId>";
    EXPECT_EQ(Write(ZelProtocolHeaderInfoEncode, &header, "header", kNs.c_str(), true), "<header>" + content + "</header>");
    // With an empty name the start tag, the end tag and the attributes are left out and the
    // children stand alone, ready to be placed inside an element that the caller writes.
    EXPECT_EQ(Write(ZelProtocolHeaderInfoEncode, &header, "", kNs.c_str(), true), content);
    ZelProtocolHeaderInfoDestruct(&header);
}

// A parsed header: the isFocus default applies to parsed values only, the authinfo element is
// read under either name in any namespace, undeclared attributes are dropped; the short name is
// written under the flag, and both forms read back to the same value.
TEST(ProtocolHeader, ParsedHeadersWriteTheirDefaultAndTheShortNameUnderTheFlag)
{
    struct Case {
        const char *in;
        const char *longForm;
        const char *shortForm;
    };
    // 'TRUE' is read as true and written in lower case; a missing isFocus becomes false. In the
    // last case the prefix o is ignored when matching and is gone from the output, and an authinfo
    // that was read without an algorithm is written without one.
    const Case cases[] = {
        {"<header><dialogId><local>1</local></dialogId></header>",
         "<header isFocus=\"false\"><dialogId><local>1</local></dialogId></header>",
         "<header isFocus=\"false\"><dialogId><local>1</local></dialogId></header>"},
        {"<header isFocus='TRUE'><dialogId><local>1</local></dialogId></header>",
         "<header isFocus=\"true\"><dialogId><local>1</local></dialogId></header>",
         "<header isFocus=\"true\"><dialogId><local>1</local></dialogId></header>"},
        {"<header x='1' unparsed='u' isFocus='false'><dialogId><local>1</local><remote>2</remote></dialogId>"
         "<authinfo algorithm='md5' y='2'>s&amp;t</authinfo></header>",
         "<header isFocus=\"false\"><dialogId><local>1</local><remote>2</remote></dialogId>"
         "<authinfo algorithm=\"md5\">s&amp;t</authinfo></header>",
         "<header isFocus=\"false\"><dialogId><local>1</local><remote>2</remote></dialogId>"
         "<auth algorithm=\"md5\">s&amp;t</auth></header>"},
        {"<header xmlns:o='urn:o'><o:dialogId><o:local>3</o:local></o:dialogId><o:auth>k</o:auth></header>",
         "<header isFocus=\"false\"><dialogId><local>3</local></dialogId><authinfo>k</authinfo></header>",
         "<header isFocus=\"false\"><dialogId><local>3</local></dialogId><auth>k</auth></header>"},
    };
    ZelLedgerAllocator ledger;
    for (const Case &c : cases) {
        Parsed<ZelProtocolHeaderInfo> header(ZelProtocolRootsHeaderSchema, c.in, ledger);
        ASSERT_TRUE(header) << c.in;
        EXPECT_EQ(Write(ZelProtocolHeaderInfoEncode, header.get(), "header", kNs.c_str(), false), c.longForm);
        EXPECT_EQ(Write(ZelProtocolHeaderInfoEncode, header.get(), "header", kNs.c_str(), true), c.shortForm);
        // The short form goes through the parser and is written with long names. Getting the long
        // form back shows that both spellings build the same value.
        Parsed<ZelProtocolHeaderInfo> again(ZelProtocolRootsHeaderSchema, c.shortForm, ledger);
        ASSERT_TRUE(again);
        EXPECT_EQ(Write(ZelProtocolHeaderInfoEncode, again.get(), "header", kNs.c_str(), false), c.longForm);
    }
}

// Text and attribute values escape the double quote, the ampersand and the less-than sign and
// nothing else; the unparsed attribute text is written as it is, unless it would break the element.
TEST(ProtocolEscaping, TextsAndAttributesEscapeThreeCharactersAndUnparsedIsRawButChecked)
{
    ZelLedgerAllocator ledger;
    // The parser decodes all five entities, and the writer encodes three of them again. '>' and
    // the apostrophe therefore come out as plain characters, although they went in escaped.
    Parsed<ZelProtocolAuthenticationInfo> auth(
        ZelProtocolRootsAuthinfoSchema, "<authinfo algorithm='&quot;&amp;&lt;&gt;&apos;'>&quot;&amp;&lt;&gt;'</authinfo>", ledger);
    ASSERT_TRUE(auth);
    EXPECT_EQ(Write(ZelProtocolAuthenticationInfoEncode, auth.get(), "authinfo", kNs.c_str(), false),
              "<authinfo algorithm=\"&quot;&amp;&lt;>'\">&quot;&amp;&lt;>'</authinfo>");

    ZelProtocolSource source;
    ASSERT_NE(ZelProtocolSourceConstruct(&source, 1, "t\"&<", ledger), nullptr);
    ASSERT_NE(ZelProtocolSourceSetIdStr(&source, "i\"&<"), nullptr);
    ASSERT_NE(ZelProtocolSourceSetNameCStr(&source, "n\"&<>"), nullptr);
    ASSERT_NE(ZelProtocolSourceSetSignalCStr(&source, "s\"&<"), nullptr);
    // The unparsed text is stored only through the attribute group's set-child callback.
    ASSERT_TRUE(ZelProtocolSourceUnshare_(&source));
    // The record is fetched after the unshare call, not before it, because unsharing may put a new
    // record in place of the old one and leave an earlier pointer aimed at the wrong one.
    auto *impl = static_cast<ZelProtocolSourceImpl *>(ZelSharedPtrGet(&source.sp));
    const ZelXsdAttributeSet *set = ZelProtocolSourceType.attributes->attributesCell->attributes;
    // The attributes come out in the schema's order, not in the order of the calls: type was given
    // first, to the constructor, yet it stands after id, idStr and name. The text stops inside the
    // quotes of unparsed, so each entry below supplies the rest.
    const std::string attributes = "<source id=\"1\" idStr=\"i&quot;&amp;&lt;\" name=\"n&quot;&amp;&lt;>\" "
                                   "type=\"t&quot;&amp;&lt;\" signal=\"s&quot;&amp;&lt;\" unparsed=\"";
    // A text that would end the attribute's value or open a tag fails the write ("!") instead of
    // breaking the element; anything else goes out as it was stored.
    const struct {
        const char *unparsed;
        // Null stands for a write that must fail; otherwise it is the remainder of the element
        // after the opening quote of unparsed.
        const char *written;
    } raws[] = {
        {"a='1' &amp; b>", "a='1' &amp; b>\"></source>"},
        {"a=\"1\"", nullptr},
        {"<b", nullptr},
        {"tab\tbell\x07", nullptr},
    };
    for (const auto &r : raws) {
        SCOPED_TRACE(r.unparsed);
        ZelString raw;
        ASSERT_NE(ZelStringConstructCStr(&raw, r.unparsed, ledger), nullptr);
        // The same source is used for all the entries: each call replaces the text that the one
        // before it stored. The callback accepts even the unusable texts, since the check comes
        // with the write.
        EXPECT_TRUE(set->setChild(&impl->attributes, &raw, &set->anyAttributeUse));
        // The string is released before the write, so the source has to hold the text by itself.
        ZelStringDestruct(&raw);
        EXPECT_EQ(Write(ZelProtocolSourceEncode, &source, "source", kNs.c_str(), false),
                  r.written != nullptr ? attributes + r.written : std::string("!"));
    }
    ZelProtocolSourceDestruct(&source);

    // A character that XML does not allow fails the write instead of breaking the document.
    ZelProtocolSource control;
    ASSERT_NE(ZelProtocolSourceConstruct(&control, 1, "video", ledger), nullptr);
    // The setter takes the bell character without complaint. The failure comes from the writer, so
    // a successful setter is no promise that the value can be written.
    ASSERT_NE(ZelProtocolSourceSetNameCStr(&control, "bell\x07"), nullptr);
    EXPECT_EQ(Write(ZelProtocolSourceEncode, &control, "source", kNs.c_str(), false), "!");
    ZelProtocolSourceDestruct(&control);

    ZelProtocolVersionMismatch mismatch;
    ASSERT_NE(ZelProtocolVersionMismatchConstruct(&mismatch, "a&b", 1, ledger), nullptr);
    EXPECT_EQ(Write(ZelProtocolVersionMismatchEncode, &mismatch, "versionMismatch", kNs.c_str(), false),
              "<versionMismatch id=\"a&amp;b\" currentVersion=\"1\"></versionMismatch>");
    ZelProtocolVersionMismatchDestruct(&mismatch);
}

TEST(ProtocolShowParameters, MembersAreWrittenInTableOrderWhateverTheSetterOrder)
{
    ZelLedgerAllocator ledger;
    ZelProtocolShowParameters params;
    ASSERT_NE(ZelProtocolShowParametersConstruct(&params, ledger), nullptr);
    // Before any setter has run, the element has neither children nor attributes: members that
    // were not set are left out, not written as zero.
    EXPECT_EQ(Write(ZelProtocolShowParametersEncode, &params, "params", kNs.c_str(), true), "<params></params>");

    ZelProtocolResolution window, minimum;
    ASSERT_NE(ZelProtocolResolutionConstruct(&window, 640, 360, ledger), nullptr);
    ASSERT_NE(ZelProtocolResolutionConstruct(&minimum, 320, 180, ledger), nullptr);
    // The setters run from the last member to the first, so an output in call order would come out
    // reversed. Apart from the frame rate of 30, each number is the member's place in the output:
    // connectionId is 11th and gets 11, pixelRate is third and gets 3.
    ASSERT_NE(ZelProtocolShowParametersSetConnectionId(&params, 11), nullptr);
    ASSERT_NE(ZelProtocolShowParametersSetTemporalSpatialTradeoff(&params, 10), nullptr);
    ASSERT_NE(ZelProtocolShowParametersSetMinBandwidth(&params, 9), nullptr);
    ASSERT_NE(ZelProtocolShowParametersSetMinPixelRate(&params, 8), nullptr);
    ASSERT_NE(ZelProtocolShowParametersSetMinFramesPerSec(&params, 7), nullptr);
    ASSERT_NE(ZelProtocolShowParametersSetMinWindowSize(&params, &minimum), nullptr);
    ASSERT_NE(ZelProtocolShowParametersSetBandwidth(&params, 5), nullptr);
    ASSERT_NE(ZelProtocolShowParametersSetPreference(&params, 4), nullptr);
    ASSERT_NE(ZelProtocolShowParametersSetPixelRate(&params, 3), nullptr);
    ASSERT_NE(ZelProtocolShowParametersSetFramesPerSec(&params, 30), nullptr);
    ASSERT_NE(ZelProtocolShowParametersSetWindowSize(&params, &window), nullptr);
    // Both sizes are released before the first write, so the parameters must keep what they were
    // given.
    ZelProtocolResolutionDestruct(&window);
    ZelProtocolResolutionDestruct(&minimum);
    EXPECT_EQ(Write(ZelProtocolShowParametersEncode, &params, "params", kNs.c_str(), true),
              "<params><ws><w>640</w><h>360</h></ws><fps>30</fps><pr>3</pr><pref>4</pref><bw>5</bw>"
              "<mws><w>320</w><h>180</h></mws><mfps>7</mfps><mpr>8</mpr><mbw>9</mbw><tsto>10</tsto><cid>11</cid></params>");
    // The same value with the flag cleared: order and numbers stay as they were and the names
    // alone change, down to width and height inside the two sizes.
    EXPECT_EQ(Write(ZelProtocolShowParametersEncode, &params, "params", kNs.c_str(), false),
              "<params><windowSize><width>640</width><height>360</height></windowSize><framesPerSec>30</framesPerSec>"
              "<pixelRate>3</pixelRate><preference>4</preference><bandwidth>5</bandwidth>"
              "<minWindowSize><width>320</width><height>180</height></minWindowSize><minFramesPerSec>7</minFramesPerSec>"
              "<minPixelRate>8</minPixelRate><minBandwidth>9</minBandwidth>"
              "<temporalSpatialTradeoff>10</temporalSpatialTradeoff><connectionId>11</connectionId></params>");
    ZelProtocolShowParametersDestruct(&params);

    ZelProtocolShowParameters rate;
    // A value from the default constructor accepts setters just like one from the other
    // constructor. Its child has to declare the namespace, because the scope given is a foreign
    // one.
    ASSERT_NE(ZelProtocolShowParametersConstructDefault(&rate, ledger), nullptr);
    ASSERT_NE(ZelProtocolShowParametersSetFramesPerSec(&rate, 30), nullptr);
    EXPECT_EQ(Write(ZelProtocolShowParametersEncode, &rate, "params", kOther, true),
              "<params><fps" + Decl() + ">30</fps></params>");
    EXPECT_EQ(Write(ZelProtocolShowParametersEncode, &rate, "params", kOther, false),
              "<params><framesPerSec" + Decl() + ">30</framesPerSec></params>");
    ZelProtocolShowParametersDestruct(&rate);
}

TEST(ProtocolRemoteControl, ParametersWriteTheirRangeWithSixDecimalsAfterIdAndMode)
{
    ZelLedgerAllocator ledger;
    ZelProtocolRemoteControlParameter ranged, plain;
    ASSERT_NE(ZelProtocolRemoteControlParameterConstructCStr(&ranged, "zoom", "abs", ledger), nullptr);
    // The integer 1 is converted to a double on the way in, which is why it is read back as 1.0
    // and written as 1.000000.
    ZelFloat64 *min = ZelProtocolRemoteControlParameterSetMin(&ranged, 1);
    ASSERT_NE(min, nullptr);
    EXPECT_EQ(*min, 1.0);
    ASSERT_NE(ZelProtocolRemoteControlParameterSetMax(&ranged, 4), nullptr);
    // This parameter is built from ZelStrings, the other from C strings. It gets no range, so min
    // and max must be missing from its text and not appear as zeros.
    ZelString id, mode;
    ZelStringConstructCStr(&id, "pan", ledger);
    ZelStringConstructCStr(&mode, "rel", ledger);
    ASSERT_NE(ZelProtocolRemoteControlParameterConstruct(&plain, &id, &mode, ledger), nullptr);
    ZelStringDestruct(&id);
    ZelStringDestruct(&mode);
    EXPECT_EQ(Write(ZelProtocolRemoteControlParameterEncode, &ranged, "parameter", kNs.c_str(), false),
              "<parameter id=\"zoom\" mode=\"abs\" min=\"1.000000\" max=\"4.000000\"></parameter>");
    EXPECT_EQ(Write(ZelProtocolRemoteControlParameterEncode, &plain, "parameter", kNs.c_str(), false),
              "<parameter id=\"pan\" mode=\"rel\"></parameter>");

    ZelProtocolRemoteControl rc;
    ASSERT_NE(ZelProtocolRemoteControlConstructCStr(&rc, "a&b", ledger), nullptr);
    EXPECT_EQ(Write(ZelProtocolRemoteControlEncode, &rc, "rc", kNs.c_str(), false), "<rc id=\"a&amp;b\"></rc>");
    ZelVector_ZelProtocolRemoteControlParameter list;
    ZelVector_ZelProtocolRemoteControlParameterConstruct(&list, ledger);
    // An empty list is a valid argument: the setter succeeds, and the element is written as if no
    // list had been set.
    ASSERT_NE(ZelProtocolRemoteControlSetParameter(&rc, &list), nullptr);
    EXPECT_EQ(Write(ZelProtocolRemoteControlEncode, &rc, "rc", kNs.c_str(), false), "<rc id=\"a&amp;b\"></rc>");
    ASSERT_TRUE(ZelVector_ZelProtocolRemoteControlParameterPushBack(&list, &ranged));
    ASSERT_TRUE(ZelVector_ZelProtocolRemoteControlParameterPushBack(&list, &plain));
    // The result is the list held by the remote control, checked through its size. The caller's
    // own list is still separate and is destructed further down.
    ZelVector_ZelProtocolRemoteControlParameter *stored = ZelProtocolRemoteControlSetParameter(&rc, &list);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(ZelVector_ZelProtocolRemoteControlParameterSize(stored), 2u);
    // Each parameter carries its own declaration, placed before its attributes. The flag is set,
    // but rc and parameter have one name, so nothing is shortened.
    EXPECT_EQ(Write(ZelProtocolRemoteControlEncode, &rc, "rc", kOther, true),
              "<rc id=\"a&amp;b\"><parameter" + Decl() + " id=\"zoom\" mode=\"abs\" min=\"1.000000\" max=\"4.000000\">"
              "</parameter><parameter" + Decl() + " id=\"pan\" mode=\"rel\"></parameter></rc>");
    ZelVector_ZelProtocolRemoteControlParameterDestruct(&list);
    ZelProtocolRemoteControlDestruct(&rc);
    ZelProtocolRemoteControlParameterDestruct(&ranged);
    ZelProtocolRemoteControlParameterDestruct(&plain);
}

// A thread whose numeric locale writes a decimal comma still writes and reads the range of a
// remote-control parameter with a point. The locale is built from Debian's locale sources.
TEST(ProtocolRemoteControl, RangesAreWrittenAndReadWithAPointWhateverTheLocale)
{
    ZelTempDir dir("zellocale");
    // The output name contains a slash, so localedef writes a directory there and leaves the
    // system's locale archive alone. With -c it goes on in spite of warnings.
    const std::string build = "localedef -i de_DE -c -f UTF-8 " + dir.Path("de_DE.UTF-8") + " >/dev/null 2>&1";
    ZEL_REQUIRE_PEER(std::system(build.c_str()) == 0, "localedef and the de_DE locale source (Debian package locales)");
    // LOCPATH directs the C library to the temporary directory, where newlocale then finds the
    // locale by its name.
    setenv("LOCPATH", dir.path().c_str(), 1);
#ifdef ZEL_PROTOCOL_TEST_LSAN
    // Leak checking is off for this one call, so leaks in the rest of the test are still reported.
    __lsan_disable();
#endif
    const locale_t comma = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
#ifdef ZEL_PROTOCOL_TEST_LSAN
    __lsan_enable();
#endif
    // Once the locale is loaded the variable is no longer needed, and leaving it set would send
    // later lookups in this process to a directory that goes away with the test.
    unsetenv("LOCPATH");
    ZEL_REQUIRE_PEER(comma != nullptr, "the de_DE.UTF-8 locale built by localedef");
    // The thread's locale comes back (and the built one goes) however the test ends.
    struct ThreadLocale {
        // The initialiser below switches the thread over: uselocale(comma) installs the built
        // locale and returns the one that was in force, which is kept as previous.
        locale_t built, previous;
        ~ThreadLocale()
        {
            // The order matters: the thread must leave the built locale before it is freed, since
            // freeing a locale that is in use is undefined.
            uselocale(previous);
            freelocale(built);
        }
    } scope{comma, uselocale(comma)};
    char probe[32];
    // Without this probe the test could pass for the wrong reason: had the locale not taken
    // effect, a writer that follows it would print a point as well.
    std::snprintf(probe, sizeof probe, "%f", 1.5);
    EXPECT_STREQ(probe, "1,500000") << "the locale writes a decimal comma";

    ZelLedgerAllocator ledger;
    ZelProtocolRemoteControlParameter p;
    ASSERT_NE(ZelProtocolRemoteControlParameterConstructCStr(&p, "zoom", "abs", ledger), nullptr);
    ASSERT_NE(ZelProtocolRemoteControlParameterSetMin(&p, 1), nullptr);
    ASSERT_NE(ZelProtocolRemoteControlParameterSetMax(&p, 2.5), nullptr);
    EXPECT_EQ(Write(ZelProtocolRemoteControlParameterEncode, &p, "parameter", kNs.c_str(), false),
              "<parameter id=\"zoom\" mode=\"abs\" min=\"1.000000\" max=\"2.500000\"></parameter>");
    ZelProtocolRemoteControlParameterDestruct(&p);
    // Reading is the other half. A conversion that followed the locale would stop at the point and
    // take 0.25 for 0; the second number adds a sign and an exponent, with -1.5e1 meaning -15.
    Parsed<ZelProtocolRemoteControlParameter> parsed(ZelProtocolRootsParameterSchema,
                                                     "<parameter id='z' mode='m' min='0.25' max='-1.5e1'/>", ledger);
    ASSERT_TRUE(parsed);
    // The doubles are looked at in the attribute record itself. Both values are exact in binary,
    // so comparing them with == is sound.
    const ZelProtocolRemoteControlParameterAttrsImpl *attrs =
        ZelProtocolRemoteControlParameterAttrsGetImpl_(&ZelProtocolRemoteControlParameterGetImpl_(parsed.get())->attributes);
    EXPECT_EQ(attrs->min, 0.25);
    EXPECT_EQ(attrs->max, -15.0);
}

TEST(ProtocolSource, ConstructedSourceWritesExactlyItsTwoAttributesAndShortNamesOnlyWhereGiven)
{
    ZelLedgerAllocator ledger;
    ZelProtocolSource source;
    ASSERT_NE(ZelProtocolSourceConstruct(&source, 5, "video", ledger), nullptr);
    EXPECT_EQ(Write(ZelProtocolSourceEncode, &source, "source", kNs.c_str(), true),
              "<source id=\"5\" type=\"video\"></source>");
    // The pointer separates two outcomes that a plain bool would mix up: null means that the
    // setter failed, while a stored false is read through the pointer.
    ZelBool *dyn = ZelProtocolSourceSetDyn(&source, false);
    ASSERT_NE(dyn, nullptr);
    EXPECT_FALSE(*dyn);
    // Set after the type, but written between id and type, because the order comes from the
    // schema.
    ASSERT_NE(ZelProtocolSourceSetSecondaryId(&source, 6), nullptr);

    ZelVector_ZelProtocolProperty props;
    ZelVector_ZelProtocolPropertyConstruct(&props, ledger);
    // Each property is released once it has been pushed, so the list alone keeps the two entries
    // alive.
    for (const auto &[name, value] : {std::pair{"a", "1"}, std::pair{"b", "2"}}) {
        ZelProtocolProperty p;
        ASSERT_NE(ZelProtocolPropertyConstruct(&p, name, value, ledger), nullptr);
        ASSERT_TRUE(ZelVector_ZelProtocolPropertyPushBack(&props, &p));
        ZelProtocolPropertyDestruct(&p);
    }
    ZelProtocolSsrcMap map;
    ASSERT_NE(ZelProtocolSsrcMapConstructDefault(&map, ledger), nullptr);
    ASSERT_NE(ZelProtocolSsrcMapSetConnId(&map, 3), nullptr);
    // The map is written before it has any ssrc, which shows that connId does not depend on there
    // being children.
    EXPECT_EQ(Write(ZelProtocolSsrcMapEncode, &map, "ssrcMap", kNs.c_str(), true), "<ssrcMap connId=\"3\"></ssrcMap>");
    ZelVector_ZelUint ssrcs;
    ZelVector_ZelUintConstruct(&ssrcs, ledger);
    for (ZelUint s : {10u, 11u}) ASSERT_TRUE(ZelVector_ZelUintPushBack(&ssrcs, &s));
    ASSERT_NE(ZelProtocolSsrcMapSetSsrc(&map, &ssrcs), nullptr);
    ZelVector_ZelProtocolSsrcMap maps;
    ZelVector_ZelProtocolSsrcMapConstruct(&maps, ledger);
    ASSERT_TRUE(ZelVector_ZelProtocolSsrcMapPushBack(&maps, &map));
    ZelProtocolRemoteControl rc;
    ASSERT_NE(ZelProtocolRemoteControlConstructCStr(&rc, "cam", ledger), nullptr);
    ASSERT_NE(ZelProtocolSourceSetProperties(&source, &props), nullptr);
    ASSERT_NE(ZelProtocolSourceSetSsrcMap(&source, &maps), nullptr);
    ZelProtocolRemoteControl *storedRc = ZelProtocolSourceSetRc(&source, &rc);
    ASSERT_NE(storedRc, nullptr);
    // Comparing the record pointers tells sharing from copying, a difference that the written text
    // could not show.
    EXPECT_EQ(storedRc->sp.object, rc.sp.object) << "the source shares the remote-control record";
    // This part is the same in both forms, because ssrcMap, ssrc and rc have no short names.
    const std::string tail = "<ssrcMap connId=\"3\"><ssrc>10</ssrc><ssrc>11</ssrc></ssrcMap><rc id=\"cam\"></rc></source>";
    EXPECT_EQ(Write(ZelProtocolSourceEncode, &source, "source", kNs.c_str(), true),
              "<source id=\"5\" secondaryId=\"6\" type=\"video\" dyn=\"false\"><prop><nm>a</nm><val>1</val></prop>"
              "<prop><nm>b</nm><val>2</val></prop>" + tail);
    // With the flag cleared, prop, nm and val become properties, name and value. Each entry of the
    // list is an element of its own, with no wrapper around the two.
    EXPECT_EQ(Write(ZelProtocolSourceEncode, &source, "source", kNs.c_str(), false),
              "<source id=\"5\" secondaryId=\"6\" type=\"video\" dyn=\"false\"><properties><name>a</name><value>1</value>"
              "</properties><properties><name>b</name><value>2</value></properties>" + tail);
    // The originals are released before the source. It still shares the remote-control record, so
    // this destruct gives up one share and must not free the record.
    ZelProtocolRemoteControlDestruct(&rc);
    ZelVector_ZelProtocolSsrcMapDestruct(&maps);
    ZelVector_ZelUintDestruct(&ssrcs);
    ZelProtocolSsrcMapDestruct(&map);
    ZelVector_ZelProtocolPropertyDestruct(&props);
    ZelProtocolSourceDestruct(&source);
}

TEST(ProtocolIdentity, IdentitiesAndVersionMismatchesWriteTheirMembers)
{
    ZelLedgerAllocator ledger;
    ZelProtocolIdentity identity;
    // The caller chooses the root's name, here "id"; the flag affects just the children, which are
    // n and v or name and version.
    ASSERT_NE(ZelProtocolIdentityConstruct(&identity, "client", "1.0", ledger), nullptr);
    EXPECT_EQ(Write(ZelProtocolIdentityEncode, &identity, "id", kNs.c_str(), true), "<id><n>client</n><v>1.0</v></id>");
    EXPECT_EQ(Write(ZelProtocolIdentityEncode, &identity, "id", kNs.c_str(), false),
              "<id><name>client</name><version>1.0</version></id>");
    ZelProtocolIdentityDestruct(&identity);

    // Empty texts are written as a start and an end tag, never as an empty-element tag.
    ZelProtocolIdentity blank;
    ASSERT_NE(ZelProtocolIdentityConstructDefault(&blank, ledger), nullptr);
    EXPECT_EQ(Write(ZelProtocolIdentityEncode, &blank, "id", kNs.c_str(), true), "<id><n></n><v></v></id>");
    ZelProtocolIdentityDestruct(&blank);

    ZelProtocolVersionMismatch mismatch, empty;
    ASSERT_NE(ZelProtocolVersionMismatchConstruct(&mismatch, "CNCP", 2, ledger), nullptr);
    // A default-built mismatch still writes both attributes, as an empty id and version 0, unlike
    // the optional attributes of a source, which are missing until they are set.
    ASSERT_NE(ZelProtocolVersionMismatchConstructDefault(&empty, ledger), nullptr);
    EXPECT_EQ(Write(ZelProtocolVersionMismatchEncode, &mismatch, "versionMismatch", kNs.c_str(), true),
              "<versionMismatch id=\"CNCP\" currentVersion=\"2\"></versionMismatch>");
    EXPECT_EQ(Write(ZelProtocolVersionMismatchEncode, &empty, "versionMismatch", kNs.c_str(), true),
              "<versionMismatch id=\"\" currentVersion=\"0\"></versionMismatch>");
    ZelProtocolVersionMismatchDestruct(&mismatch);
    ZelProtocolVersionMismatchDestruct(&empty);
}

using Writer = std::function<std::string(const std::string &in, ZelAllocator *a)>;

// Parses a document of one type and writes the value back with long names.
template <class T>
Writer Through(const ZelXsdSchema &schema, zeltest::signaling::EncodeFn<T> encode, const char *name)
{
    // The schema is captured by reference and must outlive the writer; the schemas passed below
    // have static storage duration, so that holds. Hiding the type T behind a std::function lets
    // documents of different types share one table.
    return [&schema, encode, name](const std::string &in, ZelAllocator *a) {
        // The parsed value lives on the allocator passed in and is released when the call returns,
        // after the text has been made.
        Parsed<T> v(schema, in, a);
        // A marker no document can produce: a failed parse then appears as a mismatch that names
        // the cause, and the encoder is not called with a null value.
        return v ? Write(encode, v.get(), name, ZELPROTOCOL_NAMESPACE, false) : std::string("(refused)");
    };
}

// Documents of each type read and written back (long names, namespace in scope): short names
// read as long ones, unknown children are kept raw after the declared ones, undeclared
// attributes (a literal "unparsed" too) are dropped, defaults apply, numbers read as built.
TEST(ProtocolParse, DocumentsOfEachTypeReadBackToWhatTheyMean)
{
    struct Case {
        Writer write;
        const char *in;
        const char *out;
    };
    // Some results need a second look: id='010' is read as octal and comes out as 8, a source
    // without dyn gets dyn="true", min='0.5' is written with six decimals, and the attributes of
    // versionMismatch are put in schema order. In the dialogId case a prefixed and an unprefixed
    // child are both recognised.
    const Case cases[] = {
        {Through(ZelProtocolRootsParamsSchema, ZelProtocolShowParametersEncode, "params"),
         "<params><fps>30</fps><cid>4</cid><extra a='1'>e</extra></params>",
         "<params><framesPerSec>30</framesPerSec><connectionId>4</connectionId><extra a=\"1\">e</extra></params>"},
        {Through(ZelProtocolRootsParamsSchema, ZelProtocolShowParametersEncode, "params"),
         "<params><ws><w>1</w><h>2</h></ws><framesPerSec>30</framesPerSec></params>",
         "<params><windowSize><width>1</width><height>2</height></windowSize><framesPerSec>30</framesPerSec></params>"},
        {Through(ZelProtocolRootsIdentitySchema, ZelProtocolIdentityEncode, "identity"),
         "<identity><n>c</n><v>1</v></identity>", "<identity><name>c</name><version>1</version></identity>"},
        {Through(ZelProtocolRootsPropertySchema, ZelProtocolPropertyEncode, "property"),
         "<property><nm>a</nm><val>b</val><note>n</note></property>",
         "<property><name>a</name><value>b</value><note>n</note></property>"},
        {Through(ZelProtocolRootsRcSchema, ZelProtocolRemoteControlEncode, "rc"),
         "<rc id='r'><parameter id='1' mode='m'/><parameter id='2' mode='m' min='0.5'/><parameter id='3' mode='m'/>"
         "<z>q</z></rc>",
         "<rc id=\"r\"><parameter id=\"1\" mode=\"m\"></parameter><parameter id=\"2\" mode=\"m\" min=\"0.500000\">"
         "</parameter><parameter id=\"3\" mode=\"m\"></parameter><z>q</z></rc>"},
        {Through(ZelProtocolRootsSourceSchema, ZelProtocolSourceEncode, "source"),
         "<source id='010' type='video' foo='1' unparsed='u'><prop><nm>a</nm><val>1</val></prop>"
         "<ssrcMap connId='2'><ssrc>7</ssrc></ssrcMap></source>",
         "<source id=\"8\" type=\"video\" dyn=\"true\"><properties><name>a</name><value>1</value></properties>"
         "<ssrcMap connId=\"2\"><ssrc>7</ssrc></ssrcMap></source>"},
        {Through(ZelProtocolRootsSourceSchema, ZelProtocolSourceEncode, "source"),
         "<source id='1' type='audio' dyn='false'/>", "<source id=\"1\" type=\"audio\" dyn=\"false\"></source>"},
        {Through(ZelProtocolRootsVersionMismatchSchema, ZelProtocolVersionMismatchEncode, "versionMismatch"),
         "<versionMismatch currentVersion='3' id='CNCP'/>",
         "<versionMismatch id=\"CNCP\" currentVersion=\"3\"></versionMismatch>"},
        {Through(ZelProtocolRootsDialogIdSchema, ZelProtocolDialogIdEncode, "dialogId"),
         "<p:dialogId xmlns:p='urn:p'><p:local>4</p:local><remote>5</remote></p:dialogId>",
         "<dialogId><local>4</local><remote>5</remote></dialogId>"},
    };
    ZelLedgerAllocator ledger;
    for (const Case &c : cases) EXPECT_EQ(c.write(c.in, ledger), c.out) << c.in;
}

TEST(ProtocolCopyOnWrite, ChangingOneHandleLeavesTheOtherAndSharesWhatWasNotTouched)
{
    ZelLedgerAllocator ledger;
    ZelProtocolShowParameters first, second;
    ZelProtocolResolution window;
    ASSERT_NE(ZelProtocolShowParametersConstructDefault(&first, ledger), nullptr);
    ASSERT_NE(ZelProtocolResolutionConstruct(&window, 640, 360, ledger), nullptr);
    // The window is stored before the copy is made, so both handles start out with the same nested
    // record.
    ASSERT_NE(ZelProtocolShowParametersSetWindowSize(&first, &window), nullptr);
    ZelProtocolResolutionDestruct(&window);
    ASSERT_NE(ZelProtocolShowParametersConstructCopy(&second, &first), nullptr);
    // Only the content group should be copied by this call, since the frame rate lives there. The
    // checks below go level by level: first lacks the member, the content records differ, and the
    // window record and the attribute group are still shared.
    ASSERT_NE(ZelProtocolShowParametersSetFramesPerSec(&second, 30), nullptr);
    EXPECT_FALSE(ZelProtocolShowParametersS0HasFramesPerSec(&ZelProtocolShowParametersGetImpl_(&first)->content));
    EXPECT_TRUE(ZelProtocolShowParametersS0HasFramesPerSec(&ZelProtocolShowParametersGetImpl_(&second)->content));
    EXPECT_NE(ShowContent(&first), ShowContent(&second));
    // Copying the content group duplicates the handle on the window, not the window's record, so
    // the two sizes remain one object.
    EXPECT_EQ(ShowContent(&first)->windowSize.sp.object, ShowContent(&second)->windowSize.sp.object);
    EXPECT_EQ(ZelProtocolShowParametersGetImpl_(&first)->attributes.sp.object,
              ZelProtocolShowParametersGetImpl_(&second)->attributes.sp.object);
    ZelProtocolShowParametersDestruct(&first);
    ZelProtocolShowParametersDestruct(&second);

    ZelProtocolDialogId a, b;
    ASSERT_NE(ZelProtocolDialogIdConstruct(&a, 1, ledger), nullptr);
    ASSERT_NE(ZelProtocolDialogIdConstructDefault(&b, ledger), nullptr);
    // b already owns a record when the assignment comes. It has to let go of that one and take a
    // share in a's, which the ledger would otherwise find still allocated.
    ASSERT_NE(ZelProtocolDialogIdAssign(&b, &a), nullptr);
    EXPECT_EQ(a.sp.object, b.sp.object);
    ASSERT_NE(ZelProtocolDialogIdSetRemote(&b, 9), nullptr);
    EXPECT_EQ(Write(ZelProtocolDialogIdEncode, &a, "dialogId", kNs.c_str(), false), "<dialogId><local>1</local></dialogId>");
    // Setting remote touched the content alone, so the attribute group is still common to both
    // handles.
    EXPECT_EQ(ZelProtocolDialogIdGetImpl_(&a)->attributes.sp.object, ZelProtocolDialogIdGetImpl_(&b)->attributes.sp.object);
    ZelProtocolDialogIdDestruct(&a);
    ZelProtocolDialogIdDestruct(&b);

    ZelProtocolSource s, t;
    ASSERT_NE(ZelProtocolSourceConstruct(&s, 1, "video", ledger), nullptr);
    ASSERT_NE(ZelProtocolSourceSetNameCStr(&s, "old"), nullptr);
    ASSERT_NE(ZelProtocolSourceConstructCopy(&t, &s), nullptr);
    // The mirror image of the cases above: name is an attribute, so the attribute group is copied
    // and the content group stays shared.
    ASSERT_NE(ZelProtocolSourceSetNameCStr(&t, "new"), nullptr);
    EXPECT_EQ(Write(ZelProtocolSourceEncode, &s, "s", kNs.c_str(), false), "<s id=\"1\" name=\"old\" type=\"video\"></s>");
    EXPECT_EQ(Write(ZelProtocolSourceEncode, &t, "s", kNs.c_str(), false), "<s id=\"1\" name=\"new\" type=\"video\"></s>");
    EXPECT_EQ(ZelProtocolSourceGetImpl_(&s)->content.sp.object, ZelProtocolSourceGetImpl_(&t)->content.sp.object);
    ZelProtocolSourceDestruct(&s);
    ZelProtocolSourceDestruct(&t);

    ZelProtocolRemoteControlParameter p, q;
    ASSERT_NE(ZelProtocolRemoteControlParameterConstructCStr(&p, "i", "m", ledger), nullptr);
    ASSERT_NE(ZelProtocolRemoteControlParameterConstructDefault(&q, ledger), nullptr);
    // The assignment goes onto a handle that was built by default, after which a change to q must
    // leave p without a min.
    ASSERT_NE(ZelProtocolRemoteControlParameterAssign(&q, &p), nullptr);
    ASSERT_NE(ZelProtocolRemoteControlParameterSetMin(&q, 2), nullptr);
    EXPECT_EQ(Write(ZelProtocolRemoteControlParameterEncode, &p, "p", kNs.c_str(), false), "<p id=\"i\" mode=\"m\"></p>");
    ZelProtocolRemoteControlParameterDestruct(&p);
    ZelProtocolRemoteControlParameterDestruct(&q);

    // A handle without a record refuses every setter.
    ZelProtocolDialogId none;
    // An empty shared pointer stands for a handle that never got a record. Nothing is allocated
    // for it, and the setter must report failure through null instead of reaching through the
    // missing record.
    ZelSharedPtrConstructEmpty(&none.sp);
    EXPECT_EQ(ZelProtocolDialogIdSetRemote(&none, 1), nullptr);
}

} // namespace
} // namespace protocol_test
