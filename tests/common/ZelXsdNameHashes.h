// The element declarations a generated schema's descriptor records reach from its document
// elements, with their name hashes, and the check of those hashes against Python's h*33+c
// (modulo 2^32) computed by python3 itself.
#ifndef ZEL_TESTS_XSD_NAME_HASHES_H
#define ZEL_TESTS_XSD_NAME_HASHES_H

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Xml/ZelXsd.h"
#include "common/ZelPeerProcess.h"

namespace zeltest {

struct XsdDeclaration {
    ZelUint32 hash;
    ZelUint32 nsCheck;
};

// Walks depth first from one particle, adding each element it meets to `out`. Particles of other
// kinds, such as element references and wildcards, add nothing and are not followed.
inline void XsdCollectElements(const ZelXsdParticle *p, std::map<std::string, XsdDeclaration> &out,
                               std::set<const void *> &seen)
{
    // Marking the particle before going deeper ends the recursion when a type contains itself,
    // directly or through a group.
    if (p == nullptr || !seen.insert(p).second) return;
    if (p->kind == ZEL_XSDPARTICLEKIND_Element && p->element != nullptr) {
        // Keyed by name alone, so when two declarations share a name the one visited last is kept.
        out[p->element->name] = {p->element->hash, p->element->nsCheck};
        const ZelXsdTypeRef *t = p->element->type;
        if (t != nullptr && t->kind == ZEL_XSDTYPEKIND_Complex && t->complex != nullptr)
            XsdCollectElements(t->complex->content, out, seen);
    } else if (p->kind == ZEL_XSDPARTICLEKIND_Group || p->kind == ZEL_XSDPARTICLEKIND_GroupRef) {
        const ZelXsdCompositorCell *cell = p->kind == ZEL_XSDPARTICLEKIND_Group ? p->groupCell : p->groupRefCell;
        if (cell == nullptr || cell->compositor == nullptr) return;
        for (ZelUint32 i = 0; i < cell->compositor->count; ++i) XsdCollectElements(cell->compositor->particles[i], out, seen);
    }
}

// Every element declaration of the schema by name.
inline std::map<std::string, XsdDeclaration> XsdElements(const ZelXsdSchema &schema)
{
    std::map<std::string, XsdDeclaration> out;
    std::set<const void *> seen;
    // The schema's element list ends with a null pointer. Sharing `seen` across the roots walks
    // common content once.
    for (const ZelXsdParticle *const *p = schema.elements; *p != nullptr; ++p) XsdCollectElements(*p, out, seen);
    return out;
}

// Each declaration's hash equals what python3 computes for its name.
inline void ExpectPythonNameHashes(const std::map<std::string, XsdDeclaration> &elements)
{
    // After -c, sys.argv[1:] holds just the names. For "ab" the script computes 97, then 97 * 33 +
    // 98 = 3299.
    std::vector<std::string> argv = {"python3", "-c",
                                     "import sys\n"
                                     "for n in sys.argv[1:]:\n"
                                     "    h = 0\n"
                                     "    for c in n.encode(): h = (h * 33 + c) % 2**32\n"
                                     "    print(n, h)\n"};
    for (const auto &[name, declaration] : elements) argv.push_back(name);
    const ProgramResult result = RunProgram(argv);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(result.exitCode, 0);
    std::istringstream lines(result.out);
    // Splitting on whitespace works because an XML name contains none, so each line reads as a
    // name and a number.
    std::string name;
    ZelUint32 expected = 0;
    std::size_t n = 0;
    while (lines >> name >> expected) {
        const auto at = elements.find(name);
        ASSERT_NE(at, elements.end()) << name;
        EXPECT_EQ(at->second.hash, expected) << name;
        ++n;
    }
    // Catches output that stops early, which the loop alone would accept.
    EXPECT_EQ(n, elements.size());
}

} // namespace zeltest

#endif
