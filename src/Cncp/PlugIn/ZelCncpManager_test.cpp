// The dialog base and the manager against a peer of the test's own: commands sent through the
// peer as their compact wire text, received sets dispatched to the dialogs they name (version
// mismatch, atomic sets, unknown and foreign dialogs, openings not served here), completions of
// every kind, dialog numbering, and every constructor under refusals.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "Cncp/PlugIn/ZelCncpDialog.h"
#include "Cncp/PlugIn/ZelCncpProtocol.h"
#include "Os/ZelMemory.h"
#include "Xsd/ZelProtocolXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelSocketEngineTest.h"

namespace cncp_manager_test {
namespace {

const std::string kNs = ZELCNCP_NAMESPACE;
const std::string kPns = ZELPROTOCOL_NAMESPACE;

std::string DialogId(unsigned local, int remote = -1)
{
    return "<dialogId xmlns=\"" + kPns + "\"><local>" + std::to_string(local) + "</local>" +
           (remote >= 0 ? "<remote>" + std::to_string(remote) + "</remote>" : "") + "</dialogId>";
}

// A received set of commands, read from its wire text inside a packet.
class Received {
public:
    explicit Received(const std::string &commands)
    {
        const std::string text = "<packet xmlns=\"" + kNs + "\" srcUri=\"peer\" dstUri=\"me\" version=\"2\"><request transactionId=\"1\">" +
                                 commands + "</request></packet>";
        packet_ = ZelCncpPacketCreateFromXml(text.c_str(), 0, ZelAllocatorGetDefault());
        EXPECT_NE(packet_, nullptr) << text;
    }
    ~Received() { ZelCncpPacketDestroy(packet_); }
    const ZelCncpCommands *get() const
    {
        const ZelCncpContentImpl *c = ZelCncpContentGetImpl_(ZelCncpPacketGetImpl_(packet_)->content.begin);
        return &ZelCncpRequestS0GetImpl_(&ZelCncpRequestGetImpl_(&c->value.request)->content)->commands;
    }

private:
    ZelCncpPacket *packet_ = nullptr;
};

std::string Commands(const std::string &body, unsigned version = 5, const std::string &atomic = "")
{
    return "<commands" + (atomic.empty() ? std::string() : " atomic=\"" + atomic + "\"") + " version=\"" + std::to_string(version) +
           "\"><from>peer</from>" + body + "</commands>";
}

template <class T>
std::string Text(ZelBool (*encode)(const T *, const char *, const char *, const char *, const char *, ZelUint32, ZelString *),
                 const T *value, const char *name)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    const bool ok = encode(value, name, "", "", ZELCNCP_NAMESPACE, 1, &out);
    std::string text = ok ? ZelStringCStr(&out) : "!";
    ZelStringDestruct(&out);
    return text;
}

// The peer of the test: requests are kept as wire text with their completions; the test
// answers them.
struct TestPeer {
    ZelRefCounted ref{};
    ZelCncpPeer handle{};
    std::string local = "me", remote = "peer";
    bool refuse = false;
    struct Pending {
        std::string text;
        ZelCncpPeerCompletion completion;
        void *data;
    };
    std::deque<Pending> pending;

    TestPeer()
    {
        ZelRefCountedConstruct(&ref, [](ZelRefCounted *) {});
        handle = {&ref, &kOps};
    }
    static TestPeer *Of(ZelCncpPeer *p) { return reinterpret_cast<TestPeer *>(reinterpret_cast<char *>(p->owner) - offsetof(TestPeer, ref)); }
    static const char *Local(ZelCncpPeer *p) { return Of(p)->local.c_str(); }
    static const char *Remote(ZelCncpPeer *p) { return Of(p)->remote.c_str(); }
    static const char *Tunnel(ZelCncpPeer *) { return nullptr; }
    static ZelBool Send(ZelCncpPeer *p, const ZelCncpCommands *commands, ZelCncpPeerCompletion completion, void *data)
    {
        TestPeer *self = Of(p);
        if (self->refuse) return false;
        self->pending.push_back({Text(ZelCncpCommandsEncode, commands, "commands"), completion, data});
        return true;
    }
    static constexpr ZelCncpPeerOps kOps = {Local, Remote, Tunnel, Send};

    // Answers the oldest request with the replies text ("" for none).
    void Answer(const std::string &replies, bool failed = false)
    {
        ASSERT_FALSE(pending.empty());
        Pending p = pending.front();
        pending.pop_front();
        if (replies.empty()) {
            p.completion(&handle, nullptr, nullptr, failed, p.data);
            return;
        }
        const std::string text = "<packet xmlns=\"" + kNs + "\" srcUri=\"peer\" dstUri=\"me\" version=\"2\"><response transactionId=\"1\">" +
                                 replies + "</response></packet>";
        ZelCncpPacket *packet = ZelCncpPacketCreateFromXml(text.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(packet, nullptr) << text;
        const ZelCncpContentImpl *c = ZelCncpContentGetImpl_(ZelCncpPacketGetImpl_(packet)->content.begin);
        p.completion(&handle, &ZelCncpResponseS0GetImpl_(&ZelCncpResponseGetImpl_(&c->value.response)->content)->replies, nullptr,
                     failed, p.data);
        ZelCncpPacketDestroy(packet);
    }
};

// A dialog owner that notes what reached it.
struct TestDialog {
    ZelRefCounted ref{};
    ZelCncpDialog dialog{};
    ZelAllocator *allocator;
    std::vector<std::string> *log;
    ZelUint answer = 200;

    static void Destroy(ZelRefCounted *r)
    {
        auto *d = reinterpret_cast<TestDialog *>(r);
        ZelCncpDialogDestruct(&d->dialog);
        ZelAllocator *a = d->allocator;
        d->~TestDialog();
        ZelAllocatorDeallocate(a, d, sizeof(TestDialog));
    }
    static void Process(ZelCncpDialog *dialog, const ZelCncpCommand *command, ZelCncpReply *reply)
    {
        auto *d = reinterpret_cast<TestDialog *>(dialog->owner);
        d->log->push_back(std::string(ZelCncpCommandBodyGetChoiceName(ZelCncpCommandGetKind(command))) + " " +
                          std::to_string(dialog->remoteDialogId));
        if (d->answer != 200) (void)ZelCncpReplySetResult(reply, d->answer);
    }
    static constexpr ZelCncpDialogCommandHandler kHandler = {Process};

    // Registered in the manager under the next id; the caller holds one reference.
    static TestDialog *Make(ZelCncpManager *m, TestPeer &peer, const char *from, std::vector<std::string> *log)
    {
        void *p = ZelAllocatorAllocate(m->allocator, sizeof(TestDialog));
        if (p == nullptr) return nullptr;
        auto *d = new (p) TestDialog();
        d->allocator = m->allocator;
        d->log = log;
        ZelRefCountedConstruct(&d->ref, Destroy);
        if (ZelCncpDialogConstruct(&d->dialog, from, ZelCncpManagerTakeDialogId(m), &d->ref, &peer.handle, m, &kHandler) == nullptr) {
            d->~TestDialog();
            ZelAllocatorDeallocate(m->allocator, p, sizeof(TestDialog));
            return nullptr;
        }
        if (!ZelCncpManagerInsertDialog(m, &d->dialog)) {
            ZelRefCountedRelease(&d->ref);
            return nullptr;
        }
        return d;
    }
};

struct Module {
    Module() { EXPECT_TRUE(ZelCncpPlugInInitialize()); }
    ~Module() { ZelCncpPlugInUninitialize(); }
};

struct Manager {
    ZelCncpManager m{};
    explicit Manager(ZelAllocator *a = ZelAllocatorGetDefault()) { EXPECT_NE(ZelCncpManagerConstruct(&m, a), nullptr); }
    ~Manager() { ZelCncpManagerDestruct(&m); }
    // The replies text of a received set; "null" when none was built.
    std::string Process(TestPeer &peer, const std::string &commands)
    {
        Received r(commands);
        ZelCncpReplies replies;
        if (ZelCncpManagerProcessCommands(&m, &peer.handle, r.get(), &replies) == nullptr) return "null";
        std::string text = Text(ZelCncpRepliesEncode, &replies, "replies");
        ZelCncpRepliesDestruct(&replies);
        return text;
    }
};

std::string Reply(unsigned local, int remote, unsigned result)
{
    return "<reply result=\"" + std::to_string(result) + "\">" + DialogId(local, remote) + "</reply>";
}
std::string Replies(const std::string &content) { return "<replies version=\"5\"><from>me</from>" + content + "</replies>"; }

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
    EXPECT_EQ(errors.Count("Invalid CNCP version used by peer"), 1u);
    EXPECT_TRUE(log.empty());
    // Version 5 and 6 sets are run.
    for (unsigned v : {5u, 6u}) EXPECT_EQ(manager.Process(peer, Commands(body, v)), Replies(Reply(7, 1, 200))) << v;
    EXPECT_EQ(log, (std::vector<std::string>{"joined 7", "joined 7"}));
    ZelRefCountedRelease(&d->ref);
}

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
    struct Case {
        const char *atomic;
        std::size_t replies;
    } cases[] = {{"", 3}, {"0", 3}, {"1", 3}, {"2", 1}, {"3", 1}};
    for (const Case &c : cases) {
        const std::string text = manager.Process(peer, Commands(unknown + known + known, 5, c.atomic));
        std::size_t n = 0;
        for (std::size_t at = text.find("<reply "); at != std::string::npos; at = text.find("<reply ", at + 1)) ++n;
        EXPECT_EQ(n, c.replies) << c.atomic << " " << text;
        EXPECT_EQ(text.find(Reply(7, 99, 404)), text.find("<reply ")) << text; // the error keeps the command's own id
    }
    // A handler's own result stops an atomic set too.
    d->answer = 471;
    EXPECT_EQ(manager.Process(peer, Commands(known + known, 5, "2")), Replies(Reply(7, 1, 471)));
    ZelRefCountedRelease(&d->ref);
}

TEST(CncpManager, CommandsReachADialogOnlyFromItsPeerUnderItsId)
{
    Module module;
    TestPeer peer, other;
    Manager manager;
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
    EXPECT_EQ(ZelCncpDialogGetRemoteId(&d->dialog), 7u);
    EXPECT_EQ(manager.Process(peer, left(8, 1)), Replies(Reply(8, 1, 404))); // another id of the peer's
    EXPECT_EQ(manager.Process(peer, left(7, 2)), Replies(Reply(7, 2, 404))); // no such dialog
    EXPECT_EQ(log, std::vector<std::string>{"left 7"});
    ZelCncpManagerRemoveDialog(&manager.m, 1);
    EXPECT_EQ(manager.Process(peer, left(7, 1)), Replies(Reply(7, 1, 404)));
    ZelRefCountedRelease(&d->ref);
}

TEST(CncpManager, OpeningsThatNoServingDialogTakesCreateNothing)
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
        {"<sub><rsrc>room</rsrc><pkg>participant</pkg></sub>", 501},
        {"<left conf=\"c\" resource=\"r\"/>", 404},
        {"<noti><rsrc>room</rsrc><pkg>participant</pkg><evt>x</evt></noti>", 404},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(manager.Process(peer, Commands("<command>" + DialogId(3) + c.body + "</command>")), Replies(Reply(3, -1, c.result)))
            << c.body;
    }
    EXPECT_EQ(ZelCncpManagerGetDialogCount(&manager.m), 0u);
    EXPECT_EQ(ZelCncpManagerTakeDialogId(&manager.m), 1u); // no id was taken either
}

TEST(CncpDialog, SendingNeedsTheRemoteIdExceptForOpeningsAndCompletesOnce)
{
    Module module;
    TestPeer peer; // before the manager: its dialogs hold the peer
    Manager manager;
    std::vector<std::string> log;
    TestDialog *d = TestDialog::Make(&manager.m, peer, "alice@example.invalid", &log);
    ASSERT_NE(d, nullptr);
    zeltest::SharedLog errors("+error@ZelSignaling");

    struct Outcome {
        std::vector<std::string> seen;
        static void On(ZelCncpDialog *, const ZelCncpReply *reply, void *, ZelBool failed, void *data)
        {
            static_cast<Outcome *>(data)->seen.push_back(reply == nullptr ? std::string(failed ? "null failed" : "null")
                                                                          : std::to_string(ZelCncpReplyGetResult(reply)));
        }
    } outcome;
    Received modify(Commands("<command>" + DialogId(1) + "<cModify><id>i</id><name>n</name></cModify></command>"));
    Received join(Commands("<command>" + DialogId(1) + "<cJoin><c>room</c></cJoin></command>"));
    const auto body = [](const Received &r) {
        const ZelCncpCommandsS0Impl *s = ZelCncpCommandsS0GetImpl_(&ZelCncpCommandsGetImpl_(r.get())->content);
        return &ZelCncpCommandGetImpl_(s->command.begin)->content;
    };
    EXPECT_FALSE(ZelCncpDialogSendCommand(&d->dialog, body(modify), &Outcome::On, &outcome));
    EXPECT_EQ(errors.Count("conferenceModify missing remote dialog ID"), 1u);
    EXPECT_TRUE(peer.pending.empty());

    ASSERT_TRUE(ZelCncpDialogSendCommand(&d->dialog, body(join), &Outcome::On, &outcome));
    ASSERT_EQ(peer.pending.size(), 1u);
    EXPECT_EQ(peer.pending[0].text, "<commands version=\"5\" from=\"alice@example.invalid\"><from>me</from><command>" + DialogId(1) +
                                        "<cJoin><c>room</c></cJoin></command></commands>");
    ZelCncpDialogSetRemoteId(&d->dialog, 40);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(ZelCncpDialogSendCommand(&d->dialog, body(modify), &Outcome::On, &outcome));
    EXPECT_NE(peer.pending[1].text.find(DialogId(1, 40)), std::string::npos) << peer.pending[1].text;
    // The dialog leaves the manager and the caller lets go: the outstanding commands keep it.
    ZelCncpManagerRemoveDialog(&manager.m, 1);
    ZelRefCountedRelease(&d->ref);
    peer.Answer(Replies(Reply(1, 40, 200) + Reply(1, 40, 404)));
    peer.Answer(Replies("<versionMismatch xmlns=\"" + kPns + "\" id=\"CNCP\" currentVersion=\"6\"/>"));
    peer.Answer(Replies(""));
    peer.Answer("", true);
    peer.Answer("", false);
    EXPECT_EQ(outcome.seen, (std::vector<std::string>{"200", "null", "null", "null failed", "null"}));

    // A peer that refuses: false and no callback.
    peer.refuse = true;
    Manager second;
    TestDialog *e = TestDialog::Make(&second.m, peer, nullptr, &log);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(ZelCncpDialogSendCommand(&e->dialog, body(join), &Outcome::On, &outcome));
    EXPECT_EQ(outcome.seen.size(), 5u);
    ZelRefCountedRelease(&e->ref);
}

TEST(CncpManager, DialogIdsCountUpAndAreNeverReused)
{
    Module module;
    TestPeer peer; // before the manager: its dialogs hold the peer
    Manager manager;
    std::vector<std::string> log;
    std::vector<TestDialog *> made;
    for (int i = 0; i < 3; ++i) made.push_back(TestDialog::Make(&manager.m, peer, nullptr, &log));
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

TEST(CncpManager, UnderRefusalsEveryConstructorAndTheDispatchLeaveNothingBehind)
{
    Module module;
    TestPeer peer;
    Received set(Commands("<command>" + DialogId(7, 1) + "<left conf=\"c\" resource=\"r\"/></command><command>" + DialogId(3) +
                          "<cJoin><c>room</c></cJoin></command>"));
    Received old(Commands("<command>" + DialogId(7, 1) + "<left conf=\"c\" resource=\"r\"/></command>", 4));
    ZelForEachRefusal([&](ZelLedgerAllocator &ledger) {
        ZelCncpManager m;
        if (ZelCncpManagerConstruct(&m, ledger) == nullptr) return;
        std::vector<std::string> log;
        TestDialog *d = TestDialog::Make(&m, peer, "from", &log);
        for (const Received *r : {&set, &old}) {
            ZelCncpReplies replies;
            if (ZelCncpManagerProcessCommands(&m, &peer.handle, r->get(), &replies) != nullptr) ZelCncpRepliesDestruct(&replies);
        }
        if (d != nullptr) {
            ZelCncpDialogSetRemoteId(&d->dialog, 7);
            const ZelCncpCommandsS0Impl *s = ZelCncpCommandsS0GetImpl_(&ZelCncpCommandsGetImpl_(set.get())->content);
            if (ZelCncpDialogSendCommand(&d->dialog, &ZelCncpCommandGetImpl_(s->command.begin)->content, nullptr, nullptr))
                peer.Answer("", true);
            ZelRefCountedRelease(&d->ref);
        }
        ZelCncpManagerDestruct(&m);
    });
}

} // namespace
} // namespace cncp_manager_test
