// The three event packages that a conference notifies its members with: participant rosters as
// the server member builds them (flag words, full and partial), meshes with their foci, selected
// participants with their attribute defaults; each document written in both forms, checked by
// xmllint and Python's reader, parsed and written again to the same bytes; unknown enumeration
// texts read as the readers' defaults; and every constructor, writer and parse under each
// refused allocation in turn.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Cncp/ZelCncp.h"
#include "Cncp/ZelMeshPackage.h"
#include "Cncp/ZelParticipantPackage.h"
#include "Cncp/ZelSelectedParticipantPackage.h"
#include "Xml/ZelXsdGen.h"
#include "cncp/ZelCncpTestKit.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"
#include "common/ZelPeerProcess.h"
#include "common/ZelTempDir.h"
#include "common/ZelTestText.h"

namespace cncp_packages_test {
namespace {

using zeltest::cncp::Root;

struct CncpModule {
    CncpModule() { EXPECT_TRUE(ZelCncpInitialize()); }
    ~CncpModule() { ZelCncpUninitialize(); }
};

template <class I, class T>
I *ImplOf(const T *x)
{
    return static_cast<I *>(x->sp.object);
}

std::string Ns(const char *ns) { return std::string(" xmlns=\"") + ns + "\""; }

const std::string kPart = Ns(ZELPARTPKG_NAMESPACE);
const std::string kMesh = Ns(ZELMESHPKG_NAMESPACE);
const std::string kSel = Ns(ZELSELPARTPKG_NAMESPACE);
const std::string kZp = Ns(ZELPROTOCOL_NAMESPACE);

::testing::AssertionResult Valid(const char *schema, const char *stem, const std::string &document, bool compact)
{
    return zeltest::cncp::XmllintAcceptsCopy(ZEL_CNCP_GENERATOR, schema, stem, document, compact);
}

// ---- participants -------------------------------------------------------------------------

// A conference member as the server member's listener describes it.
struct Member {
    const char *id;
    const char *uri;
    const char *displayText;
    bool recording, hidden, selectable;
    int sources; // sources numbered from 1, all video
};

// One participant as the server member fills it: the URI and display text fall back to the id,
// the flag word says 1 + 2 recording + 4 hidden + 8 not selectable, the sources are set even
// when there are none. False (nothing held) when an allocation fails.
bool FromMember(ZelPartPkgParticipant *p, const Member &m, ZelPartPkgParticipantEvent event, ZelAllocator *a)
{
    const unsigned flags = 1u + (m.recording ? 2u : 0u) + (m.hidden ? 4u : 0u) + (m.selectable ? 0u : 8u);
    const std::string duration = std::to_string(flags);
    if (ZelPartPkgParticipantConstruct(p, *m.uri ? m.uri : m.id, *m.displayText ? m.displayText : m.id, m.id, duration.c_str(),
                                       event, a) == nullptr)
        return false;
    ZelVector_ZelProtocolSource sources;
    if (ZelVector_ZelProtocolSourceConstruct(&sources, a) == nullptr) {
        ZelPartPkgParticipantDestruct(p);
        return false;
    }
    bool ok = true;
    for (int i = 1; ok && i <= m.sources; ++i) {
        ZelProtocolSource s;
        ok = ZelProtocolSourceConstruct(&s, ZelUint(i), "video", a) != nullptr;
        if (ok) {
            ok = ZelProtocolSourceSetDyn(&s, true) != nullptr;
            ok = ok && ZelVector_ZelProtocolSourcePushBack(&sources, &s);
            ZelProtocolSourceDestruct(&s);
        }
    }
    ok = ok && ZelPartPkgParticipantSetSource(p, &sources) != nullptr;
    ZelVector_ZelProtocolSourceDestruct(&sources);
    if (!ok) ZelPartPkgParticipantDestruct(p);
    return ok;
}

struct Listed {
    Member member;
    ZelPartPkgParticipantEvent event;
};

// A roster document: version 72, no sequence number, the participants in order.
bool Roster(ZelPartPkgParticipantPackage *pkg, const std::vector<Listed> &list, ZelPartPkgParticipantPackageAttrsStatus status,
            ZelAllocator *a)
{
    ZelVector_ZelPartPkgParticipant all;
    if (ZelVector_ZelPartPkgParticipantConstruct(&all, a) == nullptr) return false;
    bool ok = true;
    for (std::size_t i = 0; ok && i < list.size(); ++i) {
        ZelPartPkgParticipant p;
        ok = FromMember(&p, list[i].member, list[i].event, a);
        if (ok) {
            ok = ZelVector_ZelPartPkgParticipantPushBack(&all, &p);
            ZelPartPkgParticipantDestruct(&p);
        }
    }
    if (ok) ok = ZelPartPkgParticipantPackageConstruct(pkg, &all, status, a) != nullptr;
    ZelVector_ZelPartPkgParticipantDestruct(&all);
    if (ok && ZelPartPkgParticipantPackageSetVersion(pkg, 72) == nullptr) {
        ZelPartPkgParticipantPackageDestruct(pkg);
        ok = false;
    }
    return ok;
}

const Member kAlice = {"m1", "tesmo:alice@h", "Alice & <Co>", true, true, true, 2};
const Member kBob = {"m2", "", "", false, false, true, 0};
const Member kCarol = {"m3", "tesmo:carol@h", "Carol", false, false, false, 1};

const std::vector<Listed> kFullRoster = {
    {kAlice, ZelPartPkgParticipantEventJoin}, {kBob, ZelPartPkgParticipantEventJoin}, {kCarol, ZelPartPkgParticipantEventJoin}};

const std::string kRosterCompact =
    "<content" + kPart +
    " version=\"72\" status=\"full\">"
    "<p><uri>tesmo:alice@h</uri><dt>Alice &amp; &lt;Co></dt><c>m1</c><dur>7</dur><evt>join</evt>"
    "<src id=\"1\" type=\"video\" dyn=\"true\"></src><src id=\"2\" type=\"video\" dyn=\"true\"></src></p>"
    "<p><uri>m2</uri><dt>m2</dt><c>m2</c><dur>1</dur><evt>join</evt></p>"
    "<p><uri>tesmo:carol@h</uri><dt>Carol</dt><c>m3</c><dur>9</dur><evt>join</evt>"
    "<src id=\"1\" type=\"video\" dyn=\"true\"></src></p></content>";

std::string PartText(const ZelPartPkgParticipantPackage *p, bool compact)
{
    return Root(ZelPartPkgContentEncodeRoot, p, compact);
}
std::string MeshText(const ZelMeshPkgMeshPackage *p, bool compact);

// The full roster as the server member sends it when a subscription is accepted: compact names
// throughout, the flag words 7, 1 and 9, the URI and display text of a member without them taken
// from its id; valid in both forms; read back (from either form) and written again to the same
// bytes.
TEST(CncpParticipantPackage, FullRosterWrittenReadAndWrittenAgain)
{
    CncpModule module;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelPartPkgParticipantPackage pkg;
    ASSERT_TRUE(Roster(&pkg, kFullRoster, ZelPartPkgParticipantPackageAttrsStatusFull, a));
    const std::string compact = PartText(&pkg, true);
    const std::string longForm = PartText(&pkg, false);
    EXPECT_EQ(compact, kRosterCompact);
    EXPECT_NE(longForm.find("<participant><participantUri>tesmo:alice@h</participantUri><displayText>Alice &amp; &lt;Co>"
                            "</displayText><confUri>m1</confUri><duration>7</duration><event>join</event><source id=\"1\" "
                            "type=\"video\" dyn=\"true\"></source>"),
              std::string::npos)
        << longForm;
    EXPECT_TRUE(Valid(ZEL_CNCP_PARTICIPANT_SCHEMA, "ZelParticipantPackage", compact, true));
    EXPECT_TRUE(Valid(ZEL_CNCP_PARTICIPANT_SCHEMA, "ZelParticipantPackage", longForm, false));
    for (const std::string &text : {compact, longForm}) {
        ZelPartPkgParticipantPackage *back = ZelPartPkgContentCreateFromXml(text.c_str(), 0, a);
        ASSERT_NE(back, nullptr) << text;
        EXPECT_EQ(PartText(back, true), compact);
        EXPECT_EQ(PartText(back, false), longForm);
        auto *attrs = ImplOf<ZelPartPkgParticipantPackageAttrsImpl>(&ImplOf<ZelPartPkgParticipantPackageImpl>(back)->attributes);
        EXPECT_EQ(attrs->status, ZelPartPkgParticipantPackageAttrsStatusFull);
        EXPECT_EQ(attrs->version, 72u);
        EXPECT_FALSE(zel::xsd::Has(attrs->presence, 1)); // no seqNo
        ZelPartPkgContentDestroy(back);
    }
    ZelPartPkgParticipantPackageDestruct(&pkg);
}

// A roster change: the joined, the updated and the left members in that order, "partial"; a
// package built without participants writes the document element alone.
TEST(CncpParticipantPackage, RosterChangeAndEmptyRoster)
{
    CncpModule module;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelPartPkgParticipantPackage pkg;
    ASSERT_TRUE(Roster(&pkg,
                       {{kBob, ZelPartPkgParticipantEventJoin},
                        {kCarol, ZelPartPkgParticipantEventUpdate},
                        {kAlice, ZelPartPkgParticipantEventLeave}},
                       ZelPartPkgParticipantPackageAttrsStatusPartial, a));
    const std::string compact = PartText(&pkg, true);
    EXPECT_EQ(zeltest::XmlChildNames(compact), (std::vector<std::string>{"p", "p", "p"}));
    const std::size_t join = compact.find("<evt>join</evt>"), update = compact.find("<evt>update</evt>"),
                      leave = compact.find("<evt>leave</evt>");
    EXPECT_LT(join, update);
    EXPECT_LT(update, leave);
    EXPECT_NE(leave, std::string::npos);
    EXPECT_EQ(compact.rfind("<content" + kPart + " version=\"72\" status=\"partial\"><p>", 0), 0u) << compact;
    EXPECT_TRUE(Valid(ZEL_CNCP_PARTICIPANT_SCHEMA, "ZelParticipantPackage", compact, true));
    ZelPartPkgParticipantPackageDestruct(&pkg);

    ASSERT_TRUE(Roster(&pkg, {}, ZelPartPkgParticipantPackageAttrsStatusFull, a));
    EXPECT_EQ(PartText(&pkg, true), "<content" + kPart + " version=\"72\" status=\"full\"></content>");
    ZelPartPkgParticipantPackageDestruct(&pkg);
}

// What the parser takes from a peer: identities and sources under their compact names, long and
// compact names mixed, children in another namespace or none, undeclared attributes (dropped)
// and an unknown element after the sources (kept and written back).
TEST(CncpParticipantPackage, ReadsWhatPeersSend)
{
    CncpModule module;
    ZelAllocator *a = ZelAllocatorGetDefault();
    const std::string text = "<p:content xmlns:p=\"urn:other\" status=\"partial\" seqNo=\"5\" extra=\"x\">"
                             "<participant tag=\"dropped\"><uri>u</uri><displayText xmlns=\"\">d</displayText>"
                             "<id><n>client</n><v>2</v></id><c>c1</c><duration>3</duration><evt>update</evt>"
                             "<src id=\"4\" type=\"audio\"/><note xmlns=\"urn:x\">kept</note></participant></p:content>";
    ZelPartPkgParticipantPackage *p = ZelPartPkgContentCreateFromXml(text.c_str(), 0, a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(PartText(p, true),
              "<content" + kPart + " seqNo=\"5\" status=\"partial\"><p><uri>u</uri><dt>d</dt><id><n" + kZp + ">client</n><v" +
                  kZp +
                  ">2</v></id><c>c1</c><dur>3</dur><evt>update</evt>"
                  "<src id=\"4\" type=\"audio\" dyn=\"true\"></src><note xmlns=\"urn:x\">kept</note></p></content>");
    ZelPartPkgContentDestroy(p);
}

// Unknown enumeration texts read as the defaults that the readers expect, each with the
// parser's warning: a status as partial, a participant's event as an update, a mesh's event as
// its removal, a focus's event as its leaving. A text that differs from a known one only in
// letter case is unknown; a missing status reads as partial, and a missing event as the default
// too.
TEST(CncpPackages, UnknownEnumerationTextsReadAsTheReadersDefaults)
{
    CncpModule module;
    ZelAllocator *a = ZelAllocatorGetDefault();
    struct Case {
        const char *status; // the attribute as written, "" for none
        const char *event;  // the text of every event of the document
        ZelUint wantStatus, wantParticipant, wantMesh, wantFocus;
        std::size_t participantWarnings, meshWarnings;
    } cases[] = {
        {" status=\"full\"", "join", 1, ZelPartPkgParticipantEventJoin, ZelMeshPkgMeshEventRemove, ZelMeshPkgFocusEventJoin, 0,
         1},
        {" status=\"Full\"", "LEAVE", 0, ZelPartPkgParticipantEventUpdate, ZelMeshPkgMeshEventRemove, ZelMeshPkgFocusEventLeave,
         2, 3},
        {" status=\"\"", "", 0, ZelPartPkgParticipantEventUpdate, ZelMeshPkgMeshEventRemove, ZelMeshPkgFocusEventLeave, 2, 3},
        {"", "update", 0, ZelPartPkgParticipantEventUpdate, ZelMeshPkgMeshEventUpdate, ZelMeshPkgFocusEventLeave, 0, 1},
        {" status=\"partial\"", "leave", 0, ZelPartPkgParticipantEventLeave, ZelMeshPkgMeshEventRemove, ZelMeshPkgFocusEventLeave,
         0, 1},
        {" status=\"full\"", "add", 1, ZelPartPkgParticipantEventUpdate, ZelMeshPkgMeshEventAdd, ZelMeshPkgFocusEventLeave, 1, 1},
    };
    for (const Case &c : cases) {
        ZelLogCapture partLog("all");
        const std::string part = std::string("<content") + c.status + "><p><uri>u</uri><dt></dt><c>c</c><dur>1</dur><evt>" +
                                 c.event + "</evt></p></content>";
        ZelPartPkgParticipantPackage *p = ZelPartPkgContentCreateFromXml(part.c_str(), 0, a);
        ASSERT_NE(p, nullptr) << part;
        auto *impl = ImplOf<ZelPartPkgParticipantPackageImpl>(p);
        EXPECT_EQ(ImplOf<ZelPartPkgParticipantPackageAttrsImpl>(&impl->attributes)->status, c.wantStatus) << part;
        auto *content = ImplOf<ZelPartPkgParticipantPackageS0Impl>(&impl->content);
        ASSERT_EQ(content->participant.end - content->participant.begin, 1);
        auto *first =
            ImplOf<ZelPartPkgParticipantS0Impl>(&ImplOf<ZelPartPkgParticipantImpl>(content->participant.begin)->content);
        EXPECT_EQ(first->event, c.wantParticipant) << part;
        EXPECT_EQ(partLog.Count("Unknown value"), c.participantWarnings) << part;
        ZelPartPkgContentDestroy(p);

        ZelLogCapture meshLog("all");
        const std::string mesh = std::string("<content") + c.status + "><p><id>m</id><f><id>f</id><evt>" + c.event +
                                 "</evt></f><evt>" + c.event + "</evt></p></content>";
        ZelMeshPkgMeshPackage *m = ZelMeshPkgContentCreateFromXml(mesh.c_str(), 0, a);
        ASSERT_NE(m, nullptr) << mesh;
        auto *mimpl = ImplOf<ZelMeshPkgMeshPackageImpl>(m);
        EXPECT_EQ(ImplOf<ZelMeshPkgMeshPackageAttrsImpl>(&mimpl->attributes)->status, c.wantStatus) << mesh;
        auto *meshes = ImplOf<ZelMeshPkgMeshPackageS0Impl>(&mimpl->content);
        ASSERT_EQ(meshes->meshes.end - meshes->meshes.begin, 1);
        auto *firstMesh = ImplOf<ZelMeshPkgMeshS0Impl>(&ImplOf<ZelMeshPkgMeshImpl>(meshes->meshes.begin)->content);
        ASSERT_EQ(firstMesh->foci.end - firstMesh->foci.begin, 1);
        auto *focus = ImplOf<ZelMeshPkgFocusS0Impl>(&ImplOf<ZelMeshPkgFocusImpl>(firstMesh->foci.begin)->content);
        EXPECT_EQ(firstMesh->event, c.wantMesh) << mesh;
        EXPECT_EQ(focus->event, c.wantFocus) << mesh;
        EXPECT_EQ(meshLog.Count("Unknown value"), c.meshWarnings) << mesh;
        ZelMeshPkgContentDestroy(m);
    }

    // A participant, a mesh or a focus that carries no event at all lacks a required member:
    // the document does not parse.
    EXPECT_EQ(ZelPartPkgContentCreateFromXml("<content><p><uri>u</uri><dt></dt><c>c</c><dur>1</dur></p></content>", 0, a),
              nullptr);
    EXPECT_EQ(ZelMeshPkgContentCreateFromXml("<content><p><id>m</id><f><id>f</id></f></p></content>", 0, a), nullptr);
    EXPECT_EQ(ZelMeshPkgContentCreateFromXml("<content><p><id>m</id><f><id>f</id><evt>join</evt></f></p></content>", 0, a),
              nullptr);
}

// ---- meshes -------------------------------------------------------------------------------

// A focus as the server member fills it: id, event "join", conferenceId and displayText always,
// one contact URI when it has one.
bool Focus(ZelMeshPkgFocus *f, const char *id, const char *display, const char *conf, const char *contact, ZelAllocator *a)
{
    if (ZelMeshPkgFocusConstruct(f, id, ZelMeshPkgFocusEventJoin, a) == nullptr) return false;
    bool ok = ZelMeshPkgFocusSetDisplayTextCStr(f, display) != nullptr && ZelMeshPkgFocusSetConferenceIdCStr(f, conf) != nullptr;
    if (ok && contact != nullptr) {
        ZelVector_ZelString uris;
        ZelString uri;
        ok = ZelVector_ZelStringConstruct(&uris, a) != nullptr;
        if (ok) {
            ok = ZelStringConstructCStr(&uri, contact, a) != nullptr;
            if (ok) {
                ok = ZelVector_ZelStringPushBack(&uris, &uri) && ZelMeshPkgFocusSetContactUri(f, &uris) != nullptr;
                ZelStringDestruct(&uri);
            }
            ZelVector_ZelStringDestruct(&uris);
        }
    }
    if (!ok) ZelMeshPkgFocusDestruct(f);
    return ok;
}

// A partial mesh roster: one added mesh with a gateway and two foci, one updated mesh with a
// focus that left, one removed mesh (id and event only).
bool MeshChange(ZelMeshPkgMeshPackage *pkg, ZelAllocator *a)
{
    if (ZelMeshPkgMeshPackageConstruct(pkg, ZelMeshPkgMeshPackageAttrsStatusPartial, a) == nullptr) return false;
    ZelVector_ZelMeshPkgMesh meshes;
    bool ok = ZelVector_ZelMeshPkgMeshConstruct(&meshes, a) != nullptr;
    if (!ok) {
        ZelMeshPkgMeshPackageDestruct(pkg);
        return false;
    }
    auto add = [&](ZelMeshPkgMesh *m) {
        ok = ok && ZelVector_ZelMeshPkgMeshPushBack(&meshes, m);
        ZelMeshPkgMeshDestruct(m);
    };
    auto foci = [&](ZelMeshPkgMesh *m, std::vector<ZelMeshPkgFocus> &list) {
        ZelVector_ZelMeshPkgFocus v;
        bool made = ZelVector_ZelMeshPkgFocusConstruct(&v, a) != nullptr;
        for (ZelMeshPkgFocus &f : list) {
            made = made && ZelVector_ZelMeshPkgFocusPushBack(&v, &f);
            ZelMeshPkgFocusDestruct(&f);
        }
        if (made) made = ZelMeshPkgMeshSetFoci(m, &v) != nullptr;
        ZelVector_ZelMeshPkgFocusDestruct(&v);
        return made;
    };
    ZelMeshPkgMesh added;
    if (ok && (ok = ZelMeshPkgMeshConstruct(&added, "mesh-1", ZelMeshPkgMeshEventAdd, a) != nullptr)) {
        std::vector<ZelMeshPkgFocus> list;
        ZelMeshPkgFocus f;
        ok = ZelMeshPkgMeshSetGatewayCStr(&added, "gw.example") != nullptr;
        if (ok && (ok = Focus(&f, "f1", "Room \"A\" & <B>", "conf-1", "tesmo:a@h", a))) list.push_back(f);
        if (ok && (ok = Focus(&f, "f2", "", "", nullptr, a))) list.push_back(f);
        const bool made = foci(&added, list);
        ok = ok && made;
        add(&added);
    }
    ZelMeshPkgMesh updated;
    if (ok && (ok = ZelMeshPkgMeshConstruct(&updated, "mesh-2", ZelMeshPkgMeshEventUpdate, a) != nullptr)) {
        std::vector<ZelMeshPkgFocus> list;
        ZelMeshPkgFocus f;
        if ((ok = ZelMeshPkgFocusConstruct(&f, "f3", ZelMeshPkgFocusEventLeave, a) != nullptr)) list.push_back(f);
        const bool made = foci(&updated, list);
        ok = ok && made;
        add(&updated);
    }
    ZelMeshPkgMesh removed;
    if (ok && (ok = ZelMeshPkgMeshConstruct(&removed, "mesh-3", ZelMeshPkgMeshEventRemove, a) != nullptr)) add(&removed);
    if (ok) ok = ZelMeshPkgMeshPackageSetMeshes(pkg, &meshes) != nullptr;
    ZelVector_ZelMeshPkgMeshDestruct(&meshes);
    if (!ok) ZelMeshPkgMeshPackageDestruct(pkg);
    return ok;
}

const std::string kMeshCompact = "<content" + kMesh +
                                 " status=\"partial\">"
                                 "<p><id>mesh-1</id><gw>gw.example</gw>"
                                 "<f><id>f1</id><ref>Room &quot;A&quot; &amp; &lt;B></ref><evt>join</evt><ct>tesmo:a@h</ct>"
                                 "<cId>conf-1</cId></f>"
                                 "<f><id>f2</id><ref></ref><evt>join</evt><cId></cId></f><evt>add</evt></p>"
                                 "<p><id>mesh-2</id><f><id>f3</id><evt>leave</evt></f><evt>update</evt></p>"
                                 "<p><id>mesh-3</id><evt>remove</evt></p></content>";

std::string MeshText(const ZelMeshPkgMeshPackage *p, bool compact) { return Root(ZelMeshPkgContentEncodeRoot, p, compact); }

// The compact names of a mesh roster ("p", "gw", "f", "ref", "ct", "cId", "evt"; "id" and the
// attributes unchanged), both forms valid, and the document read back from either form, or from
// the two mixed, written again to the same bytes.
TEST(CncpMeshPackage, MeshRosterWrittenReadAndWrittenAgain)
{
    CncpModule module;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelMeshPkgMeshPackage pkg;
    ASSERT_TRUE(MeshChange(&pkg, a));
    const std::string compact = MeshText(&pkg, true);
    const std::string longForm = MeshText(&pkg, false);
    EXPECT_EQ(compact, kMeshCompact);
    EXPECT_NE(longForm.find("<meshes><id>mesh-1</id><gateway>gw.example</gateway><foci><id>f1</id><displayText>"),
              std::string::npos)
        << longForm;
    EXPECT_NE(longForm.find("<contactUri>tesmo:a@h</contactUri><conferenceId>conf-1</conferenceId></foci>"), std::string::npos);
    EXPECT_TRUE(Valid(ZEL_CNCP_MESH_SCHEMA, "ZelMeshPackage", compact, true));
    EXPECT_TRUE(Valid(ZEL_CNCP_MESH_SCHEMA, "ZelMeshPackage", longForm, false));
    std::string mixed = compact;
    mixed.replace(mixed.find("<gw>gw.example</gw>"), 19, "<gateway>gw.example</gateway>");
    mixed.replace(mixed.find("<f><id>f3</id><evt>leave</evt></f>"), 34, "<foci><id>f3</id><event>leave</event></foci>");
    for (const std::string &text : {compact, longForm, mixed}) {
        ZelMeshPkgMeshPackage *back = ZelMeshPkgContentCreateFromXml(text.c_str(), 0, a);
        ASSERT_NE(back, nullptr) << text;
        EXPECT_EQ(MeshText(back, true), compact);
        EXPECT_EQ(MeshText(back, false), longForm);
        ZelMeshPkgContentDestroy(back);
    }
    ZelMeshPkgMeshPackageDestruct(&pkg);
}

// Contact URIs in document order, an unknown element after a mesh's event kept with the mesh and
// written back after it, undeclared attributes dropped, version and sequence number written only
// when read, and a package with its meshes present but empty written as the document element
// alone.
TEST(CncpMeshPackage, ListsOrderUnknownElementsAndEmptyPackage)
{
    CncpModule module;
    ZelAllocator *a = ZelAllocatorGetDefault();
    const std::string text =
        "<content version=\"3\" seqNo=\"9\" status=\"full\" odd=\"1\"><meshes x=\"1\"><id></id><f y=\"2\"><id>f</id>"
        "<evt>join</evt><ct>u1</ct><contactUri>u2</contactUri><ct>u3</ct></f><evt>add</evt>"
        "<x:extra xmlns:x=\"urn:x\" a=\"1\">t</x:extra></meshes></content>";
    ZelMeshPkgMeshPackage *p = ZelMeshPkgContentCreateFromXml(text.c_str(), 0, a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MeshText(p, true), "<content" + kMesh +
                                     " version=\"3\" seqNo=\"9\" status=\"full\"><p><id></id><f><id>f</id><evt>join</evt>"
                                     "<ct>u1</ct><ct>u2</ct><ct>u3</ct></f><evt>add</evt>"
                                     "<x:extra a=\"1\" xmlns:x=\"urn:x\">t</x:extra></p></content>");
    ZelMeshPkgContentDestroy(p);

    ZelMeshPkgMeshPackage empty;
    ASSERT_NE(ZelMeshPkgMeshPackageConstruct(&empty, ZelMeshPkgMeshPackageAttrsStatusFull, a), nullptr);
    ZelVector_ZelMeshPkgMesh none;
    ZelVector_ZelMeshPkgMeshConstruct(&none, a);
    ASSERT_NE(ZelMeshPkgMeshPackageSetMeshes(&empty, &none), nullptr);
    ZelVector_ZelMeshPkgMeshDestruct(&none);
    EXPECT_EQ(MeshText(&empty, true), "<content" + kMesh + " status=\"full\"></content>");
    ZelMeshPkgMeshPackageDestruct(&empty);
}

// ---- selected participants ----------------------------------------------------------------

struct Selected {
    const char *id;
    const char *text;
};

// The selection as the server member writes it: item i has generation i, active true, the id
// and the text beside it (the id when that is empty); version 72.
bool Selection(ZelSelPartPkgSelectedParticipantPackage *pkg, const std::vector<Selected> &list, ZelAllocator *a)
{
    if (ZelSelPartPkgSelectedParticipantPackageConstruct(pkg, "conf-1", a) == nullptr) return false;
    ZelVector_ZelSelPartPkgSelectedParticipant items;
    bool ok = ZelVector_ZelSelPartPkgSelectedParticipantConstruct(&items, a) != nullptr;
    if (!ok) {
        ZelSelPartPkgSelectedParticipantPackageDestruct(pkg);
        return false;
    }
    for (std::size_t i = 0; ok && i < list.size(); ++i) {
        ZelSelPartPkgSelectedParticipant item;
        ok =
            ZelSelPartPkgSelectedParticipantConstruct(&item, *list[i].text ? list[i].text : list[i].id, ZelUint(i), a) != nullptr;
        if (!ok) break;
        ok = ZelSelPartPkgSelectedParticipantSetActive(&item, true) != nullptr &&
             ZelSelPartPkgSelectedParticipantSetIdCStr(&item, list[i].id) != nullptr &&
             ZelVector_ZelSelPartPkgSelectedParticipantPushBack(&items, &item);
        ZelSelPartPkgSelectedParticipantDestruct(&item);
    }
    ok = ok && ZelSelPartPkgSelectedParticipantPackageSetSelectedParticipant(pkg, &items) != nullptr &&
         ZelSelPartPkgSelectedParticipantPackageSetVersion(pkg, 72) != nullptr;
    ZelVector_ZelSelPartPkgSelectedParticipantDestruct(&items);
    if (!ok) ZelSelPartPkgSelectedParticipantPackageDestruct(pkg);
    return ok;
}

const std::vector<Selected> kSelection = {{"m1", "Alice"}, {"m\"2", ""}, {"m3", "C & <D>"}};
const std::string kSelectionCompact = "<content" + kSel +
                                      " version=\"72\"><c>conf-1</c><sp active=\"true\" generation=\"0\" id=\"m1\">Alice</sp>"
                                      "<sp active=\"true\" generation=\"1\" id=\"m&quot;2\">m&quot;2</sp>"
                                      "<sp active=\"true\" generation=\"2\" id=\"m3\">C &amp; &lt;D></sp></content>";

std::string SelText(const ZelSelPartPkgSelectedParticipantPackage *p, bool compact)
{
    return Root(ZelSelPartPkgContentEncodeRoot, p, compact);
}

TEST(CncpSelectedParticipantPackage, SelectionWrittenReadAndWrittenAgain)
{
    CncpModule module;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelSelPartPkgSelectedParticipantPackage pkg;
    ASSERT_TRUE(Selection(&pkg, kSelection, a));
    const std::string compact = SelText(&pkg, true);
    const std::string longForm = SelText(&pkg, false);
    EXPECT_EQ(compact, kSelectionCompact);
    EXPECT_EQ(
        longForm.rfind("<content" + kSel + " version=\"72\"><conference>conf-1</conference><selectedParticipant active=", 0), 0u)
        << longForm;
    EXPECT_TRUE(Valid(ZEL_CNCP_SELECTED_SCHEMA, "ZelSelectedParticipantPackage", compact, true));
    EXPECT_TRUE(Valid(ZEL_CNCP_SELECTED_SCHEMA, "ZelSelectedParticipantPackage", longForm, false));
    for (const std::string &text : {compact, longForm}) {
        ZelSelPartPkgSelectedParticipantPackage *back = ZelSelPartPkgContentCreateFromXml(text.c_str(), 0, a);
        ASSERT_NE(back, nullptr) << text;
        EXPECT_EQ(SelText(back, true), compact);
        EXPECT_EQ(SelText(back, false), longForm);
        ZelSelPartPkgContentDestroy(back);
    }
    ZelSelPartPkgSelectedParticipantPackageDestruct(&pkg);

    // An empty selection writes the conference alone; an item made without SetActive has no
    // active attribute.
    ASSERT_TRUE(Selection(&pkg, {}, a));
    EXPECT_EQ(SelText(&pkg, true), "<content" + kSel + " version=\"72\"><c>conf-1</c></content>");
    ZelSelPartPkgSelectedParticipantPackageDestruct(&pkg);
    ZelSelPartPkgSelectedParticipant item;
    ASSERT_NE(ZelSelPartPkgSelectedParticipantConstruct(&item, "x", 4, a), nullptr);
    EXPECT_EQ(zeltest::cncp::Write(ZelSelPartPkgSelectedParticipantEncode, &item, "sp", ZELSELPARTPKG_NAMESPACE, true),
              "<sp generation=\"4\">x</sp>");
    ZelSelPartPkgSelectedParticipantDestruct(&item);
}

// What an item reads as: active missing true, only "true" in any letter case true (so "1" is
// false), generation missing 0, id absent unless given; the text may be empty.
TEST(CncpSelectedParticipantPackage, ItemAttributeDefaults)
{
    CncpModule module;
    ZelAllocator *a = ZelAllocatorGetDefault();
    struct Case {
        const char *attributes;
        const char *text;
        bool active;
        ZelUint generation;
        const char *id; // nullptr: absent
    } cases[] = {
        {"", "p", true, 0, nullptr},
        {" active=\"1\" generation=\"3\"", "p", false, 3, nullptr},
        {" active=\"false\" id=\"m9\"", "", false, 0, "m9"},
        {" active=\"TRUE\" generation=\"7\" other=\"dropped\"", "q", true, 7, nullptr},
        {" id=\"\"", "r", true, 0, ""},
    };
    for (const Case &c : cases) {
        const std::string text =
            std::string("<content><conference>k</conference><sp") + c.attributes + ">" + c.text + "</sp></content>";
        ZelSelPartPkgSelectedParticipantPackage *p = ZelSelPartPkgContentCreateFromXml(text.c_str(), 0, a);
        ASSERT_NE(p, nullptr) << text;
        auto *content = ImplOf<ZelSelPartPkgSelectedParticipantPackageS0Impl>(
            &ImplOf<ZelSelPartPkgSelectedParticipantPackageImpl>(p)->content);
        ASSERT_EQ(content->selectedParticipant.end - content->selectedParticipant.begin, 1) << text;
        auto *item = ImplOf<ZelSelPartPkgSelectedParticipantImpl>(content->selectedParticipant.begin);
        auto *attrs = ImplOf<ZelSelPartPkgSelectedParticipantAttrsImpl>(&item->attributes);
        EXPECT_EQ(zeltest::Str(&item->text), c.text) << text;
        EXPECT_EQ(attrs->active != 0, c.active) << text;
        EXPECT_EQ(attrs->generation, c.generation) << text;
        EXPECT_EQ(zel::xsd::Has(attrs->presence, 1), c.id != nullptr) << text;
        if (c.id != nullptr) EXPECT_EQ(zeltest::Str(&attrs->id), c.id) << text;
        EXPECT_FALSE(zel::xsd::Has(attrs->presence, 2)) << text; // undeclared attributes are not kept
        ZelSelPartPkgContentDestroy(p);
    }
}

// ---- all three ----------------------------------------------------------------------------

// Texts the packages refuse, and the NULL arguments: nothing is made.
TEST(CncpPackages, RefusedDocuments)
{
    CncpModule module;
    ZelAllocator *a = ZelAllocatorGetDefault();
    EXPECT_EQ(ZelPartPkgContentCreateFromXml(nullptr, 0, a), nullptr);
    EXPECT_EQ(ZelPartPkgContentCreateFromXml("<content status=\"full\"/>", 0, nullptr), nullptr);
    EXPECT_EQ(ZelMeshPkgContentCreateFromXml(nullptr, 0, a), nullptr);
    EXPECT_EQ(ZelSelPartPkgContentCreateFromXml(nullptr, 0, a), nullptr);
    ZelPartPkgContentDestroy(nullptr);
    ZelMeshPkgContentDestroy(nullptr);
    ZelSelPartPkgContentDestroy(nullptr);
    for (const char *text : {"", "<content", "<content status=\"full\"><p><uri>u</uri></content>", "no document",
                             "<content status=\"full\"><p><uri>u</uri><dt>&bad;</dt></p></content>"}) {
        EXPECT_EQ(ZelPartPkgContentCreateFromXml(text, 0, a), nullptr) << text;
        EXPECT_EQ(ZelMeshPkgContentCreateFromXml(text, 0, a), nullptr) << text;
        EXPECT_EQ(ZelSelPartPkgContentCreateFromXml(text, 0, a), nullptr) << text;
    }
}

// Python's own XML reader reads each written document and sees every element in the package's
// namespace.
TEST(CncpPackagesPeers, PythonReadsEveryDocumentInItsNamespace)
{
    ZEL_REQUIRE_PEER(zeltest::PythonHasModule("xml.etree.ElementTree"), "Debian's python3 (package python3)");
    CncpModule module;
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelPartPkgParticipantPackage part;
    ZelMeshPkgMeshPackage mesh;
    ZelSelPartPkgSelectedParticipantPackage sel;
    ASSERT_TRUE(Roster(&part, kFullRoster, ZelPartPkgParticipantPackageAttrsStatusFull, a));
    ASSERT_TRUE(MeshChange(&mesh, a));
    ASSERT_TRUE(Selection(&sel, kSelection, a));
    ZelTempDir dir("zelcncppkg");
    {
        std::ofstream lines(dir.Path("docs.txt"));
        lines << PartText(&part, true) << '\n' << MeshText(&mesh, false) << '\n' << SelText(&sel, true) << '\n';
    }
    ZelPartPkgParticipantPackageDestruct(&part);
    ZelMeshPkgMeshPackageDestruct(&mesh);
    ZelSelPartPkgSelectedParticipantPackageDestruct(&sel);
    zeltest::PeerProcess peer(ZEL_XML_NS_PEER_SCRIPT, {dir.Path("docs.txt")});
    const std::string p = std::string("{") + ZELPARTPKG_NAMESPACE + "}";
    const std::string m = std::string("{") + ZELMESHPKG_NAMESPACE + "}";
    const std::string s = std::string("{") + ZELSELPARTPKG_NAMESPACE + "}";
    std::string want = "DOC " + p + "content";
    for (const char *child : {"p", "uri", "dt",  "c", "dur", "evt", "src", "src", "p",   "uri", "dt",
                              "c", "dur", "evt", "p", "uri", "dt",  "c",   "dur", "evt", "src"})
        want += " " + p + child;
    EXPECT_EQ(peer.ReadLine(std::chrono::seconds(20)), want);
    const std::string meshSeen = peer.ReadLine(std::chrono::seconds(20));
    EXPECT_EQ(meshSeen.rfind("DOC " + m + "content " + m + "meshes " + m + "id " + m + "gateway " + m + "foci " + m + "id " + m +
                                 "displayText " + m + "event " + m + "contactUri " + m + "conferenceId ",
                             0),
              0u)
        << meshSeen;
    EXPECT_EQ(peer.ReadLine(std::chrono::seconds(20)), "DOC " + s + "content " + s + "c " + s + "sp " + s + "sp " + s + "sp");
    EXPECT_EQ(peer.ReadLine(std::chrono::seconds(20)), "END");
}

// Every constructor and setter on the way to a document, its writer and its parse, under each
// refused allocation in turn: a refusal fails the step and leaves nothing allocated; what
// succeeds is whole and reads back to the same bytes.
template <class P>
void RefusalSweep(const std::function<bool(P *, ZelAllocator *)> &build, ZelBool (*encodeRoot)(const P *, ZelUint32, ZelString *),
                  P *(*parse)(const char *, ZelUint32, ZelAllocator *), void (*destroy)(P *), void (*destruct)(P *),
                  const std::string &expected)
{
    CncpModule module;
    std::size_t failures = 0;
    const std::size_t rounds = ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        P pkg;
        if (!build(&pkg, ledger)) {
            ++failures;
            return;
        }
        ZelString out;
        ZelStringConstructDefault(&out, ledger);
        if (encodeRoot(&pkg, 1, &out)) {
            EXPECT_EQ(zeltest::Str(&out), expected);
            P *back = parse(ZelStringCStr(&out), 0, ledger);
            if (back != nullptr) {
                EXPECT_EQ(Root(encodeRoot, back, 1), expected);
                destroy(back);
            }
        }
        ZelStringDestruct(&out);
        destruct(&pkg);
    });
    EXPECT_GT(rounds, 50u);
    EXPECT_GT(failures, 0u);
}

TEST(CncpPackagesRefusals, ParticipantRoster)
{
    RefusalSweep<ZelPartPkgParticipantPackage>(
        [](ZelPartPkgParticipantPackage *p, ZelAllocator *a) {
            return Roster(p, kFullRoster, ZelPartPkgParticipantPackageAttrsStatusFull, a);
        },
        ZelPartPkgContentEncodeRoot, ZelPartPkgContentCreateFromXml, ZelPartPkgContentDestroy,
        ZelPartPkgParticipantPackageDestruct, kRosterCompact);
}

TEST(CncpPackagesRefusals, MeshRoster)
{
    RefusalSweep<ZelMeshPkgMeshPackage>(MeshChange, ZelMeshPkgContentEncodeRoot, ZelMeshPkgContentCreateFromXml,
                                        ZelMeshPkgContentDestroy, ZelMeshPkgMeshPackageDestruct, kMeshCompact);
}

TEST(CncpPackagesRefusals, Selection)
{
    RefusalSweep<ZelSelPartPkgSelectedParticipantPackage>(
        [](ZelSelPartPkgSelectedParticipantPackage *p, ZelAllocator *a) { return Selection(p, kSelection, a); },
        ZelSelPartPkgContentEncodeRoot, ZelSelPartPkgContentCreateFromXml, ZelSelPartPkgContentDestroy,
        ZelSelPartPkgSelectedParticipantPackageDestruct, kSelectionCompact);
}

} // namespace
} // namespace cncp_packages_test
