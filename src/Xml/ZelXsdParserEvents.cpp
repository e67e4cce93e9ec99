// The XML-schema parser's answers to the tokenizer's events: start tags, attributes, character
// data, the ends of start tags and elements, and the failures it reports.
#include "Xml/ZelXsdParserInternal.h"

namespace zel::xsdparser {

void Parser::StackDump()
{
    ZelString dump;
    if (ZelStringConstructDefault(&dump, p_->allocator) == nullptr) return;
    bool any = false;
    for (ZelUint32 i = p_->stackTop; i >= 1; --i) {
        const Frame *f = At(i);
        if (f->kind == FRAMEKIND_Element) {
            const ZelXsdParticle *pp = P(f);
            if (pp->kind == ZEL_XSDPARTICLEKIND_Element && pp->element != nullptr) {
                ZelStringAppendFormatted(&dump, "\t<%s.%d>\n", pp->element->name, static_cast<int>(f->count));
            } else if (pp->kind == ZEL_XSDPARTICLEKIND_Any) {
                ZelStringAppendFormatted(&dump, "\t<ANY.%d>\n", static_cast<int>(f->count));
            } else if (pp->kind == ZEL_XSDPARTICLEKIND_Group || pp->kind == ZEL_XSDPARTICLEKIND_GroupRef) {
                const ZelXsdCompositor *c = GroupOf(pp);
                const char *k = c == nullptr ? "SEQUENCE"
                                : c->kind == ZEL_XSDCOMPOSITORKIND_Choice ? "CHOICE"
                                : c->kind == ZEL_XSDCOMPOSITORKIND_All || (p_->flags & ZEL_XSDPARSERFLAG_TreatSeqAsAll)
                                    ? "ALL"
                                    : "SEQUENCE";
                ZelStringAppendFormatted(&dump, "\t<%s.%d>\n", k, static_cast<int>(f->count));
            } else {
                continue;
            }
            any = true;
        } else if (f->kind == FRAMEKIND_Attribute) {
            const ZelXsdAttributeUse *u = static_cast<const ZelXsdAttributeUse *>(f->descriptor);
            const ZelXsdAttributeUse *target = u->kind == ZEL_XSDATTRUSEKIND_Reference ? u->referenceCell->use : u;
            ZelStringAppendFormatted(&dump, "\t[ATTR=%s]\n", target->declaration->name);
            any = true;
        }
    }
    if (any) XSD_LOG(ZEL_LOGLEVEL_ERROR, "Stack Dump\n%s", ZelStringCStr(&dump));
    ZelStringDestruct(&dump);
}

// Failure of a start or end tag: recovery to the innermost stream unit, else error.
void Parser::FailStart(const ZelString *name)
{
    XSD_LOG(ZEL_LOGLEVEL_ERROR, "Parsing failed on <%s> at line %lu column %lu", Name(name), static_cast<unsigned long>(Line()),
        static_cast<unsigned long>(Column()));
    StackDump();
    p_->state = ZEL_XSDPARSERSTATE_Recovering;
    XSD_LOG(ZEL_LOGLEVEL_ERROR, "Recovering from parsing failure...");
    while (p_->stackTop != 0 && !(Top()->kind == FRAMEKIND_Element && Top()->boundary)) PopDestroy();
    if (p_->stackTop == 0) {
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Cannot recover parser from error");
        p_->state = ZEL_XSDPARSERSTATE_Error;
    }
}

void Parser::FailEnd(const ZelString *local)
{
    XSD_LOG(ZEL_LOGLEVEL_ERROR, "Parsing failed on </%s> at line %lu column %lu", Name(local), static_cast<unsigned long>(Line()),
        static_cast<unsigned long>(Column()));
    StackDump();
    p_->state = ZEL_XSDPARSERSTATE_Recovering;
    XSD_LOG(ZEL_LOGLEVEL_ERROR, "Recovering from parsing failure...");
    // The frames above the unit are dropped, not completed: completing them would hand the
    // partly built unit (a child that failed to be stored left out) to its handler.
    while (p_->stackTop != 0 && !(Top()->kind == FRAMEKIND_Element && Top()->boundary)) PopDestroy();
    if (p_->stackTop == 0) {
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Cannot recover parser from error");
        p_->state = ZEL_XSDPARSERSTATE_Error;
    }
}

bool Parser::OnStart(const ZelString *name)
{
    bool result = true;
    if (!Enter(&result, "Resetting the parser on the arrival of %s", "Start<%s>:Parser already in error.", Name(name),
               true))
        return result;
    XSD_LOG(ZEL_LOGLEVEL_DEBUG, "Processing B<%s> in the internal callback", Name(name));
    ReleaseElement(static_cast<ElementRecord *>(p_->currentElement));
    p_->currentElement = nullptr;
    ElementRecord *xe = TakeElement(name);
    p_->currentElement = xe;
    if (xe == nullptr) {
        p_->state = ZEL_XSDPARSERSTATE_Error;
        return false;
    }
    XSD_LOG(ZEL_LOGLEVEL_DEBUG, "Received element name %s stored as %s:%s", Name(name), Name(&xe->prefix), Name(&xe->local));
    return true;
}

bool Parser::OnAttribute(const ZelString *name, const ZelString *value)
{
    bool result = true;
    if (!Enter(&result, "Resetting the parser on attr %s...", "Attr<%s>:Parser is in error.", Name(name), false))
        return result;
    auto *xe = static_cast<ElementRecord *>(p_->currentElement);
    if (xe == nullptr) return true;
    ZelAllocator *a = p_->allocator;
    bool ok;
    // A name given twice in one tag makes the document not well-formed (and a copy of it
    // written out again, as unknown content is, would be refused by every other reader).
    const ZelUint32 hash = ZelXsdHash(Name(name));
    for (ZelUint32 i = 0; i < xe->attributes.count; ++i) {
        const Attr *seen = &xe->attributes.items[i];
        if (seen->hash != hash || !ZelStringEqual(&seen->name, name)) continue;
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Attribute %s given twice", Name(name));
        p_->state = ZEL_XSDPARSERSTATE_Error;
        return false;
    }
    // A namespace declaration starts with "xmlns" in any letter case. Declarations are kept
    // apart from the attributes, so a prefix (or the default namespace) declared twice in one
    // tag is caught here: the kept copy of unknown content would repeat it.
    const bool declares = ZelStringLength(name) >= 5 && (name->buf[0] | 0x20) == 'x';
    const bool declaresPrefix = declares && ZelStringLength(name) > 6 && strncasecmp(Name(name), "xmlns:", 6) == 0;
    const bool declaresDefault = declares && !declaresPrefix && strncasecmp(Name(name), "xmlns", 5) == 0;
    bool twice = declaresDefault && xe->hasDefaultNs;
    for (ZelUint32 i = 0; declaresPrefix && !twice && i < xe->prefixes.count; ++i) {
        const ZelString *seen = &xe->prefixes.items[i].prefix;
        twice = ZelStringLength(seen) == ZelStringLength(name) - 6 && std::memcmp(ZelStringCStr(seen), Name(name) + 6, ZelStringLength(seen)) == 0;
    }
    if (twice) {
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Attribute %s given twice", Name(name));
        p_->state = ZEL_XSDPARSERSTATE_Error;
        return false;
    }
    if (declaresPrefix) {
        if (xe->prefixes.count < xe->prefixesBuilt) {
            // A slot of a reused record: its strings take the new text in their buffers.
            PrefixDecl *d = &xe->prefixes.items[xe->prefixes.count];
            ok = ZelStringAssignSubstring(&d->prefix, name, 6, ZEL_NPOS) != nullptr &&
                 ZelStringAssign(&d->ns, value) != nullptr;
            if (ok) ++xe->prefixes.count;
        } else {
            PrefixDecl *d = xe->prefixes.Add(a);
            ok = d != nullptr && ZelStringConstructSubstring(&d->prefix, name, 6, ZEL_NPOS, a) != nullptr;
            if (ok && ZelStringConstructCopy(&d->ns, value) == nullptr) {
                ZelStringDestruct(&d->prefix);
                ok = false;
            }
            if (ok) xe->prefixesBuilt = ++xe->prefixes.count;
        }
    } else if (declaresDefault) {
        xe->hasDefaultNs = true;
        ok = ZelStringAssign(&xe->defaultNs, value) != nullptr;
    } else if (xe->attributes.count < xe->attributesBuilt) {
        Attr *at = &xe->attributes.items[xe->attributes.count];
        ok = ZelStringAssign(&at->name, name) != nullptr && ZelStringAssign(&at->value, value) != nullptr;
        if (ok) {
            at->hash = hash;
            ++xe->attributes.count;
        }
    } else {
        Attr *at = xe->attributes.Add(a);
        ok = at != nullptr && ZelStringConstructCopy(&at->name, name) != nullptr;
        if (ok && ZelStringConstructCopy(&at->value, value) == nullptr) {
            ZelStringDestruct(&at->name);
            ok = false;
        }
        if (ok) {
            at->hash = hash;
            xe->attributesBuilt = ++xe->attributes.count;
        }
    }
    if (!ok) p_->state = ZEL_XSDPARSERSTATE_Error;
    return ok;
}

bool Parser::OnCharData(const ZelString *text)
{
    bool result = true;
    // Element text may be a password, token or PIN: the records tell its length, never the text.
    char length[32];
    // Written out only for the records that print it.
    length[0] = '\0';
    if (p_->state == ZEL_XSDPARSERSTATE_ResetRequested || p_->state == ZEL_XSDPARSERSTATE_Error ||
        ZelLogQuickTest_(ZEL_LOGLEVEL_DEBUG, zelXsdParserLogCategory))
        Decimal(length, ZelStringLength(text), " characters");
    if (!Enter(&result, "Resetting the parser on charData of %s...", "CharData of %s: Parser is in error.", length, false))
        return result;
    if (ZelStringLength(text) == 0 || p_->stackTop == 0) return true;
    XSD_LOG(ZEL_LOGLEVEL_DEBUG, "Appended %s", length);
    Frame *top = Top();
    ZelString *target = nullptr;
    bool escape = false;
    if (top->kind == FRAMEKIND_SimpleType) {
        if (top->skip) return true;
        target = &top->text;
        escape = top->wildcard;
    } else {
        for (ZelUint32 i = p_->stackTop; i >= 1 && target == nullptr; --i) {
            Frame *f = At(i);
            if (f->kind != FRAMEKIND_ComplexType) continue;
            if (CT(f)->text == nullptr) return true;
            target = CT(f)->text(f->value);
            if (target == nullptr) {
                FailStart(&static_cast<const ZelString &>(*text));
                return true;
            }
        }
        if (target == nullptr) return true;
    }
    // Text collected for one value is bounded: a stream cannot make the parser hold more.
    if (ZelStringLength(target) + ZelStringLength(text) > ZEL_XSDPARSER_MAX_TEXT) {
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Element text exceeds %u bytes at line %lu column %lu", ZEL_XSDPARSER_MAX_TEXT,
            static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
        FailStart(&p_->tokenizer.name);
        return true;
    }
    bool ok = escape ? AppendEscaped(target, text, false) : ZelStringAppend(target, text) != nullptr;
    if (!ok) FailStart(&p_->tokenizer.name);
    return true;
}

bool Parser::OnEndOfStart(const ZelString *name)
{
    bool result = true;
    if (!Enter(&result, "Resetting the parser on endofStartElem %s...", "EndOfStartElemHdlr<%s>:Parser is in error.",
               Name(name), false))
        return result;
    auto *xe = static_cast<ElementRecord *>(p_->currentElement);
    ZEL_ASSERT_TEXT(xe != nullptr, "xe", "EndOfStartElementHandler", kFile);
    p_->currentElement = nullptr;
    // A namespace that cannot be copied (no memory) fails the element: matched without it,
    // the element would be taken for another namespace's and skipped.
    bool refused = false;
    if (xe->hasPrefix) {
        if (Is(&xe->prefix, "xml")) {
            refused = !(xe->resolved = ZelStringAssignCStr(&xe->ns, kXmlNamespace) != nullptr);
        } else {
            for (ZelUint32 k = 0; k < xe->prefixes.count && !xe->resolved && !refused; ++k) {
                if (ZelStringEqual(&xe->prefixes.items[k].prefix, &xe->prefix))
                    refused = !(xe->resolved = ZelStringAssign(&xe->ns, &xe->prefixes.items[k].ns) != nullptr);
            }
        }
    } else if (xe->hasDefaultNs) {
        refused = !(xe->resolved = ZelStringAssign(&xe->ns, &xe->defaultNs) != nullptr);
    }
    if (refused || !PrefixesBound(xe)) return FailElement(xe);
    if (p_->stackTop == 0) {
        if (p_->schema->elements[0] == nullptr || Push(FRAMEKIND_Element, p_->schema->elements[0]) == nullptr) {
            ZelString copy;
            bool named = ZelStringConstructCopy(&copy, &xe->element) != nullptr;
            ReleaseElement(xe);
            if (named) {
                FailStart(&copy);
                ZelStringDestruct(&copy);
            }
            p_->state = ZEL_XSDPARSERSTATE_Error;
            return true;
        }
    }
    if ((p_->flags & ZEL_XSDPARSERFLAG_TreatSeqAsAll) && !SwitchChain(xe)) return FailElement(xe);
    for (;;) {
        Frame *top = Top();
        int r = StartRule(top, xe);
        if (r == kTaken) return true; // the record belongs to a frame now
        if (r == kTakenDone) {
            if (!OwnedByAFrame(xe)) ReleaseElement(xe);
            return true;
        }
        // An element that nothing inside its open parent takes is never handed past that
        // parent (its end tag has not come): it is extra content, skipped with its subtree.
        if (r == kNotHere && top->kind == FRAMEKIND_Element && top->matched &&
            P(top)->kind == ZEL_XSDPARTICLEKIND_Element) {
            if (Undeclared(xe) != kTakenDone) break;
            ReleaseElement(xe);
            return true;
        }
        if (r == kNotHere && !(top->kind == FRAMEKIND_Element && top->boundary) && p_->stackTop > 1) {
            if (Complete() || !storeFailed_) continue; // a value refused by the count rules is dropped
        }
        break;
    }
    return FailElement(xe);
}

bool Parser::FailElement(ElementRecord *xe)
{
    // Recovery may destroy the frame that took the record: decide before.
    bool owned = OwnedByAFrame(xe);
    ZelString written;
    if (ZelStringConstructCopy(&written, &xe->element) == nullptr) ZelStringConstructDefault(&written, p_->allocator);
    if (!owned) ReleaseElement(xe);
    FailStart(&written);
    ZelStringDestruct(&written);
    return true;
}

bool Parser::OnEnd(const ZelString *name)
{
    bool result = true;
    switch (p_->state) {
    case ZEL_XSDPARSERSTATE_ResetRequested:
        XSD_LOG(ZEL_LOGLEVEL_DEBUG, "Resetting the parser on end %s...", Name(name));
        DestroyRoot(p_);
        DestroyAll();
        p_->state = ZEL_XSDPARSERSTATE_Ready;
        return true;
    case ZEL_XSDPARSERSTATE_Error:
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "End<%s>:Parser is in error.", Name(name));
        return false;
    default:
        break;
    }
    // The local name, copied to the stack (a handler may reset the tokenizer, whose buffer
    // holds the name, while the end tag is processed): it is only compared and logged.
    ZelUint colon = Colon(name);
    const ZelUint from = colon == ZEL_NPOS ? 0 : colon + 1;
    char bytes[ZEL_XMLPARSER_MAX_NAME + 1];
    const ZelUint length = ZelStringLength(name) - from;
    if (length >= sizeof bytes) {
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "End<%s>: StringConstructCopy failed.", Name(name));
        p_->state = ZEL_XSDPARSERSTATE_Error;
        return false;
    }
    std::memcpy(bytes, ZelStringCStr(name) + from, length);
    bytes[length] = '\0';
    ZelString local = View(bytes, length);
    if (p_->state == ZEL_XSDPARSERSTATE_Recovering) {
        Frame *top = Top();
        if (top != nullptr && top->kind == FRAMEKIND_Element && top->element != nullptr &&
            ZelStringEqual(&top->element->local, &local)) {
            // A partly built unit that its parent refuses (its own start tag failed) is
            // dropped; the stream goes on with the next unit.
            Complete();
            if (p_->stackTop != 0) {
                p_->state = ZEL_XSDPARSERSTATE_Ready;
                XSD_LOG(ZEL_LOGLEVEL_ERROR, "Recovery complete, ready to parse elements");
            } else {
                XSD_LOG(ZEL_LOGLEVEL_ERROR, "Cannot recover parser from error");
                p_->state = ZEL_XSDPARSERSTATE_Error;
            }
        }
        return true;
    }
    XSD_LOG(ZEL_LOGLEVEL_DEBUG, "Processing E<%s>", Name(name));
    if (!EndFrames(name, &local)) FailEnd(&local);
    return result;
}

// The end tag through the frames, innermost first; false when it fails.
bool Parser::EndFrames(const ZelString *name, const ZelString *local)
{
    while (p_->stackTop != 0) {
        Frame *f = Top();
        switch (f->kind) {
        case FRAMEKIND_SimpleType: {
            if (f->skip) {
                Unbind(f, f->depth);
                if (--f->depth == 0) PopDestroy();
                return true;
            }
            if (f->wildcard && f->depth > 0) {
                if (!ZelStringAppendCStr(&f->text, "</") || !ZelStringAppend(&f->text, name) ||
                    !ZelStringAppendChar(&f->text, '>'))
                    return false;
                Unbind(f, f->depth);
                --f->depth;
                if (f->depth > 0 || !f->forAny) return true;
            }
            const ZelXsdSimpleType *st = ST(f);
            ZEL_ASSERT_TEXT(st->baseType != nullptr, "type->baseType != NULL", "EndElementHandler", kFile);
            if ((p_->flags & ZEL_XSDPARSERFLAG_Validate) && !st->baseType->validate(st->facetData, &f->text)) {
                // The text may be a credential: the report names its type and its length only.
                XSD_LOG(ZEL_LOGLEVEL_ERROR, "Data validation failed for simpletype <%s> of type %s (%lu bytes) at line %lu column %lu",
                    Name(name), st->name, static_cast<unsigned long>(ZelStringLength(&f->text)),
                    static_cast<unsigned long>(Line()), static_cast<unsigned long>(Column()));
                if (p_->flags & ZEL_XSDPARSERFLAG_ValidationIsError) return false;
            }
            if (!st->baseType->convXml2C(f->value, &f->text)) return false;
            if (!Complete()) return false;
            continue;
        }
        case FRAMEKIND_Element: {
            const ZelXsdParticle *pp = P(f);
            bool elementLike = pp->kind == ZEL_XSDPARTICLEKIND_Element || pp->kind == ZEL_XSDPARTICLEKIND_Any;
            // The end tag must close the element this frame matched: content that went
            // elsewhere (a wildcard further up) must not close an element early.
            if (f->matched && pp->kind == ZEL_XSDPARTICLEKIND_Element && f->element != nullptr &&
                !ZelStringEqual(&f->element->local, local))
                return false;
            if (!f->matched) {
                if (f->boundary) return false;
                if (!Complete()) return false;
                continue;
            }
            if (f->count < pp->maxOccurs) {
                f->matched = false;
                if (elementLike) return true;
                if (!Complete()) return false;
                continue;
            }
            if (p_->stackTop == 1) {
                if (Value(f) == nullptr) return false;
                void *value = f->value;
                f->value = nullptr;
                f->stringValue = false;
                if (p_->rootCallback != nullptr) {
                    p_->rootCallback(p_, value, p_->userData);
                    pp->destroy(value, p_->allocator);
                } else {
                    if (p_->rootValue != nullptr) pp->destroy(p_->rootValue, p_->allocator);
                    p_->rootValue = value;
                }
            }
            if (f->boundary && f->element != nullptr && !ZelStringEqual(&f->element->local, local)) return false;
            if (!Complete()) return false;
            if (elementLike) return true;
            continue;
        }
        case FRAMEKIND_Choice:
        case FRAMEKIND_Sequence:
        case FRAMEKIND_All:
        case FRAMEKIND_ComplexType:
            if (!Complete()) return false;
            continue;
        default:
            ZEL_ASSERT_TEXT(false, "ZEL_FALSE", "EndElementHandler", kFile);
            return false;
        }
    }
    return true;
}

} // namespace zel::xsdparser
