"""Setters of the common shape: the result, name and parameter forms of a record's Set<Member>
("member-results", "raised-setter-names", "cstr-setters", "scalar-setters", zel:setter), the
store of a value into a member and into a choice's alternative, and the "set ok" test the
parser's callbacks use.
"""

from .model import NUMBER_KINDS
from .errors import fail
from .names import cap, raised


def choose_setter_forms(schema, recs):
    """Marks the schema's own records with the setter forms that its options choose, which the
    setters' emitters read (records of imported schemas keep the plain forms)."""
    for r in recs:
        r.member_results = "member-results" in schema.options
        r.raised_names = "raised-setter-names" in schema.options
        r.cstr_setters = "cstr-setters" in schema.options
        r.scalar_setters = "scalar-setters" in schema.options
        r.choice_constructs = "choice-constructs" in schema.options


def choice_construct(r, m):
    """The name of a choice's constructor of one alternative: <Group>Construct<Member> in a
    schema with "choice-constructs", else <Group>ConstructWith<Member>. An alternative whose
    name would make Construct<Member> one of the group's own constructors is refused."""
    title = setter_title(r, m)
    if not getattr(r, "choice_constructs", False):
        return "%sConstructWith%s" % (r.cname, title)
    if title in ("Default", "Copy"):
        fail("%s: alternative %s would be named like Construct%s; give it a zel:cname" % (r.cname, title, title))
    return "%sConstruct%s" % (r.cname, title)


def setter_result(r, m):
    """The result of a record's Set<Member>: a pointer to the stored member in a schema with
    "member-results", else whether it was stored."""
    return "%s *" % m.ctype if getattr(r, "member_results", False) else "ZelBool "


def set_ok(schema):
    """What turns a record setter's result into the parser callbacks' truth value."""
    return " != nullptr" if "member-results" in schema.options else ""


def setter_title(r, m):
    """The member's part of Set<Member>, Has<Member> and ConstructWith<Member>."""
    if getattr(m, "title", None):
        return m.title
    return raised(m.name) if getattr(r, "raised_names", False) else cap(m.name)


def cstr_setter(r, m):
    return getattr(r, "cstr_setters", False) and m.ctype == "ZelString"


def by_value_setter(r, m):
    return (getattr(r, "cstr_setters", False) or getattr(r, "scalar_setters", False)) and family_by_value(m)


def setter_param(r, m, name="value"):
    """The value parameter of a record's Set<Member>."""
    if cstr_setter(r, m):
        return "const char *" + name
    if by_value_setter(r, m):
        return "%s %s" % (m.ctype, name)
    return "const %s *%s" % (m.ctype, name)


def setter_child_arg(r, m):
    """The setter's argument made from a parsed child value (a pointer to the member's type)."""
    if cstr_setter(r, m):
        return "ZelStringCStr(static_cast<const ZelString *>(child))"
    if by_value_setter(r, m):
        return "*static_cast<const %s *>(child)" % m.ctype
    return "static_cast<const %s *>(child)" % m.ctype


def emit_value_setter_store(o, m, pointer):
    """The store of a sequence member from a C string or a value. A text is copied before the
    member's old text is released (ZelStringAssignCStr builds the new buffer first), so a text
    taken from the member itself is stored intact."""
    where = "&impl->" + m.name
    fails = "nullptr" if pointer else "false"

    def stored(ok):
        return "%s ? %s : nullptr" % (ok, where) if pointer else ok

    if m.ctype == "ZelString":
        if m.bit is not None:
            o("    if (!zel::xsd::Has(impl->presence, %d)) {" % m.bit)
            o("        if (ZelStringConstructCStr(&impl->%s, value, impl->allocator) == nullptr) return %s;" % (m.name, fails))
            o("        zel::xsd::Mark(impl->presence, %d);" % m.bit)
            o("        return %s;" % (where if pointer else "true"))
            o("    }")
        o("    return %s;" % stored("ZelStringAssignCStr(&impl->%s, value) != nullptr" % m.name))
    elif m.bit is None:
        o("    return %s;" % stored("zel::xsd::Ops<%s>::Assign(&impl->%s, &value)" % (m.ctype, m.name)))
    else:
        o("    return %s;" % stored("zel::xsd::SetOptional(&impl->%s, &value, impl->presence, %d)" % (m.name, m.bit)))


def choice_store(o, c, m, i, result):
    """A choice takes the value `fresh` as its alternative i (from 0): the held alternative goes
    first, the new one is moved in and `result` returned."""
    o("    %sTraits::Destroy(impl);" % c)
    o("    std::memcpy(static_cast<void *>(&impl->value.%s), &fresh, sizeof fresh);" % m.name)
    o("    impl->choice = %d;" % (i + 1))
    o("    return %s;" % result)


def family_by_value(m):
    return not m.repeated and (m.tinfo.kind == "enum" or m.ctype in NUMBER_KINDS or m.ctype == "ZelBool")
