/*
 * Fills a local connection description with default header extensions and RTCP feedback kinds, and
 * reads from a remote description which bandwidth feedback it prefers. Replacement lists are built
 * apart and then swapped in, so a failure while building one leaves the list it was meant for
 * alone. The feedback domain is the only state shared between calls: it is copied under its mutex
 * when the feedback defaults are applied, so a later change of domain does not reach descriptions
 * already filled. The feedback step walks the connection's payloads, so these must be in place
 * before it runs.
 */
#include "MediaPayload/ZelMediaConnectionDefaults.h"

#include <mutex>
#include <string>
#include <strings.h>

#include "MediaPayload/ZelRtpExtensionHeader.h"

namespace {

// The mutex guards the text, which is never empty: it starts as the default domain and the setter
// refuses an empty one.
struct Domain {
    std::mutex mutex;
    std::string text = ZEL_MEDIA_CONNECTION_DefaultFeedbackDomain;
};

// The function-local static is built on first use, and C++ makes that safe when several threads
// arrive together.
Domain &TheDomain()
{
    static Domain d;
    return d;
}

// A feedback message with "app" = the domain, pushed onto list. False, list unchanged, on failure.
bool PushFeedback(ZelVector_ZelFeedbackMessage *list, const char *type, const char *app, ZelAllocator *allocator)
{
    ZelFeedbackMessage message;
    if (ZelFeedbackMessageConstruct(&message, type, allocator) == nullptr) return false;
    bool ok = true;
    // A null app gives a message without parameters, as used for "nack" and "ccm fir".
    if (app != nullptr) {
        ZelVector_ZelProperty params;
        ZelVector_ZelPropertyConstruct(&params, allocator);
        ZelProperty property;
        ok = ZelPropertyConstructCStr(&property, "app", app, allocator) != nullptr;
        if (ok) {
            ok = ZelVector_ZelPropertyPushBack(&params, &property);
            ZelPropertyDestruct(&property);
        }
        ok = ok && ZelFeedbackMessageSetParams(&message, &params);
        ZelVector_ZelPropertyDestruct(&params);
    }
    ok = ok && ZelVector_ZelFeedbackMessagePushBack(list, &message);
    ZelFeedbackMessageDestruct(&message);
    return ok;
}

// The whole name must match, ignoring case: "h264" is accepted, "H2640" is not. A true result also
// means the media has an implementation, which the caller relies on when it dereferences it.
bool WantsVideoFeedback(const ZelMedia *media)
{
    const ZelMediaImpl *impl = ZelMediaGetImpl(media);
    if (impl == nullptr) return false;
    const char *name = ZelStringCStr(&impl->name);
    for (const char *known : {"H264-SVC", "H264", "preH265", "VP8", "preVP9"}) {
        if (strcasecmp(name, known) == 0) return true;
    }
    return false;
}

} // namespace

extern "C" {

ZelBool ZelMediaConnectionSetFeedbackDomain(const char *domain)
{
    // Null is tested first because the other two tests read the string. A length of 200 passes,
    // 201 is refused.
    if (domain == nullptr || domain[0] == '\0' || std::char_traits<char>::length(domain) > 200) return false;
    Domain &d = TheDomain();
    std::lock_guard<std::mutex> lock(d.mutex);
    // A failed allocation throws, and the exception must not leave a C function; the previous text
    // then stays in force.
    try {
        d.text = domain;
    } catch (...) {
        return false;
    }
    return true;
}

ZelBool ZelMediaConnectionSetDefaultExtensionHeaders(ZelConnection *connection, ZelAllocator *allocator)
{
    if (!connection->useExtensionHeaders) return true;
    const struct {
        const char *uri;
        ZelUint32 id;
    } defaults[] = {
        {ZelTfrcExtensionHeaderGetUri(), 6},
        {ZelSessionSequenceExtensionHeaderGetUri(), 7},
        {ZelEnergyExtensionHeaderGetUri(), 8},
        {ZelSelSourceIdentifierExtensionHeaderGetUri(), 9},
        {ZelSelSourceGenerationExtensionHeaderGetUri(), 10},
    };
    ZelVector_ZelExtensionHeader headers;
    ZelVector_ZelExtensionHeaderConstruct(&headers, allocator);
    bool ok = true;
    for (const auto &d : defaults) {
        ZelExtensionHeader header;
        if (ZelExtensionHeaderConstruct(&header, d.uri, d.id, ZEL_MEDIADIRECTION_SendRecv, allocator) == nullptr) {
            ok = false;
            break;
        }
        ok = ZelExtensionHeaderSetDirection(&header, ZEL_MEDIADIRECTION_SendRecv) &&
             ZelVector_ZelExtensionHeaderPushBack(&headers, &header);
        // Released before the result is tested, so a failed push does not leak the header.
        ZelExtensionHeaderDestruct(&header);
        if (!ok) break;
    }
    // On another allocator than the connection's the swap copies, and may fail as a whole.
    ok = ok && ZelVector_ZelExtensionHeaderSwap(&connection->extensionHeaders, &headers);
    // Set only after the swap, so the flag never announces a list that was not installed.
    if (ok) connection->hasExtensionHeaders = true;
    // After a successful swap this frees the description's former entries; after a failure, the
    // partly built new ones.
    ZelVector_ZelExtensionHeaderDestruct(&headers);
    return ok;
}

ZelBool ZelMediaConnectionSetDefaultFeedback(ZelConnection *connection, ZelAllocator *allocator)
{
    if (connection->profile != ZEL_CONNECTION_PROFILE_AVPF) return true;
    std::string domain;
    {
        // The lock covers only the copy, so the message building below runs without it.
        Domain &d = TheDomain();
        std::lock_guard<std::mutex> lock(d.mutex);
        try {
            domain = d.text;
        } catch (...) {
            return false;
        }
    }
    ZelVector_ZelFeedbackMessage own, media;
    ZelVector_ZelFeedbackMessageConstruct(&own, allocator);
    ZelVector_ZelFeedbackMessageConstruct(&media, allocator);
    // The order matters to a reader that takes the first known kind:
    // ZelMediaConnectionGetBandwidthFeedbackType yields ABA for this list.
    bool ok = PushFeedback(&own, "abafb", domain.c_str(), allocator) && PushFeedback(&own, "albr", domain.c_str(), allocator) &&
              PushFeedback(&media, "nack", nullptr, allocator) && PushFeedback(&media, "ccm fir", nullptr, allocator);
    ok = ok && ZelVector_ZelFeedbackMessageSwap(&connection->feedbackMessages, &own);
    if (ok) {
        connection->hasFeedbackMessages = true;
        // Each media's list is built apart on its own allocator and then exchanged whole, so a
        // media has either its old list or the new one.
        for (const ZelPayload *p = connection->payloads.begin; ok && p != connection->payloads.end; ++p) {
            if (!WantsVideoFeedback(&p->media)) continue;
            ZelMediaImpl *impl = ZelMediaGetImpl(&p->media);
            ZelVector_ZelFeedbackMessage list;
            ZelVector_ZelFeedbackMessageConstruct(&list, impl->allocator);
            // Copied, not moved, because the same two messages serve every matching media.
            // Payloads that share one media just get an equal list again.
            ok = ZelVector_ZelFeedbackMessageAssign(&list, &media) != nullptr &&
                 ZelVector_ZelFeedbackMessageSwap(&impl->feedbackMessages, &list);
            ZelVector_ZelFeedbackMessageDestruct(&list);
        }
    }
    ZelVector_ZelFeedbackMessageDestruct(&media);
    ZelVector_ZelFeedbackMessageDestruct(&own);
    return ok;
}

ZelUint ZelMediaConnectionGetBandwidthFeedbackType(const ZelConnection *remote)
{
    if (!remote->hasFeedbackMessages) return ZEL_BANDWIDTH_FEEDBACK_ABA;
    // List order decides, not a ranking of the kinds: "nack", "albr", "abafb" gives ALBR, since
    // "nack" is skipped and "albr" comes first.
    for (const ZelFeedbackMessage *m = remote->feedbackMessages.begin; m != remote->feedbackMessages.end; ++m) {
        if (ZelStringEqualCStr(&m->type, "abafb")) return ZEL_BANDWIDTH_FEEDBACK_ABA;
        if (ZelStringEqualCStr(&m->type, "albr")) return ZEL_BANDWIDTH_FEEDBACK_ALBR;
    }
    return ZEL_BANDWIDTH_FEEDBACK_ABA;
}

} // extern "C"
