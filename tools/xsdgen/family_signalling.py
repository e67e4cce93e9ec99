"""The signalling family (the schemas of the protocol base types, the component properties, the
session descriptions, CNCP, and those built on them): what its options (the "signalling" ones
of options) add to the common shape's files: the enumeration constants ("enum-constants",
"enum-names", "enum-digit-names"), the type-level setters and constructors ("member-setters",
zel:construct, zel:setter), the groups' setters under their groups' names ("group-verb-names"),
the check of record names ("complex-type-records"), and the verbs of "choice-kinds",
"element-writers", "allocator-getters" and "group-constructs". The options that change the
common shape itself are read by the common emitters.
"""

from .errors import fail
from .model import XS, ZEL
from .names import cap, cstr, ident, type_record
from .output import Out
from .setters import by_value_setter, family_by_value
from .handles import construct_step
from .family_config import config_header, config_source


def group_verb_names(schema, header_text):
    """(other name, operation) of the types' group setters under their groups' names:
    Set<Group> for SetContent (SetS0, SetC0) and SetAttrs for SetAttributes."""
    out = []
    for ct in schema.order:
        c = ct.cname
        if ct.group is not None and getattr(ct, "group_title", None):
            if ct.group_title != "Content":
                out.append((c + "Set" + ct.group_title, c + "SetContent"))
        elif ct.group is not None and (c + "SetContent(") in header_text:
            out.append((c + "Set" + ct.group.cname[len(c):], c + "SetContent"))
        if (c + "SetAttributes(") in header_text and "attrs-setter-name" not in schema.options:
            out.append((c + "SetAttrs", c + "SetAttributes"))
    return out


def family_declaration(ct, name, key):
    """An annotation of the attribute or local element `name` declared by the type."""
    for node in ct.node.iter():
        if node.tag in (XS + "attribute", XS + "element") and node.get("name") == name:
            return node.get(ZEL + key, "")
    return ""


def family_members(schema, ct):
    """(member, field of the group handle in the type record, group type) of the members that
    have setters on the type: the declared attributes, then the elements of the content."""
    out = []
    for at in ct.attrs:
        out.append((at.member, "attributes", ct.cname + "Attrs", at.name))
    if ct.group is not None and getattr(ct, "group_title", None):
        pass  # the named group is the content, set whole by Set<Group>
    elif ct.group is not None:
        if ct.group.kind == "choice":
            fail("%s: setters of the members of a choice are not made yet" % ct.name)
        for m in ct.group.members:
            if m.particle.kind in ("element", "ref"):
                out.append((m, "content", ct.group.cname, m.particle.name))
            elif m.particle.kind == "groupref" and not m.repeated:
                # A named group (a choice) is set whole, as a handle.
                out.append((m, "content", ct.group.cname, m.name))
            elif m.particle.kind != "any":
                fail("%s: setters of the members of a nested group are not made yet" % ct.name)
    for m, field, _, x in out:
        kind = "attribute" if field == "attributes" else ("group" if m.particle.kind == "groupref" else "element")
        m.family_title_ = family_title(ct, m, kind, x)
    names = set()
    for m, _, _, x in out:
        n = family_title_of(m)
        if family_setter_internal(ct, x):
            continue
        group_setters = ("Attrs" if "attrs-setter-name" in schema.options else "Attributes", "Content", "Text", "Base")
        if n in names or n in group_setters:
            fail("%s: two members named %s; give one a zel:cname" % (ct.name, m.name))
        names.add(n)
    return out


def family_title_of(m):
    return getattr(m, "family_title_", None) or getattr(m, "title", None) or cap(m.name)


def family_title(ct, m, kind, xname):
    """The member's part of the type's Set<Member>: its zel:cname when the local declaration has
    one (an element and an attribute of the same name, each set on the type), else its name."""
    for node in ct.node.iter():
        # A reference to a named group is found by the group's local name.
        named = node.get("ref", "").split(":")[-1] if kind == "group" else node.get("name")
        if node.tag == XS + kind and named == xname and node.get(ZEL + "cname"):
            return cap(ident(node.get(ZEL + "cname")))
    return getattr(m, "title", None) or cap(m.name)


def family_setter_internal(ct, xname):
    """zel:setter="... internal": the type has no setter of the member of its own (a member named
    like a verb of the type, "content"); Construct sets it through a file-local one,
    Set<Member>_."""
    return xname is not None and "internal" in family_declaration(ct, xname, "setter").split()


def family_setter_name(ct, m, xname):
    if not family_setter_internal(ct, xname):
        return "Set" + family_title_of(m)
    if m.ctype == "ZelString" and "cstr" not in family_declaration(ct, xname, "setter").split():
        fail("%s: the internal setter of %s takes a C string (zel:setter=\"cstr internal\")" % (ct.name, xname))
    return "Set" + family_title_of(m) + "_"


def family_setter_forms(ct, m, xname):
    """(parameter of Set<Member>, whether Set<Member>CStr exists)."""
    if m.ctype == "ZelString":
        if "cstr" in family_declaration(ct, xname, "setter").split():
            return "const char *", False
        return "const ZelString *", True
    if family_by_value(m):
        return m.ctype + " ", False
    return "const %s *" % m.ctype, False


def family_construct_params(schema, ct, strings):
    members = family_members(schema, ct)
    if "construct-content-first" in schema.options:
        # The leaf values in the order of the type's record: its content, then its attributes.
        if ct.base is not None and "derived-base-first" not in schema.options:
            fail("%s: Construct of a derived type (the base's values first) is not made yet" % ct.name)
        members = [e for e in members if e[1] != "attributes"] + [e for e in members if e[1] == "attributes"]
    req = [(m, x) for m, _, _, x in members if m.bit is None or family_constructed(ct, x)]
    text = family_construct_text(ct)
    if text is not None:
        # The simple content is a required value like any other: before the attributes when the
        # content comes first, after them otherwise.
        at = len(req)
        if "construct-content-first" in schema.options:
            at = next((i for i, (m, x) in enumerate(req) if any(m is a.member for a in ct.attrs)), len(req))
        req.insert(at, (text, None))
    content = getattr(ct, "content_member", None)
    if content is not None and content.bit is None:
        # A named group as the whole content (see "group-content"): its value, shared as given,
        # or the list of its values that must hold at least one, copied, before the attributes.
        at = next((i for i, (m, x) in enumerate(req) if any(m is a.member for a in ct.attrs)), len(req))
        req.insert(at, (content, None))
    params = []
    if ct.base is not None and "derived-base-first" in schema.options:
        # The base value first, shared as it is given.
        base = next(m for m in ct.record.members if m.name == "base")
        req.insert(0, (base, None))
    for m, x in req:
        if m.ctype == "ZelString":
            params.append(("const ZelString *" if strings else "const char *") + ident(m.name))
        elif family_by_value(m):
            params.append("%s %s" % (m.ctype, ident(m.name)))
        else:
            params.append("const %s *%s" % (m.ctype, ident(m.name)))
    return req, params


def family_constructed(ct, xname):
    """zel:construct="member" on the declaration of an optional or repeated element or attribute:
    Construct takes it among the required values (a list that a document always carries, which
    may be empty), and stores it with its setter, which marks it present."""
    words = family_declaration(ct, xname, "construct").split()
    for w in words:
        if w != "member":
            fail("%s: zel:construct=\"%s\" on %s is not a word of the generator" % (ct.name, w, xname))
    return "member" in words


def family_construct_text(ct):
    """The member that holds a type's simple content when Construct takes it: its text (a
    ZelString set with SetText); None for a type without simple content. A simple content of
    another type is refused: its setter is not made yet."""
    if not getattr(ct, "text", False) or not family_constructs(ct):
        return None
    m = next((m for m in ct.record.members if m.name == "text"), None)
    if m is None or m.ctype != "ZelString":
        fail("%s: Construct of a simple content that is not a text is not made yet" % ct.name)
    return m


def family_constructs(ct, schema=None):
    words = ct.node.get(ZEL + "construct", "").split()
    for w in words:
        if w not in ("members", "strings", "content", "true"):
            fail("%s: zel:construct=\"%s\" is not a word of the generator" % (ct.name, w))
    if "members" not in words:
        if "content" in words:
            fail("%s: zel:construct=\"content\" goes with \"members\"" % ct.name)
        return []
    if schema is not None and "string-construct-twins" in schema.options and "strings" in words:
        # The conference-server names: Construct takes C strings, its twin strings.
        return [("Construct", False), ("ConstructWithString_", True)]
    return [("Construct", "strings" in words)] + ([("ConstructCStr", False)] if "strings" in words else [])


def family_unknown_constant(h, e):
    """zel:unknown on an enumeration under "enum-contract": the value past the texts, which an
    unknown text reads as and which is written as an empty text, named like the others."""
    if e.unknown is not None:
        t = ident(e.unknown.replace(" ", ""))
        h("    %s%s = %d, /* no text of its own */" % (e.cname, t[:1].upper() + t[1:], len(e.values)))


def family_header(schema):
    h = Out()
    if "enum-constants" in schema.options:
        for e in schema.enums.values():
            stem = e.cname[3:] if e.cname.startswith("Zel") else e.cname
            h("enum {")
            for i, v in enumerate(e.values):
                h("    ZEL_%s_%s = %d," % (stem.upper(), ident(v.replace(" ", "")), i))
            h("};")
    if "enum-names" in schema.options:
        for e in schema.enums.values():
            h("enum {")
            for i, v in enumerate(e.values):
                if "enum-digit-names" in schema.options:
                    # Appended to the type's name, so a text that begins with a digit stays as it is.
                    t = "".join(c if c.isalnum() or c == "_" else "_" for c in v.replace(" ", ""))
                else:
                    t = ident(v.replace(" ", ""))
                h("    %s%s = %d," % (e.cname, t[:1].upper() + t[1:], i))
            family_unknown_constant(h, e)
            h("};")
    if "member-setters" in schema.options:
        for ct in schema.order:
            c = ct.cname
            h("/* %s: setters (a pointer to the stored member, NULL on failure) and constructors. */" % c)
            for m, _, _, x in family_members(schema, ct):
                if family_setter_internal(ct, x):
                    continue
                param, cstr_form = family_setter_forms(ct, m, x)
                h("%s *%sSet%s(%s *x, %svalue);" % (m.ctype, c, family_title_of(m), c, param))
                if cstr_form:
                    h("%s *%sSet%sCStr(%s *x, const char *value);" % (m.ctype, c, family_title_of(m), c))
            for fn, strings in family_constructs(ct, schema):
                _, params = family_construct_params(schema, ct, strings)
                h("%s *%s%s(%s *x, %sZelAllocator *allocator);" % (c, c, fn, c, "".join(p + ", " for p in params)))
            content = content_construct(schema, ct)
            if content is not None:
                g, params, _ = content
                h("%s *%sConstruct(%s *x, %sZelAllocator *allocator);" % (g, g, g, "".join(p + ", " for p in params)))
    if "config-records" in schema.options:
        config_header(schema, h)
    h()
    return h.text()


def family_source(schema):
    o = Out()
    if "member-setters" not in schema.options:
        return ""
    o()
    o("// Setters and constructors of the types")
    o('extern "C" {')
    for ct in schema.order:
        c = ct.cname
        for m, field, g, x in family_members(schema, ct):
            param, cstr_form = family_setter_forms(ct, m, x)
            if m.bit is None:
                store = "zel::xsd::Ops<%s>::Assign(&g->%s, v)" % (m.ctype, m.name)
            else:
                store = "zel::xsd::SetOptional(&g->%s, v, g->presence, %d)" % (m.name, m.bit)
            for fn, form in [(family_setter_name(ct, m, x), param)] + ([("Set%sCStr" % family_title_of(m), "const char *")] if cstr_form else []):
                internal = fn.endswith("_")
                o("%s%s *%s%s(%s *x, %svalue)" % ("static " if internal else "", m.ctype, c, fn, c, form))
                o("{")
                o("    return zel::xsd::SetThroughType(x, &%sUnshare_, [&](%s *x) -> %s * {" % (c, c, m.ctype))
                o("        auto *impl = static_cast<%sImpl *>(ZelSharedPtrGet(&x->sp));" % c)
                o("        if (!%sUnshare_(&impl->%s)) return nullptr;" % (g, field))
                o("        auto *g = static_cast<%sImpl *>(ZelSharedPtrGet(&impl->%s.sp));" % (g, field))
                if form == "const char *":
                    o("        ZelString text;")
                    o("        if (ZelStringConstructCStr(&text, value, g->allocator) == nullptr) return nullptr;")
                    o("        const ZelString *v = &text;")
                    o("        bool ok = %s;" % store)
                    o("        ZelStringDestruct(&text);")
                    o("        return ok ? &g->%s : nullptr;" % m.name)
                else:
                    o("        const %s *v = %s;" % (m.ctype, "&value" if family_by_value(m) else "value"))
                    o("        return %s ? &g->%s : nullptr;" % (store, m.name))
                o("    });")
                o("}")
        for fn, strings in family_constructs(ct, schema):
            req, params = family_construct_params(schema, ct, strings)
            o("%s *%s%s(%s *x, %sZelAllocator *allocator)" % (c, c, fn, c, "".join(p + ", " for p in params)))
            o("{")
            o("    if (%sConstructDefault(x, allocator) == nullptr) return nullptr;" % c)
            for m, xname in req:
                if m is getattr(ct, "content_member", None) and m.repeated:
                    # Set whole by SetContent, whose result is a truth value or the stored list.
                    result = "== nullptr" if "member-results" in schema.options else "== false"
                    construct_step(o, c, "%sSetContent(x, %s) %s" % (c, ident(m.name), result),
                                   "empty-on-failure" in schema.options)
                    continue
                param, cstr_form = family_setter_forms(ct, m, xname)
                setter = family_setter_name(ct, m, xname)
                if m.ctype == "ZelString" and not strings and cstr_form:
                    setter += "CStr"
                if m.ctype == "ZelString" and strings and not cstr_form:
                    fail("%s: %s takes a C string; Construct with strings cannot set it" % (ct.name, m.name))
                construct_step(o, c, "%s%s(x, %s) == nullptr" % (c, setter, ident(m.name)),
                               "empty-on-failure" in schema.options)
            o("    return x;")
            o("}")
        content = content_construct(schema, ct)
        if content is not None:
            g, params, steps = content
            o("%s *%sConstruct(%s *x, %sZelAllocator *allocator)" % (g, g, g, "".join(p + ", " for p in params)))
            o("{")
            o("    if (%sConstructDefault(x, allocator) == nullptr) return nullptr;" % g)
            for step in steps:
                construct_step(o, g, "%s == nullptr" % step, "empty-on-failure" in schema.options)
            o("    return x;")
            o("}")
    o('} // extern "C"')
    if "config-records" in schema.options:
        config_source(schema, o)
    return o.text()


def content_construct(schema, ct):
    """zel:construct="members content": the content sequence's own Construct, with the arguments
    of the type's Construct (its first form), each stored by the group's setter. (group name,
    parameters, setter calls) or None."""
    if "content" not in ct.node.get(ZEL + "construct", "").split():
        return None
    forms = family_constructs(ct, schema)
    if not forms or ct.group is None or ct.group.kind == "choice":
        fail("%s: zel:construct=\"content\" needs the type's Construct and a content sequence" % ct.name)
    req, params = family_construct_params(schema, ct, forms[0][1])
    g = ct.group.record.cname
    members = {m.name: m for m in ct.group.record.members}
    steps = []
    for (m, _), param in zip(req, params):
        if m.name not in members:
            fail("%s: zel:construct=\"content\": %s is no member of the content sequence" % (ct.name, m.name))
        arg = ident(m.name)
        title = cap(m.name)
        if param.startswith("const char *"):
            steps.append("%sSet%sCStr(x, %s)" % (g, title, arg))
        elif "*" in param:
            steps.append("%sSet%s(x, %s)" % (g, title, arg))
        else:
            steps.append("%sSet%s(x, &%s)" % (g, title, arg))
    return g, params, steps


def check_record_names(schema):
    enums = {e.cname for e in schema.enums.values()}
    for ct in schema.order:
        if type_record(schema, ct) in enums:
            fail("%s: its type record %s has the name of an enumeration; choose zel:options complex-type-records"
                 % (ct.name, type_record(schema, ct)))


def choice_kind_names(g):
    """(constant suffix, kind text) of a choice's alternatives, kinds 1 to n."""
    out = []
    for m in g.members:
        text = m.name if m.particle.kind in ("any", "group", "groupref") else m.particle.name
        out.append((getattr(m, "title", None) or cap(m.name), text))
    return out


def group_constructs(schema):
    """(group record, its required members, parameters) of the groups that have ConstructCStr."""
    out = []
    if "group-constructs" not in schema.options:
        return out
    for ct in schema.order:
        if not family_constructs(ct):
            continue
        recs = [ct.group.record] if ct.group is not None and ct.group.kind != "choice" else []
        if getattr(ct, "attrs_record", None) is not None:
            recs.append(ct.attrs_record)
        for r in recs:
            req = [m for m in r.members if m.bit is None]
            if not req:
                continue
            params = []
            for m in req:
                if m.ctype == "ZelString":
                    params.append("const char *" + ident(m.name))
                elif family_by_value(m):
                    params.append("%s %s" % (m.ctype, ident(m.name)))
                else:
                    params.append("const %s *%s" % (m.ctype, ident(m.name)))
            out.append((r, req, params))
    return out


def family_verbs_header(schema):
    """Declarations of the verbs that the options "choice-kinds", "element-writers" and
    "allocator-getters" add."""
    h = Out()
    if "choice-kinds" in schema.options:
        for g in schema.groups:
            if g.kind != "choice":
                continue
            h("/* The kinds of %s (%sGetChoice) and their texts. */" % (g.cname, g.cname))
            h("enum {")
            h("    %sKindNone = 0," % g.cname)
            for i, (suffix, _) in enumerate(choice_kind_names(g)):
                h("    %sKind%s = %d," % (g.cname, suffix, i + 1))
            h("};")
            h("const char *%sGetChoiceName(ZelUint32 kind);" % g.cname)
    for r, _, params in group_constructs(schema):
        h("%s *%sConstructCStr(%s *x, %sZelAllocator *allocator);" % (r.cname, r.cname, r.cname,
                                                                        "".join(p + ", " for p in params)))
    for ct in schema.order:
        c = ct.cname
        if "element-writers" in schema.options:
            h("ZelBool %sEncodeElement(const %s *x, const char *name, const char *prefix, const char *ns, ZelUint32 flag, "
              "ZelString *out);" % (c, c))
        if "allocator-getters" in schema.options:
            h("ZelAllocator *%sGetAllocator(const %s *x);" % (c, c))
    if h.lines:
        h()
    return h.text() if h.lines else ""


def family_verbs_source(schema):
    o = Out()
    for r, req, params in group_constructs(schema):
        c = r.cname
        o('extern "C" %s *%sConstructCStr(%s *x, %sZelAllocator *allocator)' % (c, c, c, "".join(p + ", " for p in params)))
        o("{")
        o("    if (%sConstructDefault(x, allocator) == nullptr) return nullptr;" % c)
        for m in req:
            if m.ctype == "ZelString":
                call = "%sSet%sCStr(x, %s)" % (c, cap(m.name), ident(m.name))
            elif family_by_value(m) and not by_value_setter(r, m):
                call = "%sSet%s(x, &%s)" % (c, cap(m.name), ident(m.name))
            else:
                call = "%sSet%s(x, %s)" % (c, cap(m.name), ident(m.name))
            failed = "%s == nullptr" % call if getattr(r, "member_results", False) else "!" + call
            construct_step(o, c, failed, "empty-on-failure" in schema.options)
        o("    return x;")
        o("}")
    if "choice-kinds" in schema.options:
        for g in schema.groups:
            if g.kind != "choice":
                continue
            names = choice_kind_names(g)
            o("static const char *const %sKindTexts_[] = {%s};" % (g.cname, ", ".join(cstr(t) for _, t in names)))
            o('extern "C" const char *%sGetChoiceName(ZelUint32 kind)' % g.cname)
            o("{")
            o('    return kind >= 1 && kind <= %du ? %sKindTexts_[kind - 1] : "Unknown enum";' % (len(names), g.cname))
            o("}")
    for ct in schema.order:
        c = ct.cname
        if "element-writers" in schema.options:
            o('extern "C" ZelBool %sEncodeElement(const %s *x, const char *name, const char *prefix, const char *ns, '
              'ZelUint32 flag, ZelString *out)' % (c, c))
            o("{")
            o("    return %sEncode(x, name, prefix, ns, ns, flag, out);" % c)
            o("}")
        if "allocator-getters" in schema.options:
            o('extern "C" ZelAllocator *%sGetAllocator(const %s *x)' % (c, c))
            o("{")
            o("    const %sImpl *impl = %sGetImpl_(x);" % (c, c))
            o("    return impl != nullptr ? impl->allocator : nullptr;")
            o("}")
    return ("\n" + o.text()) if o.lines else ""
