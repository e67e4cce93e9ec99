// link: zel_cncpplugin zel_cncp zel_protocolstack zel_signaling zel_transport zel_xml zel_base
// Conference control packets read by the protocol, then every request's command set run by a
// manager that holds a conference dialog (established with the peer's id 50) against a peer of
// our own. Checks: a set is always answered (a version mismatch alone, or no more replies than
// commands), and the dialogs the manager holds are the one it started with.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Cncp/PlugIn/ZelCncpConferenceDialog.h"
#include "Cncp/PlugIn/ZelCncpProtocol.h"
#include "Os/ZelMemory.h"

namespace {

// Aborting makes a broken rule a crash that the fuzzer reports with its input. The do/while
// wrapper makes the macro one statement, which the unbraced if/else around the reply checks below
// depends on.
#define CHECK(c)                                                                                                                     \
    do {                                                                                                                             \
        if (!(c)) std::abort();                                                                                                      \
    } while (0)

// The handle will point at the ref beside it, so a copy of a filled Peer would still count on the
// original's ref.
struct Peer {
    ZelRefCounted ref{};
    ZelCncpPeer handle{};
};
const char *Local(ZelCncpPeer *) { return "me"; }
const char *Remote(ZelCncpPeer *) { return "peer"; }
const char *Tunnel(ZelCncpPeer *) { return nullptr; }
// Refuses every send and drops the completion, so no answer is ever owed to the manager by this
// peer.
ZelBool Send(ZelCncpPeer *, const ZelCncpCommands *, ZelCncpPeerCompletion, void *) { return false; }
constexpr ZelCncpPeerOps kOps = {Local, Remote, Tunnel, Send};

void Created(ZelCncpConferenceDialogListener *, ZelCncpConferenceDialog *, ZelUint, const ZelConferenceDescription *, const char *) {}
void Modified(ZelCncpConferenceDialogListener *, ZelCncpConferenceDialog *, ZelUint, const ZelString *) {}
void Destroyed(ZelCncpConferenceDialogListener *, ZelCncpConferenceDialog *, const ZelString *) {}
void Meshed(ZelCncpConferenceDialogListener *, ZelCncpConferenceDialog *, ZelUint, const ZelString *, const ZelString *,
            const ZelString *, const ZelString *, const ZelString *)
{
}
void Added(ZelCncpConferenceDialogListener *, ZelCncpConferenceDialog *, ZelUint, const char *, const char *) {}
void Users(ZelCncpConferenceDialogListener *, ZelCncpConferenceDialog *, const char *conf, const char *resource)
{
    CHECK(conf != nullptr && resource != nullptr);
}
// The initialisers go by position. Meshed and Users each fill two neighbouring slots, whose
// signatures are the same.
ZelCncpConferenceDialogListener gListener = {Created, Modified, Destroyed, Meshed, Meshed, Added, Users, Users};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The function runs many times in one process, so the static confines the initialisation to
    // the first input.
    static const bool up = ZelCncpPlugInInitialize();
    CHECK(up);
    // The copy supplies a terminator. The parser receives no length, so a zero byte within the
    // input ends the document early.
    const std::string text(reinterpret_cast<const char *>(data), size);
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelCncpProtocol protocol;
    CHECK(ZelCncpProtocolConstruct(&protocol, a) != nullptr);
    ZelCncpPacket *packet = ZelCncpProtocolParse(&protocol.base, text.c_str());
    if (packet == nullptr) return 0;
    Peer peer;
    // The release callback is empty because the peer lives on the stack and there is nothing to
    // free.
    ZelRefCountedConstruct(&peer.ref, [](ZelRefCounted *) {});
    peer.handle = {&peer.ref, &kOps};
    ZelCncpManager manager;
    CHECK(ZelCncpManagerConstruct(&manager, a) != nullptr);
    ZelCncpConferenceDialog *d = ZelCncpManagerCreateConferenceDialog(&manager, nullptr, &gListener, &peer.handle);
    // Each input gets a new manager whose first dialog must have id 1. With the peer's id set to
    // 50, a saved input names the same dialog whenever it is replayed.
    CHECK(d != nullptr && d->dialog.dialogId == 1);
    ZelCncpDialogSetRemoteId(&d->dialog, 50);
    // This points into the packet, which must therefore outlive the loop.
    const ZelVector_ZelCncpContent *items = &ZelCncpPacketGetImpl_(packet)->content;
    for (const ZelCncpContent *item = items->begin; item != items->end; ++item) {
        const ZelCncpContentImpl *c = ZelCncpContentGetImpl_(item);
        // The choice is tested first because value.request has meaning only for a request.
        if (c->choice != ZelCncpContentKindRequest) continue;
        const ZelCncpCommands *commands = &ZelCncpRequestS0GetImpl_(&ZelCncpRequestGetImpl_(&c->value.request)->content)->commands;
        const ZelCncpCommandsS0Impl *set = ZelCncpCommandsS0GetImpl_(&ZelCncpCommandsGetImpl_(commands)->content);
        ZelCncpReplies replies;
        CHECK(ZelCncpManagerProcessCommands(&manager, &peer.handle, commands, &replies) != nullptr);
        const ZelCncpRepliesContentImpl *r =
            ZelCncpRepliesContentGetImpl_(&ZelCncpRepliesS0GetImpl_(&ZelCncpRepliesGetImpl_(&replies)->content)->repliesContent);
        // For a set of three commands, zero to three replies pass and a fourth aborts.
        if (r->choice == ZelCncpRepliesContentKindReply)
            CHECK(r->value.reply.end - r->value.reply.begin <= set->command.end - set->command.begin);
        else
            CHECK(r->choice == ZelCncpRepliesContentKindVersionMismatch);
        // Each pass receives a new replies value, so it is destructed here and not after the loop.
        ZelCncpRepliesDestruct(&replies);
        // Checking after each set catches one that opens a dialog even if a later set would close
        // it again.
        CHECK(ZelCncpManagerGetDialogCount(&manager) == 1);
    }
    // The dialog reference is given back while its manager still exists, and the packet goes last,
    // to the protocol that parsed it.
    ZelCncpConferenceDialogRelease(d);
    ZelCncpManagerDestruct(&manager);
    ZelCncpProtocolDestroyMessage(&protocol.base, packet);
    return 0;
}
