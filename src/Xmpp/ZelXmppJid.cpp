#include "Xmpp/ZelXmppJid.h"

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

// The ASCII letters A to Z of the whole text lower-cased in place (all of its bytes: a zero
// byte inside would stop a C-string lower-casing half way, and the text would then not be the
// same once split again).
void LowerAscii(ZelString *s)
{
    for (ZelUint i = 0; i < s->size; ++i)
        if (s->buf[i] >= 'A' && s->buf[i] <= 'Z') s->buf[i] = static_cast<char>(s->buf[i] - 'A' + 'a');
}

// The bytes as they are, ASCII letters lower-cased.
bool AssignLower(ZelString *out, const ZelString *src, ZelUint pos, ZelUint count)
{
    if (ZelStringAssignSubstring(out, src, pos, count) == nullptr) return false;
    LowerAscii(out);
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
    } else if (!Prepare(out, src, pos, count, ZelUnicodeNormalizeNFC, ZelUnicodeMapSpaces)) {
        // Form C first: it turns the quads U+2000 and U+2001 into the en and em spaces, which
        // the mapping then catches, so canonically equivalent resources get one form. A space
        // composes with nothing, so the mapped text stays in form C.
        return false;
    }
    const ZelUint first = ZelStringFindFirstNotOfChar(out, 0, ' ');
    if (first == ZEL_NPOS) return false; // blanks alone name no resource
    const ZelUint last = ZelStringFindLastNotOfChar(out, ZEL_NPOS, ' ');
    if (last + 1 < out->size && ZelStringEraseN(out, last + 1, ZEL_NPOS) == nullptr) return false;
    if (first > 0 && ZelStringEraseN(out, 0, first) == nullptr) return false;
    return true;
}

// Whether a rebuilt address puts an at sign before the domain: after a node, and also before a
// domain that starts with one itself ("@@d" has an empty node and the domain "@d"), or the
// rebuilt text would split into other parts.
bool AtBeforeDomain(ZelUint nodeSize, const ZelString *domain)
{
    return nodeSize != 0 || (domain->size != 0 && ZelStringCStr(domain)[0] == '@');
}

} // namespace

// A prepared node may hold neither a slash nor an at sign, a prepared domain no slash (the width
// folding turns U+FF0F and U+FF20 into them): the address would be written with its resource or
// its domain starting there.
extern "C" ZelBool ZelXmppJidPrepNode(ZelString *out, const ZelString *src, ZelUint pos, ZelUint count)
{
    return Prepare(out, src, pos, count, ZelUnicodeMap, ZelUnicodeNormalizeNFC) && ZelStringFindChar(out, 0, '/') == ZEL_NPOS &&
           ZelStringFindChar(out, 0, '@') == ZEL_NPOS;
}

// The domain is put in form C before it is folded, and once more after: folding can leave a
// sequence that form C composes (a full-width letter with a combining mark), and a normalised
// address must stay what it is when normalised again.
extern "C" ZelBool ZelXmppJidPrepDomain(ZelString *out, const ZelString *src, ZelUint pos, ZelUint count)
{
    ZelWideString w;
    if (ZelWideStringConstructUtf8Len(&w, ZelStringCStr(src) + pos, count, src->allocator) == nullptr) return false;
    const bool ok = ZelUnicodeNormalizeNFC(&w, &w) && ZelUnicodeMap(&w, &w) && ZelUnicodeNormalizeNFC(&w, &w) &&
                    ZelStringAssignUcs4(out, ZelWideStringCStr(&w)) != nullptr;
    ZelWideStringDestruct(&w);
    return ok && ZelStringFindChar(out, 0, '/') == ZEL_NPOS;
}

extern "C" ZelBool ZelXmppJidSplit(const ZelString *jid, ZelString *bare, ZelString *node, ZelString *domain,
                                   ZelString *resource)
{
    if (jid == nullptr) return false;
    const ZelUint size = jid->size;
    // A zero byte is in no address (and would cut a part short where it is read as a C string).
    if (ZelStringFindChar(jid, 0, '\0') != ZEL_NPOS) return false;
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
            // Built from the prepared parts: node "@" domain, the at sign only after a node (or
            // before a domain that starts with one).
            if (nodeEnd > 0) {
                const bool ok = node != nullptr ? ZelStringAssign(bare, node) != nullptr
                                                : (IsAscii(jid, 0, nodeEnd) ? AssignLower(bare, jid, 0, nodeEnd)
                                                                            : ZelXmppJidPrepNode(bare, jid, 0, nodeEnd));
                if (!ok) return false;
            } else if (ZelStringAssignCStr(bare, "") == nullptr) {
                return false;
            }
            ZelString d;
            ZelStringConstructDefault(&d, bare->allocator);
            const ZelString *prepared = domain;
            bool ok = true;
            if (prepared == nullptr) {
                ok = IsAscii(jid, domainPos, domainLen) ? AssignLower(&d, jid, domainPos, domainLen)
                                                        : ZelXmppJidPrepDomain(&d, jid, domainPos, domainLen);
                prepared = &d;
            }
            // The node as prepared (bare holds it now) decides, as it does in ZelXmppJidNormalize.
            ok = ok && (!AtBeforeDomain(bare->size, prepared) || ZelStringAppendChar(bare, '@') != nullptr) &&
                 ZelStringAppend(bare, prepared) != nullptr;
            ZelStringDestruct(&d);
            if (!ok) return false;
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
        ok = ZelStringAssign(jid, &node) != nullptr &&
             (!AtBeforeDomain(node.size, &domain) || ZelStringAppendChar(jid, '@') != nullptr);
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
    if (ZelStringFindChar(jid, 0, '\0') != ZEL_NPOS) return false;
    const ZelUint slash = ZelStringFindChar(jid, 0, '/');
    if (slash != ZEL_NPOS && ZelStringEraseN(jid, slash, ZEL_NPOS) == nullptr) return false;
    if (!IsAscii(jid, 0, jid->size)) return ZelXmppJidNormalize(jid);
    LowerAscii(jid);
    return true;
}
