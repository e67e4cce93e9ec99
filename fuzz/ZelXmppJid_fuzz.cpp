// link: zel_xmpp zel_base
// The JID functions over arbitrary bytes: whatever splits and normalises does so again to the
// same text (normalising is idempotent), Split's bare form is ToBare's, the normalised copy is
// the normalised text, and a failure leaves every output a valid string.
#include <cstdint>
#include <string>

#include "Xmpp/ZelXmppJid.h"
#include "ZelFuzz.h"
#include "ZelFuzzHeap.h"

namespace {

std::string Text(const ZelString *s) { return std::string(ZelStringCStr(s), ZelStringLength(s)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ZelAllocator *a = ZelFuzzHeap();
    ZelString jid, bare, node, domain, resource, normalized, once, copy;
    if (ZelStringConstructCStrLen(&jid, reinterpret_cast<const char *>(data), static_cast<ZelUint>(size), a) == nullptr) return 0;
    ZelStringConstructDefault(&bare, a);
    ZelStringConstructDefault(&node, a);
    ZelStringConstructDefault(&domain, a);
    ZelStringConstructDefault(&resource, a);
    ZelStringConstructCopy(&normalized, &jid);
    ZelStringConstructCopy(&once, &jid);

    const bool split = ZelXmppJidSplit(&jid, &bare, &node, &domain, &resource);
    const bool norm = ZelXmppJidNormalize(&normalized);
    CHECK(split == norm);
    if (norm) {
        // Normalising what is normal changes nothing.
        ZelStringAssign(&once, &normalized);
        CHECK(ZelXmppJidNormalize(&once));
        CHECK(Text(&once) == Text(&normalized));
        // The normalised form is node "@" domain "/" resource of the split (the at sign after a
        // node, or before a domain that starts with one).
        std::string rebuilt = Text(&node);
        if (node.size != 0 || (domain.size != 0 && ZelStringCStr(&domain)[0] == '@')) rebuilt += "@";
        rebuilt += Text(&domain);
        if (resource.size != 0) rebuilt += "/" + Text(&resource);
        CHECK(rebuilt == Text(&normalized));
        CHECK(ZelXmppJidConstructNormalized(&copy, &jid) != nullptr);
        CHECK(Text(&copy) == Text(&normalized));
        ZelStringDestruct(&copy);
    }
    // Split's bare form (the bare form alone asked for) is ToBare's.
    ZelString bareOnly, toBare;
    ZelStringConstructDefault(&bareOnly, a);
    ZelStringConstructCopy(&toBare, &jid);
    const bool b1 = ZelXmppJidSplit(&jid, &bareOnly, nullptr, nullptr, nullptr);
    const bool b2 = ZelXmppJidToBare(&toBare);
    CHECK(b1 == b2);
    if (b1) CHECK(Text(&bareOnly) == Text(&toBare));
    if (split) CHECK(Text(&bare) == Text(&bareOnly));

    for (ZelString *s : {&jid, &bare, &node, &domain, &resource, &normalized, &once, &bareOnly, &toBare}) ZelStringDestruct(s);
    return 0;
}
