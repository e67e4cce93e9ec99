#include "Xmpp/ZelXmppUri.h"

#include <cstring>

#include "Utils/ZelNumberParse.h"

namespace {

constexpr ZelUint32 kMaxPort = 65535u;

// One parameter as the resource carries it: the name, then "=" and the value when there is one.
bool AppendParam(ZelString *out, char lead, const ZelUriParam *p)
{
    if (ZelStringAppendChar(out, lead) == nullptr || ZelStringAppend(out, &p->name) == nullptr) return false;
    if (ZelStringLength(&p->value) == 0) return true;
    return ZelStringAppendChar(out, '=') != nullptr && ZelStringAppend(out, &p->value) != nullptr;
}

bool BuildResource(const ZelUri *uri, ZelString *out)
{
    ZelStringEraseN(out, 0, ZelStringLength(out));
    const ZelSizeT segments = ZelUriGetNumPathSegments(uri);
    for (ZelSizeT i = 1; i < segments; ++i) {
        const ZelUriPath &seg = uri->pathSegments.begin[i];
        if (i > 1 && ZelStringAppendChar(out, '/') == nullptr) return false;
        if (ZelStringAppend(out, &seg.name) == nullptr) return false;
        for (const ZelUriParam *p = seg.params.begin; p != seg.params.end; ++p)
            if (!AppendParam(out, ';', p)) return false;
    }
    char lead = '?';
    for (const ZelUriParam *p = uri->queryParams.begin; p != uri->queryParams.end; ++p) {
        if (!AppendParam(out, lead, p)) return false;
        lead = '&';
    }
    if (ZelStringLength(&uri->fragment) != 0) {
        if (ZelStringAppendChar(out, '#') == nullptr || ZelStringAppend(out, &uri->fragment) == nullptr) return false;
    }
    return true;
}

} // namespace

extern "C" {

ZelBool ZelXmppUriParse_(ZelXmppUri *x)
{
    const ZelString *scheme = &x->uri.scheme;
    if (ZelStringLength(scheme) != 4 || std::memcmp(ZelStringCStr(scheme), "xmpp", 4) != 0) return false;
    if (ZelUriGetNumPathSegments(&x->uri) == 0) return false;
    // The decoded name: an encoded at sign or colon separates like a plain one.
    const ZelString *first = &x->uri.pathSegments.begin[0].name;
    const char *rest = ZelStringCStr(first);
    const char *end = rest + ZelStringLength(first);
    if (const char *at = static_cast<const char *>(std::memchr(rest, '@', static_cast<size_t>(end - rest)))) {
        if (ZelStringAssignCStrLen(&x->node, rest, static_cast<ZelUint>(at - rest)) == nullptr) return false;
        rest = at + 1;
    } else {
        ZelStringEraseN(&x->node, 0, ZelStringLength(&x->node));
    }
    if (const char *colon = static_cast<const char *>(std::memchr(rest, ':', static_cast<size_t>(end - rest)))) {
        if (ZelStringAssignCStrLen(&x->host, rest, static_cast<ZelUint>(colon - rest)) == nullptr) return false;
        x->port = zel::StrToUint32(colon + 1, nullptr);
        if (x->port > kMaxPort) return false;
    } else {
        if (ZelStringAssignCStrLen(&x->host, rest, static_cast<ZelUint>(end - rest)) == nullptr) return false;
        x->port = ZEL_XMPP_URI_DEFAULT_PORT;
    }
    return BuildResource(&x->uri, &x->resource);
}

ZelBool ZelXmppUriFormat_(ZelXmppUri *x)
{
    ZelString text;
    if (ZelStringConstructCStr(&text, "xmpp:", x->allocator) == nullptr) return false;
    bool ok = true;
    if (ZelStringLength(&x->node) != 0)
        ok = ZelStringAppend(&text, &x->node) != nullptr && ZelStringAppendChar(&text, '@') != nullptr;
    ok = ok && ZelStringAppend(&text, &x->host) != nullptr;
    if (ok && x->port != 0) ok = ZelStringAppendFormatted(&text, ":%u", x->port) != nullptr;
    if (ok && ZelStringLength(&x->resource) != 0)
        ok = ZelStringAppendChar(&text, '/') != nullptr && ZelStringAppend(&text, &x->resource) != nullptr;
    if (ok) {
        ZelUri built;
        ok = ZelUriConstructFromString(&built, ZelStringCStr(&text), x->allocator) != nullptr;
        if (ok) {
            ok = ZelUriAssign(&x->uri, &built) != nullptr;
            ZelUriDestruct(&built);
        }
    }
    ZelStringDestruct(&text);
    return ok;
}

ZelXmppUri *ZelXmppUriConstruct(ZelXmppUri *x, const char *node, const char *host, ZelUint32 port,
                                const char *resource, ZelAllocator *allocator)
{
    if (port > kMaxPort) return nullptr;
    x->allocator = allocator;
    if (ZelUriConstructFromString(&x->uri, "xmpp:", allocator) == nullptr) return nullptr;
    if (ZelStringConstructCStr(&x->node, node != nullptr ? node : "", allocator) == nullptr) goto uri;
    if (ZelStringConstructCStr(&x->host, host != nullptr ? host : "", allocator) == nullptr) goto node;
    x->port = port;
    if (ZelStringConstructCStr(&x->resource, resource != nullptr ? resource : "", allocator) == nullptr) goto host;
    if (ZelXmppUriFormat_(x)) return x;
    ZelStringDestruct(&x->resource);
host:
    ZelStringDestruct(&x->host);
node:
    ZelStringDestruct(&x->node);
uri:
    ZelUriDestruct(&x->uri);
    return nullptr;
}

ZelXmppUri *ZelXmppUriConstructFromString(ZelXmppUri *x, const char *text, ZelAllocator *allocator)
{
    x->allocator = allocator;
    if (ZelUriConstructFromString(&x->uri, text != nullptr ? text : "", allocator) == nullptr) return nullptr;
    if (ZelStringConstructDefault(&x->node, allocator) == nullptr) goto uri;
    if (ZelStringConstructDefault(&x->host, allocator) == nullptr) goto node;
    x->port = 0;
    if (ZelStringConstructDefault(&x->resource, allocator) == nullptr) goto host;
    if (ZelXmppUriParse_(x)) return x;
    ZelStringDestruct(&x->resource);
host:
    ZelStringDestruct(&x->host);
node:
    ZelStringDestruct(&x->node);
uri:
    ZelUriDestruct(&x->uri);
    return nullptr;
}

void ZelXmppUriDestruct(ZelXmppUri *x)
{
    ZelStringDestruct(&x->resource);
    ZelStringDestruct(&x->host);
    ZelStringDestruct(&x->node);
    ZelUriDestruct(&x->uri);
}

} // extern "C"
