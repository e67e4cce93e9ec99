// Software identities: the first of a name decides a search, and identity lists convert both
// ways with the signalling schema's identities as a peer writes them.
#include <gtest/gtest.h>

#include <string>

#include "Signaling/ZelSource.h"
#include "Xsd/ZelProtocolRootsXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "signaling/ZelProtocolTestKit.h"

namespace identity_test {
namespace {

TEST(Identity, TheFirstIdentityOfANameDecidesTheSearch)
{
    ZelLedgerAllocator ledger;
    ZelVector_ZelIdentity v;
    ZelVector_ZelIdentityConstruct(&v, ledger);
    for (const auto &[name, version] : {std::pair{"A", "1"}, std::pair{"A", "2"}, std::pair{"B", "3"}}) {
        ZelIdentity i;
        ASSERT_NE(ZelIdentityConstruct(&i, name, version, ledger), nullptr);
        ASSERT_TRUE(ZelVector_ZelIdentityPushBack(&v, &i));
        // The vector keeps its own copy, so the local identity can go. Its cleared allocator can
        // still be read because the struct itself lives until the end of the loop body.
        ZelIdentityDestruct(&i);
        EXPECT_EQ(i.allocator, nullptr);
    }
    struct Case {
        const char *name, *version;
        bool found;
    };
    // A 2 is in the list but is not found, because A 1 comes first and settles the name. C fails
    // for want of any entry, even though version 3 exists under B.
    for (const Case &c : {Case{"A", "1", true}, Case{"A", "2", false}, Case{"B", "3", true}, Case{"C", "3", false}})
        EXPECT_EQ(ZelIdentitiesContain(&v, c.name, c.version), c.found) << c.name << c.version;
    EXPECT_EQ(ZelIdentityGetVersion(nullptr), nullptr);
    EXPECT_EQ(ZelIdentityGetNameCStr(nullptr), nullptr);
    EXPECT_STREQ(ZelIdentityGetVersionCStr(&v.begin[2]), "3");
    ZelVector_ZelIdentityDestruct(&v);
}

TEST(Identity, ListsConvertBothWaysAndNullInputGivesNull)
{
    ZelLedgerAllocator ledger;
    // The input uses the short element names n and v, while the text written further down has name
    // and version: both spellings are read, but the long one is written.
    const std::string doc = std::string("<identity xmlns='") + ZELPROTOCOL_NAMESPACE + "'><n>client</n><v>4.2</v></identity>";
    zeltest::signaling::Parsed<ZelProtocolIdentity> parsed(ZelProtocolRootsIdentitySchema, doc, ledger);
    ASSERT_TRUE(parsed);
    ZelVector_ZelProtocolIdentity in;
    ZelVector_ZelProtocolIdentityConstruct(&in, ledger);
    ASSERT_TRUE(ZelVector_ZelProtocolIdentityPushBack(&in, parsed.get()));
    ZelVector_ZelIdentity mine;
    ZelVector_ZelIdentityConstruct(&mine, ledger);
    // A null source gives NULL and adds nothing, as the size of 1 after the real conversion
    // confirms.
    EXPECT_EQ(ZelVector_ZelIdentityAppendFromProtocol(&mine, nullptr), nullptr);
    ASSERT_EQ(ZelVector_ZelIdentityAppendFromProtocol(&mine, &in), &mine);
    ASSERT_EQ(ZelVector_ZelIdentitySize(&mine), 1u);
    EXPECT_STREQ(ZelIdentityGetNameCStr(&mine.begin[0]), "client");
    EXPECT_STREQ(ZelIdentityGetVersionCStr(&mine.begin[0]), "4.2");
    ZelVector_ZelProtocolIdentity out;
    ZelVector_ZelProtocolIdentityConstruct(&out, ledger);
    EXPECT_EQ(ZelVector_ZelProtocolIdentityAppendFromIdentities(&out, nullptr), nullptr);
    ASSERT_EQ(ZelVector_ZelProtocolIdentityAppendFromIdentities(&out, &mine), &out);
    ASSERT_EQ(ZelVector_ZelProtocolIdentitySize(&out), 1u);
    EXPECT_EQ(zeltest::signaling::Write(ZelProtocolIdentityEncode, &out.begin[0], "identity", ZELPROTOCOL_NAMESPACE, false),
              "<identity><name>client</name><version>4.2</version></identity>");
    ZelVector_ZelProtocolIdentityDestruct(&out);
    ZelVector_ZelIdentityDestruct(&mine);

    // The list in is built on the outer ledger and read again in each round, so it is destructed
    // only after the last one.
    ZelForEachRefusal([&](ZelLedgerAllocator &l) {
        ZelVector_ZelIdentity v;
        ZelVector_ZelIdentityConstruct(&v, l);
        ZelVector_ZelProtocolIdentity back;
        ZelVector_ZelProtocolIdentityConstruct(&back, l);
        ZelVector_ZelIdentityAppendFromProtocol(&v, &in); // a failed element is skipped
        ZelVector_ZelProtocolIdentityAppendFromIdentities(&back, &v);
        // Each conversion may drop an element it could not build but never adds one, so the way
        // back can only be as long or shorter.
        EXPECT_LE(ZelVector_ZelProtocolIdentitySize(&back), ZelVector_ZelIdentitySize(&v));
        ZelVector_ZelProtocolIdentityDestruct(&back);
        ZelVector_ZelIdentityDestruct(&v);
    });
    ZelVector_ZelProtocolIdentityDestruct(&in);
}

} // namespace
} // namespace identity_test
