"""The conference-server additions to the common shape (the "conference" options of options that
add functions rather than change an emitter's text): the enumerators named after the schema's
prefix with the texts as they stand ("verbatim-constants"), the string twins of the type setters
that take C strings ("with-string-setters"), the readers of members and alternatives
("member-getters") and the vector and weak-reference instances of every type and content group
("family-instances"). The value past the texts of an enumeration ("unknown-values") is read by
the reader and started by the enumeration emitters.
"""

from .errors import fail
from .names import ident
from .output import Out
from .setters import setter_title
from .family_signalling import family_members, family_setter_forms, family_setter_internal, family_title_of


def verbatim_stem(schema):
    return schema.prefix.upper()


def verbatim_constants(schema, h):
    """<PREFIX>_<Enumeration>_<text>: the schema prefix in capitals, the enumeration's name
    without the prefix, the text as it stands (the value past the texts under its zel:unknown)."""
    stem = verbatim_stem(schema)
    for e in schema.enums.values():
        name = e.cname[len(schema.prefix):] if e.cname.startswith(schema.prefix) else e.cname
        texts = list(e.values) + ([e.unknown] if e.unknown is not None else [])
        h("enum {")
        for i, v in enumerate(texts):
            if ident(v) != v:
                fail("simpleType %s: the text %r is no name of a constant (verbatim-constants)" % (e.name, v))
            h("    %s_%s_%s = %d," % (stem, name, v, i))
        h("};")


def string_twins(schema):
    """(type, member, title) of the type setters that take a C string (zel:setter="cstr"), each
    of which gets Set<Member>WithString_ taking a ZelString."""
    out = []
    for ct in schema.order:
        for m, _, _, x in family_members(schema, ct):
            if m.ctype != "ZelString" or family_setter_internal(ct, x):
                continue
            param, _ = family_setter_forms(ct, m, x)
            if param == "const char *":
                out.append((ct, m, family_title_of(m)))
    return out


def getter_groups(schema):
    """(group, the group's record) of every model group: sequences get member readers, choices
    alternative readers."""
    return [(g, g.record) for g in schema.groups]


def readable(m):
    return m.particle is not None or m.tinfo.kind == "complex"


def group_getter_decls(schema):
    out = []
    for g, r in getter_groups(schema):
        for i, m in enumerate(r.members):
            out.append((r, m, i, "const %s *%sGet%s(const %s *x)" % (m.ctype, r.cname, setter_title(r, m), r.cname)))
    return out


def type_getter_decls(schema):
    """Readers on a type whose content is a sequence: its members through the content group."""
    out = []
    for ct in schema.order:
        g = ct.group
        if g is None or getattr(ct, "group_title", None) or g.kind == "choice" or ct.attrs or ct.base is not None:
            continue
        r = g.record
        for m in r.members:
            out.append((ct, r, m, "const %s *%sGet%s(const %s *x)" % (m.ctype, ct.cname, setter_title(r, m), ct.cname)))
    return out


def instance_names(schema):
    """The records whose vector and weak-reference instances "family-instances" names: every
    type and every content group (not the schema's vectors already declared)."""
    from .layout import own_vectors
    own = set(own_vectors(schema))
    out = []
    for ct in schema.order:
        out.append(ct.cname)
        if ct.group is not None and ct.group.cname.startswith(ct.cname):
            out.append(ct.group.cname)
    return [n for n in out if n not in own], own


def conference_header(schema):
    h = Out()
    if "verbatim-constants" in schema.options:
        verbatim_constants(schema, h)
    if "with-string-setters" in schema.options:
        if "member-setters" not in schema.options:
            fail("zel:options with-string-setters needs member-setters")
        h("/* The text setters that take a C string, from a ZelString (a string without text counts as empty). */")
        for ct, m, title in string_twins(schema):
            h("ZelString *%sSet%sWithString_(%s *x, const ZelString *value);" % (ct.cname, title, ct.cname))
    if "member-getters" in schema.options:
        h("/* Readers: the member, or NULL when it is absent, the value holds no record or a choice")
        h("   holds another alternative. The pointer is valid while the value lives unchanged. */")
        for _, _, _, decl in group_getter_decls(schema):
            h(decl + ";")
        for _, _, _, decl in type_getter_decls(schema):
            h(decl + ";")
    if "family-instances" in schema.options:
        names, own = instance_names(schema)
        h("/* The vector and weak-reference instances of the types and their content groups. */")
        for n in names:
            h("ZEL_VECTOR_DECLARE(%s)" % n)
        for n in names + sorted(own):
            h("ZEL_WEAK_PTR_DEFINE(%s)" % n)
    if not h.lines:
        return ""
    h()
    return h.text()


def conference_source(schema):
    o = Out()
    if "with-string-setters" in schema.options and string_twins(schema):
        o()
        o('extern "C" {')
        for ct, m, title in string_twins(schema):
            c = ct.cname
            o("ZelString *%sSet%sWithString_(%s *x, const ZelString *value)" % (c, title, c))
            o("{")
            o('    return %sSet%s(x, value != nullptr && value->buf != nullptr ? value->buf : "");' % (c, title))
            o("}")
        o('} // extern "C"')
    if "member-getters" in schema.options:
        o()
        o('extern "C" {')
        for r, m, i, decl in group_getter_decls(schema):
            o(decl)
            o("{")
            o("    const %sImpl *impl = x != nullptr ? %sGetImpl_(x) : nullptr;" % (r.cname, r.cname))
            if r.choice:
                o("    return impl != nullptr && impl->choice == %du ? &impl->value.%s : nullptr;" % (i + 1, m.name))
            elif m.bit is not None:
                o("    return impl != nullptr && ((impl->presence[%d] >> %d) & 1u) ? &impl->%s : nullptr;"
                  % (m.bit // 32, m.bit % 32, m.name))
            else:
                o("    return impl != nullptr ? &impl->%s : nullptr;" % m.name)
            o("}")
        for ct, r, m, decl in type_getter_decls(schema):
            o(decl)
            o("{")
            o("    const %sImpl *impl = x != nullptr ? %sGetImpl_(x) : nullptr;" % (ct.cname, ct.cname))
            o("    return impl != nullptr ? %sGet%s(&impl->content) : nullptr;" % (r.cname, setter_title(r, m)))
            o("}")
        o('} // extern "C"')
    if "family-instances" in schema.options:
        from .source import own_vector_definition
        names, _ = instance_names(schema)
        for n in names:
            own_vector_definition(o, n, '"%s"' % n)
    return o.text() if o.lines else ""
