// Documents of every user-service message, made by walking the descriptor records from the test
// document element "body" (tests/fixtures/portal/portaluserroot.xsd): for each message one with
// its required members only and one with every member (lists of two, the last alternative of a
// choice, open content), each with the values it carries listed in document order as
// "path=text" so that a reader that is not ours can be checked against them. The text is what
// the generated writers write for the value the document holds (the user-service namespace
// declared where user-service content begins), so a document read and written again gives the
// same bytes.
#ifndef ZEL_TESTS_PORTAL_USER_FIXTURES_H
#define ZEL_TESTS_PORTAL_USER_FIXTURES_H

#include <string>
#include <vector>

#include "Os/ZelMemory.h"
#include "Xml/ZelXsd.h"
#include "Xml/ZelXsdBuiltinTypes.h"
#include "Xsd/ZelPortalUserProtocolXsd.h"
#include "Xsd/ZelPortalUserRootXsd.h"
#include "common/ZelPortalUserText.h"

namespace zeltest {

// The open content the fixtures carry: an element of a foreign namespace, bound to a prefix.
inline const char *PortalOpenContent() { return "<o:openNote xmlns:o=\"urn:tesmo:test:open\">kept</o:openNote>"; }

struct PortalFixture {
    std::string name;                // element name, then ".required" or ".all"
    std::string text;                // the document: <body>message</body>
    std::vector<std::string> values; // "path=text" in document order, path from "body"
};

namespace portal_fixture_detail {

// The text of an enumeration's code, written by the enumeration's own writer ("" past the last).
inline std::string EnumText(const char *type, ZelUint32 code)
{
    struct Writer {
        const char *name;
        ZelBool (*encode)(const ZelUint32 *, const char *, const char *, const char *, const char *, ZelUint32,
                          ZelString *);
    };
#define ZEL_PORTAL_ENUM_WRITER(E) {"ZelPortalUserProtocol" #E, ZelPortalUserProtocol##E##Encode}
    static const Writer writers[] = {ZEL_PORTAL_ENUM_WRITER(OK),         ZEL_PORTAL_ENUM_WRITER(ClientType),
                                     ZEL_PORTAL_ENUM_WRITER(MemberMode), ZEL_PORTAL_ENUM_WRITER(EntityType),
                                     ZEL_PORTAL_ENUM_WRITER(Language),   ZEL_PORTAL_ENUM_WRITER(MemberStatus),
                                     ZEL_PORTAL_ENUM_WRITER(RoomStatus), ZEL_PORTAL_ENUM_WRITER(SortDir),
                                     ZEL_PORTAL_ENUM_WRITER(AccessOptionName)};
#undef ZEL_PORTAL_ENUM_WRITER
    for (const Writer &w : writers) {
        if (std::string(w.name) == type) {
            if (std::string(type) == "ZelPortalUserProtocolOK" && code > 0) return ""; // writes "OK" for any code
            return PortalWrite(w.encode, &code, "", "", "");
        }
    }
    return "?";
}

inline std::string Escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

class Builder {
public:
    Builder(bool all, PortalFixture &f) : all_(all), f_(f) {}

    // An element; `scope` is the namespace in effect around it.
    void Element(const ZelXsdElement *e, const std::string &path, const char *scope)
    {
        const std::string p = path + "/" + e->name;
        const bool declare = e->ns != nullptr && std::string(e->ns) != scope;
        f_.text += std::string("<") + e->name + (declare ? std::string(" xmlns=\"") + e->ns + "\"" : "") + ">";
        const ZelXsdTypeRef *t = e->type;
        if (t->kind == ZEL_XSDTYPEKIND_Complex) {
            if (t->complex->content != nullptr) Particle(t->complex->content, p, e->ns != nullptr ? e->ns : "");
        } else {
            const std::string text = Simple(t->simple, e->name);
            f_.text += Escaped(text);
            f_.values.push_back(p + "=" + text);
        }
        f_.text += std::string("</") + e->name + ">";
    }

private:
    std::string Simple(const ZelXsdSimpleType *s, const std::string &name)
    {
        if (s == &ZelXsdSimpleType_ZelString) return all_ ? "a-" + name + " <&> \"q\"" : "r-" + name;
        if (s == &ZelXsdSimpleType_ZelInt) return all_ ? "-2147483648" : "7";
        if (s == &ZelXsdSimpleType_ZelBool) return all_ ? "true" : "false";
        if (!all_) return EnumText(s->name, 0);
        ZelUint32 last = 0;
        while (!EnumText(s->name, last + 1).empty()) ++last;
        return EnumText(s->name, last);
    }

    void Member(const ZelXsdParticle *m, const std::string &path, const char *scope)
    {
        const ZelUint32 count = all_ ? (m->maxOccurs == 1 ? 1 : 2) : m->minOccurs;
        for (ZelUint32 i = 0; i < count; ++i) {
            switch (m->kind) {
            case ZEL_XSDPARTICLEKIND_Element: Element(m->element, path, scope); break;
            case ZEL_XSDPARTICLEKIND_ElementRef: Element(m->referenceCell->particle->element, path, scope); break;
            case ZEL_XSDPARTICLEKIND_Any:
                f_.text += PortalOpenContent();
                f_.values.push_back(path + "/openNote=kept");
                break;
            case ZEL_XSDPARTICLEKIND_Group: Particle(m, path, scope); break;
            default: f_.text += "?"; break;
            }
        }
    }

    void Particle(const ZelXsdParticle *p, const std::string &path, const char *scope)
    {
        const ZelXsdCompositor *g = p->groupCell->compositor;
        if (g->kind == ZEL_XSDCOMPOSITORKIND_Sequence) {
            for (ZelUint32 i = 0; i < g->count; ++i) Member(g->particles[i], path, scope);
            return;
        }
        // A choice: the first alternative unless it may be left out, or the last with everything.
        const ZelXsdParticle *alt = all_ ? g->particles[g->count - 1] : g->particles[0];
        if (!all_ && alt->minOccurs == 0) return;
        const ZelXsdParticle one = [&] {
            ZelXsdParticle o = *alt;
            o.minOccurs = o.maxOccurs = 1;
            return o;
        }();
        Member(&one, path, scope);
    }

    bool all_;
    PortalFixture &f_;
};

} // namespace portal_fixture_detail

// The alternatives of the test document element: the 188 messages and the fault "detail".
inline const ZelXsdCompositor *PortalBodyChoice()
{
    const ZelXsdElement *body = ZelPortalUserRootBodySchema.elements[0]->element;
    return body->type->complex->content->groupCell->compositor;
}

// The element an alternative of "body" stands for.
inline const ZelXsdElement *PortalBodyAlternative(const ZelXsdParticle *alt)
{
    return alt->kind == ZEL_XSDPARTICLEKIND_ElementRef ? alt->referenceCell->particle->element : alt->element;
}

// One document of the alternative with its required members only, or with every member.
inline PortalFixture PortalUserFixture(const ZelXsdParticle *alt, bool all)
{
    const ZelXsdElement *e = PortalBodyAlternative(alt);
    PortalFixture f{std::string(e->name) + (all ? ".all" : ".required"), "<body>", {}};
    portal_fixture_detail::Builder(all, f).Element(e, "body", "");
    f.text += "</body>";
    return f;
}

// Both documents of every alternative of complex type (a message or the fault detail).
inline std::vector<PortalFixture> PortalUserFixtures()
{
    std::vector<PortalFixture> out;
    const ZelXsdCompositor *choice = PortalBodyChoice();
    for (ZelUint32 i = 0; i < choice->count; ++i) {
        if (PortalBodyAlternative(choice->particles[i])->type->kind != ZEL_XSDTYPEKIND_Complex) continue;
        out.push_back(PortalUserFixture(choice->particles[i], false));
        out.push_back(PortalUserFixture(choice->particles[i], true));
    }
    return out;
}

// A document read through the test document element and written again by the generated writers;
// "!" when the parse fails.
inline std::string PortalReadAndWrite(const std::string &text, ZelAllocator *allocator = ZelAllocatorGetDefault())
{
    void *value = ZelXsdParseBuffer(text.data(), text.size(), &ZelPortalUserRootBodySchema, allocator);
    if (value == nullptr) return "!";
    const std::string out =
        PortalWrite(ZelPortalUserRootBodyEncode, static_cast<const ZelPortalUserRootBody *>(value), "body", "", "", allocator);
    ZelPortalUserRootBodySchema.elements[0]->destroy(value, allocator);
    return out;
}

} // namespace zeltest

#endif
