// How the XML-schema parser matches a start tag against the particles of the content models:
// registered handlers, namespaces, wildcards, the particles a tag may take, and the rules that
// start the element, complex type, particle or type chain it matched.
#include "Xml/ZelXsdParserInternal.h"

namespace zel::xsdparser {

ZelXsdParserElementHandler Parser::FindElementHandler(const ZelXsdParticle *pp)
{
    void *h = Remembered(0, pp, [&]() -> void * {
        if (ZelUnordered_ZelString__ZelVoidPtrEmpty(&p_->elementHandlers)) return nullptr;
        // The key "namespace#name", made on the stack when it is short.
        const char *ns = pp->ns != nullptr ? pp->ns : "";
        const char *name = pp->element->name;
        const std::size_t a = std::strlen(ns), b = std::strlen(name);
        char small[256];
        if (a + b + 2 <= sizeof small) {
            std::memcpy(small, ns, a);
            small[a] = '#';
            std::memcpy(small + a + 1, name, b + 1);
            ZelString key = View(small, a + 1 + b);
            return Lookup(&p_->elementHandlers, &key);
        }
        ZelString key;
        if (ZelStringConstructFormatted(&key, p_->allocator, "%s#%s", ns, name) == nullptr) return nullptr;
        void *found = Lookup(&p_->elementHandlers, &key);
        ZelStringDestruct(&key);
        return found;
    });
    return reinterpret_cast<ZelXsdParserElementHandler>(h);
}

// The namespace of an element: its own declarations, else those of the elements held by
// particle frames, innermost first. NULL when none is found.
const ZelString *Parser::FindNamespace(const ElementRecord *xe)
{
    if (xe->resolved) return &xe->ns;
    if (xe->inheritedOwner != nullptr && xe->inheritedAt <= p_->stackTop) {
        const Frame *f = At(xe->inheritedAt);
        if (f->kind == FRAMEKIND_Element && f->element == xe->inheritedOwner) return xe->inherited;
    }
    const auto found = [xe](const ZelString *ns, const ElementRecord *owner, ZelUint32 at) {
        xe->inherited = ns;
        xe->inheritedOwner = owner;
        xe->inheritedAt = at;
        return ns;
    };
    if (xe->hasPrefix) {
        if (Is(&xe->prefix, "xml")) return nullptr;
        for (ZelUint32 i = p_->stackTop; i >= 1; --i) {
            Frame *f = At(i);
            if (f->kind != FRAMEKIND_Element || f->element == nullptr) continue;
            for (ZelUint32 k = 0; k < f->element->prefixes.count; ++k)
                if (ZelStringEqual(&f->element->prefixes.items[k].prefix, &xe->prefix))
                    return found(&f->element->prefixes.items[k].ns, f->element, i);
        }
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Not able to find a mapping for the namespace prefix %s", Name(&xe->prefix));
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Can't resolve the prefix %s from the parser", Name(&xe->prefix));
        StackDump();
        return nullptr;
    }
    for (ZelUint32 i = p_->stackTop; i >= 1; --i) {
        Frame *f = At(i);
        if (f->kind == FRAMEKIND_Element && f->element != nullptr && f->element->hasDefaultNs)
            return found(&f->element->defaultNs, f->element, i);
    }
    XSD_LOG(ZEL_LOGLEVEL_ERROR, "Can't resolve the default NS for %s from the parser", Name(&xe->element));
    StackDump();
    return nullptr;
}

// The namespace of an element as a wildcard sees it, without reports: NULL for an element
// without a namespace; *known cleared when its prefix is bound nowhere.
const char *Parser::WildcardNamespace(const ElementRecord *xe, bool *known)
{
    *known = true;
    if (xe->resolved) return ZelStringLength(&xe->ns) != 0 ? ZelStringCStr(&xe->ns) : nullptr;
    for (ZelUint32 i = p_->stackTop; i >= 1; --i) {
        const Frame *f = At(i);
        if (f->kind != FRAMEKIND_Element || f->element == nullptr) continue;
        if (xe->hasPrefix) {
            for (ZelUint32 k = 0; k < f->element->prefixes.count; ++k)
                if (ZelStringEqual(&f->element->prefixes.items[k].prefix, &xe->prefix))
                    return ZelStringCStr(&f->element->prefixes.items[k].ns);
        } else if (f->element->hasDefaultNs) {
            return ZelStringLength(&f->element->defaultNs) != 0 ? ZelStringCStr(&f->element->defaultNs) : nullptr;
        }
    }
    if (xe->hasPrefix) *known = false;
    return nullptr;
}

// Whether an element particle declares the element: its name or alias, and its namespace
// where the particle checks it.
bool Parser::Declares(const ZelXsdParticle *particle, ElementRecord *xe)
{
    const ZelXsdElement *d = particle->element;
    if (d == nullptr || (xe->hash != d->hash && (d->aliasHash == 0 || xe->hash != d->aliasHash))) return false;
    if (d->nsCheck & ZEL_XSDELEMENT_NS_CHECK) {
        const ZelString *ns = FindNamespace(xe);
        if (ns != nullptr && particle->ns != nullptr && particle->ns[0] != '\0') {
            // The record whose string it is: the element itself, or the ancestor found.
            const ElementRecord *owner = xe->resolved ? xe : xe->inheritedOwner;
            if (owner->sameNs != ns || owner->sameNsText != particle->ns) {
                if (!Is(ns, particle->ns)) return false;
                owner->sameNs = ns;
                owner->sameNsText = particle->ns;
            }
        }
    }
    return Is(&xe->local, d->name) || (d->alias[0] != '\0' && Is(&xe->local, d->alias));
}

// The particles found to take the start tag being matched, so that matching it again (the
// group's scan, the particle's own check, its siblings', the wildcard pass) does not walk
// the particles below them again. A particle found through a wildcard is marked so: it is
// not found when matching looks past wildcards. What a particle takes depends on the
// element alone, and on the namespaces in scope, which change only when a frame that holds
// an element with declarations is removed (Forget).
bool Parser::Taken(const ZelXsdParticle *particle, const ElementRecord *xe)
{
    if (memoElement_ != xe) return false;
    for (ZelUint32 i = 0; i < memoCount_; ++i) {
        if (memo_[i].particle != particle) continue;
        if (!memo_[i].declared) {
            if (declaredOnly_) return false;
            viaWildcard_ = true;
        }
        return true;
    }
    return false;
}

void Parser::Take(const ZelXsdParticle *particle, const ElementRecord *xe, bool declared)
{
    if (memoElement_ != xe) {
        memoElement_ = xe;
        memoCount_ = 0;
        memoNext_ = 0;
    }
    if (memoCount_ < kMemo) {
        memo_[memoCount_++] = {particle, declared};
        return;
    }
    memo_[memoNext_] = {particle, declared};
    memoNext_ = (memoNext_ + 1) % kMemo;
}

bool Parser::Match(const ZelXsdParticle *particle, ElementRecord *xe, const ZelXsdParticle **found)
{
    *found = nullptr;
    if (Taken(particle, xe)) {
        *found = particle;
        return true;
    }
    switch (particle->kind) {
    case ZEL_XSDPARTICLEKIND_Element:
        if (Declares(particle, xe)) {
            Take(particle, xe, true);
            *found = particle;
            return true;
        }
        return Skippable(particle);
    case ZEL_XSDPARTICLEKIND_Any: {
        if (declaredOnly_) return Skippable(particle);
        // A wildcard admits the namespaces its constraint names; an element whose prefix is
        // bound nowhere is in no namespace that a constraint could name.
        bool known = true;
        const char *ns = WildcardNamespace(xe, &known);
        if (particle->ns == nullptr || particle->ns[0] == '\0' || (known && ZelXsdWildcardAdmits(particle->ns, ns))) {
            viaWildcard_ = true;
            *found = particle;
            return true;
        }
        return Skippable(particle);
    }
    case ZEL_XSDPARTICLEKIND_ElementRef: {
        // The referenced particle is an element's, checked here without a call of its own.
        const ZelXsdParticle *target = particle->referenceCell->particle;
        if (target->kind == ZEL_XSDPARTICLEKIND_Element) {
            if (!Declares(target, xe)) return Skippable(particle);
            Take(target, xe, true);
            Take(particle, xe, true);
            *found = particle;
            return true;
        }
        const bool outer = viaWildcard_;
        viaWildcard_ = false;
        const ZelXsdParticle *inner = nullptr;
        Match(target, xe, &inner);
        if (inner != nullptr) return Found(particle, xe, outer, found);
        viaWildcard_ = outer;
        return Skippable(particle);
    }
    case ZEL_XSDPARTICLEKIND_Attributes:
        return Skippable(particle);
    case ZEL_XSDPARTICLEKIND_Base: {
        const ZelXsdComplexType *t = particle->baseCell->type->complex;
        if (t == nullptr) return Skippable(particle);
        const bool outer = viaWildcard_;
        viaWildcard_ = false;
        const ZelXsdParticle *inner = nullptr;
        if (t->base != nullptr) {
            XSD_LOG(ZEL_LOGLEVEL_DEBUG, "Searching element %s in base", Name(&xe->element));
            if (!Match(t->base, xe, &inner)) {
                viaWildcard_ = outer;
                return false;
            }
        }
        if (inner == nullptr && t->content != nullptr) Match(t->content, xe, &inner);
        if (inner != nullptr) return Found(particle, xe, outer, found);
        viaWildcard_ = outer;
        return Skippable(particle);
    }
    case ZEL_XSDPARTICLEKIND_Group:
    case ZEL_XSDPARTICLEKIND_GroupRef: {
        const ZelXsdCompositor *c = GroupOf(particle);
        if (c == nullptr || c->count == 0) return particle->minOccurs == 0;
        bool inOrder = c->kind == ZEL_XSDCOMPOSITORKIND_Sequence && !(p_->flags & ZEL_XSDPARSERFLAG_TreatSeqAsAll) &&
                       !anyOrder_;
        const bool outer = viaWildcard_;
        viaWildcard_ = false;
        if (c->index != nullptr) {
            if (MatchIndexed(c, inOrder, xe)) return Found(particle, xe, outer, found);
        } else {
            for (ZelUint32 i = 0; i < c->count; ++i) {
                const ZelXsdParticle *inner = nullptr;
                bool yes = Match(c->particles[i], xe, &inner);
                if (inner != nullptr) return Found(particle, xe, outer, found);
                if (inOrder && !yes) break;
            }
        }
        viaWildcard_ = outer;
        return Skippable(particle);
    }
    default:
        return false;
    }
}

// The particles of an indexed group that may take the element (bit i for particle i): those
// whose names have its hash, and those with a wildcard when wildcards count.
ZelUint64 Parser::MayTake(const ZelXsdCompositor *c, const ElementRecord *xe, bool wildcards)
{
    const ZelXsdCompositorIndex *ix = c->index;
    ZelUint64 may = wildcards ? ix->wildcards : 0;
    ZelUint32 lo = 0, hi = ix->count;
    while (lo < hi) {
        const ZelUint32 mid = lo + (hi - lo) / 2;
        if (ix->entries[mid].hash < xe->hash)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < ix->count && ix->entries[lo].hash == xe->hash) may |= ix->entries[lo].particles;
    return may;
}

// What Match gives for a particle that takes nothing of the element: whether it may be
// skipped.
bool Parser::NotFound(const ZelXsdParticle *particle) const
{
    switch (particle->kind) {
    case ZEL_XSDPARTICLEKIND_Element:
    case ZEL_XSDPARTICLEKIND_ElementRef:
    case ZEL_XSDPARTICLEKIND_Any:
    case ZEL_XSDPARTICLEKIND_Attributes:
        return Skippable(particle);
    case ZEL_XSDPARTICLEKIND_Group:
    case ZEL_XSDPARTICLEKIND_GroupRef: {
        const ZelXsdCompositor *c = GroupOf(particle);
        if (c == nullptr || c->count == 0) return particle->minOccurs == 0;
        return Skippable(particle);
    }
    default:
        return false;
    }
}

// The first of the group's particles from `from` on that declares the element, else the first
// whose wildcard takes it, else the count: a wildcard takes only what no sibling declares.
// *byWildcard tells which of the two it was; `passes` 1 looks at declarations only.
ZelUint32 Parser::FirstTaking(const ZelXsdCompositor *c, ZelUint32 from, ElementRecord *xe, bool *byWildcard,
                      int passes)
{
    for (int pass = 0; pass < passes; ++pass) {
        declaredOnly_ = pass == 0;
        if (byWildcard != nullptr) *byWildcard = pass == 1;
        if (c->index != nullptr) {
            const ZelUint32 i = FirstFinding(c, Above(MayTake(c, xe, pass == 1), from), xe, c->count);
            if (i != c->count) {
                declaredOnly_ = false;
                return i;
            }
            continue;
        }
        for (ZelUint32 i = from; i < c->count; ++i) {
            if (Finds(c->particles[i], xe)) {
                declaredOnly_ = false;
                return i;
            }
        }
    }
    declaredOnly_ = false;
    return c->count;
}

bool Parser::UndeclaredInType(ElementRecord *xe)
{
    for (ZelUint32 k = p_->stackTop; k >= 1; --k) {
        const Frame *f = At(k);
        switch (f->kind) {
        case FRAMEKIND_ComplexType:
            return k != p_->stackTop && !LeftToChain(k, xe);
        case FRAMEKIND_Sequence:
        case FRAMEKIND_All:
        case FRAMEKIND_Choice: {
            const ZelXsdCompositor *c = C(f);
            if (c->index != nullptr) {
                if (FirstFinding(c, MayTake(c, xe, !declaredOnly_), xe, c->count) != c->count) return false;
                break;
            }
            for (ZelUint32 i = 0; i < c->count; ++i)
                if (Finds(c->particles[i], xe)) return false;
            break;
        }
        case FRAMEKIND_Element:
            if (Finds(P(f), xe)) return false;
            break;
        default:
            return false;
        }
    }
    return false;
}

int Parser::StartRule(Frame *f, ElementRecord *xe)
{
    switch (f->kind) {
    case FRAMEKIND_Element:
        return ParticleStart(f, xe);
    case FRAMEKIND_Choice: {
        const ZelXsdCompositor *c = C(f);
        ZelUint32 i = c->count;
        if (f->tried) {
            // An alternative that a wildcard took (extra content ahead of the element the
            // choice declares) gives way to a declared alternative after it, when the choice
            // occurs only once: the declared member that arrived is kept, not lost.
            if (f->position != 1 || !OccursOnce(f)) return kNotHere;
            i = FirstTaking(c, 0, xe, nullptr, 1);
            if (i == c->count) return kNotHere;
            XSD_LOG(ZEL_LOGLEVEL_WARNING, "Element <%s> replaces the wildcard content before it at line %lu column %lu",
                Name(&xe->element), static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
            f->position = 0;
        } else {
            f->tried = true;
            bool byWildcard = false;
            i = FirstTaking(c, 0, xe, &byWildcard);
            if (i == c->count) return kNotHere;
            f->position = byWildcard ? 1 : 0;
        }
        Frame *child = Push(FRAMEKIND_Element, c->particles[i]);
        if (child == nullptr) return kFailedHard;
        return StartRule(child, xe);
    }
    case FRAMEKIND_Sequence: {
        const ZelXsdCompositor *c = C(f);
        const ZelUint32 i = FirstTaking(c, f->position, xe);
        if (i == c->count) {
            if (UndeclaredInType(xe)) return Undeclared(xe);
            // One occurrence more than a bounded repeated member takes, when nothing after it
            // takes the element either: skipping it would lose a member that arrived.
            const ZelXsdParticle *last = f->position > 0 && f->position <= c->count ? c->particles[f->position - 1] : nullptr;
            if (last != nullptr && last->maxOccurs > 1 && last->maxOccurs != ZEL_XSD_UNBOUNDED && Finds(last, xe)) {
                XSD_LOG(ZEL_LOGLEVEL_ERROR, "Element <%s> beyond the %u occurrences that its particle takes at line %lu column %lu",
                    Name(&xe->element), static_cast<unsigned>(last->maxOccurs), static_cast<unsigned long>(Line()),
                    static_cast<unsigned long>(Column()));
                return kFailed;
            }
            // The sequence ends before this element: what it still requires is missing.
            if (MissingRequired(c, f->position, c->count, xe)) return kFailed;
            f->position = c->count;
            return kNotHere;
        }
        if (MissingRequired(c, f->position, i, xe)) return kFailed;
        f->position = i + 1;
        Frame *child = Push(FRAMEKIND_Element, c->particles[i]);
        if (child == nullptr) return kFailedHard;
        return StartRule(child, xe);
    }
    case FRAMEKIND_All: {
        const ZelXsdCompositor *c = C(f);
        const ZelUint32 i = FirstTaking(c, 0, xe);
        if (i == c->count) return UndeclaredInType(xe) ? Undeclared(xe) : kNotHere;
        Frame *child = Push(FRAMEKIND_Element, c->particles[i]);
        if (child == nullptr) return kFailedHard;
        ResumePending(f, child, i);
        int r = StartRule(child, xe);
        if (r != kNotHere) f->position = i;
        return r;
    }
    case FRAMEKIND_ComplexType:
        return ComplexStart(f, xe);
    case FRAMEKIND_SimpleType:
        if (!f->wildcard) return kFailed;
        if (f->skip) {
            ++f->depth;
            return BindDeclared(f, xe) ? kTakenDone : kFailedHard;
        }
        return AppendWildcardStart(f, xe) ? kTakenDone : kFailedHard;
    default:
        return kFailed;
    }
}

int Parser::ComplexStart(Frame *f, ElementRecord *xe)
{
    const ZelXsdComplexType *t = CT(f);
    // The base chain was pushed when the element started; what is left is the content.
    if (f->phase >= 3 || t->content == nullptr) {
        f->phase = 0;
        return kNotHere;
    }
    f->phase = 3;
    const ZelXsdParticle *found = nullptr;
    bool yes = Match(t->content, xe, &found);
    if (found == nullptr) {
        if (!yes) {
            // Required content does not start with this element: in open content it is
            // extra content (another namespace's extension, a newer peer's element), skipped
            // so that the content may still come; closed content refuses it.
            f->phase = 0;
            return Undeclared(xe);
        }
        f->phase = 0;
        // A child that the type's content does not declare, arriving before that content
        // started: it is extra content of this element (whose end tag has not come), skipped
        // here so that the type stays open for the declared children after it. A type of a
        // derivation chain leaves the element to the rest of its chain.
        if (p_->stackTop >= 1 && Top() == f && !LeftToChain(p_->stackTop, xe)) return Undeclared(xe);
        return kNotHere;
    }
    f->contentSeen = true;
    if (t->content->kind == ZEL_XSDPARTICLEKIND_Any)
        XSD_LOG(ZEL_LOGLEVEL_WARNING, "Matched xs:any to element \"%s\" at line %lu column %lu", Name(&xe->element),
            static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
    Frame *child = Push(FRAMEKIND_Element, t->content);
    if (child == nullptr) return kFailedHard;
    child->count = 0;
    return StartRule(child, xe);
}

// True when a repeated particle that has occurred would take the element only through a
// wildcard while another particle of the group around it declares the element: the particle
// then ends and leaves the element to its sibling.
bool Parser::LeftToSibling(Frame *f, ElementRecord *xe)
{
    if (f->count == 0 || p_->stackTop < 2 || p_->stack[p_->stackTop] != f) return false;
    const Frame *parent = static_cast<const Frame *>(p_->stack[p_->stackTop - 1]);
    if (parent->kind != FRAMEKIND_Sequence && parent->kind != FRAMEKIND_All) return false;
    declaredOnly_ = true;
    const bool declaredHere = Finds(P(f), xe);
    bool declaredBySibling = false;
    if (!declaredHere) {
        const ZelXsdCompositor *c = C(parent);
        const ZelUint32 from = parent->kind == FRAMEKIND_Sequence ? parent->position : 0;
        if (c->index != nullptr)
            declaredBySibling = FirstFinding(c, Above(MayTake(c, xe, false), from), xe, c->count, f->descriptor) != c->count;
        for (ZelUint32 i = from; c->index == nullptr && i < c->count && !declaredBySibling; ++i)
            declaredBySibling = c->particles[i] != f->descriptor && Finds(c->particles[i], xe);
    }
    declaredOnly_ = false;
    return declaredBySibling;
}

int Parser::ParticleStart(Frame *f, ElementRecord *xe)
{
    const ZelXsdParticle *pp = P(f);
    if (f->count >= pp->maxOccurs || !Finds(pp, xe) || LeftToSibling(f, xe)) {
        // An undeclared element amid the run of a repeated member is skipped where it stands:
        // the run stays open, so a member after it is read as one (not as the wildcard content
        // after the run), as it is where nothing stands between them.
        if (f->count > 0 && f->count < pp->maxOccurs && Top() == f && UndeclaredInType(xe)) return Undeclared(xe);
        return f->count < pp->minOccurs && !InAnyOrderGroup(f) ? kFailed : kNotHere;
    }
    // The particle's value comes first, before the element's type makes its own: a repeated
    // particle's once, at its first occurrence.
    if (!MakeParticleValue(f)) return kFailedHard;
    int r = kFailed;
    switch (pp->kind) {
    case ZEL_XSDPARTICLEKIND_Element:
        r = ElementStart(f, xe);
        break;
    case ZEL_XSDPARTICLEKIND_ElementRef: {
        Frame *child = Push(FRAMEKIND_Element, pp->referenceCell->particle);
        if (child == nullptr) return kFailedHard;
        child->boundary = pp->handlerFlag != 0;
        r = StartRule(child, xe);
        break;
    }
    case ZEL_XSDPARTICLEKIND_Attributes:
        ZEL_ASSERT_TEXT(false, "ZEL_FALSE", "ParticleStackFrameStartElement", kFile);
        break;
    case ZEL_XSDPARTICLEKIND_Base:
        r = PushTypeChain(pp->baseCell->type) ? kTaken : kFailedHard;
        break;
    case ZEL_XSDPARTICLEKIND_Group:
    case ZEL_XSDPARTICLEKIND_GroupRef: {
        const ZelXsdCompositor *c = GroupOf(pp);
        ZelUint32 kind = c->kind == ZEL_XSDCOMPOSITORKIND_Choice ? FRAMEKIND_Choice
                         : c->kind == ZEL_XSDCOMPOSITORKIND_All || (p_->flags & ZEL_XSDPARSERFLAG_TreatSeqAsAll)
                             ? FRAMEKIND_All
                             : FRAMEKIND_Sequence;
        // A group whose value is thrown away (stream content) makes none (see Discards).
        Frame *child = Push(kind, c, !(c->discard && kind != FRAMEKIND_All));
        if (child == nullptr) return kFailedHard;
        r = StartRule(child, xe);
        break;
    }
    case ZEL_XSDPARTICLEKIND_Any: {
        ZEL_ASSERT_TEXT(Top()->kind == FRAMEKIND_Element, "StackFrameGetKind(top) == FRAMEKIND_Element",
                        "ParticleStackFrameStartElement", kFile);
        Frame *child = Push(FRAMEKIND_SimpleType, &ZelXsdSimpleType_AnyType);
        if (child == nullptr) return kFailedHard;
        child->wildcard = true;
        child->forAny = true;
        r = AppendWildcardStart(child, xe) ? kTakenDone : kFailedHard;
        break;
    }
    default:
        break;
    }
    if (r == kTaken || r == kTakenDone) {
        ++f->count;
        f->matched = true;
    }
    return r;
}

int Parser::ElementStart(Frame *f, ElementRecord *xe)
{
    const ZelXsdElement *d = P(f)->element;
    f->matched = true;
    ReleaseElement(f->element);
    f->element = xe; // taken: the frame owns the record from here on
    const ZelXsdTypeRef *t = d->type;
    if (t->kind == ZEL_XSDTYPEKIND_Simple) {
        Frame *s = Push(FRAMEKIND_SimpleType, t->simple);
        if (s == nullptr) return kFailedHard;
        s->wildcard = t->simple == &ZelXsdSimpleType_AnyType;
        return kTaken;
    }
    const ZelXsdComplexType *ct = t->complex;
    Frame *cf = Push(FRAMEKIND_ComplexType, ct);
    if (cf == nullptr) return kFailedHard;
    ZelXsdParserStreamHandler stream = FindStreamHandler(d->name);
    if (ct->attributes != nullptr) {
        cf->phase = 1;
        Frame *ap = Push(FRAMEKIND_Element, ct->attributes);
        if (ap == nullptr || !MakeParticleValue(ap)) return kFailedHard;
        ap->count = 1;
        const ZelXsdAttributeSet *set = ct->attributes->attributesCell->attributes;
        if (Push(FRAMEKIND_AttributeSet, set) == nullptr) return kFailedHard;
        if (!ProcessAttributes(set, xe)) return kFailedHard;
        if (!Complete() || !Complete()) return kFailedHard;
        if (stream != nullptr) {
            // The stream's handler sees the value before its content: it is complete already.
            if (!Finished(cf)) return kFailedHard;
            stream(p_, d->name, ct->name, cf->value, p_->userData);
        }
    }
    if (ct->base != nullptr) {
        cf->phase = 2;
        Frame *bp = Push(FRAMEKIND_Element, ct->base);
        if (bp == nullptr || !MakeParticleValue(bp)) return kFailedHard;
        bp->count = 1;
        if (!PushTypeChain(ct->base->baseCell->type)) return kFailedHard;
    }
    return kTaken;
}

// The frames of a base type: a simple type frame, or a complex type frame whose attributes
// are not read, preceded by the frames of its own base.
bool Parser::PushTypeChain(const ZelXsdTypeRef *t)
{
    if (t->kind == ZEL_XSDTYPEKIND_Simple) return Push(FRAMEKIND_SimpleType, t->simple) != nullptr;
    Frame *cf = Push(FRAMEKIND_ComplexType, t->complex);
    if (cf == nullptr) return false;
    cf->phase = 1;
    if (t->complex->base != nullptr) {
        cf->phase = 2;
        Frame *bp = Push(FRAMEKIND_Element, t->complex->base);
        if (bp == nullptr || !MakeParticleValue(bp)) return false;
        bp->count = 1;
        return PushTypeChain(t->complex->base->baseCell->type);
    }
    return true;
}

} // namespace zel::xsdparser
