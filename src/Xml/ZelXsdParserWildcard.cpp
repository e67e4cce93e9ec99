// Wildcard and skipped content: an element that a wildcard takes is kept as text, written back as
// it came (its attributes escaped again, and the namespaces it uses declared where first used, so
// that the text stands alone), and the prefixes bound inside that text, or inside content skipped
// with its subtree, are remembered for the elements within it.
#include <cstring>

#include "Xml/ZelXsdParserInternal.h"

namespace zel::xsdparser {

// The number in decimal followed by the suffix (at most 8 characters), into out; its length: the
// depths of the binding lines, and the text lengths that the parser's records tell, where a
// formatted print would cost more than the parse.
std::size_t Decimal(char (&out)[32], ZelUint n, const char *suffix)
{
    char digits[24];
    std::size_t k = 0;
    do {
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    std::size_t at = 0;
    while (k != 0) out[at++] = digits[--k];
    while (*suffix != '\0' && at + 1 < sizeof out) out[at++] = *suffix++;
    out[at] = '\0';
    return at;
}

namespace {

// Records that the prefix (empty: the default namespace) is bound inside the wildcard text by
// its element at the depth.
bool Bind(Frame *f, ZelUint32 depth, const char *prefix, ZelUint length)
{
    char number[32];
    Decimal(number, depth, ":");
    return ZelStringAppendCStr(&f->bound, number) && ZelStringAppendCStrLen(&f->bound, prefix, length) &&
           ZelStringAppendChar(&f->bound, '\n');
}

// Whether the schema gives the innermost open element (around the wildcard) a namespace, which
// the writers then declare as the default where they write the text back.
bool InNamespacedElement(const ZelXsdParser *p)
{
    for (ZelUint32 i = p->stackTop; i >= 1; --i) {
        const Frame *o = FrameAt(p, i);
        if (o->kind != FRAMEKIND_Element || o->element == nullptr) continue;
        const ZelXsdParticle *pp = P(o);
        const ZelXsdElement *d = pp->kind == ZEL_XSDPARTICLEKIND_Element ? pp->element : nullptr;
        return d != nullptr && d->ns != nullptr && d->ns[0] != '\0';
    }
    return false;
}

// Declares on the element being written the namespace that the prefix (empty: the default
// namespace) has outside the wildcard text, when the text does not bind it itself; a prefix
// bound nowhere is left as it is. Without a default namespace outside, an empty one is
// declared when the schema gives the element around the wildcard a namespace: the writers
// declare that namespace as the default where they write the text back. Schemas without
// namespaces keep their texts as they were.
bool DeclareInherited(const ZelXsdParser *p, Frame *f, ZelUint32 depth, const char *prefix, ZelUint length)
{
    if ((length == 3 && std::memcmp(prefix, "xml", 3) == 0) || BoundInside(f, prefix, length)) return true;
    const ZelString *ns = nullptr;
    for (ZelUint32 i = p->stackTop; i >= 1 && ns == nullptr; --i) {
        const Frame *o = FrameAt(p, i);
        if (o->kind != FRAMEKIND_Element || o->element == nullptr) continue;
        if (length == 0) {
            if (o->element->hasDefaultNs) ns = &o->element->defaultNs;
            continue;
        }
        for (ZelUint32 k = 0; k < o->element->prefixes.count && ns == nullptr; ++k) {
            const ZelString *pk = &o->element->prefixes.items[k].prefix;
            if (ZelStringLength(pk) == length && std::memcmp(ZelStringCStr(pk), prefix, length) == 0)
                ns = &o->element->prefixes.items[k].ns;
        }
    }
    if (ns == nullptr && length != 0) return true;
    if (ns == nullptr && !InNamespacedElement(p)) return true;
    ZelString *t = &f->text;
    const bool ok = ZelStringAppendCStr(t, length == 0 ? " xmlns" : " xmlns:") && ZelStringAppendCStrLen(t, prefix, length) &&
                    ZelStringAppendCStr(t, "=\"") && (ns == nullptr || AppendEscaped(t, ns, true)) &&
                    ZelStringAppendChar(t, '"');
    return ok && Bind(f, depth, prefix, length);
}

} // namespace

// Writes the start tag of an element inside wildcard content.
bool AppendWildcardStart(ZelXsdParser *p, Frame *f, ElementRecord *xe)
{
    // Kept text is read again by other readers: a name that namespaces do not allow (two
    // colons, an empty prefix) would make it a broken document there.
    if (!NamesQualified(xe)) {
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Name that namespaces do not allow in <%s> at line %lu column %lu", ZelStringCStr(&xe->element),
                static_cast<unsigned long>(ZelXmlParserGetLine(&p->tokenizer)), static_cast<unsigned long>(ZelXmlParserGetColumn(&p->tokenizer)));
        return false;
    }
    ZelString *t = &f->text;
    bool ok = ZelStringAppendChar(t, '<') && ZelStringAppend(t, &xe->element);
    for (ZelUint32 i = 0; ok && i < xe->attributes.count; ++i) {
        const Attr &a = xe->attributes.items[i];
        ok = ZelStringAppendChar(t, ' ') && ZelStringAppend(t, &a.name) && ZelStringAppendCStr(t, "=\"") &&
             AppendEscaped(t, &a.value, true) && ZelStringAppendChar(t, '"');
    }
    // The text stands alone once taken: the default namespace and every prefix that the
    // element and its attributes use, bound outside the text, are declared where first used,
    // in the places where the element's own declarations of them would stand, so that the
    // text read back and taken again is the same.
    const ZelUint32 depth = f->depth + 1;
    // A declared empty default namespace is written too: the text read back in the same
    // place must leave the element without a namespace.
    if (ok && xe->hasDefaultNs)
        ok = ZelStringAppendCStr(t, " xmlns=\"") && AppendEscaped(t, &xe->defaultNs, true) && ZelStringAppendChar(t, '"') &&
             Bind(f, depth, "", 0);
    else if (ok && !xe->hasPrefix)
        ok = DeclareInherited(p, f, depth, "", 0);
    for (ZelUint32 i = 0; ok && i < xe->prefixes.count; ++i)
        ok = ZelStringAppendCStr(t, " xmlns:") && ZelStringAppend(t, &xe->prefixes.items[i].prefix) &&
             ZelStringAppendCStr(t, "=\"") && AppendEscaped(t, &xe->prefixes.items[i].ns, true) &&
             ZelStringAppendChar(t, '"') &&
             Bind(f, depth, ZelStringCStr(&xe->prefixes.items[i].prefix), ZelStringLength(&xe->prefixes.items[i].prefix));
    if (ok && xe->hasPrefix) ok = DeclareInherited(p, f, depth, ZelStringCStr(&xe->prefix), ZelStringLength(&xe->prefix));
    for (ZelUint32 i = 0; ok && i < xe->attributes.count; ++i) {
        const char *name = ZelStringCStr(&xe->attributes.items[i].name);
        const char *colon = std::strchr(name, ':');
        if (colon != nullptr) ok = DeclareInherited(p, f, depth, name, static_cast<ZelUint>(colon - name));
    }
    ok = ok && ZelStringAppendChar(t, '>') != nullptr && ZelStringLength(t) <= ZEL_XSDPARSER_MAX_TEXT;
    ++f->depth;
    return ok;
}

// Records the prefixes that the element declares as bound by it, at the frame's depth.
bool BindDeclared(Frame *f, const ElementRecord *xe)
{
    for (ZelUint32 i = 0; i < xe->prefixes.count; ++i)
        if (!Bind(f, f->depth, ZelStringCStr(&xe->prefixes.items[i].prefix), ZelStringLength(&xe->prefixes.items[i].prefix)))
            return false;
    return true;
}

// Whether the prefix (empty: the default namespace) is bound inside the frame's wildcard text or
// skipped content.
bool BoundInside(const Frame *f, const char *prefix, ZelUint length)
{
    const char *at = ZelStringCStr(&f->bound);
    while (*at != '\0') {
        const char *name = std::strchr(at, ':') + 1;
        const char *end = std::strchr(name, '\n');
        if (static_cast<ZelUint>(end - name) == length && std::memcmp(name, prefix, length) == 0) return true;
        at = end + 1;
    }
    return false;
}

// Forgets the bindings of the wildcard text's element at the depth, which ends.
void Unbind(Frame *f, ZelUint32 depth)
{
    char number[32];
    const int n = static_cast<int>(Decimal(number, depth, ":"));
    const char *all = ZelStringCStr(&f->bound);
    ZelUint keep = ZelStringLength(&f->bound);
    // The lines of the deepest element come last: cut while the last line is of this depth.
    while (keep != 0) {
        ZelUint start = keep - 1;
        while (start != 0 && all[start - 1] != '\n') --start;
        if (std::strncmp(all + start, number, static_cast<std::size_t>(n)) != 0) break;
        keep = start;
    }
    if (keep != ZelStringLength(&f->bound)) ZelStringEraseN(&f->bound, keep, ZelStringLength(&f->bound) - keep);
}

// Appends the text escaped for the kept copy: double quotes, ampersands and less-than signs
// (apostrophes too where asked), and the '>' that follows "]]".
bool AppendEscaped(ZelString *t, const ZelString *s, bool apostrophe)
{
    for (ZelUint i = 0; i < ZelStringLength(s); ++i) {
        char c = ZelStringCStr(s)[i];
        const char *r = c == '"' ? "&quot;" : c == '&' ? "&amp;" : c == '<' ? "&lt;" : (apostrophe && c == '\'') ? "&apos;" : nullptr;
        // "]]>" may not stand in content: its ">" is written as a reference.
        const ZelUint n = ZelStringLength(t);
        if (c == '>' && n >= 2 && ZelStringCStr(t)[n - 1] == ']' && ZelStringCStr(t)[n - 2] == ']') r = "&gt;";
        if (!(r != nullptr ? ZelStringAppendCStr(t, r) != nullptr : ZelStringAppendChar(t, c) != nullptr)) return false;
    }
    return true;
}

} // namespace zel::xsdparser
