// The descriptor records of the conference control schema, walked from the document element
// and the two global elements that other schemas' stanzas hold: the counts of types,
// enumerations, particles by kind, compositors, attribute uses, compact names and callbacks that
// the schema's design gives, the name hashes, and the records' own namespace.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "Cncp/ZelCncp.h"
#include "Xml/ZelXsd.h"
#include "Xsd/ZelCncpXsd.h"

namespace cncp_descriptors_test {
namespace {

// The walk is a depth-first descent that starts at an element: Element passes its type to TypeRef,
// TypeRef enters Type, and Type goes on to its content through Particle and Compositor, which lead
// back to Element. A type or compositor is descended into on its first visit, while the particle
// counters go up for each particle met inside one. Mismatches are gathered as text, so one broken
// record does not hide the next.
struct Walk {
    std::set<const ZelXsdComplexType *> types;
    std::set<const ZelXsdSimpleType *> enums;
    std::set<const ZelXsdCompositor *> compositors;
    unsigned elements = 0, wildcards = 0, compositorParticles = 0, attributeGroups = 0, bases = 0;
    unsigned sequences = 0, choices = 0, attributeUses = 0, anyAttributes = 0, compact = 0;
    unsigned unboundedElements = 0, unboundedWildcards = 0, unboundedCompositors = 0;
    unsigned callbacks = 0; // the records' own create, destroy, assign and set-child functions
    std::string faults;

    // A null namespace counts as foreign. TypeRef uses this to stay out of types that belong to
    // other schemas.
    bool Ours(const char *ns) const { return ns != nullptr && std::strcmp(ns, ZELCNCP_NAMESPACE) == 0; }

    void Fault(const std::string &what) { faults += what + "\n"; }

    template <class... F>
    void Count(F... f)
    {
        // The callbacks have different signatures, so each is tested against null by itself and
        // the fold adds up the ones. A fold over + has no value for an empty pack, so a call needs
        // at least one argument.
        callbacks += ((f != nullptr ? 1u : 0u) + ...);
    }

    void ParticleCallbacks(const ZelXsdParticle *p) { Count(p->create, p->destroy, p->assign); }

    void TypeRef(const ZelXsdTypeRef *t)
    {
        if (t->kind == ZEL_XSDTYPEKIND_Complex && Ours(t->complex->ns)) Type(t->complex);
        // The insert stands last in the condition, so foreign simple types stay out of the set and
        // an enumeration used by several elements has its callbacks counted once.
        if (t->kind == ZEL_XSDTYPEKIND_Simple && Ours(t->simple->ns) && enums.insert(t->simple).second)
            Count(t->simple->create, t->simple->destroy);
    }

    // There is no visited set for elements. One that two particles refer to is checked twice and
    // adds two to the compact count if it has a compact name.
    void Element(const ZelXsdElement *e)
    {
        if (e->hash != ZelXsdHash(e->name)) Fault(std::string("hash of ") + e->name);
        if (e->nsCheck != 0) Fault(std::string("namespace check on ") + e->name);
        if (!Ours(e->ns)) Fault(std::string("namespace of ") + e->name);
        // An empty alias means there is no compact name, and its hash must then be zero.
        if (e->alias[0] != '\0') {
            ++compact;
            if (e->aliasHash != ZelXsdHash(e->alias)) Fault(std::string("hash of ") + e->alias);
        } else if (e->aliasHash != 0) {
            Fault(std::string("compact hash without a name on ") + e->name);
        }
        TypeRef(e->type);
    }

    void Particle(const ZelXsdParticle *p)
    {
        ParticleCallbacks(p);
        switch (p->kind) {
        case ZEL_XSDPARTICLEKIND_Element:
            ++elements;
            unboundedElements += p->maxOccurs == ZEL_XSD_UNBOUNDED;
            Element(p->element);
            break;
        case ZEL_XSDPARTICLEKIND_Any:
            ++wildcards;
            unboundedWildcards += p->maxOccurs == ZEL_XSD_UNBOUNDED;
            break;
        case ZEL_XSDPARTICLEKIND_Group:
        // The two kinds keep their cell in different members, but both cells lead to a compositor.
        // The particle is counted even when Compositor returns at once because it has been there
        // before.
        case ZEL_XSDPARTICLEKIND_GroupRef:
            ++compositorParticles;
            unboundedCompositors += p->maxOccurs == ZEL_XSD_UNBOUNDED;
            Compositor((p->kind == ZEL_XSDPARTICLEKIND_Group ? p->groupCell : p->groupRefCell)->compositor);
            break;
        default:
            Fault("particle of kind " + std::to_string(p->kind) + " inside a compositor");
        }
    }

    void Compositor(const ZelXsdCompositor *c)
    {
        // The record is marked before its particles are walked, so a compositor that contains
        // itself through its elements' types does not recurse without end.
        if (!compositors.insert(c).second) return;
        Count(c->create, c->destroy, c->setChild);
        sequences += c->kind == ZEL_XSDCOMPOSITORKIND_Sequence;
        choices += c->kind == ZEL_XSDCOMPOSITORKIND_Choice;
        for (ZelUint32 i = 0; i < c->count; ++i) Particle(c->particles[i]);
    }

    void Type(const ZelXsdComplexType *t)
    {
        if (!types.insert(t).second) return;
        Count(t->create, t->destroy, t->setChild);
        if (t->attributes == nullptr || t->content == nullptr) Fault(std::string(t->name) + " without attributes or content");
        // A missing part has been noted as a fault above. It is tested again here, and for the
        // content below, so that the walk goes on with whatever the type does have.
        if (t->attributes != nullptr) {
            ++attributeGroups;
            ParticleCallbacks(t->attributes);
            const ZelXsdAttributeSet *set = t->attributes->attributesCell->attributes;
            Count(set->create, set->destroy, set->setChild);
            // The wildcard's own use is part of the set, so its callbacks are counted whether or
            // not anyAttribute is set.
            Count(set->anyAttributeUse.create, set->anyAttributeUse.destroy, set->anyAttributeUse.assign);
            attributeUses += set->count;
            anyAttributes += set->anyAttribute != 0;
            for (ZelUint32 i = 0; i < set->count; ++i) {
                Count(set->uses[i]->create, set->uses[i]->destroy, set->uses[i]->assign);
                const ZelXsdAttribute *a = set->uses[i]->declaration;
                if (a->hash != ZelXsdHash(a->name)) Fault(std::string("hash of attribute ") + a->name);
                TypeRef(a->type);
            }
        }
        // The base type itself is not entered: its particle's callbacks and its name are looked
        // at, but its attributes and content add nothing to the counts.
        if (t->base != nullptr) {
            ++bases;
            ParticleCallbacks(t->base);
            if (std::strcmp(t->base->baseCell->type->complex->name, "ZelProtocolHeaderInfo") != 0)
                Fault(std::string(t->name) + " extends another type than the header information");
        }
        if (t->content != nullptr) Particle(t->content);
    }
};

TEST(CncpDescriptors, CountsOfTheSchema)
{
    // One walk serves all three elements, so a type that several of them reach is counted once.
    Walk w;
    const ZelXsdParticle *globals[] = {&ZelCncpPacketElementParticle, &ZelCncpCommandsElementParticle,
                                       &ZelCncpRepliesElementParticle};
    for (const ZelXsdParticle *g : globals) {
        EXPECT_EQ(g->minOccurs, 1u);
        EXPECT_EQ(g->maxOccurs, 1u);
        // Element starts below the particle, so the callbacks of the global particles are added
        // here. For the same reason these three are missing from the element count of 86.
        w.ParticleCallbacks(g);
        w.Element(g->element);
    }
    EXPECT_EQ(w.faults, "");
    EXPECT_EQ(w.types.size(), 37u);
    EXPECT_EQ(w.enums.size(), 7u);
    EXPECT_EQ(w.elements, 86u);
    EXPECT_EQ(w.wildcards, 35u);
    EXPECT_EQ(w.compositorParticles, 39u);
    EXPECT_EQ(w.attributeGroups, 37u);
    EXPECT_EQ(w.bases, 2u);
    // As many compositors as compositor particles means that no compositor is reached from two
    // places; 35 sequences and 4 choices make up the 39.
    EXPECT_EQ(w.compositors.size(), 39u);
    EXPECT_EQ(w.sequences, 35u);
    EXPECT_EQ(w.choices, 4u);
    EXPECT_EQ(w.attributeUses, 41u);
    // Equal to the number of types: each of the 37 has an attribute group, and each group has an
    // attribute wildcard.
    EXPECT_EQ(w.anyAttributes, 37u);
    EXPECT_EQ(w.compact, 46u);
    EXPECT_EQ(w.unboundedElements, 10u);
    EXPECT_EQ(w.unboundedWildcards, 32u);
    EXPECT_EQ(w.unboundedCompositors, 1u); // the packet's items
    EXPECT_EQ(w.callbacks, 1193u);
    // The two hashes that the schema's design quotes.
    EXPECT_EQ(ZelXsdHash("id"), 3565u);
    // The hash of a single letter is its character code, 99 for c.
    EXPECT_EQ(ZelXsdHash("c"), 99u);
    // The document element is matched by its local name in any namespace.
    EXPECT_EQ(ZelCncpGetRootElements()[0]->element->nsCheck, 0u);
    EXPECT_STREQ(ZelCncpGetRootElements()[0]->element->name, "packet");
}

} // namespace
} // namespace cncp_descriptors_test
