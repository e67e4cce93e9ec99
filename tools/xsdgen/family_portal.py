"""The portal family (the portal's user-service schemas): its constructors from the required
values, type-level setters and constants (zel:options "required-constructs", "type-setters",
"prefixed-constants", owned here; see options). Their setters' forms are the records'
(setters.setter_param).
"""

import re

from .errors import fail
from .names import CXX_KEYWORDS, ident
from .output import Out
from .layout import records_cached
from .handles import handle_table
from .setters import by_value_setter, choice_construct, cstr_setter, setter_param, setter_title


def prefixed_stem(schema):
    p = schema.prefix
    return "ZEL_" + (p[3:] if p.startswith("Zel") else p).upper()


def short_name(schema, cname):
    if not cname.startswith(schema.prefix):
        fail("%s: a constant of this type needs its name to begin with the prefix %s" % (cname, schema.prefix))
    return cname[len(schema.prefix):]


def portal_needs(schema, option):
    if "member-results" not in schema.options:
        fail("%s: zel:options %s needs member-results" % (schema.source, option))


def required_values(schema, g):
    """(parameter, construction, member) of each required member of the sequence group g, in
    schema order: the construction builds the member of the zeroed record impl from the
    parameter and is true when it succeeded (None for a value that is only stored)."""
    out = []
    names = set()
    for m in g.members:
        if m.bit is not None:
            continue
        p = m.particle
        if p.kind == "group" and p.group.kind == "choice" and not m.repeated and p.group.members:
            sub = p.group
            first = sub.members[0]
            if first.particle.kind not in ("element", "ref"):
                fail("%s: a nested choice whose first alternative is a group cannot be constructed yet" % g.cname)
            name = ident(first.particle.name)
            param = setter_param(sub.record, first, name)
            build = "%s(&impl->%s, %s, allocator) != nullptr" % (choice_construct(sub.record, first), m.name, name)
        elif p.kind in ("element", "ref", "any"):
            name = ident(p.name) if p.kind != "any" else m.name
            param = setter_param(g.record, m, name)
            if cstr_setter(g.record, m):
                build = "ZelStringConstructCStr(&impl->%s, %s, allocator) != nullptr" % (m.name, name)
            elif by_value_setter(g.record, m):
                build = None
            else:
                build = "zel::xsd::Ops<%s>::Copy(&impl->%s, %s)" % (m.ctype, m.name, name)
        else:
            fail("%s: Construct from a required nested %s is not made yet" % (g.cname, p.kind))
        if name in names or name in ("x", "allocator", "impl", "n") or name in CXX_KEYWORDS:
            fail("%s: the required member %s cannot be a parameter of Construct" % (g.cname, name))
        names.add(name)
        out.append((param, build, m))
    return out


def group_construct_body(g, values):
    """A sequence group built from its required values: the record, each required member from
    its parameter (a complex value or a list item shared, a text copied), then the handle; on a
    failure what was built is released and the handle holds nothing."""
    c = g.cname
    body = ["    auto *impl = static_cast<%sImpl *>(ZelAllocatorAllocate(allocator, sizeof(%sImpl)));" % (c, c),
            "    if (impl == nullptr) {",
            "        *x = %s{};" % c,
            "        return nullptr;",
            "    }",
            "    std::memset(static_cast<void *>(impl), 0, sizeof(%sImpl));" % c,
            "    impl->allocator = allocator;"]
    built = [v for v in values if v[1] is not None]
    if built:
        body.append("    unsigned n = 0;")
    for param, build, m in values:
        name = re.findall(r"(\w+)$", param)[0]
        if build is None:
            body.append("    impl->%s = %s;" % (m.name, name))
        else:
            body.append("    if (!(%s)) goto undo;" % build)
            body.append("    ++n;")
    body.append("    return zel::xsd::HandleAdopt(&x->sp, impl, allocator, &%s) ? x : nullptr;" % handle_table(c))
    if built:
        body.append("undo:")
        for i, (_, _, m) in enumerate(built):
            body.append("    if (n > %d) zel::xsd::Ops<%s>::Destruct(&impl->%s);" % (i, m.ctype, m.name))
        body += ["    ZelAllocatorDeallocate(allocator, impl, sizeof(%sImpl));" % c, "    *x = %s{};" % c, "    return nullptr;"]
    return body


def portal_functions(schema):
    """(declaration, body lines) of the constructors and type-level setters."""
    out = []
    if "required-constructs" in schema.options:
        portal_needs(schema, "required-constructs")
        for g in schema.groups:
            if g.kind != "sequence":
                continue
            c = g.cname
            values = required_values(schema, g)
            decl = "%s *%sConstruct(%s *x, %sZelAllocator *allocator)" % (c, c, c, "".join(v[0] + ", " for v in values))
            if not values:
                out.append((decl, ["    return %sConstructDefault(x, allocator);" % c]))
                continue
            out.append((decl, group_construct_body(g, values)))
        for ct in schema.order:
            c = ct.cname
            if ct.attrs or ct.any_attr or ct.base is not None or ct.text:
                fail("%s: Construct of a type with attributes, a base or text is not made yet" % ct.name)
            if ct.group is None or ct.group.kind != "sequence":
                out.append(("%s *%sConstruct(%s *x, ZelAllocator *allocator)" % (c, c, c),
                            ["    return %sConstructDefault(x, allocator);" % c]))
                continue
            g = ct.group.cname
            values = required_values(schema, ct.group)
            params = "".join(v[0] + ", " for v in values)
            args = "".join(re.findall(r"(\w+)$", v[0])[0] + ", " for v in values)
            out.append(("%s *%sConstruct(%s *x, %sZelAllocator *allocator)" % (c, c, c, params), [
                "    auto *impl = static_cast<%sImpl *>(ZelAllocatorAllocate(allocator, sizeof(%sImpl)));" % (c, c),
                "    if (impl == nullptr) {",
                "        *x = %s{};" % c,
                "        return nullptr;",
                "    }",
                "    std::memset(static_cast<void *>(impl), 0, sizeof(%sImpl));" % c,
                "    impl->allocator = allocator;",
                "    if (%sConstruct(&impl->content, %sallocator) == nullptr) {" % (g, args),
                "        ZelAllocatorDeallocate(allocator, impl, sizeof(%sImpl));" % c,
                "        *x = %s{};" % c,
                "        return nullptr;",
                "    }",
                "    return zel::xsd::HandleAdopt(&x->sp, impl, allocator, &%s) ? x : nullptr;" % handle_table(c),
            ]))
    if "impl-destruct" in schema.options:
        for r in records_cached(schema):
            out.append(("void %sImplDestruct_(%sImpl *impl)" % (r.cname, r.cname), ["    %sTraits::Destroy(impl);" % r.cname]))
    if "type-setters" in schema.options:
        portal_needs(schema, "type-setters")
        for ct in schema.order:
            if ct.group is None or ct.group.kind != "sequence":
                continue
            c = ct.cname
            g = ct.group
            for m in g.members:
                title = setter_title(g.record, m)
                if title == "Content":
                    # The type's own SetContent stores the whole group; a member named "content"
                    # is set through its group's setter (<Group>SetContent) only.
                    continue
                if title == g.cname[len(c):] and m.particle.kind == "group" and "group-verb-names" in schema.options:
                    # A nested group named like the content group (S0 inside S0) leaves Set<Group>
                    # to the type's own setter of its content; it is set through the group.
                    continue
                if title in ("Attributes", "Attrs", "Base", "Text") or title == g.cname[len(c):]:
                    fail("%s: the member %s would take the name of the type's own setter Set%s" % (ct.name, m.name, title))
                out.append(("%s *%sSet%s(%s *x, %s)" % (m.ctype, c, title, c, setter_param(g.record, m)), [
                    "    return zel::xsd::SetThroughType(x, &%sUnshare_, [&](%s *x) {" % (c, c),
                    "        return %sSet%s(&static_cast<%sImpl *>(ZelSharedPtrGet(&x->sp))->content, value);" % (g.cname, title, c),
                    "    });",
                ]))
    return out


def portal_family_header(schema):
    h = Out()
    if "prefixed-constants" in schema.options:
        stem = prefixed_stem(schema)
        for e in schema.enums.values():
            h("enum {")
            for i, v in enumerate(e.values):
                h("    %s_%s_%s = %d," % (stem, short_name(schema, e.cname).upper(), ident(v), i))
            h("};")
        for g in schema.groups:
            if g.kind != "choice":
                continue
            t = short_name(schema, g.cname).upper()
            h("/* Which alternative %s holds: none, then the alternatives in schema order. */" % g.cname)
            h("typedef ZelUint32 %sChoice;" % g.cname)
            h("enum {")
            h("    %s_%sCHOICE_None = 0," % (stem, t))
            elements = [m.particle.name for m in g.members if m.particle.kind in ("element", "ref")]
            for i, m in enumerate(g.members):
                # An element name that two alternatives share (two services' messages) gives way to
                # the member names that tell them apart.
                named = m.particle.kind in ("element", "ref") and elements.count(m.particle.name) == 1
                name = ident(m.particle.name) if named else m.name
                if name == "None":
                    fail("%s: an alternative named None clashes with the constant of the empty choice" % g.cname)
                h("    %s_%sCHOICE_%s = %d," % (stem, t, name, i + 1))
            h("};")
    functions = portal_functions(schema)
    if functions:
        h("/* Constructors from the required values and setters of the types. */")
    for decl, _ in functions:
        h(decl + ";")
    return h.text() if h.lines else ""


def portal_family_source(schema):
    functions = portal_functions(schema)
    if not functions:
        return ""
    o = Out()
    o()
    o("// Constructors from the required values and setters of the types")
    o('extern "C" {')
    for decl, body in functions:
        o(decl)
        o("{")
        for line in body:
            o(line)
        o("}")
    o('} // extern "C"')
    return o.text()
