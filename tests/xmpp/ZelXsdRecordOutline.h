// For tests of generated schema code: the descriptor records reached from a global element
// written out as an outline (one line per record, with what the parser reads of it: names and
// hashes, each hash checked against the name, qualification, bounds, compositor kinds and
// counts, attribute uses), to compare with a schema's tables; and the trace of the parse
// callbacks, collected through the hook of Xml/ZelXsdParserTrace.h (the generated code of the
// XMPP family compiled with ZEL_XSD_TRACE_CALLBACKS).
#ifndef ZEL_TESTS_XSD_RECORD_OUTLINE_H
#define ZEL_TESTS_XSD_RECORD_OUTLINE_H

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsd.h"
#include "Xml/ZelXsdParserTrace.h"

namespace zeltest {

// One line per record reached from a global element: what the parser reads of it. Every name
// hash is checked against h = h * 33 + byte on the way (a mismatch is marked "(WRONG)").
class RecordOutline {
public:
    std::string Of(const ZelXsdParticle *global)
    {
        Particle(global, 0);
        return out_.str();
    }

private:
    std::ostringstream out_;
    std::vector<const void *> seen_;

    void Line(int depth, const std::string &text) { out_ << std::string(depth * 2, ' ') << text << "\n"; }

    static std::string Bounds(const ZelXsdParticle *p)
    {
        return std::to_string(p->minOccurs) + ".." + (p->maxOccurs == ZEL_XSD_UNBOUNDED ? "n" : std::to_string(p->maxOccurs));
    }

    std::string Hash(const char *name, ZelUint32 hash)
    {
        if (hash != ZelXsdHash(name)) return std::to_string(hash) + "(WRONG)";
        return std::to_string(hash);
    }

    static std::string TypeName(const ZelXsdTypeRef *t)
    {
        if (t == nullptr) return "-";
        return t->kind == ZEL_XSDTYPEKIND_Simple ? std::string("simple ") + t->simple->name : std::string(t->complex->name);
    }

    bool Seen(const void *record)
    {
        for (const void *s : seen_)
            if (s == record) return true;
        seen_.push_back(record);
        return false;
    }

    void Particle(const ZelXsdParticle *p, int depth)
    {
        std::string common(" ");
        common.append(Bounds(p)).append(" ns=").append(p->ns != nullptr ? p->ns : "-");
        if (p->handlerFlag != 0) common.append(" notify");
        if (p->create == nullptr || p->destroy == nullptr || p->assign == nullptr) common.append(" NO-CALLBACKS");
        switch (p->kind) {
        case ZEL_XSDPARTICLEKIND_Element: {
            const ZelXsdElement *e = p->element;
            Line(depth, std::string("element ") + e->name + " h=" + Hash(e->name, e->hash) + " q=" + std::to_string(e->nsCheck & ZEL_XSDELEMENT_NS_CHECK) +
                            (e->alias[0] != '\0' || e->aliasHash != 0 ? " ALIAS" : "") + common + " type=" + TypeName(e->type));
            if (e->type != nullptr && e->type->kind == ZEL_XSDTYPEKIND_Complex) Complex(e->type->complex, depth + 1);
            break;
        }
        case ZEL_XSDPARTICLEKIND_ElementRef: {
            const ZelXsdElement *e = p->referenceCell->particle->element;
            Line(depth, std::string("ref ") + e->name + " ns=" + e->ns + " " + Bounds(p));
            break;
        }
        case ZEL_XSDPARTICLEKIND_Attributes:
            Attributes(p->attributesCell->attributes, depth, common);
            break;
        case ZEL_XSDPARTICLEKIND_Group: {
            const ZelXsdCompositor *g = p->groupCell->compositor;
            static const char *const kinds[] = {"choice", "sequence", "all"};
            Line(depth, std::string("group ") + (g->kind < 3 ? kinds[g->kind] : "?") + " n=" + std::to_string(g->count) +
                            (g->discard != 0 ? " discard" : "") + common);
            for (ZelUint32 i = 0; i < g->count; ++i) Particle(g->particles[i], depth + 1);
            break;
        }
        case ZEL_XSDPARTICLEKIND_Any:
            Line(depth, "any" + common);
            break;
        default:
            Line(depth, "kind " + std::to_string(p->kind) + common);
            break;
        }
    }

    void Complex(const ZelXsdComplexType *t, int depth)
    {
        if (Seen(t)) return;
        Line(depth, std::string("complex ") + t->name + " ns=" + t->ns + (t->text != nullptr ? " text" : "") +
                        (t->base != nullptr ? " base" : ""));
        if (t->attributes != nullptr) Particle(t->attributes, depth + 1);
        if (t->content != nullptr) Particle(t->content, depth + 1);
    }

    void Attributes(const ZelXsdAttributeSet *set, int depth, const std::string &common)
    {
        Line(depth, "attributes n=" + std::to_string(set->count) + (set->anyAttribute != 0 ? " any" : "") + common);
        for (ZelUint32 i = 0; i < set->count; ++i) {
            const ZelXsdAttributeUse *u = set->uses[i];
            std::string line;
            if (u->kind == ZEL_XSDATTRUSEKIND_Reference) {
                const ZelXsdAttributeUse *r = u->referenceCell->use;
                line = std::string("use ref ") + r->declaration->name + (r == &ZelXmlNamespaceLangAttributeUse ? " (xml:lang)" : "");
            } else {
                line = std::string("use ") + u->declaration->name + " h=" + Hash(u->declaration->name, u->declaration->hash) +
                       " " + TypeName(u->declaration->type);
            }
            line += u->required != 0 ? " required" : " optional";
            line += std::string(" default='") + u->defaultValue + "'";
            Line(depth + 1, line);
        }
    }
};

// Collects the names of the callbacks a parse calls, while it lives.
class CallbackTrace {
public:
    CallbackTrace() { previous_ = ZelXsdSetTraceHook(&CallbackTrace::Hook, this); }
    ~CallbackTrace() { ZelXsdSetTraceHook(previous_, nullptr); }
    CallbackTrace(const CallbackTrace &) = delete;
    CallbackTrace &operator=(const CallbackTrace &) = delete;
    std::vector<std::string> names;

private:
    static void Hook(const char *callback, void *context) { static_cast<CallbackTrace *>(context)->names.emplace_back(callback); }
    ZelXsdTraceHook previous_ = nullptr;
};

// One global element and the outline its records must give: the rows of a schema's table test.
struct RecordCase {
    const char *name;
    const ZelXsdParticle *global;
    const char *outline;
};

// Each global element's outline equal to its row's (gtest expectations, one per row).
template <std::size_t N>
void ExpectRecordOutlines(const RecordCase (&rows)[N])
{
    for (const RecordCase &c : rows) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecordOutline().Of(c.global), c.outline);
    }
}

} // namespace zeltest

#endif
