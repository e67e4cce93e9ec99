// A census of a generated schema's descriptor records: every record reachable from the global
// element particles it is given, by kind, the distinct callbacks they carry, the declarations'
// names and occurrences, and the declarations whose hash, namespace, qualified flag or second
// name is not the schema's. The schema tests compare its figures with the schema's catalogue.
#ifndef ZEL_TEST_XSD_CENSUS_H
#define ZEL_TEST_XSD_CENSUS_H

#include <map>
#include <set>
#include <string>
#include <utility>

#include "Xml/ZelXsdBuiltinTypes.h"
#include "Xml/ZelXsdParser.h"

namespace zeltest {

// Every record reachable from the schema's global element particles, by kind.
struct XsdCensus {
    std::set<const void *> complexTypes, enumTypes, valueTypes, typeRefs, globalElements, globalParticles, groups,
        groupParticles, nestedGroupParticles, localElements, localParticles, refParticles, wildcardParticles, refCells,
        groupCells, wildcardCells, callbacks;
    // Records of imported schemas that this schema's records point to; their own records are
    // not walked (the imported schema's census counts them).
    std::set<const void *> foreignTypes, foreignGlobals;
    std::set<std::string> names; // every element declaration's name
    std::map<std::string, int> references;            // referenced global element: references to it
    std::map<std::string, int> localOccurs, refOccurs; // "min/max": particles so bounded
    std::map<std::string, int> valueKinds;            // member particles by the kind of their value
    int sequences = 0, choices = 0;
    int badDeclarations = 0;     // hash, namespace, check flag or second name not as the schema gives

    // The namespace and qualified flag every declaration of the schema carries.
    explicit XsdCensus(std::string ns, ZelUint32 nsCheck = 1) : ns_(std::move(ns)), nsCheck_(nsCheck) {}

    static bool Builtin(const ZelXsdTypeRef *t)
    {
        return t == &ZelXsdTypeRef_ZelString || t == &ZelXsdTypeRef_ZelInt || t == &ZelXsdTypeRef_ZelUint || t == &ZelXsdTypeRef_ZelBool ||
               t == &ZelXsdTypeRef_AnyType;
    }
    void Fn(const void *f)
    {
        if (f != nullptr) callbacks.insert(f);
    }
    template <class F>
    void Fn(F f)
    {
        Fn(reinterpret_cast<const void *>(f));
    }
    void Particle(const ZelXsdParticle *p) { Fn(p->create), Fn(p->destroy), Fn(p->assign); }

    void Declaration(const ZelXsdElement *e)
    {
        names.insert(e->name);
        if (e->hash != ZelXsdHash(e->name) || std::string(e->ns) != ns_ || (e->nsCheck & ZEL_XSDELEMENT_NS_CHECK) != nsCheck_ ||
            std::string(e->alias) != "" || e->aliasHash != 0)
            ++badDeclarations;
        Type(e->type);
    }

    void Type(const ZelXsdTypeRef *t)
    {
        if (Builtin(t) || !typeRefs.insert(t).second) return;
        if (t->kind == ZEL_XSDTYPEKIND_Simple) {
            enumTypes.insert(t->simple);
            valueTypes.insert(t->simple->baseType);
            Fn(t->simple->create), Fn(t->simple->destroy);
            return;
        }
        const ZelXsdComplexType *c = t->complex;
        if (c->ns != nullptr && std::string(c->ns) != ns_) {
            foreignTypes.insert(c);
            return;
        }
        complexTypes.insert(c);
        Fn(c->create), Fn(c->destroy), Fn(c->setChild);
        Group(c->content, false);
    }

    // A model group, or a reference to a named group (counted with the nested ones).
    void Group(const ZelXsdParticle *p, bool nested)
    {
        (nested || p->kind == ZEL_XSDPARTICLEKIND_GroupRef ? nestedGroupParticles : groupParticles).insert(p);
        Particle(p);
        const ZelXsdCompositorCell *cell = p->kind == ZEL_XSDPARTICLEKIND_GroupRef ? p->groupRefCell : p->groupCell;
        groupCells.insert(cell);
        const ZelXsdCompositor *g = cell->compositor;
        if (!groups.insert(g).second) return;
        ++(g->kind == ZEL_XSDCOMPOSITORKIND_Sequence ? sequences : choices);
        Fn(g->create), Fn(g->destroy), Fn(g->setChild);
        for (ZelUint32 i = 0; i < g->count; ++i) Member(g->particles[i]);
    }

    static std::string Occurs(const ZelXsdParticle *m)
    {
        return std::to_string(m->minOccurs) + "/" + (m->maxOccurs == ZEL_XSD_UNBOUNDED ? "n" : std::to_string(m->maxOccurs));
    }
    // The kind of value a member particle builds: the callback families of the member particles.
    void ValueKind(const ZelXsdParticle *m, const ZelXsdTypeRef *t)
    {
        const char *kind = m->maxOccurs != 1 ? "repeated"
                           : t == &ZelXsdTypeRef_ZelString ? "string"
                           : t == &ZelXsdTypeRef_ZelInt || t == &ZelXsdTypeRef_ZelUint ? "int"
                           : t == &ZelXsdTypeRef_ZelBool ? "boolean"
                           : t->kind == ZEL_XSDTYPEKIND_Simple ? "enumeration"
                                                               : "complex";
        ++valueKinds[kind];
    }

    void Member(const ZelXsdParticle *m)
    {
        switch (m->kind) {
        case ZEL_XSDPARTICLEKIND_Element:
            if (localParticles.insert(m).second) ++localOccurs[Occurs(m)], ValueKind(m, m->element->type);
            localElements.insert(m->element);
            Particle(m);
            Declaration(m->element);
            break;
        case ZEL_XSDPARTICLEKIND_ElementRef:
            if (refParticles.insert(m).second) {
                ++refOccurs[Occurs(m)];
                ++references[m->referenceCell->particle->element->name];
                ValueKind(m, m->referenceCell->particle->element->type);
            }
            refCells.insert(m->referenceCell);
            Particle(m);
            if (std::string(m->referenceCell->particle->element->ns) != ns_) foreignGlobals.insert(m->referenceCell->particle);
            else Global(m->referenceCell->particle);
            break;
        case ZEL_XSDPARTICLEKIND_Any:
            wildcardParticles.insert(m);
            wildcardCells.insert(m->anyCell);
            Particle(m);
            break;
        case ZEL_XSDPARTICLEKIND_Group:
        case ZEL_XSDPARTICLEKIND_GroupRef: Group(m, true); break;
        default: ++badDeclarations; break;
        }
    }

    void Global(const ZelXsdParticle *p)
    {
        if (!globalParticles.insert(p).second) return;
        globalElements.insert(p->element);
        Particle(p);
        Declaration(p->element);
    }

private:
    std::string ns_;
    ZelUint32 nsCheck_;
};

} // namespace zeltest

#endif
