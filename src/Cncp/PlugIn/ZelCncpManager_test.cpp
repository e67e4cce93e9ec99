// The dialog base and the manager against a peer of the test's own: commands sent through the
// peer as their compact wire text, received sets dispatched to the dialogs they name (version
// mismatch, atomic sets, unknown and foreign dialogs, openings not served here), completions of
// every kind, dialog numbering, and every constructor under refusals.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Cncp/PlugIn/ZelCncpConferenceDialog.h"
#include "Cncp/PlugIn/ZelCncpDialog.h"
#include "Cncp/PlugIn/ZelCncpProtocol.h"
#include "Cncp/PlugIn/ZelCncpSubscription.h"
#include "Os/ZelMemory.h"
#include "Xsd/ZelProtocolXsd.h"
#include "cncp/ZelCncpTestPeer.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelSocketEngineTest.h"

namespace cncp_manager_test {
namespace {

using namespace zeltest::cncp;

// A dialog owner that notes what reached it.
struct TestDialog {
    // Destroy and Process both cast a ZelRefCounted pointer straight back to TestDialog, so this
    // must stay the first member.
    ZelRefCounted ref{};
    ZelCncpDialog dialog{};
    ZelAllocator *allocator;
    std::vector<std::string> *log;
    // Result code the handler gives. 200 leaves the reply as the manager prepared it; any other
    // value is written into the reply by Process.
    ZelUint answer = 200;

    // Runs when the last reference goes. The dialog is destructed first, then the allocator
    // pointer is copied out, because it lives in the object whose destructor runs next and is
    // still needed to give the memory back with the same size it was taken with.
    static void Destroy(ZelRefCounted *r)
    {
        auto *d = reinterpret_cast<TestDialog *>(r);
        ZelCncpDialogDestruct(&d->dialog);
        ZelAllocator *a = d->allocator;
        d->~TestDialog();
        ZelAllocatorDeallocate(a, d, sizeof(TestDialog));
    }
    // Logs the command's element name and the peer's dialog id, as in "left 7". The id is read
    // from the dialog rather than from the command, so the log also shows that the manager had
    // taught the dialog its remote id before calling the handler.
    static void Process(ZelCncpDialog *dialog, const ZelCncpCommand *command, ZelCncpReply *reply)
    {
        auto *d = reinterpret_cast<TestDialog *>(dialog->owner);
        d->log->push_back(std::string(ZelCncpCommandBodyGetChoiceName(ZelCncpCommandGetKind(command))) + " " +
                          std::to_string(dialog->remoteDialogId));
        // A reply arrives here already good for 200, so only a different answer has to be set.
        if (d->answer != 200) (void)ZelCncpReplySetResult(reply, d->answer);
    }
    static constexpr ZelCncpDialogCommandHandler kHandler = {Process};

    // Registered in the manager under the next id; the caller holds one reference.
    static TestDialog *Make(ZelCncpManager *m, TestPeer &peer, const char *from, std::vector<std::string> *log)
    {
        // The object takes its memory from the manager's own allocator, so a test that gives the
        // manager a refusing allocator exercises this path too. Each failure below returns null
        // with nothing left over.
        void *p = ZelAllocatorAllocate(m->allocator, sizeof(TestDialog));
        if (p == nullptr) return nullptr;
        auto *d = new (p) TestDialog();
        d->allocator = m->allocator;
        d->log = log;
        ZelRefCountedConstruct(&d->ref, Destroy);
        // When construction fails there is no dialog to destruct, so the object is taken apart by
        // hand; going through the reference count would run Destroy and destruct a dialog that
        // never came to be. The id is taken before the constructor runs, so it is used up even
        // then.
        if (ZelCncpDialogConstruct(&d->dialog, from, ZelCncpManagerTakeDialogId(m), &d->ref, &peer.handle, m, &kHandler) == nullptr) {
            d->~TestDialog();
            ZelAllocatorDeallocate(m->allocator, p, sizeof(TestDialog));
            return nullptr;
        }
        // From here on the dialog exists, so a refused insert is undone by dropping the one
        // reference, which runs Destroy.
        if (!ZelCncpManagerInsertDialog(m, &d->dialog)) {
            ZelRefCountedRelease(&d->ref);
            return nullptr;
        }
        return d;
    }
};

// DialogId(7, 1) reads from the sender's side: 7 is the peer's own dialog and 1 is ours, the first
// id the manager gave out. The command itself is valid, so the version alone decides: 4 is
// answered with the mismatch, while 5 and 6 reach the handler.
TEST(CncpManager, ASetBelowTheCurrentVersionIsAnsweredWithAVersionMismatchAlone)
{
    Module module;
    TestPeer peer; // before the manager: its dialogs hold the peer
    Manager manager;
    std::vector<std::string> log;
    TestDialog *d = TestDialog::Make(&manager.m, peer, nullptr, &log);
    ASSERT_NE(d, nullptr);
    zeltest::SharedLog errors("+error@ZelSignaling");
    const std::string body = "<command>" + DialogId(7, 1) + "<joined conf=\"c\" resource=\"r\"/></command>";
    EXPECT_EQ(manager.Process(peer, Commands(body, 4)),
              Replies("<verMis id=\"CNCP\" currentVersion=\"5\"></verMis>"));
    // Counted before the set is processed a second time below, since each run below the current
    // version may add its own error line.
    EXPECT_EQ(errors.Count("Invalid CNCP version used by peer"), 1u);
    EXPECT_TRUE(log.empty());
    // The answer reads back as a version mismatch on the other side.
    const std::string back = "<packet xmlns=\"" + kNs + "\" srcUri=\"me\" dstUri=\"peer\" version=\"2\"><response transactionId=\"1\">" +
                             manager.Process(peer, Commands(body, 4)) + "</response></packet>";
    ZelCncpPacket *p = ZelCncpPacketCreateFromXml(back.c_str(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(p, nullptr) << back;
    // Walks from the packet's first content item through the response to its replies and reads
    // which alternative the content holds. The pointers lead into the packet, so it is destroyed
    // only after the last check.
    const ZelCncpContentImpl *item = ZelCncpContentGetImpl_(ZelCncpPacketGetImpl_(p)->content.begin);
    const ZelCncpReplies *r = &ZelCncpResponseS0GetImpl_(&ZelCncpResponseGetImpl_(&item->value.response)->content)->replies;
    EXPECT_EQ(ZelCncpRepliesContentGetImpl_(&ZelCncpRepliesS0GetImpl_(&ZelCncpRepliesGetImpl_(r)->content)->repliesContent)->choice,
              static_cast<ZelUint32>(ZelCncpRepliesContentKindVersionMismatch));
    ZelCncpPacketDestroy(p);
    // Version 5 and 6 sets are run.
    for (unsigned v : {5u, 6u}) EXPECT_EQ(manager.Process(peer, Commands(body, v)), Replies(Reply(7, 1, 200))) << v;
    // Two lines for the two accepted versions and none for the two runs at version 4. Both show
    // remote id 7, learned from the first accepted command.
    EXPECT_EQ(log, (std::vector<std::string>{"joined 7", "joined 7"}));
    // Drops only the test's reference; the manager still has its own.
    ZelRefCountedRelease(&d->ref);
}

// Each set starts with a command for dialog 99, which does not exist, followed by two for dialog
// 1. How many replies come back shows whether the processing mode lets the set go on after the
// 404.
TEST(CncpManager, RepliesFollowTheCommandsAndAFailureEndsAnAtomicSet)
{
    Module module;
    TestPeer peer; // before the manager: its dialogs hold the peer
    Manager manager;
    std::vector<std::string> log;
    TestDialog *d = TestDialog::Make(&manager.m, peer, nullptr, &log);
    ASSERT_NE(d, nullptr);
    const std::string unknown = "<command>" + DialogId(7, 99) + "<left conf=\"c\" resource=\"r\"/></command>";
    const std::string known = "<command>" + DialogId(7, 1) + "<left conf=\"c\" resource=\"r\"/></command>";
    // With no mode, 0 or 1, the 404 is followed by two more replies, 3 in all. With 2 or 3 the 404
    // ends the set and is the only reply.
    struct Case {
        const char *atomic;
        std::size_t replies;
    } cases[] = {{"", 3}, {"0", 3}, {"1", 3}, {"2", 1}, {"3", 1}};
    for (const Case &c : cases) {
        const std::string text = manager.Process(peer, Commands(unknown + known + known, 5, c.atomic));
        std::size_t n = 0;
        // Counts the reply elements by searching again from one character past the last hit until
        // nothing is found.
        for (std::size_t at = text.find("<reply "); at != std::string::npos; at = text.find("<reply ", at + 1)) ++n;
        EXPECT_EQ(n, c.replies) << c.atomic << " " << text;
        // Equal positions mean that the 404 for dialog 99 is the first reply of the set, in the
        // place of the command that caused it.
        EXPECT_EQ(text.find(Reply(7, 99, 404)), text.find("<reply ")) << text; // the error keeps the command's own id
    }
    // A handler's own result stops an atomic set too.
    d->answer = 471;
    EXPECT_EQ(manager.Process(peer, Commands(known + known, 5, "2")), Replies(Reply(7, 1, 471)));
    // A processing mode that names none of the four cannot be honoured: every command is
    // answered 400 under its own id and none reaches its dialog.
    log.clear();
    for (const char *mode : {"yes", "4", " "}) {
        EXPECT_EQ(manager.Process(peer, Commands(unknown + known, 5, mode)), Replies(Reply(7, 99, 400) + Reply(7, 1, 400))) << mode;
    }
    EXPECT_TRUE(log.empty()) << ::testing::PrintToString(log);
    ZelRefCountedRelease(&d->ref);
}

// A command is matched on three things: the peer it came through, our dialog id and, once learned,
// the peer's dialog id. Each refusal below breaks exactly one of them and is answered 404 with the
// ids the command carried.
TEST(CncpManager, CommandsReachADialogOnlyFromItsPeerUnderItsId)
{
    Module module;
    TestPeer peer, other;
    Manager manager;
    // Both peers are otherwise alike, so the remote name is what tells them apart.
    other.remote = "intruder";
    std::vector<std::string> log;
    TestDialog *d = TestDialog::Make(&manager.m, peer, nullptr, &log);
    ASSERT_NE(d, nullptr);
    const auto left = [](unsigned local, int remote) {
        return Commands("<command>" + DialogId(local, remote) + "<left conf=\"c\" resource=\"r\"/></command>");
    };
    EXPECT_EQ(manager.Process(other, left(7, 1)), Replies(Reply(7, 1, 404)));
    EXPECT_EQ(ZelCncpDialogGetRemoteId(&d->dialog), 0u); // the intruder taught it nothing
    EXPECT_EQ(manager.Process(peer, left(7, 1)), Replies(Reply(7, 1, 200)));
    // The first accepted command fixes the remote id at 7. That is why the same peer is refused
    // under id 8 on the next line, although it names the right dialog.
    EXPECT_EQ(ZelCncpDialogGetRemoteId(&d->dialog), 7u);
    EXPECT_EQ(manager.Process(peer, left(8, 1)), Replies(Reply(8, 1, 404))); // another id of the peer's
    EXPECT_EQ(manager.Process(peer, left(7, 2)), Replies(Reply(7, 2, 404))); // no such dialog
    EXPECT_EQ(log, std::vector<std::string>{"left 7"});
    // Removal ends the lookup at once, but the test's own reference keeps the object alive until
    // the release below.
    ZelCncpManagerRemoveDialog(&manager.m, 1);
    EXPECT_EQ(manager.Process(peer, left(7, 1)), Replies(Reply(7, 1, 404)));
    ZelRefCountedRelease(&d->ref);
}

// A command without an id of ours is an opening. A join or a create could open a dialog but has no
// listener here, so it gets 501; a left or a notification cannot open one and gets 404.
TEST(CncpManager, OpeningsWithoutTheirListenerCreateNothing)
{
    Module module;
    TestPeer peer; // before the manager: its dialogs hold the peer
    Manager manager;
    struct Case {
        const char *body;
        unsigned result;
    } cases[] = {
        {"<cJoin><c>room</c></cJoin>", 501},
        {"<conferenceCreate><name>n</name></conferenceCreate>", 501},
        {"<left conf=\"c\" resource=\"r\"/>", 404},
        {"<noti><rsrc>room</rsrc><pkg>participant</pkg><evt>x</evt></noti>", 404},
    };
    for (const Case &c : cases) {
        // The -1 builds a reply that names no dialog of ours, since none was made.
        EXPECT_EQ(manager.Process(peer, Commands("<command>" + DialogId(3) + c.body + "</command>")), Replies(Reply(3, -1, c.result)))
            << c.body;
    }
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&manager.m), 0u);
    // This check takes id 1 itself, so the two subscribers below are numbered 2 and 3.
    EXPECT_EQ(ZelCncpManagerTakeDialogId(&manager.m), 1u); // no id was taken either
    // A subscribe always makes a subscriber, listener or not; without a member of that
    // conference or a listener for the package it answers and goes at once.
    EXPECT_EQ(manager.Process(peer, Commands("<command>" + DialogId(3) + "<sub><rsrc>room</rsrc><pkg>participant</pkg><dur>60</dur></sub></command>")),
              Replies(Reply(3, 2, 472)));
    // The other half of the rule: the participant package gets as far as looking for the
    // conference and fails with 472, while presence has no listener and gets 501. Both replies
    // carry an id, because a subscriber existed for a moment, and the count is back at 0
    // afterwards.
    EXPECT_EQ(manager.Process(peer, Commands("<command>" + DialogId(3) + "<sub><rsrc>room</rsrc><pkg>presence</pkg><dur>60</dur></sub></command>")),
              Replies(Reply(3, 3, 501)));
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&manager.m), 0u);
}

// Sends one opening and four ordinary commands, then completes them in the order they were sent,
// each with another kind of answer. The callback must run exactly once for each command, even
// after the dialog has left the manager.
TEST(CncpDialog, SendingNeedsTheRemoteIdExceptForOpeningsAndCompletesOnce)
{
    Module module;
    TestPeer peer; // before the manager: its dialogs hold the peer
    Manager manager;
    std::vector<std::string> log;
    TestDialog *d = TestDialog::Make(&manager.m, peer, "alice@example.invalid", &log);
    ASSERT_NE(d, nullptr);
    zeltest::SharedLog errors("+error@ZelSignaling");

    // Collects one line per completion: the result code when there is a reply, otherwise "null",
    // with "failed" added when the transport reported a failure. This keeps a lost answer apart
    // from an answer that held no usable reply.
    struct Outcome {
        std::vector<std::string> seen;
        static void On(ZelCncpDialog *, const ZelCncpReply *reply, void *, ZelBool failed, void *data)
        {
            static_cast<Outcome *>(data)->seen.push_back(reply == nullptr ? std::string(failed ? "null failed" : "null")
                                                                          : std::to_string(ZelCncpReplyGetResult(reply)));
        }
    } outcome;
    // The bodies are made by parsing whole command sets. The lambda below returns a pointer into
    // the parsed set, so both sets have to outlive the sends that use them.
    Received modify(Commands("<command>" + DialogId(1) + "<cModify><id>i</id><name>n</name></cModify></command>"));
    Received join(Commands("<command>" + DialogId(1) + "<cJoin><c>room</c></cJoin></command>"));
    const auto body = [](const Received &r) {
        const ZelCncpCommandsS0Impl *s = ZelCncpCommandsS0GetImpl_(&ZelCncpCommandsGetImpl_(r.get())->content);
        return &ZelCncpCommandGetImpl_(s->command.begin)->content;
    };
    // The dialog does not know the peer's id yet and a modify cannot open a dialog, so nothing is
    // queued and the callback does not run.
    EXPECT_FALSE(ZelCncpDialogSendCommand(&d->dialog, body(modify), &Outcome::On, &outcome));
    EXPECT_EQ(errors.Count("conferenceModify missing remote dialog ID"), 1u);
    EXPECT_TRUE(peer.pending.empty());

    // A join is an opening, so it goes out without a remote id; the text checked below carries
    // only our id, 1.
    ASSERT_TRUE(ZelCncpDialogSendCommand(&d->dialog, body(join), &Outcome::On, &outcome));
    ASSERT_EQ(peer.pending.size(), 1u);
    EXPECT_EQ(peer.pending[0].text, "<commands version=\"5\" from=\"alice@example.invalid\"><from>me</from><command>" + DialogId(1) +
                                        "<cJoin><c>room</c></cJoin></command></commands>");
    // Stands in for the id the peer would have taught the dialog; from here on a modify can be
    // sent.
    ZelCncpDialogSetRemoteId(&d->dialog, 40);
    // Together with the join this makes five pending commands, one for each answer below.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(ZelCncpDialogSendCommand(&d->dialog, body(modify), &Outcome::On, &outcome));
    EXPECT_NE(peer.pending[1].text.find(DialogId(1, 40)), std::string::npos) << peer.pending[1].text;
    // The dialog leaves the manager and the caller lets go: the outstanding commands keep it.
    ZelCncpManagerRemoveDialog(&manager.m, 1);
    ZelRefCountedRelease(&d->ref);
    // Two replies come back for a single command. Only the first counts, so the outcome is 200 and
    // the 404 is ignored.
    peer.Answer(Replies(Reply(1, 40, 200) + Reply(1, 40, 404)));
    peer.Answer(Replies("<versionMismatch xmlns=\"" + kPns + "\" id=\"CNCP\" currentVersion=\"6\"/>"));
    peer.Answer(Replies(""));
    peer.Answer("", true);
    peer.Answer("", false);
    // In order: the first of two replies, a version mismatch, an empty set of replies, a transport
    // failure, and an answer with no content and no failure.
    EXPECT_EQ(outcome.seen, (std::vector<std::string>{"200", "null", "null", "null failed", "null"}));

    // A peer that refuses: false and no callback.
    peer.refuse = true;
    // A new manager is needed because the first dialog has been let go. It is declared after the
    // peer, so it is destroyed before the peer its dialog points to.
    Manager second;
    TestDialog *e = TestDialog::Make(&second.m, peer, nullptr, &log);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(ZelCncpDialogSendCommand(&e->dialog, body(join), &Outcome::On, &outcome));
    // Still five: a send that returns false has not taken on the callback, so a caller must clean
    // up its own data in that case.
    EXPECT_EQ(outcome.seen.size(), 5u);
    ZelRefCountedRelease(&e->ref);
}

// Ids 1 to 3 are given out, 2 is removed, and the next dialog gets 4 instead of filling the gap. A
// late command for the old dialog 2 therefore cannot land on a newer one.
TEST(CncpManager, DialogIdsCountUpAndAreNeverReused)
{
    Module module;
    TestPeer peer; // before the manager: its dialogs hold the peer
    Manager manager;
    std::vector<std::string> log;
    std::vector<TestDialog *> made;
    for (int i = 0; i < 3; ++i) made.push_back(TestDialog::Make(&manager.m, peer, nullptr, &log));
    // The vector still holds a reference to the removed dialog, so its id can be read in the loop
    // below.
    ZelCncpManagerRemoveDialog(&manager.m, 2);
    made.push_back(TestDialog::Make(&manager.m, peer, nullptr, &log));
    std::vector<ZelUint32> ids;
    for (TestDialog *d : made) {
        ASSERT_NE(d, nullptr);
        ids.push_back(d->dialog.dialogId);
    }
    EXPECT_EQ(ids, (std::vector<ZelUint32>{1, 2, 3, 4}));
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&manager.m), 3u);
    for (TestDialog *d : made) ZelRefCountedRelease(&d->ref);
    // The manager's destructor releases the dialogs it still holds.
}

// Any allocation made through the ledger may be refused, so the body uses plain checks instead of
// assertions and goes on with whatever was built. What was built has to be given back on each path
// before the round ends.
TEST(CncpManager, UnderRefusalsEveryConstructorAndTheDispatchLeaveNothingBehind)
{
    Module module;
    TestPeer peer;
    // Both sets are parsed once, outside the rounds, so the refusals hit the manager and not the
    // input. This one holds a command for dialog 1 and an opening; the one below has version 4 and
    // takes the mismatch path.
    Received set(Commands("<command>" + DialogId(7, 1) + "<left conf=\"c\" resource=\"r\"/></command><command>" + DialogId(3) +
                          "<cJoin><c>room</c></cJoin></command>"));
    Received old(Commands("<command>" + DialogId(7, 1) + "<left conf=\"c\" resource=\"r\"/></command>", 4));
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCncpManager m;
        // A manager that failed to construct must not be destructed, so the round ends here.
        if (ZelCncpManagerConstruct(&m, ledger) == nullptr) return;
        std::vector<std::string> log;
        TestDialog *d = TestDialog::Make(&m, peer, "from", &log);
        for (const Received *r : {&set, &old}) {
            ZelCncpReplies replies;
            // The replies exist only when the call returns non-null; destructing them otherwise
            // would work on memory that was never set up.
            if (ZelCncpManagerProcessCommands(&m, &peer.handle, r->get(), &replies) != nullptr) ZelCncpRepliesDestruct(&replies);
        }
        if (d != nullptr) {
            // The dispatch above may have failed before it taught the dialog its id, and a left
            // command cannot be sent without one.
            ZelCncpDialogSetRemoteId(&d->dialog, 7);
            const ZelCncpCommandsS0Impl *s = ZelCncpCommandsS0GetImpl_(&ZelCncpCommandsGetImpl_(set.get())->content);
            // Sent without a callback and completed at once. The peer outlives the round, so a
            // command left in its queue would keep the dialog, and memory from this round's
            // ledger, into the next one.
            if (ZelCncpDialogSendCommand(&d->dialog, &ZelCncpCommandGetImpl_(s->command.begin)->content, nullptr, nullptr))
                peer.Answer("", true);
            ZelRefCountedRelease(&d->ref);
        }
        ZelCncpManagerDestruct(&m);
    });
}

// What the conference dialog's listener heard, one line per call.
struct Heard {
    // Has to be the first member, since Of casts the listener pointer back to Heard. The functions
    // are listed in the order of the listener's fields.
    ZelCncpConferenceDialogListener base{Created, Modified, Destroyed, Meshed, Unmeshed, UserAdded, Joined, Left};
    std::vector<std::string> lines;
    static Heard *Of(ZelCncpConferenceDialogListener *l) { return reinterpret_cast<Heard *>(l); }
    static std::string S(const ZelString *s) { return ZelStringCStr(s); }
    static void Created(ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *, ZelUint r, const ZelConferenceDescription *d,
                        const char *id)
    {
        // The id is null when the server's answer carried none, so it is spelled out instead of
        // being put into a string.
        Of(l)->lines.push_back("created " + std::to_string(r) + " " + S(&d->name) + " " + (id != nullptr ? id : "null"));
    }
    static void Modified(ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *, ZelUint r, const ZelString *id)
    {
        Of(l)->lines.push_back("modified " + std::to_string(r) + " " + S(id));
    }
    static void Destroyed(ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *, const ZelString *id)
    {
        Of(l)->lines.push_back("destroyed " + S(id));
    }
    static void Meshed(ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *, ZelUint r, const ZelString *a, const ZelString *b,
                       const ZelString *c, const ZelString *d, const ZelString *m)
    {
        // The five strings are joined without gaps, so a call with A, B, C, D and M logs "ABCDM"
        // and a swapped argument would show up at once.
        Of(l)->lines.push_back("meshed " + std::to_string(r) + " " + S(a) + S(b) + S(c) + S(d) + S(m));
    }
    static void Unmeshed(ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *, ZelUint r, const ZelString *a, const ZelString *b,
                         const ZelString *c, const ZelString *d, const ZelString *m)
    {
        Of(l)->lines.push_back("unmeshed " + std::to_string(r) + " " + S(a) + S(b) + S(c) + S(d) + S(m));
    }
    static void UserAdded(ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *, ZelUint r, const char *c, const char *res)
    {
        Of(l)->lines.push_back("added " + std::to_string(r) + " " + c + " " + res);
    }
    static void Joined(ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *, const char *c, const char *r)
    {
        Of(l)->lines.push_back(std::string("joined ") + c + " " + r);
    }
    static void Left(ZelCncpConferenceDialogListener *l, ZelCncpConferenceDialog *, const char *c, const char *r)
    {
        Of(l)->lines.push_back(std::string("left ") + c + " " + r);
    }
};

// Owns one string for the length of a scope. It uses the default allocator, so a test that refuses
// allocations through a ledger does not touch its own arguments.
struct Str {
    ZelString s;
    explicit Str(const char *t) { ZelStringConstructCStr(&s, t, ZelAllocatorGetDefault()); }
    ~Str() { ZelStringDestruct(&s); }
};

struct Description {
    ZelConferenceDescription d{};
    Description(const char *id, const char *name)
    {
        // A constructor cannot use the ASSERT macros, because they return from the function, so a
        // failure is only noted here.
        EXPECT_NE(ZelConferenceDescriptionConstruct(&d, id, ZelAllocatorGetDefault()), nullptr);
        // A null name leaves hasName false, which is different from a name that is set but empty.
        if (name != nullptr) {
            ZelStringAssignCStr(&d.name, name);
            d.hasName = true;
        }
    }
    ~Description() { ZelConferenceDescriptionDestruct(&d); }
};

// Runs one create per case and checks both what the listener hears and whether the dialog stays
// registered. It stays only when the server accepted and gave its own dialog id, since without
// that id no later command could be addressed.
TEST(CncpConferenceDialog, CreateOutcomesAndWhatTheyLeaveInTheManager)
{
    Module module;
    TestPeer peer;
    Manager manager;
    const std::string ack = "<confCreateAck><c>conf-9</c></confCreateAck>";
    // The number after "created" is 0 for success, 1 when there was no answer or a 200 lacked the
    // server's id, and 2 for a refusal, a version mismatch or an answer without replies.
    struct Case {
        const char *name;
        std::string answer;
        bool failed;
        std::string heard;
        bool kept;
    } cases[] = {
        {"200 with the server's id and an ack", Replies("<reply result=\"200\">" + DialogId(1, 50) + ack + "</reply>"), false,
         "created 0 n conf-9", true},
        {"200 with the server's id alone", Replies(Reply(1, 50, 200)), false, "created 0 n null", true},
        {"200 without the server's id", Replies(Reply(1, -1, 200)), false, "created 1 n null", false},
        {"refused", Replies(Reply(1, 50, 403)), false, "created 2 n null", false},
        {"version mismatch", Replies("<verMis xmlns=\"" + kPns + "\" id=\"CNCP\" currentVersion=\"6\"/>"), false, "created 2 n null",
         false},
        {"no answer", "", true, "created 1 n null", false},
        {"an answer without replies", "", false, "created 2 n null", false},
    };
    // One manager serves all the cases, so the dialog ids keep rising from case to case.
    for (const Case &c : cases) {
        Heard heard;
        ZelCncpConferenceDialog *d = ZelCncpManagerCreateConferenceDialog(&manager.m, nullptr, &heard.base, &peer.handle);
        ASSERT_NE(d, nullptr);
        // The empty id does not appear in the text: the expected create holds the name alone.
        Description desc("", "n");
        ASSERT_TRUE(ZelCncpConferenceDialogCreateConference(d, &desc.d)) << c.name;
        ASSERT_EQ(peer.pending.size(), 1u);
        EXPECT_NE(peer.pending[0].text.find("<command>" + DialogId(d->dialog.dialogId) + "<cCreate><name>n</name></cCreate></command>"),
                  std::string::npos)
            << peer.pending[0].text;
        // The answers above name dialog 1; the id the reply carries is what counts.
        peer.Answer(c.answer, c.failed);
        EXPECT_EQ(heard.lines, std::vector<std::string>{c.heard}) << c.name;
        // A successful find returns a reference of its own, which is released through the owner
        // below. In the failed cases the dialog has already removed itself, so only the successful
        // ones need the explicit removal.
        ZelCncpDialog *found = ZelCncpManagerFindDialog(&manager.m, d->dialog.dialogId);
        EXPECT_EQ(found != nullptr, c.kept) << c.name;
        if (found != nullptr) {
            EXPECT_EQ(ZelCncpDialogGetRemoteId(found), 50u);
            ZelRefCountedRelease(found->owner);
            ZelCncpManagerRemoveDialog(&manager.m, d->dialog.dialogId);
        }
        // The test's reference is kept until here because the dialog's id is read after the dialog
        // may have left the manager.
        ZelCncpConferenceDialogRelease(d);
    }
}

// Takes one dialog through its whole life: a modify refused before creation, the create, five
// commands with five kinds of outcome, commands from the server, and a destroy.
TEST(CncpConferenceDialog, AnEstablishedDialogRoundTrips)
{
    Module module;
    TestPeer peer;
    Manager manager;
    Heard heard;
    zeltest::SharedLog errors("+error@ZelSignaling");
    ZelCncpConferenceDialog *d = ZelCncpManagerCreateConferenceDialog(&manager.m, nullptr, &heard.base, &peer.handle);
    ASSERT_NE(d, nullptr);
    Str id("conf-9"), name("new"), a("A"), b("B"), c("C"), e("D"), mesh("M"), res("r"), uid("u");
    EXPECT_FALSE(ZelCncpConferenceDialogModifyConference(d, &id.s, &name.s));
    EXPECT_EQ(errors.Count("conferenceModify missing remote dialog ID"), 1u);
    EXPECT_TRUE(peer.pending.empty());

    // Created with an id and a profile: the server's 200 establishes the dialog.
    Description desc("fixed", "n");
    desc.d.hasProfile = true;
    // On the wire AlwaysOn becomes "true" and AlwaysOff "false"; source types that were not set do
    // not appear among the attributes.
    ZelProfileSourceRestrictionsSetMode(&desc.d.profile.sourceRestrictions, ZEL_SOURCETYPE_InteractiveAudio, ZEL_PROFILECONTROLMODE_AlwaysOn);
    ZelProfileSourceRestrictionsSetMode(&desc.d.profile.sourceRestrictions, ZEL_SOURCETYPE_NoninteractiveOther,
                                        ZEL_PROFILECONTROLMODE_AlwaysOff);
    ASSERT_TRUE(ZelCncpConferenceDialogCreateConference(d, &desc.d));
    EXPECT_NE(peer.pending[0].text.find("<cCreate><name>n</name><id>fixed</id><profile><ParticipantDefault interactiveAudio=\"true\" "
                                        "noninteractiveOther=\"false\"></ParticipantDefault></profile></cCreate>"),
              std::string::npos)
        << peer.pending[0].text;
    // The reply carries the server's id 50, which lets the commands below go out. It has no ack,
    // so the listener hears a null conference id although the description asked for "fixed".
    peer.Answer(Replies(Reply(1, 50, 200)));

    const std::string on = DialogId(d->dialog.dialogId, 50);
    ASSERT_TRUE(ZelCncpConferenceDialogModifyConference(d, &id.s, &name.s));
    ASSERT_TRUE(ZelCncpConferenceDialogMesh(d, &a.s, &b.s, &c.s, &e.s, &mesh.s));
    ASSERT_TRUE(ZelCncpConferenceDialogUnmesh(d, &a.s, &b.s, &c.s, &e.s, &mesh.s));
    ASSERT_TRUE(ZelCncpConferenceDialogAddUser(d, &id.s, &res.s, &uid.s));
    // Sent twice so that adding a user can be completed in two ways, once with a 200 and once with
    // an empty answer.
    ASSERT_TRUE(ZelCncpConferenceDialogAddUser(d, &id.s, &res.s, &uid.s));
    ASSERT_EQ(peer.pending.size(), 5u);
    const std::vector<std::string> bodies = {
        "<cModify><id>conf-9</id><name>new</name></cModify>",
        "<me><source><conf>A</conf><node>B</node></source><dest><conf>C</conf><node>D</node></dest><meshId>M</meshId></me>",
        "<ume><source><conf>A</conf><node>B</node></source><dest><conf>C</conf><node>D</node></dest><meshId>M</meshId></ume>",
        "<addUsers><user conf=\"conf-9\" resource=\"r\" id=\"u\"></user></addUsers>",
    };
    // Compares the first four of the five pending texts; the fifth repeats the fourth command.
    for (std::size_t i = 0; i < bodies.size(); ++i)
        EXPECT_NE(peer.pending[i].text.find("<command>" + on + bodies[i] + "</command>"), std::string::npos) << peer.pending[i].text;
    // The answers complete the commands in sending order: modify gets 200 and reports 0, mesh gets
    // 404 and reports 2, unmesh fails and reports 1, and the two added users report 0 and 2.
    peer.Answer(Replies(Reply(1, 50, 200)));
    peer.Answer(Replies(Reply(1, 50, 404)));
    peer.Answer("", true);
    peer.Answer(Replies(Reply(1, 50, 200)));
    peer.Answer("", false);

    // The server reports users; anything else addressed to the dialog is not allowed.
    const auto to = [&](const std::string &body) {
        return manager.Process(peer, Commands("<command>" + DialogId(50, static_cast<int>(d->dialog.dialogId)) + body + "</command>"));
    };
    EXPECT_EQ(to("<joined conf=\"conf-9\" resource=\"x\"/>"), Replies(Reply(50, d->dialog.dialogId, 200)));
    EXPECT_EQ(to("<cUpd/>"), Replies(Reply(50, d->dialog.dialogId, 402)));
    // Without a listener a left is still acknowledged with 200 but reported to no one, which is
    // why the expected lines below contain no "left".
    ZelCncpConferenceDialogSetListener(d, nullptr);
    EXPECT_EQ(to("<left conf=\"conf-9\" resource=\"x\"/>"), Replies(Reply(50, d->dialog.dialogId, 200)));
    ZelCncpConferenceDialogSetListener(d, &heard.base);

    // A destroy that gets no answer still ends the conference here.
    ASSERT_TRUE(ZelCncpConferenceDialogDestroyConference(d, &id.s));
    peer.Answer("", true);
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"created 0 n null", "modified 0 conf-9", "meshed 2 ABCDM", "unmeshed 1 ABCDM",
                                                      "added 0 conf-9 r", "added 2 conf-9 r", "joined conf-9 x", "destroyed conf-9"}));
    // The dialog took itself out of the manager when the destroy completed; only the test's
    // reference is left to release.
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&manager.m), 0u);
    ZelCncpConferenceDialogRelease(d);
}

TEST(CncpConferenceDialog, UnderRefusalsTheDialogAndItsCommandsLeaveNothingBehind)
{
    Module module;
    TestPeer peer;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCncpManager m;
        if (ZelCncpManagerConstruct(&m, ledger) == nullptr) return;
        Heard heard;
        ZelCncpConferenceDialog *d = ZelCncpManagerCreateConferenceDialog(&m, nullptr, &heard.base, &peer.handle);
        if (d != nullptr) {
            ZelConferenceDescription desc;
            if (ZelConferenceDescriptionConstruct(&desc, "i", ledger) != nullptr) {
                desc.hasProfile = true;
                // Each round has a fresh manager whose first dialog is number 1. The description
                // comes from the ledger as well, so building it can fail without ending the round.
                if (ZelCncpConferenceDialogCreateConference(d, &desc)) peer.Answer(Replies(Reply(1, 50, 200)));
                ZelConferenceDescriptionDestruct(&desc);
            }
            // The create may have failed, and the commands below need a remote id; setting it here
            // lets them run in such rounds too.
            ZelCncpDialogSetRemoteId(&d->dialog, 50);
            Str t("x");
            // Each accepted send is completed at once, so nothing from this round waits in the
            // peer when its manager and ledger go away.
            if (ZelCncpConferenceDialogMesh(d, &t.s, &t.s, &t.s, &t.s, &t.s)) peer.Answer("", true);
            if (ZelCncpConferenceDialogAddUser(d, &t.s, &t.s, &t.s)) peer.Answer("", true);
            if (ZelCncpConferenceDialogDestroyConference(d, &t.s)) peer.Answer("", true);
            ZelCncpConferenceDialogRelease(d);
        }
        ZelCncpManagerDestruct(&m);
    });
}

// What a subscription's listener heard; NotifyReceived answers `answer` and may run `during`.
struct SubHeard {
    // Has to come first for the cast in Of, just as in Heard.
    ZelCncpSubscriptionListener base{Notify, Unsubscribed, Failed};
    std::vector<std::string> lines;
    // Returned by Notify. The tests show 0 answered to the peer as 200 and 2 as 471.
    ZelUint32 answer = 0;
    std::function<void()> during;
    static SubHeard *Of(ZelCncpSubscriptionListener *l) { return reinterpret_cast<SubHeard *>(l); }
    static ZelUint32 Notify(ZelCncpSubscriptionListener *l, ZelCncpSubscription *, const char *resource, const char *event)
    {
        Of(l)->lines.push_back(std::string("notify ") + resource + " " + event);
        if (Of(l)->during) {
            // The function is copied out and the member cleared before the call. It therefore runs
            // once, even if it causes another notification, and nothing it does to the member can
            // destroy it while it is running.
            auto f = Of(l)->during;
            Of(l)->during = nullptr;
            f();
            Of(l)->lines.push_back("notify returns");
        }
        return Of(l)->answer;
    }
    static void Unsubscribed(ZelCncpSubscriptionListener *l, ZelCncpSubscription *, ZelBool replied)
    {
        Of(l)->lines.push_back(std::string("unsubscribed ") + (replied ? "replied" : "unanswered"));
    }
    static void Failed(ZelCncpSubscriptionListener *l, ZelCncpSubscription *, ZelUint32 reason)
    {
        Of(l)->lines.push_back("failed " + std::to_string(reason));
    }
};

// Holds the single resource "room" that the subscriptions are made for.
struct Resources {
    ZelVector_ZelString v{};
    Resources()
    {
        ZelStringVectorConstruct(&v, ZelAllocatorGetDefault());
        Str room("room");
        ZelStringVectorPushBack(&v, &room.s);
    }
    ~Resources() { ZelStringVectorDestruct(&v); }
};

// Follows one subscription from its opening to its end, with notifications before the answer,
// while it is active and after the unsubscribe.
TEST(CncpSubscription, NotificationsReachTheListenerAndTheUnsubscribeEndsIt)
{
    Module module;
    TestPeer peer;
    Manager manager;
    SubHeard heard;
    Resources resources;
    ZelCncpSubscription *s = ZelCncpManagerCreateSubscription(&manager.m, "alice", "selectedparticipant", &resources.v, &heard.base,
                                                              &peer.handle);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(ZelCncpSubscriptionSubscribe(s));
    EXPECT_FALSE(ZelCncpSubscriptionSubscribe(s)); // once only
    ASSERT_EQ(peer.pending.size(), 1u);
    // Kept in a variable because the texts and replies below name it many times, both as the
    // sender's id and as the target's.
    const unsigned id = s->dialog.dialogId;
    EXPECT_EQ(peer.pending[0].text, "<commands version=\"5\" from=\"alice\"><from>me</from><command>" + DialogId(id) +
                                        "<sub><rsrc>room</rsrc><pkg>selectedparticipant</pkg><dur>3600</dur></sub></command></commands>");
    // The peer speaks from its own dialog, 2001, to ours, so the replies expected below repeat the
    // ids in that order.
    const auto to = [&](const std::string &body) {
        return manager.Process(peer, Commands("<command>" + DialogId(2001, static_cast<int>(id)) + body + "</command>"));
    };
    const std::string full = "<noti><rsrc>room</rsrc><pkg>selectedparticipant</pkg><evt>full</evt><et>1</et></noti>";
    // The full notification comes before the subscribe's answer and is still delivered.
    EXPECT_EQ(to(full), Replies(Reply(2001, id, 200)));
    peer.Answer(Replies(Reply(id, 2001, 200)));
    EXPECT_EQ(ZelCncpSubscriptionGetState(s), 2u);
    EXPECT_EQ(to("<noti><rsrc>room</rsrc><pkg>selectedparticipant</pkg><evt>partial</evt></noti>"), Replies(Reply(2001, id, 200)));
    // The listener's refusal goes back to the peer as 471 but does not end the subscription: the
    // unsubscribe below can still be sent.
    heard.answer = 2;
    EXPECT_EQ(to("<noti><rsrc>room</rsrc><pkg>selectedparticipant</pkg><evt>bad</evt></noti>"), Replies(Reply(2001, id, 471)));
    heard.answer = 0;
    // An unsubscribe makes sense only towards the side that notifies. Sent to the subscribing side
    // it gets 402, and the listener is not told.
    EXPECT_EQ(to("<cUnsub><rsrc>room</rsrc><pkg>selectedparticipant</pkg></cUnsub>"), Replies(Reply(2001, id, 402)));

    ASSERT_TRUE(ZelCncpSubscriptionUnsubscribe(s));
    ASSERT_EQ(peer.pending.size(), 1u);
    EXPECT_NE(peer.pending[0].text.find(DialogId(id, 2001) + "<cUnsub><rsrc>room</rsrc><pkg>selectedparticipant</pkg></cUnsub>"),
              std::string::npos)
        << peer.pending[0].text;
    // Notifies after the unsubscribe are acknowledged and dropped.
    EXPECT_EQ(to(full), Replies(Reply(2001, id, 200)));
    // Even an error such as 481 ends the subscription as "replied", because what counts is that
    // the peer answered at all.
    peer.Answer(Replies(Reply(id, 2001, 481)));
    // Three notifications were heard; the fourth, sent after the unsubscribe, got its 200 but no
    // line here.
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"notify room full", "notify room partial", "notify room bad",
                                                     "unsubscribed replied"}));
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&manager.m), 0u);
    ZelCncpSubscriptionRelease(s);
}

// Each case is a fresh subscription whose opening fails in its own way. The listener must hear
// exactly one failure, and the subscription ends in state 5 and leaves the manager by itself.
TEST(CncpSubscription, SubscribeFailuresGiveTheirReasons)
{
    Module module;
    TestPeer peer;
    Manager manager;
    // Reason 1 is a transport failure. Reason 2 covers answers that establish nothing: no content,
    // a version mismatch, or a 200 without the peer's id. Then 403 gives 3, 470 gives 4, 472 gives
    // 5 and 404 gives 7, while other codes such as 500 and 302 fall to 8.
    struct Case {
        std::string answer;
        bool failed;
        unsigned reason;
    } cases[] = {
        {"", true, 1},
        {"", false, 2},
        {Replies("<verMis xmlns=\"" + kPns + "\" id=\"CNCP\" currentVersion=\"6\"/>"), false, 2},
        {Replies(Reply(1, -1, 200)), false, 2},
        {Replies(Reply(1, 9, 403)), false, 3},
        {Replies(Reply(1, 9, 470)), false, 4},
        {Replies(Reply(1, 9, 472)), false, 5},
        {Replies(Reply(1, 9, 404)), false, 7},
        {Replies(Reply(1, 9, 500)), false, 8},
        {Replies(Reply(1, 9, 302)), false, 8},
    };
    for (const Case &c : cases) {
        SubHeard heard;
        Resources resources;
        ZelCncpSubscription *s = ZelCncpManagerCreateSubscription(&manager.m, nullptr, "participant", &resources.v, &heard.base, &peer.handle);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(ZelCncpSubscriptionSubscribe(s));
        peer.Answer(c.answer, c.failed);
        EXPECT_EQ(heard.lines, std::vector<std::string>{"failed " + std::to_string(c.reason)}) << c.answer;
        EXPECT_EQ(ZelCncpSubscriptionGetState(s), 5u);
        EXPECT_EQ(ZelCncpManagerGetDialogCount(&manager.m), 0u);
        ZelCncpSubscriptionRelease(s);
    }
}

// The listener answers the pending subscribe from inside its own notification. The failure must
// wait until that call has returned, so a listener is not told that its subscription ended while
// it is still handling a notification.
TEST(CncpSubscription, AFailureDuringANotifyIsReportedAfterIt)
{
    Module module;
    TestPeer peer;
    Manager manager;
    SubHeard heard;
    Resources resources;
    ZelCncpSubscription *s = ZelCncpManagerCreateSubscription(&manager.m, nullptr, "participant", &resources.v, &heard.base, &peer.handle);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(ZelCncpSubscriptionSubscribe(s));
    const unsigned id = s->dialog.dialogId;
    heard.during = [&] { peer.Answer(Replies(Reply(id, 9, 403))); };
    // The notification itself is still acknowledged with 200, although the subscription failed
    // while it was being handled.
    EXPECT_EQ(manager.Process(peer, Commands("<command>" + DialogId(9, static_cast<int>(id)) +
                                             "<noti><rsrc>room</rsrc><pkg>participant</pkg><evt>x</evt></noti></command>")),
              Replies(Reply(9, id, 200)));
    // "notify returns" comes before "failed 3", the reason for 403, which proves the order.
    EXPECT_EQ(heard.lines, (std::vector<std::string>{"notify room x", "notify returns", "failed 3"}));
    ZelCncpSubscriptionRelease(s);
}

TEST(CncpSubscription, AnUnsubscribeWhileSubscribingWaitsForTheAnswer)
{
    Module module;
    TestPeer peer;
    Manager manager;
    // Both outcomes of the subscribe are tried. When it is accepted, the delayed unsubscribe goes
    // out and its answer ends the subscription; when it is refused with 500, there is nothing to
    // unsubscribe from.
    for (bool accepted : {true, false}) {
        SubHeard heard;
        Resources resources;
        ZelCncpSubscription *s = ZelCncpManagerCreateSubscription(&manager.m, nullptr, "mesh", &resources.v, &heard.base, &peer.handle);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(ZelCncpSubscriptionSubscribe(s));
        ASSERT_TRUE(ZelCncpSubscriptionUnsubscribe(s));
        EXPECT_EQ(peer.pending.size(), 1u); // nothing more yet
        peer.Answer(Replies(Reply(s->dialog.dialogId, 9, accepted ? 200 : 500)));
        if (accepted) {
            ASSERT_EQ(peer.pending.size(), 1u);
            EXPECT_NE(peer.pending[0].text.find("<cUnsub>"), std::string::npos);
            peer.Answer(Replies(Reply(s->dialog.dialogId, 9, 200)));
        }
        // After a refusal the listener hears "unsubscribed unanswered" and not "failed 8", since
        // it had already asked to leave.
        EXPECT_EQ(heard.lines, std::vector<std::string>{accepted ? "unsubscribed replied" : "unsubscribed unanswered"});
        EXPECT_EQ(ZelCncpManagerGetDialogCount(&manager.m), 0u);
        ZelCncpSubscriptionRelease(s);
    }
    // Terminate: silent, and the listener hears nothing of the late answer.
    SubHeard heard;
    Resources resources;
    ZelCncpSubscription *s = ZelCncpManagerCreateSubscription(&manager.m, nullptr, "mesh", &resources.v, &heard.base, &peer.handle);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(ZelCncpSubscriptionSubscribe(s));
    // The dialog leaves the manager at once instead of waiting for the peer. The test's reference
    // keeps it valid for the late answer and the calls after it.
    ZelCncpSubscriptionTerminate(s);
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&manager.m), 0u);
    peer.Answer(Replies(Reply(s->dialog.dialogId, 9, 403)));
    EXPECT_TRUE(heard.lines.empty());
    // A terminated subscription has nothing left to end, so the request is turned down.
    EXPECT_FALSE(ZelCncpSubscriptionUnsubscribe(s));
    ZelCncpSubscriptionRelease(s);
}

TEST(CncpSubscription, UnderRefusalsTheSubscriptionLeavesNothingBehind)
{
    Module module;
    TestPeer peer;
    // Built outside the rounds from the default allocator, so only the subscription's own
    // allocations are refused.
    Resources resources;
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCncpManager m;
        if (ZelCncpManagerConstruct(&m, ledger) == nullptr) return;
        SubHeard heard;
        ZelCncpSubscription *s = ZelCncpManagerCreateSubscription(&m, "f", "participant", &resources.v, &heard.base, &peer.handle);
        if (s != nullptr) {
            if (ZelCncpSubscriptionSubscribe(s)) peer.Answer(Replies(Reply(1, 9, 200)));
            // A true result does not mean that a command is waiting: an unsubscribe can also be
            // accepted without sending anything yet. The queue is therefore checked before it is
            // answered.
            if (ZelCncpSubscriptionUnsubscribe(s) && !peer.pending.empty()) peer.Answer("", true);
            ZelCncpSubscriptionRelease(s);
        }
        // Comes after the release of the subscription, so the manager gives up the last reference
        // while its allocator still exists.
        ZelCncpManagerDestruct(&m);
    });
}

} // namespace
} // namespace cncp_manager_test
