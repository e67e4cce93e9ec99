// Media sources, remote controls and show parameters, and their conversions with the signalling
// schema: read from documents the parser built, written back and read again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Signaling/ZelSource.h"
#include "Xsd/ZelProtocolRootsXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelTestText.h"
#include "signaling/ZelProtocolTestKit.h"

namespace source_test {
namespace {

using zeltest::signaling::Parsed;
using zeltest::signaling::Write;

// Begins with a space so that it can be spliced straight behind an element name. The single quotes
// match the attribute style of the test documents.
const std::string kNs = std::string(" xmlns='") + ZELPROTOCOL_NAMESPACE + "'";

// Inserts the namespace declaration after the first seven characters, which is right because both
// root tags used here, <source and <params, are seven characters long. "<params></params>" becomes
// "<params xmlns='...'></params>". A root name of another length would be split in the middle or
// get the declaration in the wrong place, and a text shorter than seven characters makes substr
// throw.
std::string Doc(const std::string &inner) { return inner.substr(0, 7) + kNs + inner.substr(7); }

// Collects the ids by the public first/next walk, so the result shows the iteration order as well
// as the contents. The texts are copied into std::string and stay usable after the control is
// destructed.
std::vector<std::string> Ids(const ZelRemoteControl *rc)
{
    std::vector<std::string> ids;
    for (const ZelRemoteControlParameter *p = ZelRemoteControlFirstParameter(rc); p != nullptr; p = ZelRemoteControlNextParameter(p))
        ids.push_back(ZelStringCStr(&p->id));
    return ids;
}

// Builds a source from a C string through a temporary ZelString. The temporary is destructed
// whether or not the construction succeeded, so the source has to hold its own id, and on null the
// caller has nothing to release.
ZelSource *MakeSource(ZelSource *s, const char *id, ZelSourceType type, ZelAllocator *a)
{
    ZelString text;
    if (ZelStringConstructCStr(&text, id, a) == nullptr) return nullptr;
    ZelSource *made = ZelSourceConstruct(s, type, &text, a);
    ZelStringDestruct(&text);
    return made;
}

TEST(Source, ANewSourceHasOneZeroMapIsDynamicAndHasEmptyTexts)
{
    ZelLedgerAllocator ledger;
    ZelSource s;
    ASSERT_NE(MakeSource(&s, "0", ZEL_SOURCETYPE_InteractiveVideo, ledger), nullptr);
    ASSERT_EQ(ZelVector_ZelSsrcMapSize(&s.ssrcMaps), 1u);
    // The capacity is pinned as well as the size: one map in use with room for two. A change in
    // how the constructor reserves space fails here even if the contents stay right.
    EXPECT_EQ(ZelVector_ZelSsrcMapCapacity(&s.ssrcMaps), 2u);
    const ZelSsrcMap &m = s.ssrcMaps.begin[0];
    EXPECT_EQ(m.primarySsrc, 0u);
    EXPECT_EQ(m.secondarySsrc, 0u);
    EXPECT_EQ(m.connectionId, 0u);
    EXPECT_FALSE(m.hasSecondarySsrc);
    EXPECT_FALSE(m.hasConnectionId);
    EXPECT_TRUE(s.dynamic);
    EXPECT_EQ(ZelStringLength(&s.name), 0u);
    EXPECT_EQ(ZelStringLength(&s.signal), 0u);
    EXPECT_EQ(ZelStringLength(&s.remoteControl.id), 0u);
    EXPECT_EQ(ZelRemoteControlGetParameterCount(&s.remoteControl), 0u);

    // Neither setter adds a map. Both write into the first one and raise the matching has-flag,
    // without which the stored number does not count as valid.
    ZelSourceSetSecondarySsrc(&s, 9);
    ZelSourceSetConnectionId(&s, 4);
    EXPECT_TRUE(ZelSourceHasSecondarySsrc(&s));
    EXPECT_EQ(ZelSourceGetSecondarySsrc(&s), 9u);
    EXPECT_TRUE(s.ssrcMaps.begin[0].hasConnectionId);
    EXPECT_EQ(s.ssrcMaps.begin[0].connectionId, 4);
    // ZelSource is a plain struct without a C++ destructor, so each test has to release it by
    // hand.
    ZelSourceDestruct(&s);
}

TEST(Source, SettingAPropertyAgainReplacesItsValueAndNewNamesKeepTheirOrder)
{
    ZelLedgerAllocator ledger;
    ZelSource s;
    ASSERT_NE(MakeSource(&s, "1", ZEL_SOURCETYPE_InteractiveAudio, ledger), nullptr);
    // Traced: paused is appended, b is appended, the second paused overwrites the value in slot 0,
    // and a is appended. That gives paused=false, b=1, a=2, so a replaced property keeps its first
    // position.
    const std::pair<const char *, const char *> sets[] = {{"paused", "true"}, {"b", "1"}, {"paused", "false"}, {"a", "2"}};
    for (const auto &[name, value] : sets) {
        ZelProperty p;
        ASSERT_NE(ZelPropertyConstructCStr(&p, name, value, ledger), nullptr);
        EXPECT_TRUE(ZelSourceSetProperty(&s, &p));
        // The source has its own copy by now, so the local property is released in each round
        // before its storage is constructed again.
        ZelPropertyDestruct(&p);
    }
    std::vector<std::string> got;
    for (const ZelProperty *p = s.properties.begin; p != s.properties.end; ++p)
        got.push_back(std::string(ZelStringCStr(&p->name)) + "=" + ZelStringCStr(&p->value));
    EXPECT_EQ(got, (std::vector<std::string>{"paused=false", "b=1", "a=2"}));
    ZelSourceDestruct(&s);
}

struct FromCase {
    const char *name;
    const char *doc;
    // When false, the conversion must return null and the fields after this one are not looked at.
    bool built;
    const char *id;
    int type;
    std::vector<std::vector<unsigned>> maps; // primary, secondary or -, connection or -
    bool dynamic;
};

// Stands for "absent" in the maps column. A row therefore cannot expect 0xFFFFFFFF as a real
// secondary SSRC. Connection ids are 16 bits wide and cannot collide with it.
constexpr unsigned kNone = 0xFFFFFFFFu;

TEST(SourceFromProtocol, ReadsIdsTypesAndMapsAsDescribed)
{
    // The numeric id plays two parts: it is the text id when idStr is missing, and the primary
    // SSRC when no ssrcMap carries a value. In the two-map row the id stays "9", but 9 and 10
    // vanish from the maps. In the row with only an empty map, its connId 1 is lost and the ids
    // give {9, 3, none}. A connId of 70000 exceeds 65535 and must be reported as absent, not cut
    // down to 4464.
    const FromCase cases[] = {
        {"idStr wins, numeric id is the SSRC", "<source id='5' idStr='cam-1' type='video'/>", true, "cam-1", 2, {{5, kNone, kNone}}, true},
        {"decimal id without idStr", "<source id='5' type='audio'/>", true, "5", 0, {{5, kNone, kNone}}, true},
        {"type ignores case", "<source id='1' type='VIDEO'/>", true, "1", 2, {{1, kNone, kNone}}, true},
        {"unknown type", "<source id='1' type='screen'/>", false, "", 0, {}, true},
        {"secondary id", "<source id='7' secondaryId='8' type='application' dyn='false'/>", true, "7", 3, {{7, 8, kNone}}, false},
        {"two maps replace the ids",
         "<source id='9' secondaryId='10' type='other'><ssrcMap connId='3'><ssrc>1</ssrc><ssrc>2</ssrc></ssrcMap>"
         "<ssrcMap connId='6'><ssrc>4</ssrc><ssrc>5</ssrc></ssrcMap></source>",
         true, "9", 4, {{1, 2, 3}, {4, 5, 6}}, true},
        {"lone value is the primary; empty map skipped",
         "<source id='9' type='other2'><ssrcMap connId='1'/><ssrcMap connId='2'><ssrc>11</ssrc></ssrcMap></source>", true, "9", 5,
         {{11, kNone, 2}}, true},
        {"only empty maps: the ids fill the first map", "<source id='9' secondaryId='3' type='audio'><ssrcMap connId='1'/></source>",
         true, "9", 0, {{9, 3, kNone}}, true},
        {"connection beyond 16 bits stays unknown",
         "<source id='9' type='audio'><ssrcMap connId='70000'><ssrc>1</ssrc><ssrc>2</ssrc></ssrcMap></source>", true, "9", 0,
         {{1, 2, kNone}}, true},
    };
    for (const FromCase &c : cases) {
        SCOPED_TRACE(c.name);
        ZelLedgerAllocator ledger;
        Parsed<ZelProtocolSource> value(ZelProtocolRootsSourceSchema, Doc(c.doc), ledger);
        ASSERT_TRUE(value);
        ZelSource s;
        ZelSource *made = ZelSourceConstructFromProtocol(&s, value.get(), ledger);
        // A failed ASSERT returns from the whole test, not just from this row, so the rows after
        // it do not run.
        ASSERT_EQ(made != nullptr, c.built);
        // A failed conversion holds nothing and leaves no valid source behind, so s must not be
        // destructed on this path.
        if (made == nullptr) continue;
        EXPECT_STREQ(ZelStringCStr(&s.id), c.id);
        EXPECT_EQ(static_cast<int>(s.type), c.type);
        EXPECT_EQ(s.dynamic, c.dynamic);
        // Has to be fatal, because the loop below indexes the source's maps by the expected count.
        ASSERT_EQ(ZelVector_ZelSsrcMapSize(&s.ssrcMaps), c.maps.size());
        for (std::size_t i = 0; i < c.maps.size(); ++i) {
            const ZelSsrcMap &m = s.ssrcMaps.begin[i];
            EXPECT_EQ(m.primarySsrc, c.maps[i][0]);
            EXPECT_EQ(m.hasSecondarySsrc, c.maps[i][1] != kNone);
            // The number has a meaning only while its flag is set, so it is compared only then.
            if (m.hasSecondarySsrc) {
                EXPECT_EQ(m.secondarySsrc, c.maps[i][1]);
            }
            EXPECT_EQ(m.hasConnectionId, c.maps[i][2] != kNone);
            if (m.hasConnectionId) {
                EXPECT_EQ(m.connectionId, c.maps[i][2]);
            }
        }
        ZelSourceDestruct(&s);
    }
}

TEST(SourceFromProtocol, TakesNameSignalPropertiesAndRemoteControl)
{
    ZelLedgerAllocator ledger;
    Parsed<ZelProtocolSource> value(
        ZelProtocolRootsSourceSchema,
        Doc("<source id='2' name='Cam' signal='unprocessed' type='video'><prop><nm>x</nm><val>1</val></prop>"
            "<prop><nm>x</nm><val>2</val></prop><rc id='ptz'><parameter id='zoom' mode='nudge' min='1' max='4'/>"
            "<parameter id='pan' mode='nudge' min='-1'/><parameter id='pan' mode='abs'/></rc></source>"),
        ledger);
    ASSERT_TRUE(value);
    ZelSource s;
    ASSERT_NE(ZelSourceConstructFromProtocol(&s, value.get(), ledger), nullptr);
    EXPECT_STREQ(ZelStringCStr(&s.name), "Cam");
    EXPECT_STREQ(ZelStringCStr(&s.signal), "unprocessed");
    // Equal names are not merged when read.
    ASSERT_EQ(ZelVector_ZelPropertySize(&s.properties), 2u);
    // Both x properties survive in document order, so the second entry holds 2. This differs from
    // ZelSourceSetProperty, which would have replaced the first value.
    EXPECT_STREQ(ZelStringCStr(&s.properties.begin[1].value), "2");
    EXPECT_STREQ(ZelStringCStr(&s.remoteControl.id), "ptz");
    // Three parameter elements give two entries, since pan occurs twice, and they come out in id
    // order although zoom was read first.
    EXPECT_EQ(Ids(&s.remoteControl), (std::vector<std::string>{"pan", "zoom"}));
    const ZelRemoteControlParameter *pan = ZelRemoteControlFindParameter(&s.remoteControl, "pan");
    ASSERT_NE(pan, nullptr);
    EXPECT_STREQ(ZelStringCStr(&pan->mode), "nudge"); // the first one stays
    EXPECT_FALSE(pan->hasRange);                     // a lone min is dropped
    const ZelRemoteControlParameter *zoom = ZelRemoteControlFindParameter(&s.remoteControl, "zoom");
    ASSERT_NE(zoom, nullptr);
    EXPECT_TRUE(zoom->hasRange);
    // Exact comparison is fine here, as 1 and 4 are represented exactly in floating point.
    EXPECT_EQ(zoom->min, 1.0);
    EXPECT_EQ(zoom->max, 4.0);
    ZelSourceDestruct(&s);
}

TEST(SourceToProtocol, WritesIdStrAlwaysTwoSsrcsPerMapAndDynOnlyWhenFalse)
{
    ZelLedgerAllocator ledger;
    ZelSource s;
    ASSERT_NE(MakeSource(&s, "cam&1", ZEL_SOURCETYPE_InteractiveVideo, ledger), nullptr);
    // Written directly into the first map, which a new source is sure to have. This value, not the
    // text id, becomes the numeric id attribute in the output.
    s.ssrcMaps.begin[0].primarySsrc = 77;
    ZelProtocolSource out;
    ASSERT_NE(ZelProtocolSourceConstructFromGeneric(&out, &s, ledger), nullptr);
    // The minimal form: empty name, signal and remote control and the default dynamic flag leave
    // no trace in the text. The unset connection id and secondary SSRC are still written, as zeros
    // inside the map, while no secondaryId attribute appears.
    EXPECT_EQ(Write(ZelProtocolSourceEncode, &out, "source", ZELPROTOCOL_NAMESPACE, false),
              "<source id=\"77\" idStr=\"cam&amp;1\" type=\"video\"><ssrcMap connId=\"0\"><ssrc>77</ssrc><ssrc>0</ssrc></ssrcMap>"
              "</source>");
    // The same variable is constructed again further down, so its first contents must be released
    // before that.
    ZelProtocolSourceDestruct(&out);

    // Name, signal, secondary SSRC, properties, the remote control in id order and dyn="false".
    ASSERT_NE(ZelStringAssignCStr(&s.name, "Front"), nullptr);
    ASSERT_NE(ZelStringAssignCStr(&s.signal, "unprocessed"), nullptr);
    // The id is what makes the remote control exist: with an empty one, the output above had no rc
    // element.
    ASSERT_NE(ZelStringAssignCStr(&s.remoteControl.id, "rc"), nullptr);
    for (const char *id : {"zoom", "pan", "tilt"}) ASSERT_TRUE(ZelRemoteControlAddParameterCStr(&s.remoteControl, id, "nudge"));
    ZelSourceSetSecondarySsrc(&s, 78);
    ZelProperty p;
    ASSERT_NE(ZelPropertyConstructCStr(&p, "paused", "true", ledger), nullptr);
    ASSERT_TRUE(ZelSourceSetProperty(&s, &p));
    ZelPropertyDestruct(&p);
    s.dynamic = false;
    ASSERT_NE(ZelProtocolSourceConstructFromGeneric(&out, &s, ledger), nullptr);
    // Kept in a string because the same text is parsed again below.
    const std::string written = Write(ZelProtocolSourceEncode, &out, "source", ZELPROTOCOL_NAMESPACE, false);
    EXPECT_EQ(written,
              "<source id=\"77\" idStr=\"cam&amp;1\" secondaryId=\"78\" name=\"Front\" type=\"video\" signal=\"unprocessed\" "
              "dyn=\"false\"><properties><name>paused</name><value>true</value></properties><ssrcMap connId=\"0\"><ssrc>77</ssrc>"
              "<ssrc>78</ssrc></ssrcMap><rc id=\"rc\"><parameter id=\"pan\" mode=\"nudge\"></parameter><parameter id=\"tilt\" "
              "mode=\"nudge\"></parameter><parameter id=\"zoom\" mode=\"nudge\"></parameter></rc></source>");
    ZelProtocolSourceDestruct(&out);

    // What was written reads back as the same source.
    Parsed<ZelProtocolSource> again(ZelProtocolRootsSourceSchema, written, ledger);
    ASSERT_TRUE(again);
    ZelSource back;
    ASSERT_NE(ZelSourceConstructFromProtocol(&back, again.get(), ledger), nullptr);
    EXPECT_STREQ(ZelStringCStr(&back.id), "cam&1");
    EXPECT_FALSE(back.dynamic);
    // 78 was written twice, as secondaryId and as the second ssrc of the map, and has to come back
    // as the secondary SSRC.
    EXPECT_EQ(ZelSourceGetSecondarySsrc(&back), 78u);
    EXPECT_EQ(Ids(&back.remoteControl), (std::vector<std::string>{"pan", "tilt", "zoom"}));
    ZelSourceDestruct(&back);
    ZelSourceDestruct(&s);
}

// The map's shape: ascending order, AVL heights, and copies of the same shape.
int CheckedHeight(const ZelRemoteControlParameterNode *n)
{
    // An empty subtree counts as 0, so a leaf must store 1 + max(0, 0) = 1.
    if (n == nullptr) return 0;
    const int l = CheckedHeight(n->left), r = CheckedHeight(n->right);
    EXPECT_LE(std::abs(l - r), 1);
    EXPECT_EQ(n->height, 1 + std::max(l, r));
    // The parent pointers are checked from above, child by child, so the parent of the root itself
    // is not covered here.
    if (n->left != nullptr) {
        EXPECT_EQ(n->left->parent, n);
    }
    if (n->right != nullptr) {
        EXPECT_EQ(n->right->parent, n);
    }
    return n->height;
}

// True when both trees have equal ids and heights at the same positions and share no node. The a
// != b test is what rejects a copy that merely points into the original. Modes and ranges are not
// compared.
bool SameShape(const ZelRemoteControlParameterNode *a, const ZelRemoteControlParameterNode *b)
{
    if (a == nullptr || b == nullptr) return a == b;
    return a != b && ZelStringEqual(&a->value.id, &b->value.id) && a->height == b->height && SameShape(a->left, b->left) &&
           SameShape(a->right, b->right);
}

TEST(RemoteControl, KeepsUniqueIdsInOrderBalancedAndCopiesWithItsShape)
{
    ZelLedgerAllocator ledger;
    ZelString id;
    ASSERT_NE(ZelStringConstructCStr(&id, "ptz", ledger), nullptr);
    ZelRemoteControl rc;
    ASSERT_NE(ZelRemoteControlConstruct(&rc, &id, ledger), nullptr);
    ZelStringDestruct(&id);
    // This insertion order needs a rebalance. Left alone, zoom, pan and tilt would form a chain
    // with depths 2 and 0 below the root. The only balanced shape for three nodes has the middle
    // id, tilt, at the top.
    for (const char *p : {"zoom", "pan", "tilt"}) EXPECT_TRUE(ZelRemoteControlAddParameterCStr(&rc, p, "nudge"));
    // Adding an existing id reports success but changes nothing, so the count below stays at 3.
    EXPECT_TRUE(ZelRemoteControlAddParameterCStr(&rc, "pan", "other"));
    EXPECT_EQ(ZelRemoteControlGetParameterCount(&rc), 3u);
    EXPECT_EQ(Ids(&rc), (std::vector<std::string>{"pan", "tilt", "zoom"}));
    // Shorter strings order first when they are a prefix; many inserts stay balanced.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(ZelRemoteControlAddParameterCStr(&rc, std::string(static_cast<std::size_t>(i % 7 + 1), char('a' + i % 5)).c_str(), "m"));
    // The 40 inserts bring 35 new ids: length repeats after 7 and letter after 5, so i = 35 to 39
    // repeat i = 0 to 4. For example, i = 9 gives "eee". With the first three that makes 38
    // entries.
    std::vector<std::string> ids = Ids(&rc);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    // Compares the number of nodes the walk reaches with the map's own counter, which would drift
    // apart if a rotation lost a node or a duplicate were counted.
    EXPECT_EQ(ids.size(), ZelRemoteControlGetParameterCount(&rc));
    CheckedHeight(rc.parameters.root);

    ZelRemoteControl copy;
    ASSERT_NE(ZelRemoteControlConstructCopy(&copy, &rc), nullptr);
    EXPECT_TRUE(SameShape(rc.parameters.root, copy.parameters.root));
    ZelRemoteControl assigned;
    ZelString empty;
    ZelStringConstructDefault(&empty, ledger);
    ASSERT_NE(ZelRemoteControlConstruct(&assigned, &empty, ledger), nullptr);
    ZelStringDestruct(&empty);
    // Gives the target old content, so that the shape check after the assignment also proves that
    // this entry is gone.
    ASSERT_TRUE(ZelRemoteControlAddParameterCStr(&assigned, "gone", "m"));
    ASSERT_NE(ZelRemoteControlAssign(&assigned, &copy), nullptr);
    EXPECT_TRUE(SameShape(rc.parameters.root, assigned.parameters.root));
    // The link of the root must be the root field of this very map. If it still pointed into
    // another map, a later change of root would be written to the wrong place.
    EXPECT_EQ(assigned.parameters.root->link, &assigned.parameters.root);
    // The assigned map is a working tree of its own: it grows without touching the original.
    ASSERT_TRUE(ZelRemoteControlAddParameterCStr(&assigned, "zzz", "m"));
    CheckedHeight(assigned.parameters.root);
    EXPECT_EQ(ZelRemoteControlFindParameter(&rc, "zzz"), nullptr);
    ZelRemoteControlDestruct(&assigned);
    ZelRemoteControlDestruct(&copy);
    ZelRemoteControlDestruct(&rc);
}

TEST(ShowParameters, DefaultsFillEveryAbsentMemberButTheConnectionId)
{
    ZelSourceShowParameters s{};
    s.presence = ZEL_SHOWPARAMETERS_FramesPerSec;
    // Set beforehand together with its presence bit, so the 30 must survive the defaults.
    s.framesPerSec = 30;
    ZelSourceShowParametersSetDefaults(&s);
    // 0x3FF is bits 0 to 9. Bit 10, the connection id, stays clear because it gets no default.
    EXPECT_EQ(s.presence, 0x3FFu);
    EXPECT_EQ(s.preference, 7u);
    EXPECT_EQ(s.temporalSpatialTradeoff, 15u);
    EXPECT_EQ(s.framesPerSec, 30u);
    // The frame rate is left out of this list because it was present already. The members with Min
    // in their names default to 0 instead, which the next loop checks.
    for (ZelUint32 v : {s.windowWidth, s.windowHeight, s.pixelRate, s.bandwidth}) EXPECT_EQ(v, 0xFFFFFFFFu);
    for (ZelUint32 v : {s.minWindowWidth, s.minWindowHeight, s.minFramesPerSec, s.minPixelRate, s.minBandwidth}) EXPECT_EQ(v, 0u);
}

TEST(ShowParameters, EqualComparesPresenceAndPresentMembersOnly)
{
    ZelSourceShowParameters a{}, b{};
    a.presence = b.presence = ZEL_SHOWPARAMETERS_WindowSize | ZEL_SHOWPARAMETERS_Bandwidth;
    a.windowWidth = b.windowWidth = 640;
    a.windowHeight = b.windowHeight = 360;
    a.bandwidth = b.bandwidth = 500000;
    // The two pixel rates differ, 1 against 0, but neither side has the presence bit, so they must
    // not affect the result.
    a.pixelRate = 1; // absent
    EXPECT_TRUE(ZelSourceShowParametersEqual(&a, &b));
    // One presence bit covers both width and height, so a difference in the height alone has to
    // count.
    b.windowHeight = 480;
    EXPECT_FALSE(ZelSourceShowParametersEqual(&a, &b));
    // The height is restored first, so that the pixel rate bit is the only difference left. Both
    // pixel rates are now 1, which shows that unequal presence is enough for inequality.
    b.windowHeight = 360;
    b.presence |= ZEL_SHOWPARAMETERS_PixelRate;
    b.pixelRate = 1;
    EXPECT_FALSE(ZelSourceShowParametersEqual(&a, &b));
}

TEST(ShowParameters, ConvertBothWaysKeepingPresence)
{
    ZelLedgerAllocator ledger;
    ZelSourceShowParameters s{};
    s.presence = ZEL_SHOWPARAMETERS_WindowSize | ZEL_SHOWPARAMETERS_MinWindowSize | ZEL_SHOWPARAMETERS_Preference |
                 ZEL_SHOWPARAMETERS_ConnectionId | ZEL_SHOWPARAMETERS_TemporalSpatialTradeoff;
    s.windowWidth = 1280;
    s.windowHeight = 720;
    s.minWindowWidth = 320;
    s.minWindowHeight = 180;
    s.preference = 3;
    s.connectionId = 2;
    s.temporalSpatialTradeoff = 9;
    // A leftover value without its presence bit. It must not reach the written text.
    s.bandwidth = 99; // absent
    ZelProtocolShowParameters v;
    ASSERT_NE(ZelProtocolShowParametersConstructFromGeneric(&v, &s, ledger), nullptr);
    const std::string text = Write(ZelProtocolShowParametersEncode, &v, "params", ZELPROTOCOL_NAMESPACE, true);
    EXPECT_EQ(text.find("bw"), std::string::npos);
    // Left uninitialised on purpose of the check: the conversion has to set the presence mask
    // itself. It takes no allocator, and the result is plain numbers that need no destruct.
    ZelSourceShowParameters back;
    ZelSourceShowParametersConstructFromProtocol(&back, &v);
    EXPECT_TRUE(ZelSourceShowParametersEqual(&s, &back));
    ZelProtocolShowParametersDestruct(&v);

    Parsed<ZelProtocolShowParameters> parsed(ZelProtocolRootsParamsSchema, text, ledger);
    ASSERT_TRUE(parsed);
    ZelSourceShowParametersConstructFromProtocol(&back, parsed.get());
    EXPECT_TRUE(ZelSourceShowParametersEqual(&s, &back));

    Parsed<ZelProtocolShowParameters> empty(ZelProtocolRootsParamsSchema, Doc("<params></params>"), ledger);
    ASSERT_TRUE(empty);
    ZelSourceShowParametersConstructFromProtocol(&back, empty.get());
    // The variable still held five presence bits from the conversion before, so the result must be
    // written from zero and not merged into the old mask.
    EXPECT_EQ(back.presence, 0u);
}

TEST(SignalingModule, CountsItsInitialisations)
{
    // The calls are paired, two and two, so the module's count ends where this test found it. Only
    // the last uninitialise may run the teardown.
    ASSERT_TRUE(ZelSignalingInitialize());
    ASSERT_TRUE(ZelSignalingInitialize());
    ZelSignalingUninitialize();
    ZelSignalingUninitialize();
}

// Every constructor and conversion under each refused allocation in turn: null, nothing held.
TEST(SourceRefusals, EveryConstructorAndConversionGivesEverythingBack)
{
    // Fills every kind of content the conversion handles in these tests, from texts and a property
    // to an SSRC map and several parameters, so that refusals also strike late, with much already
    // built.
    const std::string doc =
        Doc("<source id='2' idStr='a' name='Cam' signal='s' type='video'><prop><nm>x</nm><val>1</val></prop>"
            "<ssrcMap connId='1'><ssrc>1</ssrc><ssrc>2</ssrc></ssrcMap><rc id='ptz'><parameter id='zoom' mode='n' min='1' max='4'/>"
            "<parameter id='pan' mode='n'/><parameter id='tilt' mode='n'/></rc></source>");
    // The document is parsed once on an allocator of its own, outside the refusal rounds, so the
    // value stays intact while the conversions from it are made to fail.
    ZelLedgerAllocator source;
    Parsed<ZelProtocolSource> value(ZelProtocolRootsSourceSchema, doc, source);
    ASSERT_TRUE(value);
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelSource s;
        if (ZelSourceConstructFromProtocol(&s, value.get(), ledger) == nullptr) return;
        ZelSource copy;
        // A failed copy skips only the nested part. The steps after it still run on s, which is
        // released at the end of the round.
        if (ZelSourceConstructCopy(&copy, &s) != nullptr) {
            ZelSource other;
            if (MakeSource(&other, "o", ZEL_SOURCETYPE_InteractiveAudio, ledger) != nullptr) {
                ZelSourceAssign(&other, &copy); // a failure leaves it destructible
                ZelSourceDestruct(&other);
            }
            ZelSourceDestruct(&copy);
        }
        ZelProtocolSource out;
        if (ZelProtocolSourceConstructFromGeneric(&out, &s, ledger) != nullptr) ZelProtocolSourceDestruct(&out);
        ZelSourceShowParameters sp{};
        ZelSourceShowParametersSetDefaults(&sp);
        // The defaults leave this bit clear. Setting it by hand raises the mask from 0x3FF to
        // 0x7FF, so the conversion meets all eleven members.
        sp.presence |= ZEL_SHOWPARAMETERS_ConnectionId;
        ZelProtocolShowParameters v;
        if (ZelProtocolShowParametersConstructFromGeneric(&v, &sp, ledger) != nullptr) ZelProtocolShowParametersDestruct(&v);
        ZelProperty p;
        if (ZelPropertyConstructCStr(&p, "n", "v", ledger) != nullptr) {
            // The document has only a property named x, so n takes the append path. The result is
            // ignored because the source must be destructible either way.
            ZelSourceSetProperty(&s, &p);
            ZelPropertyDestruct(&p);
        }
        ZelSourceDestruct(&s);
    });
    // Guards against passing with hardly any rounds run, in which case the checks above would
    // prove little.
    EXPECT_GT(rounds, 20u);
}

} // namespace
} // namespace source_test
