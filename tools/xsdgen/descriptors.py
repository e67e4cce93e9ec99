"""The descriptor records that the schema-driven parser reads: the particle, element and
attribute-set records of every group and type, their indexes, the parser's callbacks (create,
set child, set attribute, text) and the global elements' document schemas (emit_descriptors).
The xmpp profile's descriptors (xmpp_definitions) are built from the same pieces.
"""

from .model import UNBOUNDED
from .names import cap, cstr, hash33, root_name, type_record
from .setters import set_ok, setter_child_arg, setter_title
from .handles import OWN_HANDLES, handle_table


# The xmpp profile's trace hook, in front of the bodies of the parser's callbacks.
TRACE = "ZEL_XSD_TRACE(); "


def value_create(ctype, a="a", parsed=False, alone=False, passing=False):
    """The create expression and the destroy statement of a parser value of `ctype`: a handle of
    this schema's own records with its record in one block (`parsed`: the record as the parser
    fills it), any other value on its own. A document's root value (`alone`: made by a global
    element's create) is its own allocation: the parser hands it to its caller, who may give
    the handle's room back to the allocator by itself. A value `passing` through the parser on
    its way into its parent (a particle's that occurs once, an attribute use's) may stand in the
    room that the parser offers, when it is a string or a number (zel::xsd::CreateValue), or be
    built on a block the parser kept, when it is a handle (zel::xsd::CreateValueInBlock)."""
    if passing and ctype in OWN_HANDLES:
        return ("zel::xsd::CreateValueInBlock(%s)" % a, "zel::xsd::DestroyValueInBlock(v, %s);" % a)
    if (ctype in OWN_HANDLES and not alone) or parsed:
        create = "zel::xsd::CreateInBlock(%s, &%s, %s)" % (a, handle_table(ctype), "true" if parsed else "false")
        return create, "zel::xsd::DestroyHandleInBlock(v, %s);" % a
    if passing:
        return "zel::xsd::CreateValue<%s>(%s)" % (ctype, a), "zel::xsd::DestroyValue<%s>(v, %s);" % (ctype, a)
    return "zel::xsd::Create<%s>(%s)" % (ctype, a), "zel::xsd::Destroy<%s>(v, %s);" % (ctype, a)


def particle_callbacks(o, base, storage, child, repeated, trace=""):
    """create/destroy/assign of a particle whose value is `storage` and whose child is `child`;
    `trace` is put in front of each body (the xmpp profile's trace hook)."""
    create, destroy = value_create(storage, passing=not repeated)
    o('extern "C" void *%sParticleCreate_(ZelAllocator *a) { %sreturn %s; }' % (base, trace, create))
    o('extern "C" void %sParticleDestroy_(void *v, ZelAllocator *a) { %s%s }' % (base, trace, destroy))
    if repeated:
        o('extern "C" ZelBool %sParticleAssign_(void *v, const void *c) { %sreturn zel::xsd::AppendChild<%s, %s>(v, c); }'
          % (base, trace, storage, child))
    else:
        o('extern "C" ZelBool %sParticleAssign_(void *v, const void *c) { %sreturn zel::xsd::AssignChild<%s>(v, c); }'
          % (base, trace, storage))


def particle_record(o, name, kind, ns, mn, mx, handler, cb, element="nullptr", ref="nullptr", attrs="nullptr",
                    base="nullptr", group="nullptr", groupref="nullptr", anyc="nullptr"):
    o("const ZelXsdParticle %s = {%s, %s, %du, %su, %d, %sParticleCreate_, %sParticleDestroy_, %sParticleAssign_,"
      % (name, kind, cstr(ns) if ns is not None else "nullptr", mn, "0xFFFFFFFF" if mx == UNBOUNDED else str(mx),
         1 if handler else 0, cb, cb, cb))
    o("                              %s, %s, %s, %s, %s, %s, %s};" % (element, ref, attrs, base, group, groupref, anyc))


def element_record(o, name, ename, ns, nscheck, alias, tinfo):
    """An element's record; its flags carry the namespace check and whether its type's content is
    open (ZEL_XSDELEMENT_OPEN_CONTENT: undeclared children skipped instead of refused)."""
    ct = getattr(tinfo, "ct", None)
    flags = nscheck | (2 if ct is not None and getattr(ct, "open", False) else 0)
    o("const ZelXsdElement %s = {%s, %du, %s, %d, %s, %du, %s};"
      % (name, cstr(ename), hash33(ename), cstr(ns), flags, cstr(alias), hash33(alias) if alias else 0, tinfo.typeref))


# The start-tag lookup of a group: for each element-name hash that some particle of the group
# may take (its own name or alias, a referenced element's, anything a nested group takes), the
# set of those particles, and the set of particles that hold a wildcard. The parser then checks
# only those particles instead of walking the whole group. A group of a few particles has none:
# checking each of them costs less than the lookup (measured on the stream benchmark); nor has
# one of more than 64. The parser walks those.
MIN_INDEXED = 6
MAX_INDEXED = 64


def particle_takes(p, seen):
    """The element-name hashes a particle may take and whether it holds a wildcard."""
    if p.kind == "element":
        names = {hash33(p.name)}
        if p.alias:
            names.add(hash33(p.alias))
        return names, False
    if p.kind == "ref":
        names = {hash33(p.ref.name)}
        if p.ref.alias:
            names.add(hash33(p.ref.alias))
        return names, False
    if p.kind == "any":
        return set(), True
    g = p.group
    names, wild = set(), False
    if g is None or id(g) in seen:
        return names, wild
    seen = seen | {id(g)}
    for q in g.particles:
        n, w = particle_takes(q, seen)
        names |= n
        wild = wild or w
    return names, wild


def group_index(o, g):
    """Emits the group's lookup and gives the expression of its address ("nullptr" when none)."""
    if len(g.particles) < MIN_INDEXED or len(g.particles) > MAX_INDEXED:
        return "nullptr"
    by_hash = {}
    wildcards = 0
    for i, p in enumerate(g.particles):
        names, wild = particle_takes(p, {id(g)})
        for h in names:
            by_hash[h] = by_hash.get(h, 0) | (1 << i)
        if wild:
            wildcards |= 1 << i
    c = g.cname
    if by_hash:
        o("const ZelXsdCompositorIndexEntry %sIndexEntries[] = {%s};"
          % (c, ", ".join("{%du, 0x%xull}" % (h, by_hash[h]) for h in sorted(by_hash))))
        entries = "%sIndexEntries" % c
    else:
        entries = "nullptr"
    o("const ZelXsdCompositorIndex %sIndex = {%du, %s, 0x%xull};" % (c, len(by_hash), entries, wildcards))
    return "&%sIndex" % c


def record_callbacks(o, name, ctype, trace="", a="a", root=False):
    """The create and destroy callbacks of a record that the parser builds (`name`Create_ and
    `name`Destroy_); `trace` goes in front of each body; `root`: a global element's."""
    create, destroy = value_create(ctype, a, alone=root)
    o("void *%sCreate_(ZelAllocator *%s) { %sreturn %s; }" % (name, a, trace, create))
    o("void %sDestroy_(void *v, ZelAllocator *%s) { %s%s }" % (name, a, trace, destroy))


def child_store(setter, t, arg, ok):
    """A SetChild_ step's store of the child `arg` (as setter `setter` takes it) into record x, and
    `ok` turning the setter's result into the step's. A handle of this schema's own records may
    come from a particle that passed through the parser with no child assigned to it (its value
    starts empty, zel::xsd::CreateValueInBlock): the parent then stores a default record of the
    type in its place (zel::xsd::StoreFilled)."""
    if t in OWN_HANDLES and arg == "static_cast<const %s *>(child)" % t:
        return ("zel::xsd::StoreFilled<%s>(child, &%s, x->sp.allocator, [x](const %s *c) -> ZelBool { return %s(x, c)%s; })"
                % (t, handle_table(t), t, setter, ok))
    return "%s(x, %s)%s" % (setter, arg, ok)


def set_child_function(o, name, ctype, setters, trace="", childless=False):
    """`name`SetChild_: the parser hands a built child to its parent record; setters(o) emits a
    step for each descriptor `d` the record takes a child of, and any other is refused. With
    childless, the function says that the record takes none."""
    o("ZelBool %sSetChild_(void *v, const void *child, const void *d)" % name)
    o("{")
    if trace:
        o("    %s" % trace.strip())
    o("    auto *x = static_cast<%s *>(v);" % ctype)
    setters(o)
    o("    (void)x;")
    o("    (void)child;")
    if childless:
        o("    (void)d; // a marker takes no child")
    o("    return false;")
    o("}")


def global_element_particle(o, name, tns):
    """The particle of a global element `name`Element and the cell that refers to it."""
    o("const ZelXsdParticle %sElementParticle = {ZEL_XSDPARTICLEKIND_Element, %s, 1u, 1u, 0, %sElementCreate_,"
      % (name, cstr(tns), name))
    o("    %sElementDestroy_, %sElementAssign_, &%sElement, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};"
      % (name, name, name))
    o("const ZelXsdParticleCell %sElementCell = {&%sElementParticle};" % (name, name))


def group_records(o, g, ref_prefix, any_cell, trace=""):
    """The particles of a group (callbacks, an element's record, the particle record) and the
    group's compositor; a referenced element's cell is named with ref_prefix(its schema)."""
    c = g.cname
    for p in g.particles:
        m = p.member
        cb = "%s%s" % (c, cap(m.name))
        particle_callbacks(o, cb, m.ctype, m.tinfo.ctype, m.repeated, trace)
        name = cb + "Particle"
        if p.kind == "element":
            element_record(o, cb + "Element", p.name, p.ns, p.nscheck, p.alias, p.tinfo)
            particle_record(o, name, "ZEL_XSDPARTICLEKIND_Element", p.ns, p.min if p.read_min is None else p.read_min, p.max, False, cb,
                            element="&%sElement" % cb)
        elif p.kind == "ref":
            particle_record(o, name, "ZEL_XSDPARTICLEKIND_ElementRef", p.ns, p.min if p.read_min is None else p.read_min, p.max, p.handler, cb,
                            ref="&%s%sElementCell" % (ref_prefix(p.ref.schema), p.ref.cname))
        elif p.kind == "any":
            particle_record(o, name, "ZEL_XSDPARTICLEKIND_Any", p.ns, p.min if p.read_min is None else p.read_min, p.max, False, cb,
                            anyc="&%sAnyTypeCell" % any_cell)
        elif p.kind == "groupref":
            particle_record(o, name, "ZEL_XSDPARTICLEKIND_GroupRef", None, p.min if p.read_min is None else p.read_min, p.max, False, cb,
                            groupref="&%sGroupCell" % p.group.cname)
        else:
            particle_record(o, name, "ZEL_XSDPARTICLEKIND_Group", None, p.min if p.read_min is None else p.read_min, p.max, False, cb,
                            group="&%sGroupCell" % p.group.cname)
    kinds = {"sequence": "ZEL_XSDCOMPOSITORKIND_Sequence", "choice": "ZEL_XSDCOMPOSITORKIND_Choice",
             "all": "ZEL_XSDCOMPOSITORKIND_All"}
    if g.particles:
        o("const ZelXsdParticle *const %sParticles[] = {%s};"
          % (c, ", ".join("&%s%sParticle" % (c, cap(p.member.name)) for p in g.particles)))
        parts = "%sParticles" % c
    else:
        parts = "nullptr"
    index = group_index(o, g)
    o("const ZelXsdCompositor %sGroup = {%s, %sGroupCreate_, %sGroupDestroy_, %sGroupSetChild_, %du, %s, %d, %s};"
      % (c, kinds[g.kind], c, c, c, len(g.particles), parts, 1 if g.discard else 0, index))
    o("const ZelXsdCompositorCell %sGroupCell = {&%sGroup};" % (c, c))
    o()


def attribute_set_records(o, ct, a, trace=""):
    """The attributes of a complex type as the parser reads them into the record `a`: a particle
    and its callbacks for each attribute (and for those it does not declare, where it takes any),
    the attribute set and the particle that carries it."""
    particle_callbacks(o, a, a, a, False, trace)
    for at in ct.attrs:
        m = at.member
        cb = "%s%s" % (a, cap(m.name))
        particle_callbacks(o, cb, m.ctype, m.ctype, False, trace)
        if at.ref:
            o("const ZelXsdAttributeUse %sUse = {ZEL_XSDATTRUSEKIND_Reference, %d, 2, \"\", %sParticleCreate_, "
              "%sParticleDestroy_, %sParticleAssign_, nullptr, &ZelXmlNamespaceLangAttributeUseCell};"
              % (cb, 1 if at.required else 0, cb, cb, cb))
            continue
        o("const ZelXsdAttribute %sAttribute = {%s, %du, %s};" % (cb, cstr(at.name), hash33(at.name), m.tinfo.typeref))
        o("const ZelXsdAttributeUse %sUse = {ZEL_XSDATTRUSEKIND_Attribute, %d, %d, %s, %sParticleCreate_, "
          "%sParticleDestroy_, %sParticleAssign_, &%sAttribute, nullptr};"
          % (cb, 1 if at.required else 0, at.form, cstr(at.default), cb, cb, cb, cb))
    if ct.any_attr:
        cb = a + "Unparsed"
        particle_callbacks(o, cb, "ZelString", "ZelString", False, trace)
        o('const ZelXsdAttribute %sAttribute = {"unparsed", %du, &ZelXsdTypeRef_AnyType};' % (cb, hash33("unparsed")))
    if ct.attrs:
        o("const ZelXsdAttributeUse *const %sUses[] = {%s};"
          % (a, ", ".join("&%s%sUse" % (a, cap(at.member.name)) for at in ct.attrs)))
        uses = a + "Uses"
    else:
        uses = "nullptr"
    if ct.any_attr:
        anyuse = ("{ZEL_XSDATTRUSEKIND_Attribute, 0, 0, \"\", %sUnparsedParticleCreate_, %sUnparsedParticleDestroy_, "
                  "%sUnparsedParticleAssign_, &%sUnparsedAttribute, nullptr}" % (a, a, a, a))
    else:
        anyuse = "{}"
    o("const ZelXsdAttributeSet %sSet = {%sGroupCreate_, %sGroupDestroy_, %sGroupSetChild_, %du, %s, %d, %s};"
      % (a, a, a, a, len(ct.attrs), uses, 1 if ct.any_attr else 0, anyuse))
    o("const ZelXsdAttributeSetCell %sSetCell = {&%sSet};" % (a, a))
    particle_record(o, a + "Particle", "ZEL_XSDPARTICLEKIND_Attributes", None, 1, 1, False, a,
                    attrs="&%sSetCell" % a)


def text_accessor(o, c, trace=""):
    """The parser's access to a record's text, unshared first."""
    o("ZelString *%sTextAccessor_(void *v)" % c)
    o("{")
    if trace:
        o("    %s" % trace.strip())
    o("    auto *x = static_cast<%s *>(v);" % c)
    o("    if (!%sUnshare_(x)) return nullptr;" % c)
    o("    return &static_cast<%sImpl *>(ZelSharedPtrGet(&x->sp))->text;" % c)
    o("}")


def descriptor_declarations(o, schema, any_cell, element_prefix, has_attrs, derived):
    """The descriptor records declared ahead: every record has external linkage, so they may refer
    to each other. `derived`: the profile has element cells and derived types' base particles."""
    o('extern "C" {')
    o("extern const ZelXsdTypeRefCell %sAnyTypeCell;" % any_cell)
    for ge in schema.element_order:
        o("extern const ZelXsdElement %s%sElement;" % (element_prefix, ge.cname))
        if derived:
            o("extern const ZelXsdParticleCell %s%sElementCell;" % (element_prefix, ge.cname))
    for g in schema.groups:
        o("extern const ZelXsdCompositor %sGroup;" % g.cname)
        o("extern const ZelXsdCompositorCell %sGroupCell;" % g.cname)
        for p in g.particles:
            o("extern const ZelXsdParticle %s%sParticle;" % (g.cname, cap(p.member.name)))
    for ct in schema.order:
        c = ct.cname
        if has_attrs(ct):
            o("extern const ZelXsdParticle %sAttrsParticle;" % c)
            o("extern const ZelXsdAttributeSet %sAttrsSet;" % c)
            o("extern const ZelXsdAttributeSetCell %sAttrsSetCell;" % c)
            for a in ct.attrs:
                o("extern const ZelXsdAttributeUse %sAttrs%sUse;" % (c, cap(a.member.name)))
        if derived and ct.base is not None:
            o("extern const ZelXsdParticle %sBaseParticle;" % c)
            o("extern const ZelXsdTypeRefCell %sBaseCell;" % c)
        if ct.group is not None:
            o("extern const ZelXsdParticle %sParticle;" % ct.group.cname)
    o("}")
    o()


def root_writer(o, schema, prefix, ge):
    """<prefix><Element>EncodeRoot: the global element ge written as a document's root in the
    schema's namespace (under its alias with the compact flag in a compact schema)."""
    t = ge.tinfo.ctype
    o("ZelBool %s%sEncodeRoot(const %s *x, ZelUint32 flag, ZelString *out)" % (prefix, ge.cname, t))
    o("{")
    # A document begins with no namespace in scope; writers that compare with it are told so.
    scope = '""' if "scope-declared" in schema.options else cstr(schema.tns)
    o('    return %s(x, %s, "", %s, %s, flag, out);'
      % (ge.tinfo.encode, root_name(schema, ge), cstr(schema.tns), scope))
    o("}")


def emit_descriptors(o, schema):
    P = schema.prefix
    o("// Descriptor records")
    descriptor_declarations(o, schema, P, P, lambda ct: ct.attrs or ct.any_attr, True)
    o('extern "C" {')
    o("const ZelXsdTypeRefCell %sAnyTypeCell = {&ZelXsdTypeRef_AnyType};" % P)
    o()
    # Global elements
    for ge in schema.element_order:
        t = ge.tinfo.ctype
        record_callbacks(o, "%s%sElement" % (P, ge.cname), t, root=True)
        o("ZelBool %s%sElementAssign_(void *v, const void *c) { return zel::xsd::AssignChild<%s>(v, c); }" % (P, ge.cname, t))
        nscheck = 1 if schema.tns and "global-local-names" not in schema.options else 0
        element_record(o, "%s%sElement" % (P, ge.cname), ge.name, schema.tns, nscheck, ge.alias, ge.tinfo)
        global_element_particle(o, P + ge.cname, schema.tns)
        root_writer(o, schema, P, ge)
        o()
    # Groups and their particles
    for g in schema.groups:
        c = g.cname
        record_callbacks(o, c + "Group", c)

        def setters(o, g=g, c=c):
            for p in g.particles:
                m = p.member
                o("    if (d == &%s%sParticle) return %s;"
                  % (c, cap(m.name), child_store("%sSet%s" % (c, setter_title(g.record, m)), m.ctype,
                                                 setter_child_arg(g.record, m), set_ok(schema))))

        set_child_function(o, c + "Group", c, setters)
        group_records(o, g, lambda other: other.prefix, P)
    # Complex types
    for ct in schema.order:
        c = ct.cname
        setchild = []
        if ct.attrs or ct.any_attr:
            a = c + "Attrs"
            record_callbacks(o, a + "Group", a, a="al")

            def setters(o, ct=ct, a=a):
                for at in ct.attrs:
                    m = at.member
                    o("    if (d == &%s%sUse) return %sSet%s(x, %s)%s;"
                      % (a, cap(m.name), a, setter_title(ct.attrs_record, m), setter_child_arg(ct.attrs_record, m),
                         set_ok(schema)))
                if ct.any_attr:
                    # The records' C-string setters take the text's characters.
                    text = "static_cast<const ZelString *>(child)"
                    if "cstr-setters" in schema.options:
                        text = "ZelStringCStr(%s)" % text
                    o("    if (d == &%sSet.anyAttributeUse) return %sSetUnparsed(x, %s)%s;"
                      % (a, a, text, set_ok(schema)))

            set_child_function(o, a + "Group", a, setters)
            attribute_set_records(o, ct, a)
            setchild.append(("&%sParticle" % a, "Attrs" if "attrs-setter-name" in schema.options else "Attributes", a))
        if ct.base is not None:
            b = ct.base.cname
            cb = c + "Base"
            particle_callbacks(o, cb, b, b, False)
            o("const ZelXsdTypeRefCell %sCell = {&%sTypeRef};" % (cb, b))
            particle_record(o, cb + "Particle", "ZEL_XSDPARTICLEKIND_Base", None, 1, 1, False, cb, base="&%sCell" % cb)
            setchild.append(("&%sParticle" % cb, "Base", b))
        if ct.group is not None:
            g = ct.group.cname
            m = getattr(ct, "content_member", None)
            repeated = m is not None and m.repeated
            particle_callbacks(o, g, m.ctype if repeated else g, g, repeated)
            particle_record(o, g + "Particle", "ZEL_XSDPARTICLEKIND_Group", None, getattr(ct, "group_min", 1),
                            getattr(ct, "group_max", 1), False, g, group="&%sGroupCell" % g)
            setchild.append(("&%sParticle" % g, "Content", m.ctype if repeated else g))
        filled = getattr(ct.record, "parse_filled", [])
        create, destroy = value_create(c)
        o("void *%sTypeCreate_(ZelAllocator *a) { return %s; }" % (c, create))
        if filled:
            o("void *%sTypeParseCreate_(ZelAllocator *a) { return %s; }" % (c, value_create(c, parsed=True)[0]))
            o("ZelBool %sTypeFinish_(void *v) { return zel::xsd::FinishParsed(v, &%s); }" % (c, handle_table(c)))
        o("void %sTypeDestroy_(void *v, ZelAllocator *a) { %s }" % (c, destroy))

        def setters(o, c=c, setchild=setchild):
            for addr, member, t in setchild:
                o("    if (d == %s) return %s;"
                  % (addr, child_store("%sSet%s" % (c, member), t, "static_cast<const %s *>(child)" % t, set_ok(schema))))

        set_child_function(o, c + "Type", c, setters)
        if ct.text:
            text_accessor(o, c)
        o("const ZelXsdComplexType %s = {%s, %s, %sTypeCreate_, %sTypeDestroy_, %sTypeSetChild_, %s, %s, %s, %s, %s};"
          % (type_record(schema, ct), cstr(c), cstr(schema.tns), c, c, c, c + "TextAccessor_" if ct.text else "nullptr",
             "&%sAttrsParticle" % c if (ct.attrs or ct.any_attr) else "nullptr",
             "&%sBaseParticle" % c if ct.base is not None else "nullptr",
             "&%sParticle" % ct.group.cname if ct.group is not None else "nullptr",
             "%sTypeParseCreate_, %sTypeFinish_" % (c, c) if filled else "nullptr, nullptr"))
        o("const ZelXsdTypeRef %sTypeRef = {ZEL_XSDTYPEKIND_Complex, nullptr, &%s};" % (c, type_record(schema, ct)))
        o()
    o("const ZelXsdParticle *const %sSchemaElements[] = {%snullptr};"
      % (P, "".join("&%s%sElementParticle, " % (P, ge.cname) for ge in schema.element_order)))
    o("const ZelXsdSchema %sSchema = {%sSchemaElements};" % (P, P))
    # A schema rooted at each global element, for documents of that element alone.
    for ge in schema.element_order:
        o("const ZelXsdParticle *const %s%sSchemaElements[] = {&%s%sElementParticle, nullptr};" % (P, ge.cname, P, ge.cname))
        o("const ZelXsdSchema %s%sSchema = {%s%sSchemaElements};" % (P, ge.cname, P, ge.cname))
    o("}")
