// Component properties under "props": what they write (members in order, namespaces, the
// identities' short names), what the parser takes (namespace-checked children, attributes not
// read), copy-on-write, and clean failure of every constructor, setter and parse.
#include <gtest/gtest.h>

#include <string>

#include "Xsd/ZelPropsXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "signaling/ZelProtocolTestKit.h"

namespace props_test {
namespace {

using zeltest::signaling::Parsed;

const std::string kPropsNs = ZELPROPS_NAMESPACE;
const std::string kProtoNs = ZELPROTOCOL_NAMESPACE;

// Encodes the properties as a root element, with flag 1 asking for the short names. The output
// string uses the default allocator, so refusals in a test's ledger do not hit it. A failed
// encoding gives "!", which no expected document equals.
std::string Root(const ZelComponentProperties *props, bool shortNames)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    const bool ok = ZelPropsPropsEncodeRoot(props, shortNames ? 1u : 0u, &out);
    std::string text = ok ? zeltest::Str(&out) : "!";
    ZelStringDestruct(&out);
    return text;
}

// Reaches through both shared layers to the content record, so that tests can compare the objects
// held and not just their text.
const ZelComponentPropertiesS0Impl *Content(const ZelComponentProperties *x)
{
    return ZelComponentPropertiesS0GetImpl_(&ZelComponentPropertiesGetImpl_(x)->content);
}

TEST(ComponentProperties, MembersAreWrittenInOrderWithTheIdentitiesInTheirOwnNamespace)
{
    ZelLedgerAllocator ledger;
    ZelComponentProperties props;
    ASSERT_NE(ZelComponentPropertiesConstruct(&props, ledger), nullptr);
    const std::string open = "<props xmlns=\"" + kPropsNs + "\">";
    // With no member set, the root is still written as an opening and a closing tag.
    EXPECT_EQ(Root(&props, false), open + "</props>");

    // Minutes of arc, truncated toward zero: 48.75 degrees north, 7.2333 degrees west.
    const struct {
        // The longitudes lie on either side of a whole minute: -7.2333 * 60 is -433.998 and is cut
        // to -433, while -7.2334 * 60 is -434.004 and gives -434. Rounding to nearest would give
        // -434 for both.
        double latitude, longitude;
        ZelInt lat, lon;
    } places[] = {{48.75, -7.2333, 2925, -433}, {48.15, -7.2334, 2889, -434}};
    for (const auto &place : places) {
        ZelGeoCoords loc;
        ASSERT_NE(ZelGeoCoordsConstructDefault(&loc, ledger), nullptr);
        ASSERT_NE(ZelGeoCoordsSetLat(&loc, static_cast<ZelInt>(place.latitude * 60)), nullptr);
        ZelInt *lon = ZelGeoCoordsSetLon(&loc, static_cast<ZelInt>(place.longitude * 60));
        ASSERT_NE(lon, nullptr);
        EXPECT_EQ(*lon, place.lon);
        // The pool is set before the location, yet the location is expected first in the text: the
        // order written does not follow the order of the calls.
        ASSERT_NE(ZelComponentPropertiesSetPoolCStr(&props, "eu"), nullptr);
        ASSERT_NE(ZelComponentPropertiesSetLoc(&props, &loc), nullptr);
        // Can go at once, because the properties keep their own reference to the location.
        ZelGeoCoordsDestruct(&loc);
        EXPECT_EQ(Root(&props, true), open + "<loc><lat>" + std::to_string(place.lat) + "</lat><lon>" +
                                          std::to_string(place.lon) + "</lon></loc><pool>eu</pool></props>");
    }

    ZelVector_ZelProtocolIdentity ids;
    ZelVector_ZelProtocolIdentityConstruct(&ids, ledger);
    ZelProtocolIdentity id;
    ASSERT_NE(ZelProtocolIdentityConstruct(&id, "client", "1.0", ledger), nullptr);
    ASSERT_TRUE(ZelVector_ZelProtocolIdentityPushBack(&ids, &id));
    // The list has its own copy of the identity by now, and the properties in turn keep what they
    // need of the list, so both locals are destructed before encoding.
    ZelProtocolIdentityDestruct(&id);
    ASSERT_NE(ZelComponentPropertiesSetId(&props, &ids), nullptr);
    ZelVector_ZelProtocolIdentityDestruct(&ids);
    ASSERT_NE(ZelComponentPropertiesSetNameCStr(&props, "a&b"), nullptr);
    // The identity's children belong to the protocol namespace, so each one declares it again,
    // while the id element around them stays in the namespace of the properties.
    const std::string proto = " xmlns=\"" + kProtoNs + "\"";
    // The location is the one from the second pass of the loop, which replaced the first. The
    // short form changes only the identity's children, to n and v; the properties' own name
    // element keeps its name, and its ampersand is escaped.
    EXPECT_EQ(Root(&props, true), open + "<name>a&amp;b</name><loc><lat>2889</lat><lon>-434</lon></loc><pool>eu</pool><id><n" +
                                      proto + ">client</n><v" + proto + ">1.0</v></id></props>");
    EXPECT_EQ(Root(&props, false), open + "<name>a&amp;b</name><loc><lat>2889</lat><lon>-434</lon></loc><pool>eu</pool><id><name" +
                                       proto + ">client</name><version" + proto + ">1.0</version></id></props>");
    ZelComponentPropertiesDestruct(&props);
}

TEST(ComponentProperties, ReadingTakesOnlyItsOwnNamespaceAndIgnoresAttributes)
{
    ZelLedgerAllocator ledger;
    // The identity uses the short names, and the last child has the local name of a member but
    // another namespace, so it tests that matching looks at both.
    const std::string plain = "<props xmlns='" + kPropsNs + "'><pool>eu</pool><link>l</link><instance>i</instance>"
                              "<id><n>client</n><v>2</v></id><o:name xmlns:o='urn:o'>x</o:name></props>";
    // Same children as above, with attributes added on the root and on the pool, so any difference
    // in the output would come from the attributes.
    const std::string attributed = "<props xmlns='" + kPropsNs + "' a='1' b='2'><pool c='3'>eu</pool><link>l</link>"
                                   "<instance>i</instance><id><n>client</n><v>2</v></id><o:name xmlns:o='urn:o'>x</o:name>"
                                   "</props>";
    Parsed<ZelComponentProperties> a(ZelPropsPropsSchema, plain, ledger), b(ZelPropsPropsSchema, attributed, ledger);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    // The foreign name element does not fill the name member; it is kept among the unmatched
    // children instead, which the next check shows.
    EXPECT_FALSE(ZelComponentPropertiesS0HasName(&ZelComponentPropertiesGetImpl_(a.get())->content));
    EXPECT_TRUE(ZelComponentPropertiesS0HasAny(&ZelComponentPropertiesGetImpl_(a.get())->content));
    EXPECT_EQ(Root(a.get(), false), Root(b.get(), false));
    EXPECT_EQ(Root(a.get(), false).find("a=\"1\""), std::string::npos);
    // Short names are accepted on reading and come out long here, because the long form was asked
    // for. The foreign child is written back with its prefix and its declaration.
    EXPECT_EQ(Root(a.get(), false), "<props xmlns=\"" + kPropsNs + "\"><pool>eu</pool><link>l</link><instance>i</instance><id><name xmlns=\"" +
                                        kProtoNs + "\">client</name><version xmlns=\"" + kProtoNs +
                                        "\">2</version></id><o:name xmlns:o=\"urn:o\">x</o:name></props>");
    // The children of another namespace are not the members.
    Parsed<ZelComponentProperties> foreign(ZelPropsPropsSchema, "<props xmlns='" + kPropsNs + "'><pool xmlns='urn:o'>eu</pool></props>",
                                           ledger);
    // A foreign child does not make the parse fail; it just leaves the pool member unset.
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(ZelComponentPropertiesS0HasPool(&ZelComponentPropertiesGetImpl_(foreign.get())->content));
}

// Two handles start out sharing one content record. Setting the location through the second must
// give it a record of its own and leave the first as it was.
TEST(ComponentProperties, SettingTheLocationOfASharedValueLeavesTheOtherHandle)
{
    ZelLedgerAllocator ledger;
    ZelComponentProperties first, second;
    ZelGeoCoords here, there;
    ASSERT_NE(ZelComponentPropertiesConstructDefault(&first, ledger), nullptr);
    ASSERT_NE(ZelGeoCoordsConstructDefault(&here, ledger), nullptr);
    ASSERT_NE(ZelGeoCoordsConstructDefault(&there, ledger), nullptr);
    ASSERT_NE(ZelGeoCoordsSetLat(&there, 60), nullptr);
    ASSERT_NE(ZelComponentPropertiesSetLoc(&first, &here), nullptr);
    ASSERT_NE(ZelComponentPropertiesConstructCopy(&second, &first), nullptr);
    ASSERT_NE(ZelComponentPropertiesSetLoc(&second, &there), nullptr);
    // Object addresses are compared, which shows that each handle refers to the very location it
    // was given and not to an equal copy.
    EXPECT_EQ(Content(&first)->loc.sp.object, here.sp.object);
    EXPECT_EQ(Content(&second)->loc.sp.object, there.sp.object);
    ZelGeoCoordsDestruct(&here);
    ZelGeoCoordsDestruct(&there);
    ZelComponentPropertiesDestruct(&first);
    ZelComponentPropertiesDestruct(&second);
}

TEST(ComponentProperties, EveryConstructorSetterAndParseFailsCleanly)
{
    // Holds one identity in short names, one in long names and an element that is no member, so
    // that refusals meet each of these reading paths.
    const std::string doc = "<props xmlns='" + kPropsNs + "'><name>n</name><loc><lat>1</lat><lon>2</lon></loc><pool>p</pool>"
                            "<id><n>a</n><v>1</v></id><id><name>b</name><version>2</version></id><x/></props>";
    ZelForEachRefusal([&doc](ZelLedgerAllocator &ledger) {
        // The result is not checked, since a refusal may fall inside the parse; what counts is
        // that a partly built value is given back.
        Parsed<ZelComponentProperties> parsed(ZelPropsPropsSchema, doc, ledger);
        ZelComponentProperties props;
        if (ZelComponentPropertiesConstruct(&props, ledger) == nullptr) return;
        ZelGeoCoords loc;
        // Remembered because the location may be used and destructed only if it was built.
        const bool haveLoc = ZelGeoCoordsConstructDefault(&loc, ledger) != nullptr;
        ZelVector_ZelProtocolIdentity ids;
        ZelVector_ZelProtocolIdentityConstruct(&ids, ledger);
        ZelProtocolIdentity id;
        if (ZelProtocolIdentityConstruct(&id, "client", "1.0", ledger) != nullptr) {
            ZelVector_ZelProtocolIdentityPushBack(&ids, &id);
            ZelProtocolIdentityDestruct(&id);
        }
        // This setter may be refused too, so the text taken next is whatever the value holds, with
        // or without the name.
        ZelComponentPropertiesSetNameCStr(&props, "first");
        const std::string before = Root(&props, false);
        ZelComponentProperties copy;
        // Asserted even under refusal: a copy shares the content and must not fail for lack of
        // memory.
        ASSERT_NE(ZelComponentPropertiesConstructCopy(&copy, &props), nullptr);
        ZelComponentPropertiesSetNameCStr(&copy, "second");
        if (haveLoc) {
            ZelGeoCoordsSetLat(&loc, 2925);
            ZelGeoCoordsSetLon(&loc, -434);
            ZelComponentPropertiesSetLoc(&copy, &loc);
            ZelGeoCoordsDestruct(&loc);
        }
        ZelComponentPropertiesSetPoolCStr(&copy, "eu");
        ZelComponentPropertiesSetId(&copy, &ids);
        // Set a second time so that replacing a list already present is covered as well as setting
        // the first one.
        ZelComponentPropertiesSetId(&copy, &ids);
        // Whichever setters on the copy succeeded or were refused, the original must still encode
        // to the same text.
        EXPECT_EQ(Root(&props, false), before);
        ZelComponentPropertiesDestruct(&copy);
        ZelVector_ZelProtocolIdentityDestruct(&ids);
        ZelComponentPropertiesDestruct(&props);
    });
}

} // namespace
} // namespace props_test
