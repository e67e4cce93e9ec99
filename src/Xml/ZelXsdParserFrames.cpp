// The XML-schema parser's frames: the stack of elements, compositors and types being read, their
// values and how a finished value is stored in its parent, held and resumed.
#include "Xml/ZelXsdParserInternal.h"

namespace zel::xsdparser {

Frame *Parser::Push(ZelUint32 kind, const void *descriptor, bool makeValue)
{
    if (p_->stackTop >= ZEL_XSDPARSER_MAX_FRAMES) return nullptr;
    // A finished frame kept in the slot above the innermost one is reused with its text
    // buffer.
    Frame *f = static_cast<Frame *>(p_->stack[p_->stackTop + 1]);
    if (f != nullptr) {
        p_->stack[p_->stackTop + 1] = nullptr;
        Reset(f);
    } else {
        f = New<Frame>(p_->allocator);
        if (f == nullptr) return nullptr;
        ZelStringConstructDefault(&f->text, p_->allocator);
        ZelStringConstructDefault(&f->bound, p_->allocator);
    }
    f->kind = kind;
    f->parser = p_;
    f->allocator = p_->allocator;
    f->descriptor = descriptor;
    // Inside a discarded group, the choices, sequences, group particles and element
    // references that wrap the content make no value: nothing would ever see it (the
    // referenced elements' values still reach their handlers).
    if (p_->stackTop != 0 && Discards(Top()) &&
        (kind == FRAMEKIND_Choice || kind == FRAMEKIND_Sequence ||
         (kind == FRAMEKIND_Element &&
          (P(f)->kind == ZEL_XSDPARTICLEKIND_Group || P(f)->kind == ZEL_XSDPARTICLEKIND_GroupRef ||
           P(f)->kind == ZEL_XSDPARTICLEKIND_ElementRef)))) {
        f->sink = true;
        makeValue = false;
    }
    // A particle frame makes its value when its element is matched (MakeParticleValue); an
    // attribute use's frame when its converted text is handed to it (see Value), through the
    // use's own create callback.
    if (makeValue && kind != FRAMEKIND_Element && kind != FRAMEKIND_Attribute) {
        ZelXsdCreateFn create = CreateOf(f);
        // A string value takes a kept one, whose buffer usually holds the text already.
        f->stringValue = kind == FRAMEKIND_SimpleType && create == ZelXsdSimpleType_ZelString.create;
        if (f->stringValue && p_->spareStringCount != 0) {
            f->value = p_->spareStrings[--p_->spareStringCount];
        } else if (create != nullptr) {
            f->value = create(p_->allocator);
            if (f->value == nullptr) {
                DestroyFrame(f);
                return nullptr;
            }
        }
    }
    if (kind == FRAMEKIND_All) {
        const ZelXsdCompositor *c = C(f);
        if (c->count != 0) {
            f->counts = static_cast<ZelUint32 *>(ZelAllocatorAllocate(p_->allocator, sizeof(ZelUint32) * c->count));
            if (f->counts == nullptr) {
                DestroyFrame(f);
                return nullptr;
            }
            std::memset(f->counts, 0, sizeof(ZelUint32) * c->count);
            f->countsLength = c->count;
        }
    }
    p_->stack[++p_->stackTop] = f;
    return f;
}

ZelXsdCreateFn Parser::CreateOf(const Frame *f) const
{
    switch (f->kind) {
    case FRAMEKIND_Element:
        return P(f)->create;
    case FRAMEKIND_Choice:
    case FRAMEKIND_Sequence:
    case FRAMEKIND_All:
        return C(f)->create;
    case FRAMEKIND_ComplexType:
        return CT(f)->parseCreate != nullptr ? CT(f)->parseCreate : CT(f)->create;
    case FRAMEKIND_SimpleType:
        return ST(f)->create;
    case FRAMEKIND_AttributeSet:
        return static_cast<const ZelXsdAttributeSet *>(f->descriptor)->create;
    case FRAMEKIND_Attribute:
        return static_cast<const ZelXsdAttributeUse *>(f->descriptor)->create;
    default:
        return nullptr;
    }
}

ZelXsdDestroyFn Parser::DestroyOf(const Frame *f) const
{
    switch (f->kind) {
    case FRAMEKIND_Element:
        return P(f)->destroy;
    case FRAMEKIND_Choice:
    case FRAMEKIND_Sequence:
    case FRAMEKIND_All:
        return C(f)->destroy;
    case FRAMEKIND_ComplexType:
        return CT(f)->destroy;
    case FRAMEKIND_SimpleType:
        return ST(f)->destroy;
    case FRAMEKIND_AttributeSet:
        return static_cast<const ZelXsdAttributeSet *>(f->descriptor)->destroy;
    case FRAMEKIND_Attribute:
        return static_cast<const ZelXsdAttributeUse *>(f->descriptor)->destroy;
    default:
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Can't understand parser frame type %lu", static_cast<unsigned long>(f->kind));
        return nullptr;
    }
}

// Destroys what the frame holds; the frame itself is kept in the stack slot above the
// innermost frame when that slot is free (it always is for a frame just popped), else freed.
void Parser::DestroyFrame(Frame *f)
{
    if (f->value != nullptr && !(f->stringValue && KeepString(static_cast<ZelString *>(f->value)))) {
        ZelXsdDestroyFn destroy = DestroyOf(f);
        if (destroy != nullptr) destroy(f->value, f->allocator);
    }
    f->value = nullptr;
    f->stringValue = false;
    if (f->pending != nullptr) {
        const ZelXsdCompositor *c = C(f);
        for (ZelUint32 i = 0; i < f->countsLength; ++i)
            if (f->pending[i] != nullptr) c->particles[i]->destroy(f->pending[i], f->allocator);
        ZelAllocatorDeallocate(f->allocator, f->pending, sizeof(void *) * f->countsLength);
        f->pending = nullptr;
    }
    if (f->counts != nullptr) ZelAllocatorDeallocate(f->allocator, f->counts, sizeof(ZelUint32) * f->countsLength);
    f->counts = nullptr;
    for (int h = 0; h < 2; ++h) {
        Frame **held = f->held[h];
        const ZelUint32 n = f->heldCount[h];
        f->held[h] = nullptr;
        f->heldCount[h] = 0;
        if (held == nullptr) continue;
        for (ZelUint32 i = n; i-- > 0;) DestroyFrame(held[i]);
        ZelAllocatorDeallocate(f->allocator, held, sizeof(Frame *) * n);
    }
    ReleaseElement(f->element);
    f->element = nullptr;
    if (ZelStringCapacity(&f->text) > kKeptText) {
        ZelStringDestruct(&f->text);
        ZelStringConstructDefault(&f->text, p_->allocator);
    }
    if (ZelStringCapacity(&f->bound) > kKeptText) {
        ZelStringDestruct(&f->bound);
        ZelStringConstructDefault(&f->bound, p_->allocator);
    }
    ZelUint32 slot = p_->stackTop + 1;
    if (slot < ZEL_XSDPARSER_STACK && p_->stack[slot] == nullptr) {
        p_->stack[slot] = f;
        return;
    }
    ZelStringDestruct(&f->text);
    ZelStringDestruct(&f->bound);
    Delete(f->allocator, f);
}

// An element record goes back to the spare list (kept short), or is freed.
void Parser::ReleaseElement(ElementRecord *e)
{
    if (e == nullptr) return;
    if (p_->spareCount >= kSpareElements || ZelStringCapacity(&e->element) > kKeptText) {
        FreeElement(e);
        return;
    }
    e->nextSpare = static_cast<ElementRecord *>(p_->spareElements);
    p_->spareElements = e;
    ++p_->spareCount;
}

ElementRecord *Parser::TakeElement(const ZelString *name)
{
    auto *e = static_cast<ElementRecord *>(p_->spareElements);
    if (e == nullptr) return MakeElement(name, p_->allocator);
    p_->spareElements = e->nextSpare;
    --p_->spareCount;
    if (!ReuseElement(e, name)) {
        FreeElement(e);
        return nullptr;
    }
    return e;
}

// Removes the innermost frame and hands its value to the new innermost one; false when that
// one refuses it. The frame is destroyed either way.
bool Parser::Complete()
{
    if (!CompleteHeld()) return false;
    Frame *f = Top();
    p_->stack[p_->stackTop--] = nullptr;
    Forget(f);
    Frame *parent = Top();
    storeFailed_ = false;
    bool ok = Finished(f) && (parent == nullptr || ProcessValue(f, parent));
    DestroyFrame(f);
    return ok;
}

// A derived type read in any order holds the chain that was not reading when its element
// ends: the chain goes back on the stack and is completed into the type, its base first.
bool Parser::CompleteHeld()
{
    Frame *d = Top();
    if (d == nullptr || d->kind != FRAMEKIND_ComplexType || (d->held[0] == nullptr && d->held[1] == nullptr))
        return true;
    const ZelUint32 at = p_->stackTop;
    for (int h = 0; h < 2; ++h) {
        if (d->held[h] == nullptr) continue;
        if (!Resume(d, h)) return false;
        while (p_->stackTop > at)
            if (!Complete()) return false;
    }
    return true;
}

// The frames above `from` leave the stack for the derived type's frame d to hold, in its
// slot h; false when there is no room for the list (the stack is then unchanged).
bool Parser::Hold(Frame *d, int h, ZelUint32 from)
{
    const ZelUint32 n = p_->stackTop - from + 1;
    auto **held = static_cast<Frame **>(ZelAllocatorAllocate(d->allocator, sizeof(Frame *) * n));
    if (held == nullptr) return false;
    for (ZelUint32 i = 0; i < n; ++i) {
        held[i] = At(from + i);
        p_->stack[from + i] = nullptr;
    }
    // A finished frame kept for reuse above the old innermost one moves down to the new one.
    const ZelUint32 spare = p_->stackTop + 1;
    if (spare < ZEL_XSDPARSER_STACK && p_->stack[spare] != nullptr) {
        p_->stack[from] = p_->stack[spare];
        p_->stack[spare] = nullptr;
    }
    p_->stackTop = from - 1;
    d->held[h] = held;
    d->heldCount[h] = n;
    return true;
}

// The frames that d holds in slot h go back above the innermost frame; false when the stack
// has no room for them (they stay held, and are destroyed with d).
bool Parser::Resume(Frame *d, int h)
{
    const ZelUint32 n = d->heldCount[h];
    if (p_->stackTop + n >= ZEL_XSDPARSER_MAX_FRAMES) return false;
    Frame **held = d->held[h];
    d->held[h] = nullptr;
    d->heldCount[h] = 0;
    for (ZelUint32 i = 0; i < n; ++i) {
        const ZelUint32 slot = p_->stackTop + 1;
        auto *spare = static_cast<Frame *>(p_->stack[slot]);
        if (spare != nullptr) {
            ZelStringDestruct(&spare->text);
            ZelStringDestruct(&spare->bound);
            Delete(p_->allocator, spare);
        }
        p_->stack[slot] = held[i];
        p_->stackTop = slot;
    }
    ZelAllocatorDeallocate(d->allocator, held, sizeof(Frame *) * n);
    return true;
}

// Sequences matched in any order reach into a derived type's base too: a member of the base
// that arrives after the type's own content (or the other way round) is read into the base
// (or the content) read so far, not lost to a wildcard or refused. The chain that reads
// (the frames of the base, or of the content, above the type's frame) is held by the type's
// frame while the other one reads; both are completed when the element ends. Only an element
// that the reading chain does not declare and the other one does makes the switch. False
// when a switch cannot be made (no memory).
bool Parser::SwitchChain(ElementRecord *xe)
{
    for (ZelUint32 j = p_->stackTop; j >= 1; --j) {
        Frame *f = At(j);
        if (f->kind == FRAMEKIND_SimpleType || f->kind == FRAMEKIND_Attribute || f->kind == FRAMEKIND_AttributeSet)
            return true;
        if (f->kind == FRAMEKIND_ComplexType && j == p_->stackTop) {
            // The type's frame is the innermost: a held chain that declares the element reads
            // on.
            for (int h = 0; h < 2; ++h)
                if (f->held[h] != nullptr && Declared(P(f->held[h][0]), xe)) return Resume(f, h);
            continue;
        }
        if (f->kind == FRAMEKIND_Element && f->matched && P(f)->kind == ZEL_XSDPARTICLEKIND_Element) return true;
        if (j < 2 || f->kind != FRAMEKIND_Element) continue;
        Frame *d = At(j - 1);
        if (d->kind != FRAMEKIND_ComplexType || CT(d)->base == nullptr) continue;
        const ZelXsdComplexType *t = CT(d);
        const int h = f->descriptor == t->base ? 0 : f->descriptor == t->content ? 1 : -1;
        if (h < 0) continue;
        const ZelXsdParticle *other = h == 0 ? t->content : t->base;
        if (other == nullptr || Declared(P(f), xe) || !Declared(other, xe)) return true;
        // The type's content is read once: content already completed is not started again.
        if (h == 0 && d->held[1] == nullptr && d->phase >= 3) return true;
        if (d->held[h] != nullptr) return true;
        XSD_LOG(ZEL_LOGLEVEL_DEBUG, "Element <%s> continues the %s of <%s>", Name(&xe->element),
                h == 0 ? "content" : "base", t->name);
        if (!Hold(d, h, j)) return false;
        return d->held[1 - h] == nullptr || Resume(d, 1 - h);
    }
    return true;
}

// Whether a particle declares the element anywhere in it, whatever the order (a wildcard
// does not count).
bool Parser::Declared(const ZelXsdParticle *particle, ElementRecord *xe)
{
    declaredOnly_ = true;
    anyOrder_ = true;
    const bool yes = Finds(particle, xe);
    declaredOnly_ = false;
    anyOrder_ = false;
    // What was found past the sequences' order is no finding for the matching in order: the
    // particles remembered for the element are forgotten.
    memoElement_ = nullptr;
    return yes;
}

// Children matched in any order: a repeated particle met again after another one continues
// the value it had (a vector keeps every item, in order), so its value is kept in the group's
// frame until the group ends instead of being stored at once. 1 when kept, 0 when the child
// is no such value, -1 when there is no room to keep it (the parse then fails rather than
// lose the items).
int Parser::KeepPending(Frame *all, Frame *child)
{
    if (child->kind != FRAMEKIND_Element || P(child)->maxOccurs <= 1 || child->value == nullptr) return 0;
    const ZelXsdCompositor *c = C(all);
    ZelUint32 i = 0;
    while (i < all->countsLength && c->particles[i] != child->descriptor) ++i;
    if (i == all->countsLength) return 0;
    if (all->pending == nullptr) {
        all->pending = static_cast<void **>(ZelAllocatorAllocate(all->allocator, sizeof(void *) * all->countsLength));
        if (all->pending == nullptr) return -1;
        std::memset(all->pending, 0, sizeof(void *) * all->countsLength);
    }
    if (all->pending[i] != nullptr) return 0;
    all->pending[i] = child->value;
    child->value = nullptr;
    all->counts[i] = child->count;
    return 1;
}

// The kept values go to the group as it ends, in particle order.
bool Parser::StorePending(Frame *all)
{
    if (all->pending == nullptr) return true;
    const ZelXsdCompositor *c = C(all);
    for (ZelUint32 i = 0; i < all->countsLength; ++i) {
        void *v = all->pending[i];
        if (v == nullptr) continue;
        all->pending[i] = nullptr;
        const bool ok = Stored(c->setChild(all->value, v, c->particles[i]));
        c->particles[i]->destroy(v, all->allocator);
        if (!ok) return false;
    }
    return true;
}

bool Parser::ProcessValue(Frame *child, Frame *parent)
{
    // A repeated particle of an any-order group may occur again later: its count is checked
    // when the group ends.
    if (parent->kind == FRAMEKIND_All) {
        const int kept = KeepPending(parent, child);
        if (kept != 0) return kept > 0 || Stored(false);
    }
    if (child->kind == FRAMEKIND_Element && child->count < P(child)->minOccurs) {
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Count mismatch.");
        return false;
    }
    if (child->kind == FRAMEKIND_All) {
        const ZelXsdCompositor *c = C(child);
        if (!StorePending(child)) return false;
        for (ZelUint32 i = 0; i < c->count; ++i) {
            if (!ZelXsdParticleIsSkippable(c->particles[i]) && child->counts[i] < c->particles[i]->minOccurs) {
                XSD_LOG(ZEL_LOGLEVEL_ERROR, "In <all>, missing element");
                return false;
            }
        }
    }
    // A sequence that ends with required members still to come, and a type whose required
    // content never started, are refused: the value would stand without them.
    if (child->kind == FRAMEKIND_Sequence && MissingRequired(C(child), child->position, C(child)->count, nullptr))
        return Refuse();
    if (child->kind == FRAMEKIND_ComplexType && CT(child)->content != nullptr && !child->contentSeen &&
        !ZelXsdParticleIsSkippable(CT(child)->content)) {
        ReportMissing(CT(child)->content, nullptr);
        return Refuse();
    }
    if (Discards(parent)) return true;
    if ((child->kind == FRAMEKIND_Element || child->kind == FRAMEKIND_Attribute) && Value(child) == nullptr)
        return Stored(false);
    switch (parent->kind) {
    case FRAMEKIND_Element: {
        const ZelXsdParticle *pp = P(parent);
        if (pp->kind == ZEL_XSDPARTICLEKIND_Element && pp->element != nullptr && (pp->handlerFlag || parent->boundary)) {
            ZelXsdParserElementHandler handler = FindElementHandler(pp);
            if (handler != nullptr) {
                ZelBool keep = true;
                const ZelXsdTypeRef *t = pp->element->type;
                const char *typeName = t->kind == ZEL_XSDTYPEKIND_Complex ? t->complex->name : t->simple->name;
                handler(p_, pp->element->name, pp->ns != nullptr ? pp->ns : "", typeName, child->value, &keep,
                        p_->userData);
                if (!keep) return true;
            }
        }
        if ((pp->kind == ZEL_XSDPARTICLEKIND_Group || pp->kind == ZEL_XSDPARTICLEKIND_GroupRef) &&
            GroupOf(pp) != nullptr && GroupOf(pp)->discard)
            return true;
        if (Value(parent) == nullptr) return Stored(false);
        return Stored(pp->assign(parent->value, child->value));
    }
    case FRAMEKIND_Choice:
    case FRAMEKIND_Sequence:
        return Stored(C(parent)->setChild(parent->value, child->value, child->descriptor));
    case FRAMEKIND_All:
        if (!Stored(C(parent)->setChild(parent->value, child->value, child->descriptor))) return false;
        if (parent->position < parent->countsLength) {
            XSD_LOG(ZEL_LOGLEVEL_DEBUG, "Updating <all> element count at pos %u to %u", parent->position, child->count);
            parent->counts[parent->position] = child->count;
        }
        return true;
    case FRAMEKIND_ComplexType:
        return Stored(CT(parent)->setChild(parent->value, child->value, child->descriptor));
    case FRAMEKIND_AttributeSet:
        return Stored(static_cast<const ZelXsdAttributeSet *>(parent->descriptor)
                          ->setChild(parent->value, child->value, child->descriptor));
    case FRAMEKIND_Attribute:
        // The use makes its value with its create callback and takes the converted text
        // through its assign, as every other member does: a schema's use may keep more than
        // the text (the xml:lang value), or a different representation of it.
        if (Value(parent) == nullptr) return Stored(false);
        return Stored(static_cast<const ZelXsdAttributeUse *>(parent->descriptor)->assign(parent->value, child->value));
    default:
        ZEL_ASSERT_TEXT(false, "ZEL_FALSE", "StackFrameProcessValue", kFile);
        return false;
    }
}

// A string that views bytes it does not own (a copy of it takes the parser's allocator);
// never destructed.
ZelString Parser::View(const char *text, std::size_t length) const
{
    ZelString s;
    s.allocator = p_->allocator;
    s.buf = const_cast<char *>(text);
    s.size = static_cast<ZelUint>(length);
    s.capacity = 0;
    return s;
}

} // namespace zel::xsdparser
