"""The xmpp profile's shape helpers: the names of its element records and document schemas
(zel:element-prefix, zel:element-schemas), the parameter forms of its setters and constructors,
the leaves that ConstructWithValues takes (zel:string-values, zel:with-values), its empty types
and deep copies (zel:deep-copy). The header (family_xmpp) and the definitions
(xmpp_definitions) both follow them.
"""

from .errors import fail
from .model import NUMBER_KINDS, ZEL
from .reader import xmpp_flag
from .layout import records_cached


def xmpp_element_prefix(schema):
    """The first part of the names of the global elements' records and callbacks: the C prefix,
    or with zel:element-prefix="unit" on xs:schema the unit's name (the vCard unit, whose types
    keep the family's short prefix while its element records would meet other units')."""
    value = schema.root.get(ZEL + "element-prefix", "prefix")
    if value not in ("prefix", "unit"):
        fail("%s: zel:element-prefix is prefix or unit" % schema.source)
    return schema.unit if value == "unit" else schema.prefix


def xmpp_element_schemas(schema):
    """zel:element-schemas="false" on xs:schema: no document schema per global element (the
    unit's schema reads them all), for a unit whose names would meet another unit's schema."""
    return xmpp_flag(schema, schema.root, "element-schemas")


def xmpp_element_schema_list(schema, prefix):
    """The global elements that have a document schema of their own: all of them unless the
    schema leaves them out, but for an element whose schema would take the unit schema's name
    (the unit Xmpp/ZelXmppAddress and its element "address"), which the unit's schema reads."""
    if not xmpp_element_schemas(schema):
        return []
    return [ge for ge in schema.element_order if prefix + ge.cname != schema.unit]


def xmpp_byvalue(m):
    return not m.repeated and (m.tinfo.kind == "enum" or m.ctype in NUMBER_KINDS or m.ctype == "ZelBool")


def xmpp_arg(m):
    """The parameter type of a setter or constructor taking the member."""
    return m.ctype if xmpp_byvalue(m) else "const %s *" % m.ctype


def xmpp_param(m, name="value"):
    t = xmpp_arg(m)
    return ("%s%s" % (t, name)) if t.endswith("*") else "%s %s" % (t, name)


def xmpp_const(cname):
    """ZelXmppSaslAuth -> ZEL_XMPPSASLAUTH: the stem of a type's constants."""
    stem = cname[3:] if cname.startswith("Zel") else cname
    return "ZEL_" + stem.upper()


def xmpp_type_setters(r):
    """The members that a type's own setters reach: (member, group member or None)."""
    out = []
    for m in r.members:
        out.append((m, None))
    if r.content is not None and not r.content.group.kind == "choice":
        for m in r.content.group.members:
            out.append((m, r.content))
    if r.attrs is not None:
        for m in r.ct.attrs_record.members:
            out.append((m, r.attrs))
    names = set()
    for m, _ in out:
        if m.name in names:
            fail("%s: two members named %s; give one a zel:cname" % (r.cname, m.name))
        names.add(m.name)
    return out


def xmpp_leaves(r):
    """The required leaf values of a type's ConstructWithValues: content, then attributes."""
    out = []
    if r.ct.text and not getattr(r.ct, "mixed", False):
        # The text of mixed content is set, not constructed with (it is often empty).
        out.append(r.text_member)
    if r.content is not None and r.content.bit is None and r.content.group.kind != "choice":
        out.extend(m for m in r.content.group.members if m.bit is None and not xmpp_empty_group(m))
    if r.content is not None and getattr(r.content.group, "with_values", False):
        out.append(r.content)
    if r.attrs is not None:
        out.extend(m for m in r.ct.attrs_record.members if m.bit is None)
    return out


def xmpp_group_leaves(r):
    """The required members that a content sequence's or an attribute group's ConstructWithValues
    takes (zel:values): those without a presence bit, but a nested sequence of optional members,
    which starts empty."""
    return [m for m in r.members if m.bit is None and not m.repeated and not xmpp_empty_group(m)]


def xmpp_empty_group(m):
    """A required nested sequence whose members are all optional: ConstructWithValues leaves it
    empty, as Construct made it, instead of taking it."""
    p = m.particle
    return (not m.repeated and getattr(p, "kind", None) in ("group", "groupref") and p.group.kind != "choice"
            and all(x.optional for x in p.group.members))


def xmpp_leaf_param(m, string=False):
    if m.ctype == "ZelString" and not m.repeated:
        return ("const ZelString *%s" if string else "const char *%s") % m.name
    return xmpp_param(m, m.name)


def xmpp_string_pair(r):
    """zel:string-values="pair" on a complex type: its ConstructWithValues takes the required
    texts as strings and hands their characters to ConstructWithValuesCStr, which takes them as
    C strings (the form every other type's ConstructWithValues has)."""
    node = getattr(getattr(r, "ct", None), "node", None)
    if node is None:
        return False
    v = node.get(ZEL + "string-values", "")
    if v not in ("", "pair"):
        fail("%s: zel:string-values is \"pair\", not %s" % (r.cname, v))
    return v == "pair" and any(m.ctype == "ZelString" and not m.repeated for m in xmpp_leaves(r))


def xmpp_values_construct(r):
    """zel:with-values="Construct" on a complex type: its constructor from the required values
    is named Construct (where callers know the type by that name), the empty one ConstructDefault."""
    node = getattr(getattr(r, "ct", None), "node", None)
    if r.kind in ("sequence", "choice"):
        return getattr(r, "values_construct", False)
    if r.kind != "type" or node is None:
        return False
    v = node.get(ZEL + "with-values", "")
    if v not in ("", "Construct"):
        fail("%s: zel:with-values is \"Construct\", not %s" % (r.cname, v))
    return v == "Construct"


def xmpp_empty_name(r):
    """The name of a record's empty constructor."""
    return "ConstructDefault" if xmpp_values_construct(r) else "Construct"


def xmpp_values_name(r):
    """The name of a type's constructor from its required values."""
    return "Construct" if xmpp_values_construct(r) else "ConstructWithValues"


def xmpp_deep_copy(schema):
    """zel:deep-copy="true" on xs:schema: ConstructDeepCopy for every record and its vector. A
    member of another schema's type could only be shared, so it is refused."""
    flag = schema.root.get(ZEL + "deep-copy", "false")
    if flag not in ("true", "false"):
        fail("%s: zel:deep-copy is true or false" % schema.source)
    if flag != "true":
        return False
    own = set(r.cname for r in records_cached(schema))
    for r in records_cached(schema):
        for m in r.members:
            if m.tinfo.kind == "complex" and m.tinfo.ctype not in own:
                fail("%s: the member %s of another schema's type cannot be deep-copied" % (r.cname, m.name))
    return True


def xmpp_child_arg(m):
    if xmpp_byvalue(m):
        return "*static_cast<const %s *>(child)" % m.ctype
    return "static_cast<const %s *>(child)" % m.ctype
