// The descriptor records of the user-service schema, walked from the messages that the test
// document element holds: how many of each kind there are and how many distinct callbacks they
// carry, the declarations' names and hashes, and the callbacks that the parser reaches through
// them (set-child by particle identity, the appends of repeated members, the small-letter
// elements calling their capitalised type's functions).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Os/ZelMemory.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xml/ZelXsdBuiltinTypes.h"
#include "Xml/ZelXsdParser.h"
#include "Xsd/ZelPortalUserProtocolXsd.h"
#include "common/ZelLedgerAllocator.h"
#include "common/ZelPortalUserFixtures.h"

namespace portal_user_records_test {
namespace {


// Every record reachable from the schema's global element particles, by kind.
struct Census {
    std::set<const void *> complexTypes, enumTypes, valueTypes, typeRefs, globalElements, globalParticles, groups,
        groupParticles, nestedGroupParticles, localElements, localParticles, refParticles, wildcardParticles, refCells,
        groupCells, wildcardCells, callbacks;
    std::set<std::string> names; // every element declaration's name
    int badDeclarations = 0;     // hash, namespace, check flag or second name not as the schema gives

    static bool Builtin(const ZelXsdTypeRef *t)
    {
        return t == &ZelXsdTypeRef_ZelString || t == &ZelXsdTypeRef_ZelInt || t == &ZelXsdTypeRef_ZelBool ||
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
        if (e->hash != ZelXsdHash(e->name) || std::string(e->ns) != ZELPORTALUSERPROTOCOL_NAMESPACE || e->nsCheck != 1 ||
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
        complexTypes.insert(c);
        Fn(c->create), Fn(c->destroy), Fn(c->setChild);
        Group(c->content, false);
    }

    void Group(const ZelXsdParticle *p, bool nested)
    {
        (nested ? nestedGroupParticles : groupParticles).insert(p);
        Particle(p);
        groupCells.insert(p->groupCell);
        const ZelXsdCompositor *g = p->groupCell->compositor;
        if (!groups.insert(g).second) return;
        Fn(g->create), Fn(g->destroy), Fn(g->setChild);
        for (ZelUint32 i = 0; i < g->count; ++i) Member(g->particles[i]);
    }

    void Member(const ZelXsdParticle *m)
    {
        switch (m->kind) {
        case ZEL_XSDPARTICLEKIND_Element:
            localParticles.insert(m);
            localElements.insert(m->element);
            Particle(m);
            Declaration(m->element);
            break;
        case ZEL_XSDPARTICLEKIND_ElementRef:
            refParticles.insert(m);
            refCells.insert(m->referenceCell);
            Particle(m);
            Global(m->referenceCell->particle);
            break;
        case ZEL_XSDPARTICLEKIND_Any:
            wildcardParticles.insert(m);
            wildcardCells.insert(m->anyCell);
            Particle(m);
            break;
        case ZEL_XSDPARTICLEKIND_Group: Group(m, true); break;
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
};

Census TakeCensus()
{
    Census c;
    const ZelXsdCompositor *body = zeltest::PortalBodyChoice();
    for (ZelUint32 i = 0; i < body->count; ++i) {
        const ZelXsdParticle *alt = body->particles[i];
        if (alt->kind == ZEL_XSDPARTICLEKIND_ElementRef) c.Global(alt->referenceCell->particle);
        else c.Type(alt->element->type); // the fault detail, the one type the messages do not reach
    }
    return c;
}

TEST(PortalUserRecords, TheSchemaHasItsRecordsAndCallbacksOnceEach)
{
    const Census c = TakeCensus();
    EXPECT_EQ(c.complexTypes.size(), 185u);
    EXPECT_EQ(c.enumTypes.size(), 9u);
    EXPECT_EQ(c.valueTypes.size(), 9u);
    EXPECT_EQ(c.typeRefs.size(), 194u);
    EXPECT_EQ(c.globalElements.size(), 188u);
    EXPECT_EQ(c.globalParticles.size(), 188u);
    EXPECT_EQ(c.groups.size(), 188u);
    EXPECT_EQ(c.groupParticles.size(), 185u);
    EXPECT_EQ(c.nestedGroupParticles.size(), 3u);
    EXPECT_EQ(c.localElements.size(), 264u);
    EXPECT_EQ(c.localParticles.size(), 264u);
    EXPECT_EQ(c.refParticles.size(), 86u);
    EXPECT_EQ(c.wildcardParticles.size(), 10u);
    EXPECT_EQ(c.groupCells.size(), 188u);
    // A global element's particle has one cell that every reference to it shares, and the
    // wildcards share the any-type's: 16 referenced elements, one cell for the ten wildcards.
    EXPECT_EQ(c.refCells.size(), 16u);
    EXPECT_EQ(c.wildcardCells.size(), 1u);
    // 573 of the types, 564 of the global elements, 564 of the groups, 1,644 of the particles.
    EXPECT_EQ(c.callbacks.size(), 3345u);
    EXPECT_EQ(c.badDeclarations, 0);
}

TEST(PortalUserRecords, DeclarationsCarryTheirNamesHashes)
{
    struct Row {
        const char *name;
        ZelUint32 hash;
    } const rows[] = {{"OK", 0x00000A7Au}, {"conferenceID", 0x586EB0C5u}};
    for (const Row &r : rows) EXPECT_EQ(ZelXsdHash(r.name), r.hash) << r.name;
    EXPECT_EQ(ZelPortalUserProtocolOKElementParticle.element->hash, 0x00000A7Au);
    // A small first letter is part of the name and of its hash.
    const ZelXsdElement *mute = ZelPortalUserProtocolMuteAudioClientAllRequestElementParticle.element;
    EXPECT_STREQ(mute->name, "muteAudioClientAllRequest");
    EXPECT_EQ(mute->hash, ZelXsdHash("muteAudioClientAllRequest"));
    EXPECT_NE(mute->hash, ZelXsdHash("MuteAudioClientAllRequest"));
}

} // namespace
} // namespace portal_user_records_test
