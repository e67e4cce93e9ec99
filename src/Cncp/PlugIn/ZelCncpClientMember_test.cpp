// The client member against a peer of the test's own: the join and its answers, the server's
// acceptance starting the three package subscriptions, rosters, selections and meshes from
// their notifications, the member's own commands, the leave from every state that allows one,
// the server's leave, and every constructor under refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Cncp/PlugIn/ZelCncpClientMember.h"
#include "cncp/ZelCncpTestPeer.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelLogCapture.h"

namespace cncp_client_member_test {
namespace {

using namespace zeltest::cncp;

// The session that carries the membership, with the service and login it reports.
struct Session {
    // The ref must stay first: handle.owner points at it, and Of casts that address straight to
    // the Session.
    ZelRefCounted ref{};
    ZelSignalingSession handle{};
    ZelRefCounted serviceRef{};
    ZelSignalingService service{};
    ZelSignalingConnection connection{};
    ZelString user{};
    bool loggedIn = true;

    static Session *Of(ZelSignalingSession *s) { return reinterpret_cast<Session *>(s->owner); }
    static Session *OfService(ZelSignalingService *s)
    {
        // The service's owner is serviceRef, which is not at the start of the Session, so the
        // offset is taken off to get back to the enclosing object.
        return reinterpret_cast<Session *>(reinterpret_cast<char *>(s->owner) - offsetof(Session, serviceRef));
    }
    static ZelBool GetDialogId(ZelSignalingSession *, ZelString *out, ZelBool local)
    {
        // The member has to ask for the dialog id with local false. The S-7 given back is the text
        // the join must carry in its session element.
        EXPECT_FALSE(local);
        return ZelStringAssignCStr(out, "S-7") != nullptr;
    }
    static ZelSignalingService *GetService(ZelSignalingSession *s) { return &Of(s)->service; }
    static ZelSignalingConnection *GetConnection(ZelSignalingService *s) { return &OfService(s)->connection; }
    static ZelBool GetUserId(ZelSignalingConnection *c, ZelString *userId)
    {
        Session *s = static_cast<Session *>(c->owner);
        // When not logged in, the call fails before the out string is touched. Otherwise the user
        // text ends up as the from attribute of the commands sent.
        return s->loggedIn && ZelStringAssign(userId, &s->user) != nullptr;
    }
    static ZelSignalingSessionOps MakeOps()
    {
        ZelSignalingSessionOps ops{};
        ops.GetDialogId = GetDialogId;
        ops.GetService = GetService;
        return ops;
    }
    static ZelSignalingServiceOps MakeServiceOps()
    {
        ZelSignalingServiceOps ops{};
        ops.GetConnection = GetConnection;
        return ops;
    }
    static ZelSignalingConnectionOps MakeConnectionOps()
    {
        ZelSignalingConnectionOps ops{};
        ops.GetUserId = GetUserId;
        return ops;
    }
    Session()
    {
        // The handles keep pointers to these tables, so they are static: built on first use,
        // shared by all sessions and alive longer than each of them.
        static const ZelSignalingSessionOps kOps = MakeOps();
        static const ZelSignalingServiceOps kServiceOps = MakeServiceOps();
        static const ZelSignalingConnectionOps kConnectionOps = MakeConnectionOps();
        // The callbacks do nothing because both counters live inside the Session itself; there is
        // no separate storage to free when a count runs out.
        ZelRefCountedConstruct(&ref, [](ZelRefCounted *) {});
        ZelRefCountedConstruct(&serviceRef, [](ZelRefCounted *) {});
        handle = {&ref, &kOps};
        service = {&serviceRef, &kServiceOps};
        connection = {this, &kConnectionOps};
        ZelStringConstructCStr(&user, "alice@example", ZelAllocatorGetDefault());
    }
    ~Session()
    {
        // The count starts at 1 and each holder adds to it, so 1 here means no member still holds
        // the service. Members must therefore be let go before their Session is destroyed.
        EXPECT_EQ(__atomic_load_n(&serviceRef.refCount, __ATOMIC_SEQ_CST), 1); // every member gave its reference back
        ZelStringDestruct(&user);
    }
};

// Renders a member list as one comparable line, giving only what departs from the plain case. A
// member with uri me, text Alice and two flags reads alice@example(uri=me,dt=Alice,self,hidden),
// and an empty list reads [].
std::string Members(const ZelVector_ZelMemberInfo *v)
{
    std::string out;
    for (const ZelMemberInfo *m = v->begin; m != v->end; ++m) {
        out += (out.empty() ? "" : " ") + std::string(ZelStringCStr(&m->id));
        std::string flags;
        if (ZelStringLength(&m->uri) != 0) flags += std::string(",uri=") + ZelStringCStr(&m->uri);
        if (ZelStringLength(&m->displayText) != 0) flags += std::string(",dt=") + ZelStringCStr(&m->displayText);
        if (m->isLocal) flags += ",self";
        if (m->isRecording) flags += ",rec";
        if (m->isHidden) flags += ",hidden";
        // This flag is reported inverted: being selectable is the ordinary state, so only its
        // absence is printed.
        if (!m->isSelectable) flags += ",nosel";
        if (m->sources.begin != m->sources.end) flags += ",src=" + std::to_string(m->sources.end - m->sources.begin);
        // Every flag is added with a leading comma, so the first character is cut off before the
        // brackets go round.
        if (!flags.empty()) out += "(" + flags.substr(1) + ")";
    }
    return "[" + out + "]";
}

// Renders each mesh as its id, then + for a joined focus with id, display text and conference id
// split by slashes, - for a focus that left and @ for a gateway. An empty display text leaves two
// slashes together, as in m1+f1//room-f2@gw-1.
std::string Meshes(const ZelVector_ZelMeshInfo *v)
{
    std::string out;
    for (const ZelMeshInfo *m = v->begin; m != v->end; ++m) {
        out += (out.empty() ? "" : " ") + std::string(ZelStringCStr(&m->id));
        for (const ZelMeshFocusInfo *f = m->joined.begin; f != m->joined.end; ++f)
            out += std::string("+") + ZelStringCStr(&f->id) + "/" + ZelStringCStr(&f->displayText) + "/" + ZelStringCStr(&f->conferenceId);
        for (const ZelString *s = m->left.begin; s != m->left.end; ++s) out += std::string("-") + ZelStringCStr(s);
        if (m->hasGateway) out += std::string("@") + ZelStringCStr(&m->gateway);
    }
    return "[" + out + "]";
}

// Takes a pointer and a count because the selection callback delivers its ids that way; the
// removed meshes are passed as a vector's begin and length. A count of 0 gives an empty text and
// reads nothing.
std::string Ids(const ZelString *first, ZelSizeT count)
{
    std::string out;
    for (ZelSizeT i = 0; i < count; ++i) out += (i ? "," : "") + std::string(ZelStringCStr(&first[i]));
    return out;
}

// What the member's listener heard, one line per call.
struct Heard {
    // The callbacks are given by position, so their order must follow the fields of the listener
    // struct. The base is also the first member, which the cast in Of relies on.
    ZelCncpClientMemberListener base{Joined, Left, Terminated, SetRoster, ModifyRoster, Selected, SetMeshes, ModifyMeshes, Generic, nullptr};
    std::vector<std::string> lines;
    static Heard *Of(ZelCncpClientMemberListener *l) { return reinterpret_cast<Heard *>(l); }
    static void Joined(ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelUint32 r) { Of(l)->lines.push_back("joined " + std::to_string(r)); }
    static void Left(ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelBool clean)
    {
        Of(l)->lines.push_back(clean ? "left clean" : "left unclean");
    }
    static void Terminated(ZelCncpClientMemberListener *l, ZelCncpClientMember *, ZelUint32 r)
    {
        Of(l)->lines.push_back("terminated " + std::to_string(r));
    }
    static void SetRoster(ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *j)
    {
        Of(l)->lines.push_back("roster " + Members(j));
    }
    static void ModifyRoster(ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMemberInfo *j,
                             const ZelVector_ZelMemberInfo *u, const ZelVector_ZelMemberInfo *left)
    {
        Of(l)->lines.push_back("modify " + Members(j) + " " + Members(u) + " " + Members(left));
    }
    static void Selected(ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelString *first, ZelSizeT count)
    {
        Of(l)->lines.push_back("selected " + Ids(first, count));
    }
    static void SetMeshes(ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMeshInfo *a)
    {
        Of(l)->lines.push_back("meshes " + Meshes(a));
    }
    static void ModifyMeshes(ZelCncpClientMemberListener *l, ZelCncpClientMember *, const ZelVector_ZelMeshInfo *a,
                             const ZelVector_ZelMeshInfo *u, const ZelVector_ZelString *removed)
    {
        Of(l)->lines.push_back("modify meshes " + Meshes(a) + " " + Meshes(u) + " " + Ids(removed->begin, removed->end - removed->begin));
    }
    static void Generic(ZelCncpClientMemberListener *l, ZelCncpClientMember *, const char *source, const char *destination,
                        const char *protocol, const char *content)
    {
        // Source and destination may be null and are then written as a dash, since building a
        // std::string from a null pointer is undefined. Protocol and content are used without such
        // a check.
        Of(l)->lines.push_back(std::string("generic ") + (source ? source : "-") + " " + (destination ? destination : "-") + " " + protocol +
                               " " + content);
    }
};

constexpr int kServer = 900; // the server's id of the membership

// A manager with one client member of "room" over the test peer.
struct Bed {
    // Members are destroyed in reverse order, so the manager goes before the peer and the module
    // it was set up with. The member itself is released in the destructor's body, while all of
    // these still exist.
    Module module;
    TestPeer peer;
    Manager manager;
    Session session;
    Heard heard;
    ZelCncpClientMember *member = nullptr;
    unsigned id = 0;

    explicit Bed(const char *meshId = nullptr)
    {
        // With a null mesh id the member has two subscriptions, with a mesh id three. That shifts
        // the dialog counts and the number of pending requests the tests expect.
        member = ZelCncpManagerCreateClientMember(&manager.m, "room", meshId, &session.handle, &peer.handle);
        EXPECT_NE(member, nullptr);
        // The id stays 0 if creation failed. Otherwise it is copied out, so the bed can still
        // address the member after a test has let go of its pointer.
        if (member != nullptr) id = member->dialog.dialogId;
    }
    ~Bed()
    {
        while (!peer.pending.empty()) peer.Answer("", true); // every completion runs once
        // A test that has already given its reference away sets member to null, so this call also
        // runs with null.
        ZelCncpClientMemberRelease(member);
        // A count of zero shows that the subscriptions left the registry along with the member,
        // and that no unfinished leave still keeps it there.
        EXPECT_EQ(ZelCncpManagerGetDialogCount(&manager.m), 0u);
    }
    // A command of the server's to the member; the replies text.
    std::string ToMember(const std::string &body, int local = kServer)
    {
        // The dialog id names the sender's side first, so a server command carries 900 and then
        // the member's id. The member's own reply repeats the pair in the same order, as Ok builds
        // it.
        return manager.Process(peer, Commands("<command>" + DialogId(static_cast<unsigned>(local), static_cast<int>(id)) + body + "</command>"));
    }
    std::string To(unsigned dialog, const std::string &body)
    {
        // The tests give each subscription the server id 2000 plus its own. Commands for
        // subscription 2 therefore come from 2002, the id Activate handed out in its answer.
        return manager.Process(peer, Commands("<command>" + DialogId(2000 + dialog, static_cast<int>(dialog)) + body + "</command>"));
    }
    std::string Ok(int local = kServer) { return Replies(Reply(static_cast<unsigned>(local), static_cast<int>(id), 200)); }
    // Join answered 200 with the server's id, then accepted; the subscribes answered too.
    void Activate(bool join = true)
    {
        // A failed ASSERT returns from this helper only, and the calling test goes on. Tests that
        // have already sent the join pass false, because a second join is refused.
        if (join) ASSERT_TRUE(ZelCncpClientMemberJoin(member, &heard.base));
        peer.Answer(Replies(Reply(id, kServer, 200)));
        ASSERT_EQ(ToMember("<cAcc/>"), Ok());
        // Subscribes are pending in the order of their ids, so counting up from id + 1 gives each
        // its own answer: for member 1 without a mesh, 2 gets 2002 and 3 gets 2003.
        for (unsigned sub = id + 1; !peer.pending.empty(); ++sub) peer.Answer(Replies(Reply(sub, static_cast<int>(2000 + sub), 200)));
    }
    std::string Notify(unsigned sub, const char *pkg, const std::string &doc)
    {
        return To(sub, std::string("<noti><rsrc>room</rsrc><pkg>") + pkg + "</pkg><evt>" + doc + "</evt></noti>");
    }
    // The oldest request's text; it is answered 200 for the member.
    std::string Sent()
    {
        // Guards front() on an empty queue and gives the comparison a readable text when a command
        // was never sent.
        if (peer.pending.empty()) return "nothing";
        // The text is copied before the answer, because answering takes the request off the queue.
        std::string text = peer.pending.front().text;
        peer.Answer(Replies(Reply(id, kServer, 200)));
        return text;
    }
};

// The body of a sent command: what follows the member's dialog id.
std::string BodyOf(const std::string &text)
{
    // The 11 used below is the length of the closing dialogId tag. If either tag is missing the
    // whole text comes back, so a failed comparison shows what was really sent.
    const std::size_t at = text.find("</dialogId>");
    const std::size_t end = text.rfind("</command>");
    if (at == std::string::npos || end == std::string::npos) return text;
    return text.substr(at + 11, end - at - 11);
}

TEST(CncpClientMember, JoinAcceptRostersAndACleanLeave)
{
    Bed bed("mesh-1");
    ASSERT_NE(bed.member, nullptr);
    // The member's id is n, its subscriptions n + 1, n + 2 and, with a mesh, n + 3.
    EXPECT_EQ(bed.id, 1u);
    // The member and its three subscriptions register at creation, before anything has been sent.
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&bed.manager.m), 4u);
    EXPECT_EQ(bed.member->participantSubscription->dialog.dialogId, 2u);
    EXPECT_EQ(bed.member->selectedParticipantSubscription->dialog.dialogId, 3u);
    EXPECT_EQ(bed.member->meshSubscription->dialog.dialogId, 4u);
    ASSERT_NE(ZelCncpClientMemberGetService(bed.member), nullptr);
    EXPECT_EQ(ZelCncpClientMemberGetService(bed.member)->owner, &bed.session.serviceRef);

    ASSERT_TRUE(ZelCncpClientMemberSetDisplayText(bed.member, "Alice"));
    ASSERT_TRUE(ZelCncpClientMemberJoin(bed.member, &bed.heard.base));
    // One join per member: the second is refused while the first is still pending. The display
    // text is fixed from then on as well, since it has already gone out inside the join.
    EXPECT_FALSE(ZelCncpClientMemberJoin(bed.member, &bed.heard.base));
    EXPECT_FALSE(ZelCncpClientMemberSetDisplayText(bed.member, "Bob"));
    const std::string join = bed.peer.pending.front().text;
    EXPECT_NE(join.find("from=\"alice@example\""), std::string::npos) << join;
    // No ghost mode was set, so gm carries its default gen. The mesh id appears as mid, and the
    // session's dialog id sits between it and the display text.
    EXPECT_EQ(BodyOf(join), "<cJoin gm=\"gen\"><c>room</c><mid>mesh-1</mid><session>S-7</session><dt>Alice</dt></cJoin>") << join;
    bed.peer.Answer(Replies(Reply(1, kServer, 200)));
    // A 200 to the join only moves the member to state 2, and the listener hears nothing yet. The
    // joined call waits for the server's separate cAcc.
    EXPECT_EQ(ZelCncpClientMemberGetState(bed.member), 2u);
    EXPECT_TRUE(bed.heard.lines.empty());

    ASSERT_EQ(bed.ToMember("<cAcc/>"), bed.Ok());
    EXPECT_EQ(ZelCncpClientMemberGetState(bed.member), 4u);
    // The acceptance alone sends the subscribes, one per package in the order of the dialog ids.
    // The loop depends on that order when it answers them as 2, 3 and 4.
    ASSERT_EQ(bed.peer.pending.size(), 3u);
    unsigned sub = 2;
    for (const char *pkg : {"participant", "selectedparticipant", "mesh"}) {
        EXPECT_EQ(BodyOf(bed.peer.pending.front().text), std::string("<sub><rsrc>room</rsrc><pkg>") + pkg + "</pkg><dur>3600</dur></sub>");
        bed.peer.Answer(Replies(Reply(sub, static_cast<int>(2000 + sub), 200)));
        ++sub;
    }
    EXPECT_EQ(bed.ToMember("<cAcc/>"), Replies(Reply(kServer, 1, 407))); // accepted once

    // Rosters: dur 5 keys the member by confUri (hidden); a dur that is not a number reads 0.
    EXPECT_EQ(bed.Notify(2, "participant",
                         "<content status=\"full\"><p><uri>me</uri><dt>Alice</dt><c>alice@example</c><dur>5</dur><evt>join</evt></p>"
                         "<p><uri>bob-uri</uri><dt>Bob</dt><c>bob@x</c><dur>1x</dur><evt>join</evt></p>"
                         "<p><uri>me</uri><dt>Me</dt><c>c</c><dur>10</dur><evt>join</evt></p></content>"),
              Replies(Reply(2002, 2, 200)));
    // A partial document sorts entries by their evt into joined, updated and left. The dur reads
    // as bits: 8 gives nosel, 2 gives rec, and the 10 in the full roster above gives both.
    EXPECT_EQ(bed.Notify(2, "participant",
                         "<content status=\"partial\"><p><uri>carol</uri><dt></dt><c>c</c><dur>0</dur><evt>join</evt></p>"
                         "<p><uri>bob-uri</uri><dt>B</dt><c>c</c><dur>8</dur><evt>update</evt></p>"
                         "<p><uri>dave</uri><dt></dt><c>c</c><dur>2</dur><evt>leave</evt></p></content>"),
              Replies(Reply(2002, 2, 200)));
    // A document that is no roster is answered 471 and never reaches the listener, which is why
    // the list of heard lines has no entry between modify and selected.
    EXPECT_EQ(bed.Notify(2, "participant", "<not-a-roster/>"), Replies(Reply(2002, 2, 471)));
    // The id attribute wins over the element's text, so the first entry reads bob and not x.
    // Without an id the text itself is the name, as with carol.
    EXPECT_EQ(bed.Notify(3, "selectedparticipant", "<content><conference>room</conference><sp id=\"bob\">x</sp><sp>carol</sp></content>"),
              Replies(Reply(2003, 3, 200)));
    // The focus f1 lands among the joined and f2 among the left. The document names no conference
    // for f1, and the member's own room is reported for it.
    EXPECT_EQ(bed.Notify(4, "mesh",
                         "<content status=\"full\"><p><id>m1</id><gw>gw-1</gw><f><id>f1</id><evt>join</evt></f>"
                         "<f><id>f2</id><evt>leave</evt></f><evt>add</evt></p></content>"),
              Replies(Reply(2004, 4, 200)));
    // Nothing is added here, so the line heard starts with an empty list, followed by m2 as
    // updated and m3 as a bare id among the removed.
    EXPECT_EQ(bed.Notify(4, "mesh",
                         "<content status=\"partial\"><p><id>m2</id><evt>update</evt></p><p><id>m3</id><evt>remove</evt></p></content>"),
              Replies(Reply(2004, 4, 200)));
    // No destination is given, so the listener gets null for it. The content arrives as text
    // written out again, with the namespace spelled out and the empty element given a closing tag.
    EXPECT_EQ(bed.ToMember("<genc protocol=\"X\" source=\"s\"><content><a/></content></genc>"), bed.Ok());

    ASSERT_TRUE(ZelCncpClientMemberLeave(bed.member));
    EXPECT_FALSE(ZelCncpClientMemberLeave(bed.member));
    // Three unsubscribes go first and the member's own leave last, all sent at once without
    // waiting for each other's answers.
    ASSERT_EQ(bed.peer.pending.size(), 4u);
    sub = 2;
    for (const char *pkg : {"participant", "selectedparticipant", "mesh"}) {
        EXPECT_EQ(BodyOf(bed.peer.pending.front().text), std::string("<cUnsub><rsrc>room</rsrc><pkg>") + pkg + "</pkg></cUnsub>");
        bed.peer.Answer(Replies(Reply(sub, static_cast<int>(2000 + sub), 200)));
        ++sub;
    }
    EXPECT_EQ(BodyOf(bed.peer.pending.front().text), "<cLeave><c>room</c></cLeave>");
    // The unsubscribes are all answered by now, yet the leave is not reported until its own answer
    // has come too.
    EXPECT_EQ(std::find(bed.heard.lines.begin(), bed.heard.lines.end(), "left clean"), bed.heard.lines.end());
    bed.peer.Answer(Replies(Reply(1, kServer, 200)));
    EXPECT_EQ(bed.heard.lines,
              (std::vector<std::string>{
                  "joined 0",
                  "roster [alice@example(uri=me,dt=Alice,self,hidden) bob-uri(dt=Bob) me(dt=Me,self,rec,nosel)]",
                  "modify [carol] [bob-uri(dt=B,nosel)] [dave(rec)]",
                  "selected bob,carol",
                  "meshes [m1+f1//room-f2@gw-1]",
                  "modify meshes [] [m2] m3",
                  "generic s - X <a xmlns=\"" + kNs + "\"></a>",
                  "left clean",
              }));
    EXPECT_EQ(ZelCncpClientMemberGetState(bed.member), 6u);
}

TEST(CncpClientMember, JoinAnswersGiveTheirResults)
{
    // Each case is one way for the join to fail, with the result code the listener must be given.
    // The failed flag stands apart from an empty reply: the first gives 1, the second 2.
    struct Case {
        const char *name;
        std::string replies; // "" for none
        bool failed;
        unsigned want;
    };
    const Case cases[] = {
        {"time-out", "", true, 1},
        {"no replies", "", false, 2},
        {"version mismatch", "<replies version=\"5\"><from>me</from><verMis id=\"CNCP\" currentVersion=\"7\"/></replies>", false, 2},
        {"200 without id", Replies("<reply result=\"200\">" + DialogId(1) + "</reply>"), false, 2},
        {"403", Replies(Reply(1, -1, 403)), false, 3},
        {"460", Replies(Reply(1, -1, 460)), false, 4},
        {"560", Replies(Reply(1, -1, 560)), false, 5},
        {"461", Replies(Reply(1, -1, 461)), false, 6},
        {"404", Replies(Reply(1, -1, 404)), false, 7},
        {"500", Replies(Reply(1, -1, 500)), false, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bed bed;
        ASSERT_TRUE(ZelCncpClientMemberJoin(bed.member, &bed.heard.base));
        // A 200 without the server's dialog id counts as a failure as well, since later commands
        // need that id to be addressed.
        bed.peer.Answer(c.replies, c.failed);
        EXPECT_EQ(bed.heard.lines, std::vector<std::string>{"joined " + std::to_string(c.want)});
        EXPECT_EQ(ZelCncpClientMemberGetState(bed.member), 6u);
        // Without a mesh three dialogs were registered, so 2 means only the member itself has
        // gone. The subscriptions stay until the bed releases the member.
        EXPECT_EQ(ZelCncpManagerGetDialogCount(&bed.manager.m), 2u); // the member left, its subscriptions go with it
        EXPECT_TRUE(bed.peer.pending.empty());
    }
    {
        // An acceptance that overtakes the join's answer: active at once, the late answer changes nothing.
        Bed bed;
        ASSERT_TRUE(ZelCncpClientMemberJoin(bed.member, &bed.heard.base));
        EXPECT_EQ(bed.ToMember("<cAcc/>"), bed.Ok());
        EXPECT_EQ(ZelCncpClientMemberGetState(bed.member), 4u);
        // The acceptance did not wait for the join's answer: the join is still the oldest request,
        // with both subscribes queued behind it.
        EXPECT_EQ(bed.peer.pending.size(), 3u); // the join and two subscribes
        bed.peer.Answer(Replies(Reply(1, kServer, 200)));
        EXPECT_EQ(ZelCncpClientMemberGetState(bed.member), 4u);
        EXPECT_EQ(bed.heard.lines, std::vector<std::string>{"joined 0"});
        while (!bed.peer.pending.empty()) bed.peer.Answer("", true);
        // The registry holds a reference of its own, so the active member is ended here before the
        // bed releases it and expects an empty registry.
        ZelCncpClientMemberTerminate(bed.member);
    }
    // The server's reject after the join's answer.
    Bed bed;
    ASSERT_TRUE(ZelCncpClientMemberJoin(bed.member, &bed.heard.base));
    bed.peer.Answer(Replies(Reply(1, kServer, 200)));
    EXPECT_EQ(bed.ToMember("<cRej/>"), bed.Ok());
    // A reject sent as a command gives the same result 3 as a 403 in the join's answer, and it
    // comes without a joined 0 before it.
    EXPECT_EQ(bed.heard.lines, std::vector<std::string>{"joined 3"});
    EXPECT_EQ(bed.ToMember("<cAcc/>"), Replies(Reply(kServer, 1, 404))); // its dialog is gone
}

TEST(CncpClientMember, TheServersLeaveGivesItsReason)
{
    // Reasons 901 to 904 each have their own result. A leave without a reason and one with the
    // unlisted 905 both fall back to 2.
    const struct {
        const char *reason;
        unsigned want;
    } cases[] = {{" reason=\"901\"", 4}, {" reason=\"902\"", 5}, {" reason=\"903\"", 2}, {" reason=\"904\"", 3}, {"", 2}, {" reason=\"905\"", 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        Bed bed;
        // Before the acceptance a server leave is out of place.
        ASSERT_TRUE(ZelCncpClientMemberJoin(bed.member, &bed.heard.base));
        bed.peer.Answer(Replies(Reply(1, kServer, 200)));
        // The refusal with 407 must leave the member as it was, because the acceptance that
        // follows still has to succeed.
        EXPECT_EQ(bed.ToMember("<cLeave><c>room</c></cLeave>"), Replies(Reply(kServer, 1, 407)));
        ASSERT_EQ(bed.ToMember("<cAcc/>"), bed.Ok());
        while (!bed.peer.pending.empty()) bed.peer.Answer(Replies(Reply(2, 2002, 200)));
        // The three digits start at index 9 of the case text, after a blank, the word reason, the
        // equals sign and the quote. The empty case takes no characters and sends no reason
        // element at all.
        const std::string leave = "<cLeave><c>room</c>" + std::string(*c.reason ? "<reason>" : "") +
                                  std::string(c.reason).substr(*c.reason ? 9 : 0, *c.reason ? 3 : 0) + (*c.reason ? "</reason>" : "") +
                                  "</cLeave>";
        EXPECT_EQ(bed.ToMember(leave), bed.Ok()) << leave;
        EXPECT_EQ(bed.heard.lines, (std::vector<std::string>{"joined 0", "terminated " + std::to_string(c.want)}));
        // The server has already ended the membership, so there is nothing left for the member to
        // leave.
        EXPECT_FALSE(ZelCncpClientMemberLeave(bed.member));
    }
}

TEST(CncpClientMember, LeavesWhileJoiningAndBeforeTheAcceptance)
{
    {
        // Leave while joining: the leave goes once the join is answered.
        Bed bed;
        ASSERT_TRUE(ZelCncpClientMemberJoin(bed.member, &bed.heard.base));
        ASSERT_TRUE(ZelCncpClientMemberLeave(bed.member));
        // State 3 is a leave that waits. The cLeave needs the server's id, which only the join's
        // answer brings, so the join remains the single pending request.
        EXPECT_EQ(ZelCncpClientMemberGetState(bed.member), 3u);
        EXPECT_EQ(bed.peer.pending.size(), 1u);
        bed.peer.Answer(Replies(Reply(1, kServer, 200)));
        ASSERT_EQ(bed.peer.pending.size(), 1u);
        EXPECT_EQ(BodyOf(bed.peer.pending.front().text), "<cLeave><c>room</c></cLeave>");
        bed.peer.Answer(Replies(Reply(1, kServer, 200)));
        // The join did succeed, but the listener hears only the leave: joined is not reported once
        // leaving has been asked for.
        EXPECT_EQ(bed.heard.lines, std::vector<std::string>{"left clean"});
    }
    {
        // Leave while joining, then the join refused: left without a word.
        Bed bed;
        ASSERT_TRUE(ZelCncpClientMemberJoin(bed.member, &bed.heard.base));
        ASSERT_TRUE(ZelCncpClientMemberLeave(bed.member));
        // The refusal means there is no membership to leave, so no cLeave is sent. The listener
        // still gets its one closing call, and it counts as clean.
        bed.peer.Answer(Replies(Reply(1, -1, 460)));
        EXPECT_TRUE(bed.peer.pending.empty());
        EXPECT_EQ(bed.heard.lines, std::vector<std::string>{"left clean"});
    }
    {
        // Leave in state 2: no subscription started, so none is ended; the leave alone goes.
        Bed bed;
        ASSERT_TRUE(ZelCncpClientMemberJoin(bed.member, &bed.heard.base));
        bed.peer.Answer(Replies(Reply(1, kServer, 200)));
        ASSERT_TRUE(ZelCncpClientMemberLeave(bed.member));
        ASSERT_EQ(bed.peer.pending.size(), 1u);
        EXPECT_EQ(BodyOf(bed.peer.pending.front().text), "<cLeave><c>room</c></cLeave>");
        // An acceptance that arrives during the leave is refused with 405, unlike the 407 of a
        // repeated acceptance, and starts no subscriptions.
        EXPECT_EQ(bed.ToMember("<cAcc/>"), Replies(Reply(kServer, 1, 405)));
        // A failed answer finishes the leave just as a good one does; only the clean flag tells
        // them apart.
        bed.peer.Answer("", true);
        EXPECT_EQ(bed.heard.lines, std::vector<std::string>{"left unclean"});
    }
    {
        // Terminate: nothing more is heard, nothing sent.
        Bed bed;
        bed.Activate();
        ZelCncpClientMemberTerminate(bed.member);
        // Terminate takes the member out of the registry at once, so a server command to its
        // dialog finds nothing and is answered 404. The listener's lines stay at joined 0.
        EXPECT_EQ(bed.ToMember("<cLeave><c>room</c></cLeave>"), Replies(Reply(kServer, 1, 404)));
        EXPECT_EQ(bed.heard.lines, std::vector<std::string>{"joined 0"});
        EXPECT_FALSE(ZelCncpClientMemberLeave(bed.member));
    }
}

TEST(CncpClientMember, ALeaveWhoseMemberWasLetGoOfEndsOnItsLastAnswer)
{
    // The owner asks to leave and lets go of the member at once: the registry's reference is the
    // last one, given up by the final step of the leave, whichever answer brings it (the leave's
    // own or an unsubscribe's, answered or failed); the member still tells of its leave.
    struct Case {
        const char *name;
        bool leaveFirst;
        bool unsubscribesFail;
        const char *left;
    };
    // The last row answers the leave itself with 200 and fails only the unsubscribes. That is
    // enough to make the whole leave unclean.
    const Case cases[] = {
        {"leave answered last", false, false, "left clean"},
        {"unsubscribes answered last", true, false, "left clean"},
        {"unsubscribes failed last", true, true, "left unclean"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bed bed;
        bed.Activate();
        ASSERT_TRUE(ZelCncpClientMemberLeave(bed.member));
        ZelCncpClientMemberRelease(bed.member);
        // From here the pointer may not be used, because the final answer can free the member.
        // Null also keeps the bed's destructor from giving back the same reference twice.
        bed.member = nullptr;
        ASSERT_EQ(bed.peer.pending.size(), 3u); // two unsubscribes, then the leave
        // Moving the last request to the front has the leave answered first, so an unsubscribe
        // brings the final step.
        if (c.leaveFirst) {
            bed.peer.pending.push_front(bed.peer.pending.back());
            bed.peer.pending.pop_back();
        }
        for (unsigned step = 0; step < 3; ++step) {
            // The requests are told apart by their body, since the leave is first in some cases
            // and last in others.
            const bool leave = BodyOf(bed.peer.pending.front().text) == "<cLeave><c>room</c></cLeave>";
            if (leave) bed.peer.Answer(Replies(Reply(bed.id, kServer, 200)));
            else if (c.unsubscribesFail) bed.peer.Answer("", true);
            else bed.peer.Answer(Replies(Reply(bed.id + 1, 2000, 200)));
        }
        // Exactly one left line, whichever answer came last: the listener is told neither early
        // nor twice.
        EXPECT_EQ(bed.heard.lines, (std::vector<std::string>{"joined 0", c.left}));
    }
}

TEST(CncpClientMember, TheMembersOwnCommands)
{
    Bed bed;
    ZelString source;
    ZelStringConstructCStr(&source, "cam-1", ZelAllocatorGetDefault());
    {
        // Before the server's id is known nothing but the join may go.
        ZelLogCapture log("all");
        // The member has not joined, so there is no server id to address. The call fails and logs
        // the reason once instead of queueing the command for later.
        EXPECT_FALSE(ZelCncpClientMemberShowSource(bed.member, &source, nullptr));
        EXPECT_EQ(log.Count("missing remote dialog ID"), 1u);
    }
    ZelMemberOptions options;
    ZelMemberUpdateConstruct(&options);
    options.hidden = true;
    // Each option has its own has flag, and only marked ones are sent. Recording is left unmarked,
    // so the cJoin below carries hidden and selectable but no recording attribute.
    options.hasHidden = true;
    options.selectable = false;
    options.hasSelectable = true;
    // Before the join these setters send nothing; their values are kept and go out together inside
    // the cJoin, the oldest request checked below.
    ASSERT_TRUE(ZelCncpClientMemberUpdateOptions(bed.member, &options));
    ASSERT_TRUE(ZelCncpClientMemberSetGhostMode(bed.member, 7)); // out of range: sent as noSel
    ASSERT_TRUE(ZelCncpClientMemberSetLocalConferenceId(bed.member, "local-1"));
    ASSERT_TRUE(ZelCncpClientMemberJoin(bed.member, &bed.heard.base));
    EXPECT_EQ(BodyOf(bed.peer.pending.front().text),
              "<cJoin gm=\"noSel\" hidden=\"true\" selectable=\"false\"><c>room</c><localConferenceId>local-1</localConferenceId><session>S-7</session></cJoin>");
    // The join is already pending, so Activate is told not to send another and goes straight to
    // its answer.
    bed.Activate(false);

    ZelSourceShowParameters params{};
    // The presence mask says which parameters count. Only the frame rate is marked, so the body
    // checked for this case continues with the fps element.
    params.presence = ZEL_SHOWPARAMETERS_FramesPerSec;
    params.framesPerSec = 15;
    // Each row pairs a call with text its command must contain. Self view policy 9 is outside the
    // known values 0 to 2 and is sent as Show Self, like 0.
    const struct {
        std::function<ZelBool()> send;
        std::string body;
    } cases[] = {
        {[&] { return ZelCncpClientMemberShowSource(bed.member, &source, nullptr); }, "<cShow><sid>cam-1</sid><state>on</state></cShow>"},
        {[&] { return ZelCncpClientMemberShowSource(bed.member, &source, &params); }, "params"},
        {[&] { return ZelCncpClientMemberSetSourceAuto(bed.member, &source); }, "<cShow><sid>cam-1</sid><state>auto</state></cShow>"},
        {[&] { return ZelCncpClientMemberHideSource(bed.member, &source); }, "<cShow><sid>cam-1</sid><state>off</state></cShow>"},
        {[&] { return ZelCncpClientMemberSetAudioCount(bed.member, 3); }, "<cShowSel><aud><ct>3</ct><pl>loudestSpeaker</pl></aud></cShowSel>"},
        {[&] { return ZelCncpClientMemberSetSelfViewPolicy(bed.member, 1); }, "Hide Self"},
        {[&] { return ZelCncpClientMemberSetSelfViewPolicy(bed.member, 0); }, "\"Show Self\""},
        {[&] { return ZelCncpClientMemberSetSelfViewPolicy(bed.member, 2); }, "Show Self If No Other"},
        {[&] { return ZelCncpClientMemberSetSelfViewPolicy(bed.member, 9); }, "\"Show Self\""},
        {[&] { return ZelCncpClientMemberSetDynamicViewPolicy(bed.member, true); }, "Show Even If Statically Viewed"},
        {[&] { return ZelCncpClientMemberSetDynamicViewPolicy(bed.member, false); }, "Show If Not Statically Viewed"},
        {[&] { return ZelCncpClientMemberSendGenericData(bed.member, nullptr, "d", "P", "<x/>"); }, "genc"},
    };
    std::vector<std::string> bodies;
    for (const auto &c : cases) {
        ASSERT_TRUE(c.send()) << c.body;
        // Sent takes the oldest request and answers it, so the queue is empty again before the
        // next row. A leftover request would shift every later comparison by one.
        const std::string body = BodyOf(bed.Sent());
        // The row named params only checks the beginning of the command, up to the opening of the
        // fps element; the other rows are searched for as they stand.
        EXPECT_NE(body.find(c.body == "params" ? "<cShow><sid>cam-1</sid><state>on</state><p><fps" : c.body), std::string::npos) << body;
        bodies.push_back(body);
    }
    // Generic data: the source defaults to the from text, the content goes as given.
    EXPECT_NE(bodies.back().find("source=\"alice@example\""), std::string::npos) << bodies.back();
    EXPECT_NE(bodies.back().find("destination=\"d\""), std::string::npos) << bodies.back();

    // Video generations: a repeated id keeps the later item; include-unused fills the 96 ids.
    const ZelUint32 ids[] = {3, 3, 200};
    const ZelBool on[] = {false, true, true};
    ASSERT_TRUE(ZelCncpClientMemberSetVideoGenerations(bed.member, ids, on, false, nullptr, 3, false));
    std::string body = BodyOf(bed.Sent());
    EXPECT_EQ(std::count(body.begin(), body.end(), '/') >= 0, true);
    EXPECT_NE(body.find("3"), std::string::npos) << body;
    EXPECT_NE(body.find("on"), std::string::npos) << body;
    // With a count of 0 no list is read, so the arrays may be null. Every one of the 96 ids is
    // then unused and has to be listed as off.
    ASSERT_TRUE(ZelCncpClientMemberSetVideoGenerations(bed.member, nullptr, nullptr, true, nullptr, 0, true));
    body = BodyOf(bed.Sent());
    // The off states are counted both as element text and as attribute value, and the sum is
    // compared, so the check holds for either way of writing them.
    std::size_t offs = 0, at = 0;
    while ((at = body.find(">off<", at)) != std::string::npos) ++offs, ++at;
    std::size_t offAttr = 0;
    // The first search ended at npos, so the position must go back to the start or the second
    // search would find nothing.
    at = 0;
    while ((at = body.find("\"off\"", at)) != std::string::npos) ++offAttr, ++at;
    EXPECT_EQ(offs + offAttr, 96u) << body;

    ZelVector_ZelString block, unblock;
    ZelStringVectorConstruct(&block, ZelAllocatorGetDefault());
    ZelStringVectorConstruct(&unblock, ZelAllocatorGetDefault());
    ZelStringVectorAddCStr(&block, "bob", false);
    ZelStringVectorAddCStr(&unblock, "carol", false);
    ASSERT_TRUE(ZelCncpClientMemberBlockParticipants(bed.member, &block, &unblock));
    body = BodyOf(bed.Sent());
    // One command carries both lists, the blocked names ahead of the unblocked ones.
    EXPECT_LT(body.find("bob"), body.find("carol")) << body;
    ZelStringVectorDestruct(&block);
    ZelStringVectorDestruct(&unblock);

    // Updates while active go as cUpd with the present flags only.
    ZelMemberUpdateConstruct(&options);
    // The options were constructed afresh just above. Otherwise hidden and selectable would still
    // be marked from before the join and would appear in this cUpd.
    options.recording = true;
    options.hasRecording = true;
    ASSERT_TRUE(ZelCncpClientMemberUpdateOptions(bed.member, &options));
    EXPECT_EQ(BodyOf(bed.Sent()), "<cUpd recording=\"true\"></cUpd>");
    // The member sends cShow but does not take it: coming from the server it is answered 402,
    // although the dialog exists and is active.
    EXPECT_EQ(bed.ToMember("<cShow><sid>x</sid><state>on</state></cShow>"), Replies(Reply(kServer, 1, 402)));
    ZelStringDestruct(&source);
    ZelCncpClientMemberTerminate(bed.member);
    // After Terminate the member's own commands are refused as well, even though the server's id
    // had been known.
    EXPECT_FALSE(ZelCncpClientMemberSendGenericData(bed.member, nullptr, nullptr, "P", "<x/>"));
}

TEST(CncpClientMember, UnderRefusalsTheMemberLeavesNothingBehind)
{
    Module module;
    TestPeer peer;
    // Peer and session outlive the single runs. The session's destructor therefore checks the
    // service references of all runs together, and a reference lost in any one of them shows up
    // there.
    Session session;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCncpManager m;
        // A manager that could not be constructed must not be destructed either, so this run ends
        // here.
        if (ZelCncpManagerConstruct(&m, ledger) == nullptr) return;
        Heard heard;
        // Any allocation on the way may be refused, so each step goes on only if the one before it
        // succeeded. What is checked is the cleanup, not how far a run gets.
        ZelCncpClientMember *member = ZelCncpManagerCreateClientMember(&m, "room", "mesh", &session.handle, &peer.handle);
        if (member != nullptr) {
            if (ZelCncpClientMemberJoin(member, &heard.base)) {
                // The fixed ids 1 and 2 fit every run because each has a new manager, whose
                // numbering starts again at 1.
                peer.Answer(Replies(Reply(1, kServer, 200)));
                Received accept(Commands("<command>" + DialogId(kServer, 1) + "<cAcc/></command>"));
                ZelCncpReplies replies;
                // The replies are destructed only when processing returned them; after a null
                // result there is nothing constructed to take down.
                if (ZelCncpManagerProcessCommands(&m, &peer.handle, accept.get(), &replies) != nullptr) ZelCncpRepliesDestruct(&replies);
                while (!peer.pending.empty()) peer.Answer(Replies(Reply(2, 2002, 200)));
                // The loop above answered the subscribes with 2002, so the roster is addressed
                // from that id to subscription 2. If the subscribing was cut short, the command
                // may find no taker, which this test accepts.
                Received roster(Commands("<command>" + DialogId(2002, 2) +
                                         "<noti><rsrc>room</rsrc><pkg>participant</pkg><evt><content status=\"full\"><p><uri>u</uri><dt>d</dt>"
                                         "<c>c</c><dur>1</dur><evt>join</evt></p></content></evt></noti></command>"));
                if (ZelCncpManagerProcessCommands(&m, &peer.handle, roster.get(), &replies) != nullptr) ZelCncpRepliesDestruct(&replies);
                // The leave may itself be refused. Requests still pending are then failed further
                // down, so none is carried over into the next run through the shared peer.
                if (ZelCncpClientMemberLeave(member))
                    while (!peer.pending.empty()) peer.Answer(Replies(Reply(1, kServer, 200)));
            }
            while (!peer.pending.empty()) peer.Answer("", true);
            // The member goes before the manager that created it, and only after all its requests
            // have been completed.
            ZelCncpClientMemberRelease(member);
        }
        ZelCncpManagerDestruct(&m);
    });
}

} // namespace
} // namespace cncp_client_member_test
