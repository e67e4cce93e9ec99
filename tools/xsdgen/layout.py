"""The layout of records: which handle types (Record) a schema's types and groups become, in which
order their members stand and which presence bits they take, for every family: the common shape
(records_of) with the signalling options' changes (family_records: required attributes,
content first, the base first, "group-content") and the configuration records' (config_layout),
and the xmpp profile's (XRecord, xmpp_records_of). records_cached computes each schema's
records once. It also answers which vector instances a schema uses, declares and defines, and
which schemas it imports (directly or through another).
"""

from .errors import fail
from .model import PLAIN_VECTORS, XS, ZEL, Member, TypeInfo
from .names import ident


def presence_words(members):
    n = sum(1 for m in members if m.bit is not None)
    return (n + 31) // 32


class Record:
    """A generated handle type: name, members (in order), whether it is a choice."""

    def __init__(self, cname, members, choice=False, construct=False):
        self.cname = cname
        self.members = members
        self.choice = choice
        self.construct = construct and not choice


def records_of(schema):
    """Every handle type, in an order where members' types precede nothing in particular
    (handles have one size, so the records can be laid out in any order)."""
    recs = []
    for ct in schema.order:
        members = []
        if ct.attrs or ct.any_attr:
            attrs_members = []
            bit = 0
            for a in ct.attrs:
                m = Member("lang" if a.ref else ident(a.name), a.tinfo, True, False, a)
                m.bit = bit
                bit += 1
                a.member = m
                attrs_members.append(m)
            if ct.any_attr:
                m = Member("unparsed", TypeInfo("builtin", "ZelString", "&ZelXsdTypeRef_AnyType",
                                                "ZelXsdEncodeRawString"), True, False, None)
                m.bit = bit
                attrs_members.append(m)
            ct.attrs_record = Record(ct.cname + "Attrs", attrs_members)
            recs.append(ct.attrs_record)
            attributes = Member("attributes", TypeInfo("complex", ct.cname + "Attrs", None, None), False, False, None)
            if "attrs-setter-name" in schema.options:
                attributes.title = "Attrs"
            members.append(attributes)
        if ct.base is not None:
            members.append(Member("base", TypeInfo("complex", ct.base.cname, None, None), False, False, None))
        if ct.group is not None and getattr(ct, "group_title", None):
            members.append(family_content_member(ct))
        elif ct.group is not None:
            members.append(Member("content", TypeInfo("complex", ct.group.cname, None, None), False, False, None))
        if ct.text:
            members.append(Member("text", TypeInfo("builtin", "ZelString", None, None), False, False, None))
        construct = ct.node.get(ZEL + "construct") == "true"
        ct.record = Record(ct.cname, members, construct=construct)
        # The groups that the parser stores whole: its create leaves them empty instead of
        # making defaults that the parsed values replace.
        ct.record.parse_filled = [m for m in members if m.name in ("attributes", "base", "content") and m.bit is None
                                  and m.tinfo.kind == "complex" and not m.repeated]
        recs.append(ct.record)
        if construct and ct.group is not None:
            ct.group.construct = True
    for g in schema.groups:
        g.record = Record(g.cname, g.members, g.kind == "choice", getattr(g, "construct", False))
        recs.append(g.record)
    if schema.options:
        family_records(schema)
    return recs


def used_vectors(schema):
    """Element types of the vectors that this schema's groups hold, in order of first use."""
    out = []
    for g in schema.groups:
        for m in g.members:
            if m.repeated and m.tinfo.vec_elem not in out:
                out.append(m.tinfo.vec_elem)
    for ct in schema.order:
        m = getattr(ct, "content_member", None)
        if m is not None and m.repeated and m.tinfo.vec_elem not in out:
            out.append(m.tinfo.vec_elem)
    for ct in schema.order:
        # Types whose lists other schemas or code keep have their vector instance here.
        if ct.node.get(ZEL + "vector") == "true" and ct.cname not in out:
            out.append(ct.cname)
        # A repeated choice as a type's whole content (xmpp profile) is held as a vector.
        if getattr(ct, "group_max", 1) > 1 and ct.group.cname not in out:
            out.append(ct.group.cname)
    return out


def declared_vectors(schema):
    """Vector instances that the schema's header (or an imported one) declares."""
    out = set()
    for other in schema.imports.values():
        out |= declared_vectors(other)
    out |= set(own_vectors(schema))
    return out


def own_vectors(schema):
    """Vector instances of generated types that this schema declares and defines itself."""
    inherited = set()
    for other in schema.imports.values():
        inherited |= declared_vectors(other)
    return [v for v in used_vectors(schema) if v not in PLAIN_VECTORS and v not in inherited]


def imported_schemas(schema):
    """Every schema imported directly or through another, each once."""
    out = []
    for other in schema.imports.values():
        for s in imported_schemas(other) + [other]:
            if s not in out:
                out.append(s)
    return out


RECORDS = {}


def records_cached(schema):
    if schema.path not in RECORDS:
        RECORDS[schema.path] = xmpp_records_of(schema) if schema.xmpp else records_of(schema)
    return RECORDS[schema.path]


class XRecord:
    """A handle type of the XMPP profile: a complex type, its attribute group, or a model group."""

    def __init__(self, cname, kind, members):
        self.cname = cname
        self.kind = kind  # type | attrs | sequence | choice
        self.members = members
        self.choice = kind == "choice"
        self.ct = None
        self.content = None  # type: the member holding the content group
        self.attrs = None    # type: the member holding the attribute group
        self.text_member = None  # type: the member holding the simple content


def xmpp_records_of(schema):
    recs = []
    for ct in schema.order:
        if ct.base is not None:
            fail("%s: a derived type is not read in the xmpp profile" % ct.name)
        members = []
        rec = XRecord(ct.cname, "type", members)
        rec.ct = ct
        if ct.group is not None:
            suffix = getattr(ct.group, "member_name", None) or ct.group.cname[len(ct.cname):]
            repeated = getattr(ct, "group_max", 1) > 1
            m = Member(suffix, TypeInfo("complex", ct.group.cname, None,
                                        ct.group.cname + ("EncodeVector" if repeated else "Encode")),
                       getattr(ct, "group_min", 1) == 0, repeated, None)
            m.group = ct.group
            members.append(m)
            rec.content = m
        if ct.text:
            if getattr(ct, "content_tinfo", None) is not None:
                rec.text_member = Member("content", ct.content_tinfo, False, False, None)
            else:
                rec.text_member = Member("text", TypeInfo("builtin", "ZelString", None, "ZelXsdEncodeString"), False, False, None)
            if getattr(ct, "mixed", False):
                # Mixed content: the record holds the text before the child elements (which
                # are still written first).
                members.insert(0, rec.text_member)
            else:
                members.append(rec.text_member)
        if ct.attrs or ct.any_attr:
            attrs_members = []
            for a in ct.attrs:
                m = Member("lang" if a.ref else a.cname, a.tinfo, not a.required, False, a)
                a.member = m
                attrs_members.append(m)
            if ct.any_attr:
                attrs_members.append(Member("unparsed", TypeInfo("builtin", "ZelString", "&ZelXsdTypeRef_AnyType",
                                                                 "ZelXsdEncodeRawString"), True, False, None))
            bit = 0
            for m in attrs_members:
                if m.optional:
                    m.bit = bit
                    bit += 1
            ct.attrs_record = XRecord(ct.cname + "Attrs", "attrs", attrs_members)
            recs.append(ct.attrs_record)
            m = Member("attrs", TypeInfo("complex", ct.cname + "Attrs", None, None), False, False, None)
            members.append(m)
            rec.attrs = m
        bit = 0
        for m in members:
            if m.optional:
                m.bit = bit
                bit += 1
        ct.record = rec
        recs.append(rec)
    for g in schema.groups:
        g.record = XRecord(g.cname, "choice" if g.kind == "choice" else "sequence", g.members)
        g.record.values_construct = getattr(g, "values_construct", False)
        recs.append(g.record)
    for ct in schema.order:
        xmpp_group_values(ct)
    return recs


def xmpp_group_values(ct):
    """zel:values on a complex type, xmpp profile: "content" and "attributes" (either or both) give
    the type's own content sequence and its attribute group a ConstructWithValues of their own,
    from their required members, as the type has one from its required leaves."""
    node = getattr(ct, "node", None)
    words = node.get(ZEL + "values", "").split() if node is not None else []
    for w in words:
        if w == "content":
            g = ct.group
            if g is None or g.kind == "choice" or getattr(g, "record", None) is None:
                fail("%s: zel:values=\"content\" is for a type whose own content is a sequence" % ct.name)
            if getattr(ct, "group_max", 1) > 1:
                fail("%s: zel:values=\"content\" is for content that occurs once" % ct.name)
            g.record.with_values = True
        elif w == "attributes":
            if getattr(ct, "attrs_record", None) is None:
                fail("%s: zel:values=\"attributes\" is for a type with attributes" % ct.name)
            ct.attrs_record.with_values = True
        else:
            fail("%s: zel:values takes \"content\" and \"attributes\", not %s" % (ct.name, w))


def family_content_member(ct):
    """The record member of a type whose content is a named group (see "group-content")."""
    g = ct.group
    repeated = ct.group_max > 1
    m = Member("content", TypeInfo("complex", g.cname, None, g.cname + "Encode"), ct.group_min == 0, repeated, None)
    if m.optional:
        m.bit = 0
    ct.content_member = m
    return m


def family_records(schema):
    """The record layout of the profile: required attributes without presence bits, the content
    before the attributes."""
    for ct in schema.order:
        rec = getattr(ct, "attrs_record", None)
        if rec is not None and "required-attributes" in schema.options:
            bit = 0
            for m in rec.members:
                if m.particle is not None and m.particle.required:
                    m.optional = False
                    m.bit = None
                else:
                    m.bit = bit
                    bit += 1
        if "content-first" in schema.options:
            ms = ct.record.members
            ms[:] = [m for m in ms if m.name != "attributes"] + [m for m in ms if m.name == "attributes"]
        if "derived-base-first" in schema.options and ct.base is not None:
            ms = ct.record.members
            order = {"base": 0, "attributes": 1}
            ms[:] = sorted(ms, key=lambda m: order.get(m.name, 2))
    if "config-records" in schema.options:
        config_layout(schema)


def config_layout(schema):
    for g in schema.groups:
        bit = 0
        for m in g.members:
            if m.repeated and m.particle is not None and m.particle.kind in ("element", "ref"):
                m.bit = None
                m.optional = False
            elif m.bit is not None:
                m.bit = bit
                bit += 1
    schema.bare_enums = []
    for node in schema.root:
        if node.tag == XS + "simpleType" and node.get(ZEL + "operations", "") == "none":
            name = node.get("name")
            if name not in schema.enums:
                fail("simpleType %s: zel:operations=\"none\" is for enumerations" % name)
            schema.bare_enums.append(schema.enums.pop(name))
