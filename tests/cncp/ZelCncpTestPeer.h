// A peer of conference control written for tests: what dialogs send through it is kept as
// compact wire text and answered by the test, and received sets of commands are read from
// their wire text and run through a manager, whose replies come back as text.
#ifndef ZEL_TESTS_CNCP_CNCP_TEST_PEER_H
#define ZEL_TESTS_CNCP_CNCP_TEST_PEER_H

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <string>

#include "Cncp/PlugIn/ZelCncpDialog.h"
#include "Cncp/PlugIn/ZelCncpProtocol.h"
#include "Os/ZelMemory.h"
#include "Xsd/ZelProtocolXsd.h"

namespace zeltest::cncp {

inline const std::string kNs = ZELCNCP_NAMESPACE;
inline const std::string kPns = ZELPROTOCOL_NAMESPACE;

// A negative remote leaves the remote element out, while 0 is written like any other value:
// DialogId(3) carries only local 3, DialogId(3, 0) carries local 3 and remote 0.
inline std::string DialogId(unsigned local, int remote = -1)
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
    // The result points into packet_, so it is valid only while this object lives.
    const ZelCncpCommands *get() const
    {
        // Reading the first content element as a request relies on the constructor, which wraps
        // the commands in exactly one request.
        const ZelCncpContentImpl *c = ZelCncpContentGetImpl_(ZelCncpPacketGetImpl_(packet_)->content.begin);
        return &ZelCncpRequestS0GetImpl_(&ZelCncpRequestGetImpl_(&c->value.request)->content)->commands;
    }

private:
    ZelCncpPacket *packet_ = nullptr;
};

// An empty atomic omits the attribute altogether instead of writing it with an empty value, so a
// test can cover its absence.
inline std::string Commands(const std::string &body, unsigned version = 5, const std::string &atomic = "")
{
    return "<commands" + (atomic.empty() ? std::string() : " atomic=\"" + atomic + "\"") + " version=\"" + std::to_string(version) +
           "\"><from>peer</from>" + body + "</commands>";
}

// T is deduced from both the encoder and the value, so one helper serves commands, replies and
// other types whose encoder has this signature. A failed encoding yields "!", which no XML text
// equals.
template <class T>
std::string Text(ZelBool (*encode)(const T *, const char *, const char *, const char *, const char *, ZelUint32, ZelString *),
                 const T *value, const char *name)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    const bool ok = encode(value, name, "", "", ZELCNCP_NAMESPACE, 1, &out);
    // The characters are copied into a std::string here because the next step destroys the buffer
    // they come from.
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

    // handle keeps the address of ref, so a TestPeer has to stay where it was built; a copy's
    // handle would still lead to the first object.
    TestPeer()
    {
        // The callback does nothing: the test owns the object, and dropping references must not
        // free it.
        ZelRefCountedConstruct(&ref, [](ZelRefCounted *) {});
        handle = {&ref, &kOps};
    }
    // Gets from the handle back to the whole object: owner is the address of ref, and subtracting
    // the offset of ref within TestPeer gives its start.
    static TestPeer *Of(ZelCncpPeer *p) { return reinterpret_cast<TestPeer *>(reinterpret_cast<char *>(p->owner) - offsetof(TestPeer, ref)); }
    static const char *Local(ZelCncpPeer *p) { return Of(p)->local.c_str(); }
    static const char *Remote(ZelCncpPeer *p) { return Of(p)->remote.c_str(); }
    static const char *Tunnel(ZelCncpPeer *) { return nullptr; }
    static ZelBool Send(ZelCncpPeer *p, const ZelCncpCommands *commands, ZelCncpPeerCompletion completion, void *data)
    {
        TestPeer *self = Of(p);
        // A refused request is not queued, so its completion is never called from Answer.
        if (self->refuse) return false;
        // The commands are encoded during the call, so the caller's structure need not outlive it.
        // Completion and data are kept untouched for Answer.
        self->pending.push_back({Text(ZelCncpCommandsEncode, commands, "commands"), completion, data});
        return true;
    }
    static constexpr ZelCncpPeerOps kOps = {Local, Remote, Tunnel, Send};

    // Answers the oldest request with the replies text ("" for none).
    void Answer(const std::string &replies, bool failed = false)
    {
        ASSERT_FALSE(pending.empty());
        // The entry is copied and removed before its completion runs, so a completion that sends
        // again through this peer just appends to the queue.
        Pending p = pending.front();
        pending.pop_front();
        if (replies.empty()) {
            p.completion(&handle, nullptr, nullptr, failed, p.data);
            return;
        }
        // The transaction id is always 1, since requests and answers are paired by queue order
        // alone.
        const std::string text = "<packet xmlns=\"" + kNs + "\" srcUri=\"peer\" dstUri=\"me\" version=\"2\"><response transactionId=\"1\">" +
                                 replies + "</response></packet>";
        ZelCncpPacket *packet = ZelCncpPacketCreateFromXml(text.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(packet, nullptr) << text;
        const ZelCncpContentImpl *c = ZelCncpContentGetImpl_(ZelCncpPacketGetImpl_(packet)->content.begin);
        // The replies lie inside the packet, which is destroyed right after this call, so a
        // completion must copy whatever it wants to keep.
        p.completion(&handle, &ZelCncpResponseS0GetImpl_(&ZelCncpResponseGetImpl_(&c->value.response)->content)->replies, nullptr,
                     failed, p.data);
        ZelCncpPacketDestroy(packet);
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
        // Holds the parsed packet until the function returns, because the manager reads the
        // commands through a pointer into it.
        Received r(commands);
        ZelCncpReplies replies;
        // Null means no replies were built, so the structure is neither encoded nor destructed on
        // this path.
        if (ZelCncpManagerProcessCommands(&m, &peer.handle, r.get(), &replies) == nullptr) return "null";
        std::string text = Text(ZelCncpRepliesEncode, &replies, "replies");
        ZelCncpRepliesDestruct(&replies);
        return text;
    }
};

inline std::string Reply(unsigned local, int remote, unsigned result)
{
    return "<reply result=\"" + std::to_string(result) + "\">" + DialogId(local, remote) + "</reply>";
}
// Version 5 matches the default of Commands, and "me" matches the default local name of TestPeer;
// a test that changes either needs its own expected text.
inline std::string Replies(const std::string &content) { return "<replies version=\"5\"><from>me</from>" + content + "</replies>"; }

} // namespace zeltest::cncp

#endif
