#include "Xmpp/ZelXmppJid.h"

#include "Utils/ZelStdCLib.h"
#include "Utils/ZelUnicode.h"
#include "Utils/ZelWideString.h"

namespace {

bool IsAscii(const ZelString *s, ZelUint pos, ZelUint count)
{
    const char *p = ZelStringCStr(s) + pos;
    for (ZelUint i = 0; i < count; ++i)
        if ((static_cast<unsigned char>(p[i]) & 0x80u) != 0) return false;
    return true;
}

// The bytes as they are, ASCII letters lower-cased.
bool AssignLower(ZelString *out, const ZelString *src, ZelUint pos, ZelUint count)
{
    if (ZelStringAssignSubstring(out, src, pos, count) == nullptr) return false;
    if (out->size != 0) ZelStrToLower(out->buf);
    return true;
}

// A wide string of the bytes src[pos, pos + count), the two steps applied in order, written
// back into out as UTF-8.
bool Prepare(ZelString *out, const ZelString *src, ZelUint pos, ZelUint count,
             ZelBool (*first)(ZelWideString *, const ZelWideString *),
             ZelBool (*second)(ZelWideString *, const ZelWideString *))
{
    ZelWideString w;
    if (ZelWideStringConstructUtf8Len(&w, ZelStringCStr(src) + pos, count, src->allocator) == nullptr) return false;
    const bool ok = first(&w, &w) && second(&w, &w) && ZelStringAssignUcs4(out, ZelWideStringCStr(&w)) != nullptr;
    ZelWideStringDestruct(&w);
    return ok;
}

bool PrepResource(ZelString *out, const ZelString *src, ZelUint pos, ZelUint count)
{
    if (IsAscii(src, pos, count)) {
        if (ZelStringAssignSubstring(out, src, pos, count) == nullptr) return false;
    } else if (!Prepare(out, src, pos, count, ZelUnicodeMapSpaces, ZelUnicodeNormalizeNFC)) {
        return false;
    }
    const ZelUint first = ZelStringFindFirstNotOfChar(out, 0, ' ');
    if (first == ZEL_NPOS) return false; // blanks alone name no resource
    const ZelUint last = ZelStringFindLastNotOfChar(out, ZEL_NPOS, ' ');
    if (last + 1 < out->size && ZelStringEraseN(out, last + 1, ZEL_NPOS) == nullptr) return false;
    if (first > 0 && ZelStringEraseN(out, 0, first) == nullptr) return false;
    return true;
}

} // namespace

extern "C" ZelBool ZelXmppJidPrepNode(ZelString *out, const ZelString *src, ZelUint pos, ZelUint count)
{
    return Prepare(out, src, pos, count, ZelUnicodeMap, ZelUnicodeNormalizeNFC);
}

extern "C" ZelBool ZelXmppJidPrepDomain(ZelString *out, const ZelString *src, ZelUint pos, ZelUint count)
{
    return Prepare(out, src, pos, count, ZelUnicodeNormalizeNFC, ZelUnicodeMap);
}

extern "C" ZelBool ZelXmppJidSplit(const ZelString *jid, ZelString *bare, ZelString *node, ZelString *domain,
                                   ZelString *resource)
{
    if (jid == nullptr) return false;
    const ZelUint size = jid->size;
    // The resource starts at the first slash; the node ends at the first at sign before it.
    ZelUint slash = ZelStringFindChar(jid, 0, '/');
    if (slash == ZEL_NPOS) slash = size;
    ZelUint at = ZelStringFindChar(jid, 0, '@');
    if (at != ZEL_NPOS && at > slash) at = ZEL_NPOS;
    const ZelUint nodeEnd = at == ZEL_NPOS ? 0 : at;
    const ZelUint domainPos = at == ZEL_NPOS ? 0 : at + 1;
    const ZelUint domainLen = slash - domainPos;

    if (node != nullptr) {
        const bool ok = IsAscii(jid, 0, nodeEnd) ? AssignLower(node, jid, 0, nodeEnd) : ZelXmppJidPrepNode(node, jid, 0, nodeEnd);
        if (!ok) return false;
    }
    if (domain != nullptr) {
        const bool ok = IsAscii(jid, domainPos, domainLen) ? AssignLower(domain, jid, domainPos, domainLen)
                                                           : ZelXmppJidPrepDomain(domain, jid, domainPos, domainLen);
        if (!ok) return false;
    }
    if (bare != nullptr) {
        if (IsAscii(jid, 0, slash)) {
            if (!AssignLower(bare, jid, 0, slash)) return false;
        } else {
            // Built from the prepared parts: node "@" domain, the at sign only after a node.
            if (nodeEnd > 0) {
                const bool ok = node != nullptr ? ZelStringAssign(bare, node) != nullptr
                                                : (IsAscii(jid, 0, nodeEnd) ? AssignLower(bare, jid, 0, nodeEnd)
                                                                            : ZelXmppJidPrepNode(bare, jid, 0, nodeEnd));
                if (!ok || ZelStringAppendChar(bare, '@') == nullptr) return false;
            } else if (ZelStringAssignCStr(bare, "") == nullptr) {
                return false;
            }
            if (domain != nullptr) {
                if (ZelStringAppend(bare, domain) == nullptr) return false;
            } else {
                ZelString d;
                ZelStringConstructDefault(&d, bare->allocator);
                const bool ok = (IsAscii(jid, domainPos, domainLen) ? AssignLower(&d, jid, domainPos, domainLen)
                                                                    : ZelXmppJidPrepDomain(&d, jid, domainPos, domainLen)) &&
                                ZelStringAppend(bare, &d) != nullptr;
                ZelStringDestruct(&d);
                if (!ok) return false;
            }
        }
    }
    if (resource != nullptr) {
        if (slash + 1 >= size) {
            if (ZelStringAssignCStr(resource, "") == nullptr) return false;
        } else if (!PrepResource(resource, jid, slash + 1, size - slash - 1)) {
            return false;
        }
    }
    return true;
}

extern "C" ZelBool ZelXmppJidNormalize(ZelString *jid)
{
    ZelString node, domain, resource;
    ZelStringConstructDefault(&node, jid->allocator);
    ZelStringConstructDefault(&domain, jid->allocator);
    ZelStringConstructDefault(&resource, jid->allocator);
    bool ok = ZelXmppJidSplit(jid, nullptr, &node, &domain, &resource);
    if (ok) {
        if (node.size != 0)
            ok = ZelStringAssign(jid, &node) != nullptr && ZelStringAppendChar(jid, '@') != nullptr;
        else
            ok = ZelStringAssignCStr(jid, "") != nullptr;
        ok = ok && ZelStringAppend(jid, &domain) != nullptr;
        if (ok && resource.size != 0) ok = ZelStringAppendChar(jid, '/') != nullptr && ZelStringAppend(jid, &resource) != nullptr;
    }
    ZelStringDestruct(&resource);
    ZelStringDestruct(&domain);
    ZelStringDestruct(&node);
    return ok;
}

extern "C" ZelString *ZelXmppJidConstructNormalized(ZelString *target, const ZelString *source)
{
    if (ZelStringConstructCopy(target, source) == nullptr) return nullptr;
    if (!ZelXmppJidNormalize(target)) {
        ZelStringDestruct(target);
        return nullptr;
    }
    return target;
}

extern "C" ZelBool ZelXmppJidToBare(ZelString *jid)
{
    const ZelUint slash = ZelStringFindChar(jid, 0, '/');
    if (slash != ZEL_NPOS && ZelStringEraseN(jid, slash, ZEL_NPOS) == nullptr) return false;
    if (!IsAscii(jid, 0, jid->size)) return ZelXmppJidNormalize(jid);
    if (jid->size != 0) ZelStrToLower(jid->buf);
    return true;
}
