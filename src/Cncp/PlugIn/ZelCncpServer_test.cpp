// The serving side against a peer of the test's own, with recording listeners whose answers each
// case scripts: conference creations and their later commands, package subscriptions and their
// notifications, and memberships from the join to the leave, with the documents they send.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Cncp/PlugIn/ZelCncpServer.h"
#include "Xsd/ZelMeshPkgXsd.h"
#include "Xsd/ZelPartPkgXsd.h"
#include "Xsd/ZelSelPartPkgXsd.h"
#include "cncp/ZelCncpTestPeer.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace cncp_server_test {
namespace {

using namespace zeltest::cncp;

// A missing string reads "null" and an empty one reads as nothing, so the recorded lines tell the
// two apart: "create Weekly id=" means an id that is there but empty.
std::string S(const ZelString *s) { return s != nullptr && ZelStringCStr(s) != nullptr ? ZelStringCStr(s) : "null"; }

// The body of a command the server sent: what follows its dialog id.
std::string BodyOf(const std::string &text)
{
    // A text without both markers comes back whole, so a failed comparison shows what was really
    // sent. The 11 below is the length of "</dialogId>".
    const std::size_t at = text.find("</dialogId>");
    const std::size_t end = text.rfind("</command>");
    if (at == std::string::npos || end == std::string::npos) return text;
    return text.substr(at + 11, end - at - 11);
}

// Wraps one command for the server. local is the peer's own dialog id and remote the server's,
// with -1 for a command that opens a dialog.
std::string Cmd(unsigned local, int remote, const std::string &body)
{
    return Commands("<command>" + DialogId(local, remote) + body + "</command>");
}

// ---- server conference ----------------------------------------------------------------------

struct ConferenceOwner {
    // Must stay the first member, since Of casts the listener pointer straight to the owner. The
    // functions stand in the order of the listener's slots.
    ZelCncpConferenceListener base{Create, Modify, DestroyConf, Mesh, Unmesh, AddUser};
    std::vector<std::string> lines;
    std::vector<ZelUint32> answers; // taken in order; 0 when none is left
    // When not empty, Create writes it into the description as the conference's id, and the
    // creation's reply then carries it.
    std::string setId;
    // A plain pointer with no reference taken, so it is good for as long as the conference itself
    // lives.
    ZelCncpServerConference *conference = nullptr;
    // The callbacks get a const listener, but recording a line or taking an answer changes the
    // owner, hence the const_cast.
    static ConferenceOwner *Of(const ZelCncpConferenceListener *l) { return const_cast<ConferenceOwner *>(reinterpret_cast<const ConferenceOwner *>(l)); }
    ZelUint32 Next()
    {
        if (answers.empty()) return 0;
        const ZelUint32 a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    static std::string Modes(const ZelProfileSourceRestrictions *r)
    {
        // One digit per source type, in enum order. In the expected lines below 2 stands for a
        // type the command did not mention, 0 for one given as true and 1 for one given as false:
        // a default with interactiveVideo="false" reads 221222.
        std::string out;
        for (int t = 0; t < ZEL_SOURCETYPE_MAX; ++t) out += std::to_string(ZelProfileSourceRestrictionsGetMode(r, static_cast<ZelSourceType>(t)));
        return out;
    }
    static ZelUint32 Create(const ZelCncpConferenceListener *l, ZelConferenceDescription *d, ZelCncpServerConference *c)
    {
        Of(l)->conference = c;
        // Recorded before setId is written, so the line shows the id as the server passed it in,
        // which is empty in the accepted case below.
        Of(l)->lines.push_back("create " + S(&d->name) + " id=" + S(&d->id) + (d->hasProfile ? " profile=" + Modes(&d->profile.sourceRestrictions) : ""));
        if (!Of(l)->setId.empty()) ZelStringAssignCStr(&d->id, Of(l)->setId.c_str());
        return Of(l)->Next();
    }
    static ZelUint32 Modify(const ZelCncpConferenceListener *l, const ZelString *id, const ZelConferenceProfile *p)
    {
        std::string line = "modify " + S(id) + " " + Modes(&p->sourceRestrictions);
        ZelVector_ZelConferenceProfileParticipant v;
        // The participants are copied out of the profile into a vector that belongs to this
        // function, which destructs it once the line is built.
        ZelVector_ZelConferenceProfileParticipantConstruct(&v, ZelAllocatorGetDefault());
        ZelConferenceDescriptionGetProfileParticipants(p, &v);
        for (const ZelConferenceProfileParticipant *e = v.begin; e != v.end; ++e) line += " " + S(&e->name) + "=" + Modes(&e->sourceRestrictions);
        ZelVector_ZelConferenceProfileParticipantDestruct(&v);
        Of(l)->lines.push_back(line);
        return Of(l)->Next();
    }
    static ZelUint32 DestroyConf(const ZelCncpConferenceListener *l, const ZelString *id)
    {
        Of(l)->lines.push_back("destroy " + S(id));
        return Of(l)->Next();
    }
    static ZelUint32 Mesh(const ZelCncpConferenceListener *l, void *owner, const ZelString *sc, const ZelString *sn, const ZelString *dc,
                          const ZelString *dn, const ZelString *id)
    {
        // Compares the owner argument with the one registered beside the listener, so a wrong
        // pointer shows up as "?" in the recorded line.
        Of(l)->lines.push_back("mesh " + std::string(owner == Of(l) ? "owner " : "? ") + S(sc) + S(sn) + S(dc) + S(dn) + S(id));
        return Of(l)->Next();
    }
    static ZelUint32 Unmesh(const ZelCncpConferenceListener *l, const ZelString *sc, const ZelString *sn, const ZelString *dc,
                            const ZelString *dn, const ZelString *id)
    {
        Of(l)->lines.push_back("unmesh " + S(sc) + S(sn) + S(dc) + S(dn) + S(id));
        return Of(l)->Next();
    }
    static ZelUint32 AddUser(const ZelCncpConferenceListener *l, const ZelString *conf, const ZelString *resource, const ZelString *id)
    {
        Of(l)->lines.push_back("add " + S(conf) + "/" + S(resource) + "/" + S(id));
        return Of(l)->Next();
    }
};

// Like Reply from the shared helpers, but with a body after the dialog id, as an accepted creation
// needs for its acknowledgement.
std::string ReplyWith(unsigned local, int remote, unsigned result, const std::string &body)
{
    return "<reply result=\"" + std::to_string(result) + "\">" + DialogId(local, remote) + body + "</reply>";
}

TEST(CncpServerConference, CreationAnswersAndWhatARefusalLeaves)
{
    // Declared first and so destroyed last: the peer and the manager are gone before the module
    // is.
    Module module;
    TestPeer peer;
    Manager manager;
    // No listener: 501 and nothing made.
    EXPECT_EQ(manager.Process(peer, Cmd(7, -1, "<cCreate><name>n</name></cCreate>")), Replies(Reply(7, -1, 501)));
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&manager.m), 0u);
    const struct {
        ZelUint32 answer;
        unsigned reply;
    } cases[] = {{1, 403}, {2, 502}, {3, 460}, {4, 500}, {9, 500}};
    // The answers 1 to 4 have replies of their own, and 9 stands for a value outside the table,
    // which is answered 500 just as 4 is.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        // A new owner for each round keeps answers and lines apart. The listener is taken off
        // again at the end of the round, because the manager would otherwise hold a pointer to an
        // owner that is gone.
        ConferenceOwner owner;
        owner.answers = {c.answer};
        ZelCncpManagerSetConferenceListener(&manager.m, &owner.base, &owner);
        const std::string out = manager.Process(peer, Cmd(7, -1, "<cCreate><name>n</name></cCreate>"));
        // Looks for the result attribute alone, so the case does not depend on what else a refused
        // creation's reply contains.
        EXPECT_NE(out.find("result=\"" + std::to_string(c.reply) + "\""), std::string::npos) << out;
        EXPECT_EQ(ZelCncpManagerGetDialogCount(&manager.m), 0u); // a refused creation leaves no dialog
        ZelCncpManagerSetConferenceListener(&manager.m, nullptr, nullptr);
    }
}

TEST(CncpServerConference, AnAcceptedConferenceServesItsCommandsUntilDestroyed)
{
    Module module;
    TestPeer peer;
    Manager manager;
    ConferenceOwner owner;
    owner.setId = "conf-1";
    ZelCncpManagerSetConferenceListener(&manager.m, &owner.base, &owner);
    const std::string created = manager.Process(peer, Cmd(7, -1, "<cCreate><name>Weekly</name></cCreate>"));
    // The id the server gives the dialog. A new manager starts at 1, and the later commands must
    // name it to reach this conference.
    const unsigned id = 1;
    EXPECT_EQ(created, Replies(ReplyWith(7, id, 200, "<confCreateAck><c>conf-1</c></confCreateAck>"))) << created;
    // Later commands reach the listener that answered the creation, even once it is removed.
    ZelCncpManagerSetConferenceListener(&manager.m, nullptr, nullptr);
    const auto to = [&](const std::string &body) { return manager.Process(peer, Cmd(7, id, body)); };
    // No answers are queued, so Next gives 0 and the reply is 200. The recorded line shows both
    // levels of the profile: 221222 for the default and 022222 for bob, whose audio alone was
    // given.
    EXPECT_EQ(to("<cModify><id>conf-1</id><name>W</name><profile><ParticipantDefault interactiveVideo=\"false\"/>"
                 "<Participant><id>bob</id><sourceRestrictions interactiveAudio=\"true\"/></Participant></profile></cModify>"),
              Replies(Reply(7, id, 200)));
    // The users are asked about one by one until one is refused. r1 gets 0 and r2 gets 1, which
    // makes the reply 403, and r3 is not asked at all: the lines at the end stop at "add c/r2/2".
    // The unused third answer is dropped when the next list is assigned.
    owner.answers = {0, 1, 0};
    EXPECT_EQ(to("<addUsers><user conf=\"c\" resource=\"r1\" id=\"1\"/><user conf=\"c\" resource=\"r2\" id=\"2\"/>"
                 "<user conf=\"c\" resource=\"r3\" id=\"3\"/></addUsers>"),
              Replies(Reply(7, id, 403)));
    // The mesh line still says "owner" although the listener has been taken off the manager, so
    // the conference keeps the owner pointer along with the listener.
    owner.answers = {3};
    EXPECT_EQ(to("<me><source><conf>a</conf><node>b</node></source><dest><conf>c</conf><node>d</node></dest><meshId>m</meshId></me>"),
              Replies(Reply(7, id, 460)));
    EXPECT_EQ(to("<ume><source><conf>a</conf><node>b</node></source><dest><conf>c</conf><node>d</node></dest><meshId>m</meshId></ume>"),
              Replies(Reply(7, id, 200)));
    // Joined is something the server sends. Coming from the peer it is answered 402, and the
    // listener hears nothing of it.
    EXPECT_EQ(to("<joined conf=\"c\" resource=\"r\"/>"), Replies(Reply(7, id, 402)));

    // Joined and left go to the creating peer.
    ASSERT_NE(owner.conference, nullptr);
    EXPECT_EQ(S(ZelCncpServerConferenceGetFrom(owner.conference)), "peer");
    ZelString conf, resource;
    ZelStringConstructCStr(&conf, "conf-1", ZelAllocatorGetDefault());
    ZelStringConstructCStr(&resource, "alice", ZelAllocatorGetDefault());
    ZelCncpServerConferenceJoined(owner.conference, &conf, &resource);
    ZelCncpServerConferenceLeft(owner.conference, &conf, &resource);
    // Both commands wait at the peer, in the order of the calls, until the test answers them.
    ASSERT_EQ(peer.pending.size(), 2u);
    EXPECT_EQ(BodyOf(peer.pending[0].text), "<joined conf=\"conf-1\" resource=\"alice\"></joined>");
    EXPECT_EQ(BodyOf(peer.pending[1].text), "<left conf=\"conf-1\" resource=\"alice\"></left>");
    // One command is answered and the other fails. Neither ends the conference: the destroy below
    // still finds its dialog and reaches the owner.
    peer.Answer(Replies(Reply(id, 7, 200)));
    peer.Answer("", true);
    ZelStringDestruct(&conf);
    ZelStringDestruct(&resource);

    // A destroy answered 4 still ends the conference.
    owner.answers = {4};
    EXPECT_EQ(to("<cDestroy><id>conf-1</id></cDestroy>"), Replies(Reply(7, id, 500)));
    // The dialog went with the destroy, so the next command on the same id gets 404 and adds no
    // line.
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&manager.m), 0u);
    EXPECT_EQ(to("<cModify><id>conf-1</id><name>W</name></cModify>"), Replies(Reply(7, id, 404)));
    // The complete record, compared in order, so a call too many fails the case as surely as a
    // missing one.
    EXPECT_EQ(owner.lines, (std::vector<std::string>{"create Weekly id=", "modify conf-1 221222 bob=022222", "add c/r1/1", "add c/r2/2",
                                                     "mesh owner abcdm", "unmesh abcdm", "destroy conf-1"}));
}

// ---- server member and subscriber -------------------------------------------------------------

struct MemberOwner {
    // The first member, which OfJoin relies on. The member listener comes second, so Of has to
    // step back by its offset to find the owner.
    ZelCncpJoinListener join{Join};
    ZelCncpServerMemberListener base{Terminated, Left,    Updated,  Show,     Generations, Audio,   ShowAuto, Hide,
                                     SelfView,   DynView, Blocks,   Roster,   Selection,   Meshes,  Generic};
    std::vector<std::string> lines;
    ZelUint32 answer = 0;
    // The first two let the owner accept or reject while the join is still being asked, before its
    // answer is returned. The third is what Generations returns.
    bool acceptInside = false, rejectInside = false, generationsOk = true;
    // A reference of the owner's own, taken in Join and dropped in the destructor, so the tests
    // may look at the member after its dialog is gone.
    ZelCncpServerMember *member = nullptr;
    std::vector<std::string> roster{"bob"};
    MemberOwner() = default;
    // A copy would hold the same member without a reference of its own, and two destructors would
    // release it.
    MemberOwner(const MemberOwner &) = delete;
    ~MemberOwner() { ZelCncpServerMemberRelease(member); }
    static MemberOwner *OfJoin(const ZelCncpJoinListener *l) { return const_cast<MemberOwner *>(reinterpret_cast<const MemberOwner *>(l)); }
    static MemberOwner *Of(ZelCncpServerMemberListener *l)
    {
        return reinterpret_cast<MemberOwner *>(reinterpret_cast<char *>(l) - offsetof(MemberOwner, base));
    }
    static ZelUint32 Join(const ZelCncpJoinListener *l, ZelCncpServerMember *m, const char *conference, ZelCncpServerMemberListener **out)
    {
        MemberOwner *o = OfJoin(l);
        ZelCncpServerMemberRetain(m); // the test looks at it after its end
        // On the first join there is no earlier member, so this passes null, as the destructor
        // does for an owner that was not asked.
        ZelCncpServerMemberRelease(o->member);
        o->member = m;
        o->lines.push_back(std::string("join ") + conference);
        *out = &o->base;
        // The listener has already been handed out through out at this point, and the answer is
        // returned after the accept or reject has run.
        if (o->acceptInside) EXPECT_TRUE(ZelCncpServerMemberAccept(m));
        if (o->rejectInside) EXPECT_TRUE(ZelCncpServerMemberReject(m));
        return o->answer;
    }
    static void Terminated(ZelCncpServerMemberListener *l, ZelCncpServerMember *, ZelUint32 r) { Of(l)->lines.push_back("terminated " + std::to_string(r)); }
    static void Left(ZelCncpServerMemberListener *l, ZelCncpServerMember *) { Of(l)->lines.push_back("left"); }
    static void Updated(ZelCncpServerMemberListener *l, ZelCncpServerMember *m)
    {
        Of(l)->lines.push_back(std::string("updated rec=") + (ZelCncpServerMemberGetRecording(m) ? "1" : "0"));
    }
    // Show, ShowAuto and Hide return 1, 0 and 2, so a show that reached the wrong callback would
    // also change the reply: 463 for on, 200 for auto and 403 for off.
    static ZelUint32 Show(ZelCncpServerMemberListener *l, ZelCncpServerMember *, const ZelCncpConferenceShow *, const ZelSourceShowParameters *p)
    {
        Of(l)->lines.push_back("show fps=" + std::to_string(p->framesPerSec));
        return 1;
    }
    static ZelBool Generations(ZelCncpServerMemberListener *l, ZelCncpServerMember *, const ZelCncpVideoGeneration *g, ZelSizeT n)
    {
        std::string line = "generations";
        for (ZelSizeT i = 0; i < n; ++i) line += " " + std::to_string(g[i].id) + (g[i].on ? "on" : "off");
        Of(l)->lines.push_back(line);
        return Of(l)->generationsOk;
    }
    static void Audio(ZelCncpServerMemberListener *l, ZelCncpServerMember *, ZelUint32 n) { Of(l)->lines.push_back("audio " + std::to_string(n)); }
    static ZelUint32 ShowAuto(ZelCncpServerMemberListener *l, ZelCncpServerMember *, const ZelCncpConferenceShow *)
    {
        Of(l)->lines.push_back("auto");
        return 0;
    }
    static ZelUint32 Hide(ZelCncpServerMemberListener *l, ZelCncpServerMember *, const ZelCncpConferenceShow *)
    {
        Of(l)->lines.push_back("hide");
        return 2;
    }
    static void SelfView(ZelCncpServerMemberListener *l, ZelCncpServerMember *, ZelUint32 p) { Of(l)->lines.push_back("self " + std::to_string(p)); }
    static void DynView(ZelCncpServerMemberListener *l, ZelCncpServerMember *, ZelUint32 p) { Of(l)->lines.push_back("dyn " + std::to_string(p)); }
    static void Blocks(ZelCncpServerMemberListener *l, ZelCncpServerMember *, const ZelVector_ZelString *on, const ZelVector_ZelString *off)
    {
        // Records how many ids came to be blocked and unblocked, not which: one of each reads
        // "blocks 1/1".
        Of(l)->lines.push_back("blocks " + std::to_string(on->end - on->begin) + "/" + std::to_string(off->end - off->begin));
    }
    static ZelBool Roster(ZelCncpServerMemberListener *l, ZelCncpServerMember *, ZelVector_ZelMemberInfo *out)
    {
        for (const std::string &id : Of(l)->roster) {
            ZelMemberInfo info;
            ZelMemberInfoConstruct(&info, id.c_str(), ZelAllocatorGetDefault());
            info.isHidden = true;
            // The entry is destructed right after the push, so the vector has to hold a copy of
            // its own.
            ZelVector_ZelMemberInfoPushBack(out, &info);
            ZelMemberInfoDestruct(&info);
        }
        return true;
    }
    // True with nothing added means an empty selection, which is still sent. Meshes returns false,
    // meaning there is nothing to give, and no document goes out.
    static ZelBool Selection(ZelCncpServerMemberListener *, ZelCncpServerMember *, ZelVector_ZelMemberInfo *) { return true; }
    static ZelBool Meshes(ZelCncpServerMemberListener *, ZelCncpServerMember *, ZelVector_ZelMeshInfo *) { return false; }
    static void Generic(ZelCncpServerMemberListener *l, ZelCncpServerMember *, const char *s, const char *d, const char *p, const char *c)
    {
        // Source and destination may be null and then read "-". Protocol and content are appended
        // as they are, so they must not be null.
        Of(l)->lines.push_back(std::string("generic ") + (s ? s : "-") + " " + (d ? d : "-") + " " + p + " " + c);
    }
};

// The order of the members matters. They are destroyed from the last to the first, so the owner
// releases its member before the manager goes, and the peer outlives the manager that sends
// through it.
struct Server {
    Module module;
    TestPeer peer;
    Manager manager;
    MemberOwner owner;
    Server() { ZelCncpManagerSetJoinListener(&manager.m, &owner.join); }
    ~Server()
    {
        while (!peer.pending.empty()) peer.Answer("", true);
        // The waiting commands have been failed by now, so none is left open when the manager
        // goes. The listener lies inside the owner, which is destroyed before the manager, hence
        // the reset.
        ZelCncpManagerSetJoinListener(&manager.m, nullptr);
    }
    // Opens a dialog under the peer's id 9. On a new server it becomes dialog 1, the number the
    // cases use for the member.
    std::string Join(const std::string &attrs = "") { return manager.Process(peer, Cmd(9, -1, "<cJoin" + attrs + "><c>room</c></cJoin>")); }
    std::string To(unsigned dialog, const std::string &body, unsigned local = 9) { return manager.Process(peer, Cmd(local, static_cast<int>(dialog), body)); }
    // Takes the oldest waiting command, answers it 200 and returns its body. What depends on that
    // answer, such as the end of a leave, has happened when this returns. The answer names the
    // dialogs 1 and 9 whichever dialog sent the command.
    std::string Sent()
    {
        if (peer.pending.empty()) return "nothing";
        const std::string text = BodyOf(peer.pending.front().text);
        peer.Answer(Replies(Reply(1, 9, 200)));
        return text;
    }
};

TEST(CncpServerMember, JoinAnswersGiveTheirReplies)
{
    // Indexed by the listener's answer: 0 is accepted with 200, 3 gives 459 and 6 gives 461. The
    // last two entries are the same 500.
    const unsigned replies[] = {200, 502, 458, 459, 460, 403, 461, 501, 500, 500};
    for (ZelUint32 answer = 0; answer < 10; ++answer) {
        SCOPED_TRACE(answer);
        // A new server for each answer, so that the dialog id in the reply is 1 in each round.
        Server s;
        s.owner.answer = answer;
        EXPECT_EQ(s.Join(), Replies(Reply(9, 1, replies[answer]))) << answer;
        if (answer == 0) {
            EXPECT_EQ(ZelCncpServerMemberGetState(s.owner.member), ZelUint32(ZEL_CNCPSERVERMEMBERSTATE_WAITACCEPT));
            EXPECT_TRUE(s.peer.pending.empty()); // the accept waits for the owner
            // Rejecting after the ask sends the peer a command, since the join itself has long
            // been answered 200. The dialog is gone afterwards, as it is for the refused answers.
            EXPECT_TRUE(ZelCncpServerMemberReject(s.owner.member));
            EXPECT_EQ(s.Sent(), "<cRej></cRej>");
        }
        EXPECT_EQ(ZelCncpManagerGetDialogCount(&s.manager.m), 0u);
        EXPECT_EQ(s.owner.lines, std::vector<std::string>{"join room"}); // a member refused before it joined is not reported
    }
    Server none;
    ZelCncpManagerSetJoinListener(&none.manager.m, nullptr);
    // The reply names -1 because no dialog was made for the join.
    EXPECT_EQ(none.Join(), Replies(Reply(9, -1, 501)));
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&none.manager.m), 0u);
}

TEST(CncpServerMember, AJoinedMembersCommandsReachTheListener)
{
    Server s;
    s.owner.acceptInside = true; // the accept goes right after the join's reply is prepared
    // The attributes of the join are read back from the member below: gm="gen" as ghost mode 2,
    // and recording as true until the update among the cases turns it off.
    EXPECT_EQ(s.Join(" gm=\"gen\" recording=\"true\""), Replies(Reply(9, 1, 200)));
    EXPECT_EQ(s.Sent(), "<cAcc></cAcc>");
    ZelCncpServerMember *m = s.owner.member;
    EXPECT_EQ(ZelCncpServerMemberGetState(m), ZelUint32(ZEL_CNCPSERVERMEMBERSTATE_JOINED));
    EXPECT_EQ(ZelCncpServerMemberGetGhostMode(m), 2u);
    EXPECT_TRUE(ZelCncpServerMemberGetRecording(m));
    EXPECT_TRUE(ZelCncpServerMemberGetSelectable(m));
    EXPECT_EQ(ZelCncpServerMemberGetSession(m), nullptr);

    // The cases run in order on one member, so each must leave it joined for the next. The leave
    // near the end names another conference: it is answered 460 and ends nothing, and the last
    // case still finds the dialog.
    const struct {
        std::string body;
        unsigned reply;
        std::string heard; // "" for nothing
    } cases[] = {
        {"<cJoin><c>room</c></cJoin>", 407, ""},
        {"<cUpd recording=\"false\"/>", 200, "updated rec=0"},
        {"<cShow><sid>7</sid><state>on</state><p><fps xmlns=\"" + kPns + "\">15</fps></p></cShow>", 463, "show fps=15"},
        {"<cShow><sid>7</sid><state>off</state></cShow>", 403, "hide"},
        {"<cShow><sid>7</sid><state>auto</state></cShow>", 200, "auto"},
        {"<cShowSel><aud><ct>3</ct><pl>loudestSpeaker</pl></aud></cShowSel>", 200, "audio 3"},
        {"<cShowSel><vid policy=\"Hide Self\"/></cShowSel>", 200, "self 1"},
        {"<cShowSel><vid policy=\"Show Self\"/></cShowSel>", 200, "self 0"},
        {"<cShowSel><vid policy=\"Show Self If No Other\"/></cShowSel>", 200, "self 2"},
        {"<cShowSel><vid dynamicViewPolicy=\"Show Even If Statically Viewed\"/></cShowSel>", 200, "dyn 1"},
        {"<cShowSel><vid><block id=\"a\" on=\"true\"/><block id=\"b\" on=\"false\"/></vid></cShowSel>", 200, "blocks 1/1"},
        {"<cShowSel><vid><gen id=\"3\" state=\"on\"/><gen id=\"4\" state=\"off\"/></vid></cShowSel>", 200, "generations 3on 4off"},
        {"<genc protocol=\"P\" source=\"s\"><content><x/></content></genc>", 200, "generic s - P <x xmlns=\"" + kNs + "\"></x>"},
        {"<cLeave><c>other</c></cLeave>", 460, ""},
        {"<cAcc/>", 402, ""},
    };
    for (const auto &c : cases) {
        // Cleared for each case, so the comparison also catches a listener called for a command
        // that should not reach it.
        s.owner.lines.clear();
        EXPECT_EQ(s.To(1, c.body), Replies(Reply(9, 1, c.reply))) << c.body;
        EXPECT_EQ(s.owner.lines, c.heard.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.heard}) << c.body;
    }
    // A generation the listener cannot take is a server error.
    s.owner.generationsOk = false;
    EXPECT_EQ(s.To(1, "<cShowSel><vid><gen id=\"1\" state=\"on\"/></vid></cShowSel>"), Replies(Reply(9, 1, 500)));
    // Takes the callback out of the owner's own listener to show that a missing slot is answered
    // 500 as well, with no call made. It is put back because the member goes on using that
    // listener.
    ZelCncpServerMemberListener *none = s.owner.member->listener;
    const auto slot = none->VideoGenerationsRequested;
    none->VideoGenerationsRequested = nullptr;
    EXPECT_EQ(s.To(1, "<cShowSel><vid><gen id=\"1\" state=\"on\"/></vid></cShowSel>"), Replies(Reply(9, 1, 500)));
    none->VideoGenerationsRequested = slot;

    // The null source is left out of the element altogether. Outgoing content is wrapped in cnt,
    // while the incoming command among the cases used content.
    ASSERT_TRUE(ZelCncpServerMemberSendGenericData(m, nullptr, "d", "P", "<y/>"));
    EXPECT_EQ(s.Sent(), "<genc protocol=\"P\" destination=\"d\"><cnt><y/></cnt></genc>");
    s.owner.lines.clear();
    ASSERT_TRUE(ZelCncpServerMemberLeave(m, 2));
    // The first leave has not been answered yet, but it has begun, and a second one is refused.
    EXPECT_FALSE(ZelCncpServerMemberLeave(m, 2));
    EXPECT_EQ(s.Sent(), "<cLeave><c>room</c><rsn>903</rsn></cLeave>");
    // Recorded while Sent answered the leave, not when Leave was called.
    EXPECT_EQ(s.owner.lines, std::vector<std::string>{"left"});
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&s.manager.m), 0u);
    // Started after the leave, so the count covers the refused send alone. The log puts the data
    // in angle brackets, which doubles those of "<z/>".
    ZelLogCapture log("all");
    EXPECT_FALSE(ZelCncpServerMemberSendGenericData(m, nullptr, nullptr, "P", "<z/>"));
    EXPECT_EQ(log.Count("Could not send data <<z/>> - server member not in joined state"), 1u);
}

TEST(CncpServerMember, LaterAcceptsLeavesAndTheirEnds)
{
    {
        // Accepted after the ask; the peer answers the accept 404.
        Server s;
        EXPECT_EQ(s.Join(), Replies(Reply(9, 1, 200)));
        ASSERT_TRUE(ZelCncpServerMemberAccept(s.owner.member));
        // The second accept is refused although the peer has not answered the first, and the count
        // below shows that one command went out.
        EXPECT_FALSE(ZelCncpServerMemberAccept(s.owner.member));
        ASSERT_EQ(s.peer.pending.size(), 1u);
        EXPECT_EQ(BodyOf(s.peer.pending.front().text), "<cAcc></cAcc>");
        ZelLogCapture log("all");
        // A 404 means the peer does not know the dialog. The member ends with reason 3, the same
        // reason as for a leave from the peer further down.
        s.peer.Answer(Replies(Reply(1, -1, 404)));
        EXPECT_EQ(log.Count("Received UnknownDialog"), 1u);
        EXPECT_EQ(s.owner.lines, (std::vector<std::string>{"join room", "terminated 3"}));
        EXPECT_EQ(ZelCncpManagerGetDialogCount(&s.manager.m), 0u);
    }
    const struct {
        const char *answer; // "" no reply, "!" failed
        std::string want;
    } acks[] = {{"!", "terminated 1"}, {"", "terminated 2"}, {"403", "terminated 6"}, {"500", "terminated 7"}};
    // Four ways for an accept to go wrong, each with a reason of its own: a failed exchange 1, an
    // answer without a reply 2, a 403 reason 6 and a 500 reason 7.
    for (const auto &a : acks) {
        Server s;
        s.owner.acceptInside = true;
        s.Join();
        const std::string answer = a.answer;
        if (answer == "!") s.peer.Answer("", true);
        else if (answer.empty()) s.peer.Answer("", false);
        else s.peer.Answer(Replies(Reply(1, -1, static_cast<unsigned>(std::stoi(answer)))));
        EXPECT_EQ(s.owner.lines.back(), a.want) << a.answer;
    }
    {
        // The peer's leave of the member's conference; a leave of reason 9 goes as 900.
        Server s;
        s.owner.acceptInside = true;
        s.Join();
        s.Sent();
        // This leave names the member's own conference and ends it at once, so the same command
        // again finds no dialog and gets 404.
        EXPECT_EQ(s.To(1, "<cLeave><c>room</c></cLeave>"), Replies(Reply(9, 1, 200)));
        EXPECT_EQ(s.owner.lines.back(), "terminated 3");
        EXPECT_EQ(s.To(1, "<cLeave><c>room</c></cLeave>"), Replies(Reply(9, 1, 404)));
        Server t;
        t.owner.acceptInside = true;
        t.Join();
        t.Sent();
        // The reason is mapped before it is sent. Elsewhere in these tests 0 goes out as 901 and 2
        // as 903; 9 has no number of its own and becomes 900.
        ASSERT_TRUE(ZelCncpServerMemberLeave(t.owner.member, 9));
        EXPECT_EQ(t.Sent(), "<cLeave><c>room</c><rsn>900</rsn></cLeave>");
    }
    {
        // A reject from inside the ask: answered with the ask's code, nothing sent.
        Server s;
        s.owner.rejectInside = true;
        // The answer 4 gives 460 just as it does without the reject, so the reply follows the
        // returned code and no separate cRej is sent.
        s.owner.answer = 4;
        EXPECT_EQ(s.Join(), Replies(Reply(9, 1, 460)));
        EXPECT_TRUE(s.peer.pending.empty());
        EXPECT_EQ(ZelCncpManagerGetDialogCount(&s.manager.m), 0u);
    }
}

// What the member's package subscriptions get.
struct SubscribeOwner {
    // The first member, as Of casts the listener pointer to the owner.
    ZelCncpSubscribeListener base{Requested, Ended};
    ZelUint32 answer = 0;
    std::vector<std::string> lines;
    static SubscribeOwner *Of(const ZelCncpSubscribeListener *l) { return const_cast<SubscribeOwner *>(reinterpret_cast<const SubscribeOwner *>(l)); }
    static ZelUint32 Requested(const ZelCncpSubscribeListener *l, ZelCncpServerSubscriber *, const ZelString *who, const char *package,
                               const ZelCncpSubscribe *)
    {
        Of(l)->lines.push_back("requested " + S(who) + " " + package);
        return Of(l)->answer;
    }
    static void Ended(const ZelCncpSubscribeListener *l, ZelCncpServerSubscriber *, const ZelString *who, const char *package,
                      const ZelVector_ZelString *resources)
    {
        // Reads the first resource without a check. That holds because a subscription with a
        // number of resources other than one is refused before its listener is asked.
        Of(l)->lines.push_back("ended " + S(who) + " " + package + " " + S(resources->begin));
    }
};

// The default resource is the conference that Server::Join joins, so the conference packages find
// the member there.
std::string Sub(const char *package, const char *resource = "room")
{
    return std::string("<sub><rsrc>") + resource + "</rsrc><pkg>" + package + "</pkg><dur>3600</dur></sub>";
}

// The member has dialog 1 and the subscriptions are numbered on from 2. A refused one uses up its
// number too: the 472 below takes 3, and the next subscription gets 4.
TEST(CncpServerSubscriber, ConferencePackagesGoThroughTheMemberAndOthersThroughTheListener)
{
    Server s;
    s.owner.acceptInside = true;
    s.Join();
    s.Sent();
    ZelCncpServerMember *m = s.owner.member;
    // "Participant" in any case: the member's roster, in full, at once.
    EXPECT_EQ(s.manager.Process(s.peer, Cmd(20, -1, Sub("Participant"))), Replies(Reply(20, 2, 200)));
    ASSERT_EQ(s.peer.pending.size(), 1u);
    const std::string roster = s.peer.pending.front().text;
    // The notification repeats the package as the peer spelled it, with a capital P, although it
    // was matched without regard to case.
    EXPECT_NE(roster.find("<pkg>Participant</pkg><evt><content xmlns=\"" + std::string(ZELPARTPKG_NAMESPACE) +
                          "\" version=\"72\" status=\"full\"><p><uri>bob</uri><dt>bob</dt><c>bob</c><dur>5</dur><evt>join</evt>"),
              std::string::npos)
        << roster;
    EXPECT_EQ(roster.find("seqNo"), std::string::npos) << roster;
    EXPECT_NE(roster.find("<et>dummyEtag</et>"), std::string::npos) << roster;
    s.Sent();
    // The same document again is not sent.
    ZelLogCapture log("all");
    ZelVector_ZelMemberInfo members;
    ZelVector_ZelMemberInfoConstruct(&members, ZelAllocatorGetDefault());
    // The listener's own function rebuilds the same roster, so the document comes out the same as
    // the one just sent and is dropped as a repeat.
    ASSERT_TRUE(MemberOwner::Roster(&s.owner.base, m, &members));
    EXPECT_TRUE(ZelCncpServerMemberNotifyRoster(m, nullptr, &members));
    EXPECT_TRUE(s.peer.pending.empty());
    EXPECT_EQ(log.Count("repeated notify"), 1u);
    // An empty roster sends nothing; an empty change neither.
    ZelVector_ZelMemberInfoClear(&members);
    // True here says that there is a subscriber to notify, not that something was sent. Without a
    // subscriber the mesh case further down gets false.
    EXPECT_TRUE(ZelCncpServerMemberNotifyRoster(m, nullptr, &members));
    EXPECT_TRUE(ZelCncpServerMemberNotifyRosterChange(m, nullptr, nullptr, &members, nullptr));
    EXPECT_TRUE(s.peer.pending.empty());
    ZelVector_ZelMemberInfoDestruct(&members);

    // No member of that conference: 472, and the subscriber is gone.
    EXPECT_EQ(s.manager.Process(s.peer, Cmd(21, -1, Sub("participant", "elsewhere"))), Replies(Reply(21, 3, 472)));
    // The selection: sent even when empty.
    EXPECT_EQ(s.manager.Process(s.peer, Cmd(22, -1, Sub("selectedparticipant"))), Replies(Reply(22, 4, 200)));
    EXPECT_NE(BodyOf(s.peer.pending.front().text).find("<content xmlns=\"" + std::string(ZELSELPARTPKG_NAMESPACE) +
                                                        "\" version=\"72\"><c>room</c></content>"),
              std::string::npos)
        << s.peer.pending.front().text;
    // Answers the selection, so that the empty check after the mesh subscription sees what that
    // subscription sent and nothing older.
    s.Sent();
    // Meshes the listener cannot give: nothing sent, the subscription stands.
    EXPECT_EQ(s.manager.Process(s.peer, Cmd(23, -1, Sub("MESH"))), Replies(Reply(23, 5, 200)));
    EXPECT_TRUE(s.peer.pending.empty());

    // Another package: without a listener 501; its answers through the table.
    EXPECT_EQ(s.manager.Process(s.peer, Cmd(24, -1, Sub("presence"))), Replies(Reply(24, 6, 501)));
    SubscribeOwner owner;
    ZelCncpManagerSetSubscriptionListener(&s.manager.m, &owner.base);
    // The code 5 becomes 400 in the reply. This listener is asked, unlike in the step before,
    // where none was set and the reply was 501.
    owner.answer = 5;
    EXPECT_EQ(s.manager.Process(s.peer, Cmd(25, -1, Sub("presence"))), Replies(Reply(25, 7, 400)));
    owner.answer = 0;
    EXPECT_EQ(s.manager.Process(s.peer, Cmd(26, -1, Sub("presence"))), Replies(Reply(26, 8, 200)));
    // Names another package on the existing dialog. The subscription stays with presence, as the
    // ended line shows.
    EXPECT_EQ(s.To(8, Sub("other"), 26), Replies(Reply(26, 8, 200))); // a refresh changes nothing
    EXPECT_EQ(s.To(8, "<cUnsub><rsrc>room</rsrc><pkg>presence</pkg></cUnsub>", 26), Replies(Reply(26, 8, 200)));
    // The first unsubscribe removed the dialog, so the second is answered 404 and the listener is
    // not told of an end twice.
    EXPECT_EQ(s.To(8, "<cUnsub><rsrc>room</rsrc><pkg>presence</pkg></cUnsub>", 26), Replies(Reply(26, 8, 404)));
    // Two requests but a single end: the subscription refused with 400 was asked about and then
    // dropped without an ended call.
    EXPECT_EQ(owner.lines, (std::vector<std::string>{"requested peer presence", "requested peer presence", "ended peer presence room"}));
    // The owner was declared after the server and is destroyed first, so the manager must let go
    // of it here.
    ZelCncpManagerSetSubscriptionListener(&s.manager.m, nullptr);
}

// A membership the server ends takes the package subscriptions it served with it, whichever way
// it ends: terminated, or left once the peer answers the leave; the subscription listener of
// other packages is not asked about them.
TEST(CncpServerMember, AServerEndedMembershipEndsItsSubscribers)
{
    for (const bool leave : {false, true}) {
        SCOPED_TRACE(leave ? "left" : "terminated");
        Server s;
        s.owner.acceptInside = true;
        s.Join();
        s.Sent();
        EXPECT_EQ(s.manager.Process(s.peer, Cmd(20, -1, Sub("participant"))), Replies(Reply(20, 2, 200)));
        s.Sent();
        EXPECT_EQ(s.manager.Process(s.peer, Cmd(21, -1, Sub("selectedParticipant"))), Replies(Reply(21, 3, 200)));
        s.Sent();
        EXPECT_EQ(s.manager.Process(s.peer, Cmd(22, -1, Sub("mesh"))), Replies(Reply(22, 4, 200)));
        // One dialog for the member and one for each of its three subscribers. The drop to 0 below
        // therefore shows that the subscribers went too.
        ASSERT_EQ(ZelCncpManagerGetDialogCount(&s.manager.m), 4u);
        if (leave) {
            ASSERT_TRUE(ZelCncpServerMemberLeave(s.owner.member, 0));
            // The end of a leave hangs on the peer's answer, which Sent gives. Terminate in the
            // other branch waits for nothing and reports reason 5 at once.
            EXPECT_EQ(s.Sent(), "<cLeave><c>room</c><rsn>901</rsn></cLeave>");
            EXPECT_EQ(s.owner.lines.back(), "left");
        } else {
            ASSERT_TRUE(ZelCncpServerMemberTerminate(s.owner.member));
            EXPECT_EQ(s.owner.lines.back(), "terminated 5");
        }
        EXPECT_EQ(ZelCncpManagerGetDialogCount(&s.manager.m), 0u) << "the subscribers left with the member";
        // Their dialogs are gone for the peer too.
        EXPECT_EQ(s.To(2, "<cUnsub><rsrc>room</rsrc><pkg>participant</pkg></cUnsub>", 20), Replies(Reply(20, 2, 404)));
    }
}

// The owner may hold a member past its manager (here: the whole server side goes while the test
// keeps a reference): the member has ended, its subscribers with it, and what the owner still
// asks of it is answered without touching the manager, its peer or its subscribers.
TEST(CncpServerMember, AReferenceOutlivesItsManager)
{
    ZelCncpServerMember *kept = nullptr;
    {
        // The optional lets the test destroy the server side halfway through. The server is built
        // in place because the manager holds a pointer to the listener inside it, which must not
        // move.
        std::optional<Server> s(std::in_place);
        s->owner.acceptInside = true;
        s->Join();
        s->Sent();
        EXPECT_EQ(s->manager.Process(s->peer, Cmd(20, -1, Sub("participant"))), Replies(Reply(20, 2, 200)));
        s->Sent();
        kept = s->owner.member;
        // A second reference, beside the owner's, which the owner's destructor drops during the
        // reset.
        ZelCncpServerMemberRetain(kept);
        ASSERT_EQ(ZelCncpServerMemberGetState(kept), ZEL_CNCPSERVERMEMBERSTATE_JOINED);
        s.reset();
    }
    EXPECT_EQ(ZelCncpServerMemberGetState(kept), ZEL_CNCPSERVERMEMBERSTATE_TERMINATED);
    EXPECT_FALSE(ZelCncpServerMemberLeave(kept, 0));
    // Terminating an ended member still reports true, while leave, accept, reject and notify
    // report false.
    EXPECT_TRUE(ZelCncpServerMemberTerminate(kept));
    EXPECT_FALSE(ZelCncpServerMemberAccept(kept));
    EXPECT_FALSE(ZelCncpServerMemberReject(kept));
    ZelVector_ZelMemberInfo none;
    ZelVector_ZelMemberInfoConstruct(&none, ZelAllocatorGetDefault());
    EXPECT_FALSE(ZelCncpServerMemberNotifyRoster(kept, nullptr, &none));
    ZelVector_ZelMemberInfoDestruct(&none);
    // Drops the test's reference, after the manager has gone.
    ZelCncpServerMemberRelease(kept);
}

// The mesh changes and the selection a joined member's own subscriptions carry: nothing before
// the package is subscribed; a partial mesh document of added, updated and removed meshes; the
// selection by display text with the id beside it, and by id alone once the owner asks for that.
TEST(CncpServerMember, MeshChangesAndSelectionsByIdReachTheirSubscribers)
{
    Server s;
    s.owner.acceptInside = true;
    s.Join();
    s.Sent();
    ZelCncpServerMember *m = s.owner.member;
    ZelAllocator *a = ZelAllocatorGetDefault();

    ZelVector_ZelMeshInfo added, updated;
    ZelVector_ZelMeshInfoConstruct(&added, a);
    ZelVector_ZelMeshInfoConstruct(&updated, a);
    ZelVector_ZelString removed;
    ZelStringVectorConstruct(&removed, a);
    ZelMeshInfo mesh;
    ASSERT_NE(ZelMeshInfoConstruct(&mesh, "m1", a), nullptr);
    // m1 gets the gateway and a focus that joined, m2 just a focus that left. In the document
    // below m2 therefore has no gw element.
    mesh.hasGateway = true;
    ZelStringAssignCStr(&mesh.gateway, "gw");
    ZelMeshFocusInfo focus;
    ASSERT_NE(ZelMeshFocusInfoConstruct(&focus, "f1", "Focus & one", "c1", a), nullptr);
    ASSERT_TRUE(ZelVector_ZelMeshFocusInfoPushBack(&mesh.joined, &focus));
    mesh.hasJoined = true;
    ASSERT_TRUE(ZelVector_ZelMeshInfoPushBack(&added, &mesh));
    // The vector has its own copy, and mesh has to be destructed before the same variable is
    // constructed again as m2.
    ZelMeshInfoDestruct(&mesh);
    ZelMeshFocusInfoDestruct(&focus);
    ASSERT_NE(ZelMeshInfoConstruct(&mesh, "m2", a), nullptr);
    ZelString gone;
    ZelStringConstructCStr(&gone, "f2", a);
    // A focus that left is given by its id alone. Its entry in the document has an id and a leave
    // event, without the text and connection id that the joined one carries.
    ASSERT_TRUE(ZelStringVectorPushBack(&mesh.left, &gone));
    mesh.hasLeft = true;
    ASSERT_TRUE(ZelVector_ZelMeshInfoPushBack(&updated, &mesh));
    ZelMeshInfoDestruct(&mesh);
    // The string that named the focus f2 is used again for the removed mesh m3; the push into
    // mesh.left kept a copy.
    ZelStringAssignCStr(&gone, "m3");
    ASSERT_TRUE(ZelStringVectorPushBack(&removed, &gone));
    ZelStringDestruct(&gone);

    // No mesh subscription yet: nothing to send it through.
    EXPECT_FALSE(ZelCncpServerMemberNotifyMeshChange(m, nullptr, &added, &updated, &removed));
    EXPECT_TRUE(s.peer.pending.empty());
    EXPECT_EQ(s.manager.Process(s.peer, Cmd(23, -1, Sub("mesh"))), Replies(Reply(23, 2, 200)));
    EXPECT_TRUE(s.peer.pending.empty()); // the listener has no meshes to give in full
    {
        // Opened in a scope of its own, so the count covers this one change.
        ZelLogCapture log("all");
        EXPECT_TRUE(ZelCncpServerMemberNotifyMeshChange(m, nullptr, &added, &updated, &removed));
        EXPECT_EQ(log.Count("Sending a Mesh Roster Change to ["), 1u);
    }
    ASSERT_EQ(s.peer.pending.size(), 1u);
    const std::string meshes = BodyOf(s.peer.pending.front().text);
    // Added, updated, removed, in that order; the focus's text escaped.
    EXPECT_EQ(meshes, "<noti><rsrc>room</rsrc><pkg>mesh</pkg><evt><content xmlns=\"" + std::string(ZELMESHPKG_NAMESPACE) +
                          "\" status=\"partial\"><p><id>m1</id><gw>gw</gw><f><id>f1</id><ref>Focus &amp; one</ref><evt>join</evt>"
                          "<cId>c1</cId></f><evt>add</evt></p><p><id>m2</id><f><id>f2</id><evt>leave</evt></f><evt>update</evt></p>"
                          "<p><id>m3</id><evt>remove</evt></p></content></evt><et>dummyEtag</et></noti>");
    s.Sent();
    // Nothing changed at all still says so: an empty partial document goes out.
    EXPECT_TRUE(ZelCncpServerMemberNotifyMeshChange(m, nullptr, nullptr, nullptr, nullptr));
    // The text differs from the document before it, so it is not held back as a repeat.
    ASSERT_EQ(s.peer.pending.size(), 1u);
    s.Sent();

    // The selection: display text with the id beside it, then the id alone.
    EXPECT_EQ(s.manager.Process(s.peer, Cmd(24, -1, Sub("selectedParticipant"))), Replies(Reply(24, 3, 200)));
    s.Sent(); // the listener's empty selection
    ZelVector_ZelMemberInfo selected;
    ZelVector_ZelMemberInfoConstruct(&selected, a);
    ZelMemberInfo alice;
    ASSERT_NE(ZelMemberInfoConstruct(&alice, "alice@x", a), nullptr);
    ZelStringAssignCStr(&alice.displayText, "Alice");
    ASSERT_TRUE(ZelVector_ZelMemberInfoPushBack(&selected, &alice));
    ZelMemberInfoDestruct(&alice);
    // The variable is constructed anew for a second member, one without a display text. Its
    // position in the vector becomes the generation number, so it gets 1 and alice 0.
    ASSERT_NE(ZelMemberInfoConstruct(&alice, "nobody@x", a), nullptr); // no display text: the id stands in
    ASSERT_TRUE(ZelVector_ZelMemberInfoPushBack(&selected, &alice));
    ZelMemberInfoDestruct(&alice);
    std::string texts[2];
    // The first round runs before the switch to ids and the second after it. The switch changes
    // the text, without which the second document would be dropped as a repeat of the first and
    // nothing would be pending.
    for (std::string &text : texts) {
        EXPECT_TRUE(ZelCncpServerMemberNotifySelectedParticipants(m, nullptr, &selected));
        ASSERT_EQ(s.peer.pending.size(), 1u);
        text = s.Sent();
        ZelCncpServerMemberSetUseIdAsText(m);
    }
    const std::string head = "<noti><rsrc>room</rsrc><pkg>selectedParticipant</pkg><evt><content xmlns=\"" +
                             std::string(ZELSELPARTPKG_NAMESPACE) + "\" version=\"72\"><c>room</c>";
    const std::string tail = "</content></evt><et>dummyEtag</et></noti>";
    EXPECT_EQ(texts[0], head + "<sp active=\"true\" generation=\"0\" id=\"alice@x\">Alice</sp>"
                               "<sp active=\"true\" generation=\"1\" id=\"nobody@x\">nobody@x</sp>" + tail);
    // With ids as text the id attribute is left out, since it would say the same twice.
    EXPECT_EQ(texts[1], head + "<sp active=\"true\" generation=\"0\">alice@x</sp><sp active=\"true\" generation=\"1\">nobody@x</sp>" + tail);

    // Once the member has left, nothing goes out.
    EXPECT_TRUE(ZelCncpServerMemberLeave(m, 0));
    s.Sent();
    // The subscribers ended together with the membership, so both calls report false and nothing
    // waits at the peer.
    EXPECT_FALSE(ZelCncpServerMemberNotifySelectedParticipants(m, nullptr, &selected));
    EXPECT_FALSE(ZelCncpServerMemberNotifyMeshChange(m, nullptr, &added, nullptr, nullptr));
    EXPECT_TRUE(s.peer.pending.empty());
    ZelVector_ZelMemberInfoDestruct(&selected);
    ZelVector_ZelMeshInfoDestruct(&added);
    ZelVector_ZelMeshInfoDestruct(&updated);
    ZelStringVectorDestruct(&removed);
}

TEST(CncpServerSide, UnderRefusalsEveryConstructorLeavesNothingBehind)
{
    Module module;
    TestPeer peer;
    // The body must cope with memory being refused at any step. It does not check the replies,
    // which depend on what failed, and makes sure that whatever was built is given back before it
    // returns.
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCncpManager m;
        // A manager that could not be made leaves nothing to undo here, and the owners below have
        // not been created yet.
        if (ZelCncpManagerConstruct(&m, ledger) == nullptr) return;
        MemberOwner members;
        members.acceptInside = true;
        ConferenceOwner conferences;
        SubscribeOwner subscriptions;
        ZelCncpManagerSetJoinListener(&m, &members.join);
        ZelCncpManagerSetConferenceListener(&m, &conferences.base, &conferences);
        ZelCncpManagerSetSubscriptionListener(&m, &subscriptions.base);
        // The join comes first because the participant subscription needs its member. Presence
        // goes to the subscription listener, and the creation carries a profile with a participant
        // so that those are built from the ledger too.
        const std::string sets[] = {Cmd(9, -1, "<cJoin><c>room</c></cJoin>"), Cmd(20, -1, Sub("participant")), Cmd(21, -1, Sub("presence")),
                                    Cmd(30, -1, "<cCreate><name>n</name><profile><ParticipantDefault interactiveVideo=\"false\"/>"
                                                "<Participant><id>b</id><sourceRestrictions/></Participant></profile></cCreate>")};
        for (const std::string &set : sets) {
            Received r(set);
            ZelCncpReplies replies;
            // The replies are destructed just when they were made.
            if (ZelCncpManagerProcessCommands(&m, &peer.handle, r.get(), &replies) != nullptr) ZelCncpRepliesDestruct(&replies);
            while (!peer.pending.empty()) peer.Answer(Replies(Reply(1, 9, 200)));
        }
        // A refused allocation may have stopped the join before the owner was asked, and then
        // there is no member to leave.
        if (members.member != nullptr) (void)ZelCncpServerMemberLeave(members.member, 0);
        while (!peer.pending.empty()) peer.Answer("", true);
        ZelCncpServerMemberRelease(members.member);
        // Keeps the owner's destructor from releasing the same reference a second time.
        members.member = nullptr;
        // The manager is destructed while the three owners still exist, so its pointers to their
        // listeners stay good to the end.
        ZelCncpManagerDestruct(&m);
    });
}

} // namespace
} // namespace cncp_server_test
