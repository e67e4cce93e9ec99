// The XML-schema parser's attributes and namespace prefixes: declared attributes and defaults,
// required members, prefix bindings, and the start tags kept for wildcard content.
#include "Xml/ZelXsdParserInternal.h"

namespace zel::xsdparser {

bool Parser::ProcessAttributes(const ZelXsdAttributeSet *set, ElementRecord *xe)
{
    for (ZelUint32 i = 0; i < xe->attributes.count; ++i) {
        const Attr &a = xe->attributes.items[i];
        const ZelXsdAttributeUse *use = nullptr;
        const ZelXsdAttribute *decl = nullptr;
        for (ZelUint32 k = 0; k < set->count && use == nullptr; ++k) {
            const ZelXsdAttributeUse *u = set->uses[k];
            const ZelXsdAttributeUse *target = u->kind == ZEL_XSDATTRUSEKIND_Reference ? u->referenceCell->use : u;
            const ZelXsdAttribute *dd = target->declaration;
            if (dd == nullptr) continue;
            // A reference names a global attribute of the XML namespace (xml:lang): it
            // matches the attribute written with the predeclared xml prefix.
            bool match = u->kind == ZEL_XSDATTRUSEKIND_Reference
                             ? ZelStringLength(&a.name) == 4 + std::strlen(dd->name) &&
                                   std::memcmp(a.name.buf, "xml:", 4) == 0 &&
                                   std::strcmp(ZelStringCStr(&a.name) + 4, dd->name) == 0
                             : dd->hash == a.hash && Is(&a.name, dd->name);
            if (match) {
                use = u;
                decl = dd;
            }
        }
        if (use == nullptr) {
            // Attributes in other namespaces (a prefix other than xml) are extensions that
            // this type does not read.
            bool foreign = ZelStringFindChar(&a.name, 0, ':') != ZEL_NPOS &&
                           ZelStringFindCStr(&a.name, "xml:") != 0;
            if (set->anyAttribute || foreign) continue;
            if (p_->nonStrict) {
                XSD_LOG(ZEL_LOGLEVEL_WARNING, "Attribute [%s=%s] not found. Proceeding since the parsing is not strict.", Name(&a.name),
                    Name(&a.value));
                continue;
            }
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Attribute [%s=%s] not found.", Name(&a.name), Name(&a.value));
            StackDump();
            return false;
        }
        Frame *af = Push(FRAMEKIND_Attribute, use);
        if (af == nullptr) return false;
        const ZelXsdSimpleType *st = decl->type->simple;
        Frame *sf = Push(FRAMEKIND_SimpleType, st);
        if (sf == nullptr) return false;
        if ((p_->flags & ZEL_XSDPARSERFLAG_Validate) && !st->baseType->validate(st->facetData, &a.value)) {
            // The value may be a credential: the report names its type and its length only.
            XSD_LOG(ZEL_LOGLEVEL_ERROR, "Data validation failed for attribute <%s> of type %s (%lu bytes) at line %lu column %lu",
                Name(&a.name), st->name, static_cast<unsigned long>(ZelStringLength(&a.value)),
                static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
            if (p_->flags & ZEL_XSDPARSERFLAG_ValidationIsError) return false;
        }
        if (!st->baseType->convXml2C(sf->value, &a.value)) return false;
        if (!Complete() || !Complete()) return false;
    }
    return ApplyDefaults(set, xe);
}

// Attributes that the element leaves out take the defaults that their uses declare.
bool Parser::ApplyDefaults(const ZelXsdAttributeSet *set, const ElementRecord *xe)
{
    for (ZelUint32 k = 0; k < set->count; ++k) {
        const ZelXsdAttributeUse *use = set->uses[k];
        if (use->kind != ZEL_XSDATTRUSEKIND_Attribute || use->declaration == nullptr || use->defaultValue == nullptr ||
            use->defaultValue[0] == '\0')
            continue;
        const ZelXsdAttribute *decl = use->declaration;
        bool given = false;
        for (ZelUint32 i = 0; i < xe->attributes.count && !given; ++i)
            given = xe->attributes.items[i].hash == decl->hash && Is(&xe->attributes.items[i].name, decl->name);
        if (given) continue;
        ZelString text;
        if (ZelStringConstructCStr(&text, use->defaultValue, p_->allocator) == nullptr) return false;
        bool ok = false;
        if (Push(FRAMEKIND_Attribute, use) != nullptr) {
            const ZelXsdSimpleType *st = decl->type->simple;
            Frame *sf = Push(FRAMEKIND_SimpleType, st);
            ok = sf != nullptr && st->baseType->convXml2C(sf->value, &text) && Complete() && Complete();
        }
        ZelStringDestruct(&text);
        if (!ok) return false;
    }
    return true;
}

// The element whose content is being read: the innermost frame of an element particle that
// holds its element record (a type's derivation chain and its groups stand above it).
const ZelXsdElement *Parser::OpenElement() const
{
    for (ZelUint32 k = p_->stackTop; k >= 1; --k) {
        const Frame *f = At(k);
        if (f->kind == FRAMEKIND_Element && f->element != nullptr && P(f)->kind == ZEL_XSDPARTICLEKIND_Element)
            return P(f)->element;
    }
    return nullptr;
}

// An element that the content being read does not declare and no wildcard takes: skipped with
// its subtree where the schema gives that content open (a family that takes other
// namespaces' extensions, a type marked open), refused where the content is closed.
int Parser::Undeclared(ElementRecord *xe)
{
    const ZelXsdElement *parent = OpenElement();
    // A member of a derived type's base after the type's own content, read in order: the
    // schema's order puts the base first. The element is declared, so skipping it would lose
    // it: the element fails, saying why.
    const ZelXsdComplexType *derived =
        parent != nullptr && parent->type->kind == ZEL_XSDTYPEKIND_Complex ? parent->type->complex : nullptr;
    if (derived != nullptr && derived->base != nullptr && Declared(derived->base, xe)) {
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Element <%s> of the base of %s is out of its place: the base's members come before "
                                    "the type's own content, at line %lu column %lu",
            Name(&xe->element), derived->name, static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
        return kFailed;
    }
    if (parent == nullptr || (parent->nsCheck & ZEL_XSDELEMENT_OPEN_CONTENT) == 0) {
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Element <%s> is not declared in the closed content of <%s> at line %lu column %lu",
            Name(&xe->element), parent != nullptr ? parent->name : "", static_cast<unsigned long>(Line()),
            static_cast<unsigned long>(Column()));
        return kFailed;
    }
    return PushSkip(xe) ? kTakenDone : kFailedHard;
}

// Whether a particle of the group from `from` up to `to` that cannot be skipped was passed
// over: a required member missing before the element (or before the group's end).
bool Parser::MissingRequired(const ZelXsdCompositor *c, ZelUint32 from, ZelUint32 to, const ElementRecord *xe)
{
    for (ZelUint32 i = from; i < to && i < c->count; ++i) {
        if (ZelXsdParticleIsSkippable(c->particles[i])) continue;
        ReportMissing(c->particles[i], xe != nullptr ? Name(&xe->element) : nullptr);
        return true;
    }
    return false;
}

void Parser::ReportMissing(const ZelXsdParticle *particle, const char *before)
{
    const ZelXsdElement *d = particle->kind == ZEL_XSDPARTICLEKIND_Element ? particle->element
                             : particle->kind == ZEL_XSDPARTICLEKIND_ElementRef &&
                                     particle->referenceCell->particle->kind == ZEL_XSDPARTICLEKIND_Element
                                 ? particle->referenceCell->particle->element
                                 : nullptr;
    const char *name = d != nullptr ? d->name : "(group)";
    if (before != nullptr)
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Required element <%s> is missing before <%s> at line %lu column %lu", name, before,
            static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
    else
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Required element <%s> is missing at line %lu column %lu", name,
            static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
}

// A frame that swallows the element and its subtree (open content). It keeps the prefixes
// that the skipped elements declare, so that their children are checked against them.
bool Parser::PushSkip(ElementRecord *xe)
{
    XSD_LOG(ZEL_LOGLEVEL_DEBUG, "Skipping element <%s> that its parent does not declare at line %lu column %lu", Name(&xe->element),
        static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
    Frame *s = Push(FRAMEKIND_SimpleType, &ZelXsdSimpleType_AnyType, false);
    if (s == nullptr) return false;
    s->wildcard = true;
    s->forAny = true;
    s->skip = true;
    s->depth = 1;
    return BindDeclared(s, xe);
}

// Whether a prefix is bound where the element stands: by the element itself, by the wildcard
// or skipped content around it, or by an open element held by a frame; "xml" always is.
bool Parser::PrefixBound(const ElementRecord *xe, const char *prefix, ZelUint length)
{
    if (length == 3 && std::memcmp(prefix, "xml", 3) == 0) return true;
    const auto same = [prefix, length](const ZelString *s) {
        return ZelStringLength(s) == length && std::memcmp(ZelStringCStr(s), prefix, length) == 0;
    };
    for (ZelUint32 k = 0; k < xe->prefixes.count; ++k)
        if (same(&xe->prefixes.items[k].prefix)) return true;
    const Frame *top = Top();
    if (top != nullptr && top->kind == FRAMEKIND_SimpleType && top->wildcard && top->depth > 0 &&
        BoundInside(top, prefix, length))
        return true;
    for (ZelUint32 i = p_->stackTop; i >= 1; --i) {
        const Frame *f = At(i);
        if (f->kind != FRAMEKIND_Element || f->element == nullptr) continue;
        for (ZelUint32 k = 0; k < f->element->prefixes.count; ++k)
            if (same(&f->element->prefixes.items[k].prefix)) return true;
    }
    return false;
}

// A document whose element or attribute has a name that namespaces do not allow (two colons,
// an empty prefix or local name) or names a prefix bound nowhere is not namespace-well-formed:
// its element fails.
bool Parser::PrefixesBound(const ElementRecord *xe)
{
    bool named = QualifiedName(&xe->element);
    for (ZelUint32 i = 0; named && i < xe->attributes.count; ++i) named = QualifiedName(&xe->attributes.items[i].name);
    if (!named) {
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Name that namespaces do not allow in <%s> at line %lu column %lu", Name(&xe->element),
                static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
        return false;
    }
    if (xe->hasPrefix && !PrefixBound(xe, ZelStringCStr(&xe->prefix), ZelStringLength(&xe->prefix))) {
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Prefix %s of <%s> is bound to no namespace at line %lu column %lu", Name(&xe->prefix),
            Name(&xe->element), static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
        return false;
    }
    for (ZelUint32 i = 0; i < xe->attributes.count; ++i) {
        const ZelString *name = &xe->attributes.items[i].name;
        const char *text = ZelStringCStr(name);
        const char *colon = static_cast<const char *>(std::memchr(text, ':', ZelStringLength(name)));
        if (colon == nullptr) continue;
        const ZelUint length = static_cast<ZelUint>(colon - text);
        if (PrefixBound(xe, text, length)) continue;
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Prefix of attribute %s in <%s> is bound to no namespace at line %lu column %lu",
            Name(name), Name(&xe->element), static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
        return false;
    }
    return true;
}

// A name that namespaces allow: no colon, or one between a prefix and a local name.
bool Parser::QualifiedName(const ZelString *name)
{
    const char *s = ZelStringCStr(name);
    const ZelUint n = ZelStringLength(name);
    const char *colon = static_cast<const char *>(std::memchr(s, ':', n));
    if (colon == nullptr) return true;
    const ZelUint at = static_cast<ZelUint>(colon - s);
    return at != 0 && at + 1 != n && std::memchr(colon + 1, ':', n - at - 1) == nullptr;
}

// Writes the start tag of an element inside wildcard content.
bool Parser::AppendWildcardStart(Frame *f, ElementRecord *xe)
{
    // Kept text is read again by other readers: a name that namespaces do not allow (two
    // colons, an empty prefix) would make it a broken document there.
    bool named = QualifiedName(&xe->element);
    for (ZelUint32 i = 0; named && i < xe->attributes.count; ++i) named = QualifiedName(&xe->attributes.items[i].name);
    if (!named) {
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Name that namespaces do not allow in <%s> at line %lu column %lu", Name(&xe->element),
                static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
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
        ok = DeclareInherited(f, depth, "", 0);
    for (ZelUint32 i = 0; ok && i < xe->prefixes.count; ++i)
        ok = ZelStringAppendCStr(t, " xmlns:") && ZelStringAppend(t, &xe->prefixes.items[i].prefix) &&
             ZelStringAppendCStr(t, "=\"") && AppendEscaped(t, &xe->prefixes.items[i].ns, true) &&
             ZelStringAppendChar(t, '"') &&
             Bind(f, depth, ZelStringCStr(&xe->prefixes.items[i].prefix), ZelStringLength(&xe->prefixes.items[i].prefix));
    if (ok && xe->hasPrefix) ok = DeclareInherited(f, depth, ZelStringCStr(&xe->prefix), ZelStringLength(&xe->prefix));
    for (ZelUint32 i = 0; ok && i < xe->attributes.count; ++i) {
        const char *name = ZelStringCStr(&xe->attributes.items[i].name);
        const char *colon = std::strchr(name, ':');
        if (colon != nullptr) ok = DeclareInherited(f, depth, name, static_cast<ZelUint>(colon - name));
    }
    ok = ok && ZelStringAppendChar(t, '>') != nullptr && ZelStringLength(t) <= ZEL_XSDPARSER_MAX_TEXT;
    ++f->depth;
    return ok;
}

// The number in decimal followed by the suffix (at most 8 characters), into out; its length.
// Called for every run of text, where a formatted print would cost more than the parse.
std::size_t Parser::Decimal(char (&out)[32], ZelUint n, const char *suffix)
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

bool Parser::BoundInside(const Frame *f, const char *prefix, ZelUint length)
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
void Parser::Unbind(Frame *f, ZelUint32 depth)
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

// Whether the schema gives the innermost open element (around the wildcard) a namespace, which
// the writers then declare as the default where they write the text back.
bool Parser::InNamespacedElement()
{
    for (ZelUint32 i = p_->stackTop; i >= 1; --i) {
        const Frame *o = At(i);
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
bool Parser::DeclareInherited(Frame *f, ZelUint32 depth, const char *prefix, ZelUint length)
{
    if ((length == 3 && std::memcmp(prefix, "xml", 3) == 0) || BoundInside(f, prefix, length)) return true;
    const ZelString *ns = nullptr;
    for (ZelUint32 i = p_->stackTop; i >= 1 && ns == nullptr; --i) {
        const Frame *o = At(i);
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
    if (ns == nullptr && !InNamespacedElement()) return true;
    ZelString *t = &f->text;
    const bool ok = ZelStringAppendCStr(t, length == 0 ? " xmlns" : " xmlns:") && ZelStringAppendCStrLen(t, prefix, length) &&
                    ZelStringAppendCStr(t, "=\"") && (ns == nullptr || AppendEscaped(t, ns, true)) &&
                    ZelStringAppendChar(t, '"');
    return ok && Bind(f, depth, prefix, length);
}

bool Parser::AppendEscaped(ZelString *t, const ZelString *s, bool apostrophe)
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
