// The schema parser's reports of failures that name where they stand: the frames open at a
// failure, innermost first, and a required member that the document left out.
#include "Xml/ZelXsdParserInternal.h"

namespace zel::xsdparser {

// The open frames as lines "<element.count>", "<CHOICE.count>" ... and "[ATTR=name]", logged as
// one record (none when no frame names anything).
void StackDump(const ZelXsdParser *p)
{
    // A local string using the parser's allocator collects the whole dump, so it reaches the log
    // as one record.
    ZelString dump;
    // With no string to build in, the dump is given up silently; nothing needs destructing yet.
    if (ZelStringConstructDefault(&dump, p->allocator) == nullptr) return;
    bool any = false;
    // Frames sit at positions 1 to stackTop, so counting down to 1 prints the innermost first, and
    // an empty stack skips the loop.
    for (ZelUint32 i = p->stackTop; i >= 1; --i) {
        const Frame *f = FrameAt(p, i);
        if (f->kind == FRAMEKIND_Element) {
            const ZelXsdParticle *pp = P(f);
            if (pp->kind == ZEL_XSDPARTICLEKIND_Element && pp->element != nullptr) {
                ZelStringAppendFormatted(&dump, "\t<%s.%d>\n", pp->element->name, static_cast<int>(f->count));
            } else if (pp->kind == ZEL_XSDPARTICLEKIND_Any) {
                ZelStringAppendFormatted(&dump, "\t<ANY.%d>\n", static_cast<int>(f->count));
            } else if (pp->kind == ZEL_XSDPARTICLEKIND_Group || pp->kind == ZEL_XSDPARTICLEKIND_GroupRef) {
                const ZelXsdCompositor *c = GroupOf(pp);
                // A missing compositor prints as SEQUENCE whatever the flags say. Choice is tested
                // before the flag, so TreatSeqAsAll turns a sequence into ALL but leaves a CHOICE
                // as it is.
                const char *k = c == nullptr ? "SEQUENCE"
                                : c->kind == ZEL_XSDCOMPOSITORKIND_Choice ? "CHOICE"
                                : c->kind == ZEL_XSDCOMPOSITORKIND_All || (p->flags & ZEL_XSDPARSERFLAG_TreatSeqAsAll)
                                    ? "ALL"
                                    : "SEQUENCE";
                ZelStringAppendFormatted(&dump, "\t<%s.%d>\n", k, static_cast<int>(f->count));
            } else {
                // Skips setting any, so a frame without a printable name cannot cause an empty
                // dump to be logged.
                continue;
            }
            any = true;
        } else if (f->kind == FRAMEKIND_Attribute) {
            const ZelXsdAttributeUse *u = static_cast<const ZelXsdAttributeUse *>(f->descriptor);
            // A reference use has its declaration in the use it points to, so one step through the
            // cell finds the name.
            const ZelXsdAttributeUse *target = u->kind == ZEL_XSDATTRUSEKIND_Reference ? u->referenceCell->use : u;
            ZelStringAppendFormatted(&dump, "\t[ATTR=%s]\n", target->declaration->name);
            any = true;
        }
    }
    if (any) XSD_LOG(ZEL_LOGLEVEL_ERROR, "Stack Dump\n%s", ZelStringCStr(&dump));
    ZelStringDestruct(&dump);
}

// Position comes from where the tokenizer stands now, which is where the absence was noticed. A
// null before selects the wording without a following element.
void ReportMissing(const ZelXsdParser *p, const ZelXsdParticle *particle, const char *before)
{
    // Looks through a single reference: a particle that refers to an element particle is reported
    // by that element's name. Groups, wildcards and references to them give null and print as
    // "(group)".
    const ZelXsdElement *d = particle->kind == ZEL_XSDPARTICLEKIND_Element ? particle->element
                             : particle->kind == ZEL_XSDPARTICLEKIND_ElementRef &&
                                     particle->referenceCell->particle->kind == ZEL_XSDPARTICLEKIND_Element
                                 ? particle->referenceCell->particle->element
                                 : nullptr;
    const char *name = d != nullptr ? d->name : "(group)";
    if (before != nullptr)
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Required element <%s> is missing before <%s> at line %lu column %lu", name, before,
            static_cast<unsigned long>(ZelXmlParserGetLine(&p->tokenizer)), static_cast<unsigned long>(ZelXmlParserGetColumn(&p->tokenizer)));
    else
        XSD_LOG(ZEL_LOGLEVEL_ERROR, "Required element <%s> is missing at line %lu column %lu", name,
            static_cast<unsigned long>(ZelXmlParserGetLine(&p->tokenizer)), static_cast<unsigned long>(ZelXmlParserGetColumn(&p->tokenizer)));
}

} // namespace zel::xsdparser
