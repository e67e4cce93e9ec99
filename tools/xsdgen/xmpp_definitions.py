"""The xmpp profile's definitions: the traits and operations of its records (Construct,
ConstructWithValues, setters returning the stored member, choices), its writers (every failed
append reported), its descriptor records and parser callbacks (each starting with the trace
hook), its enumerations (constants, GetString, the contract of ConvXml2C) and its handle
operations. Built from the common pieces (handles, writers, descriptors, enums) in the
profile's shape.
"""

from .names import cap, cstr, xmpp_type_record
from .reader import XMPP_STARTING_ENUMS, xmpp_is_empty
from .setters import choice_store
from .handles import construct_step, handle_functions, traits_copy, traits_destroy, traits_init
from .records import choice_getter
from .writers import attributes_encoder_start, element_encoder_start, group_encoder
from .descriptors import (
    TRACE, root_writer, attribute_set_records, descriptor_declarations, element_record, global_element_particle, group_records,
    child_store, particle_callbacks, particle_record, record_callbacks, set_child_function, text_accessor)
from .enums import enum_encoder, enum_parse_conversion, enum_type_records
from .xmpp_shape import (
    xmpp_byvalue, xmpp_child_arg, xmpp_element_prefix, xmpp_element_schema_list, xmpp_element_schemas,
    xmpp_empty_group, xmpp_empty_name, xmpp_group_leaves, xmpp_leaf_param, xmpp_leaves, xmpp_param, xmpp_string_pair,
    xmpp_type_setters, xmpp_values_name)


def xmpp_traits(o, r):
    """The Init/Copy/Destroy traits of a record (as the default profile's records have them)."""
    c = r.cname
    impl = c + "Impl"
    o("namespace {")
    o("struct %sTraits {" % c)

    def starting_value(m):
        if m.tinfo.kind == "enum" and m.ctype in XMPP_STARTING_ENUMS:
            # A required value that is missing reads as the enumeration's default.
            o("        x->%s = %du;" % (m.name, XMPP_STARTING_ENUMS[m.ctype]))

    traits_init(o, r, starting_value)
    traits_copy(o, r)
    if getattr(r, "deep", False):
        traits_copy(o, r, "DeepCopy", "DeepOps")
    traits_destroy(o, r, impl)
    o("};")
    o("} // namespace")


def xmpp_src(m, expr="value"):
    """A const pointer to the value a setter was given."""
    return "&%s" % expr if xmpp_byvalue(m) else expr


def xmpp_emit_record(o, r):
    c = r.cname
    impl = c + "Impl"
    o("// %s" % c)
    xmpp_traits(o, r)
    o()
    o('extern "C" {')
    handle_functions(o, r, xmpp_empty_name(r), impl_destruct=True, deep=getattr(r, "deep", False))
    for i, m in enumerate(r.members):
        S = cap(m.name)
        o("%s *%sSet%s(%s *x, %s)" % (m.ctype, c, S, c, xmpp_param(m)))
        o("{")
        if m.ctype == "ZelString" and not m.repeated:
            # A text is taken by its characters, up to the first zero byte (a string without
            # storage reads as the empty text), as its C-string twin takes it.
            o("    return %sSet%sCStr(x, ZelStringCStr(value));" % (c, S))
            o("}")
        else:
            o("    if (!%sUnshare_(x)) return nullptr;" % c)
            o("    auto *impl = static_cast<%s *>(ZelSharedPtrGet(&x->sp));" % impl)
        if m.ctype == "ZelString" and not m.repeated:
            pass
        elif r.choice:
            o("    %s fresh;" % m.ctype)
            o("    if (!zel::xsd::Ops<%s>::Copy(&fresh, %s)) return nullptr;" % (m.ctype, xmpp_src(m)))
            choice_store(o, c, m, i, "&impl->value." + m.name)
        elif m.bit is None:
            o("    return zel::xsd::Ops<%s>::Assign(&impl->%s, %s) ? &impl->%s : nullptr;" % (m.ctype, m.name, xmpp_src(m), m.name))
        else:
            o("    return zel::xsd::SetOptional(&impl->%s, %s, impl->presence, %d) ? &impl->%s : nullptr;"
              % (m.name, xmpp_src(m), m.bit, m.name))
        if not (m.ctype == "ZelString" and not m.repeated):
            o("}")
        if m.ctype == "ZelString":
            o("ZelString *%sSet%sCStr(%s *x, const char *value)" % (c, S, c))
            o("{")
            o("    if (!%sUnshare_(x)) return nullptr;" % c)
            o("    auto *impl = static_cast<%s *>(ZelSharedPtrGet(&x->sp));" % impl)
            if r.choice:
                o("    ZelString fresh;")
                o("    if (ZelStringConstructCStr(&fresh, value, impl->allocator) == nullptr) return nullptr;")
                choice_store(o, c, m, i, "&impl->value." + m.name)
            elif m.bit is None:
                o("    return ZelStringAssignCStr(&impl->%s, value);" % m.name)
            else:
                o("    if (zel::xsd::Has(impl->presence, %d)) return ZelStringAssignCStr(&impl->%s, value);" % (m.bit, m.name))
                o("    if (ZelStringConstructCStr(&impl->%s, value, impl->allocator) == nullptr) return nullptr;" % m.name)
                o("    zel::xsd::Mark(impl->presence, %d);" % m.bit)
                o("    return &impl->%s;" % m.name)
            o("}")
        if r.choice and xmpp_empty_group(m):
            o("%s *%sConstruct%s(%s *x, ZelAllocator *allocator)" % (c, c, S, c))
            o("{")
            o("    %s value;" % m.ctype)
            o("    if (%sConstruct(&value, allocator) == nullptr) return nullptr;" % m.ctype)
            o("    const bool ok = %sConstruct(x, allocator) != nullptr;" % c)
            o("    if (ok && %sSet%s(x, &value) == nullptr) {" % (c, S))
            o("        %sDestruct(x);" % c)
            o("        %sDestruct(&value);" % m.ctype)
            o("        return nullptr;")
            o("    }")
            o("    %sDestruct(&value);" % m.ctype)
            o("    return ok ? x : nullptr;")
            o("}")
        elif r.choice:
            o("%s *%sConstruct%s(%s *x, %s, ZelAllocator *allocator)" % (c, c, S, c, xmpp_param(m)))
            o("{")
            o("    if (%sConstruct(x, allocator) == nullptr) return nullptr;" % c)
            construct_step(o, c, "%sSet%s(x, value) == nullptr" % (c, S))
            o("    return x;")
            o("}")
            if m.ctype == "ZelString":
                o("%s *%sConstruct%sCStr(%s *x, const char *value, ZelAllocator *allocator)" % (c, c, S, c))
                o("{")
                o("    if (%sConstruct(x, allocator) == nullptr) return nullptr;" % c)
                construct_step(o, c, "%sSet%sCStr(x, value) == nullptr" % (c, S))
                o("    return x;")
                o("}")
    if r.kind == "type":
        # The members of the content and attribute groups, set through the type.
        for m, holder in xmpp_type_setters(r):
            if holder is None:
                continue
            S = cap(m.name)
            g = holder.ctype
            forms = [("", xmpp_param(m))] + ([("CStr", "const char *value")] if m.ctype == "ZelString" else [])
            for suffix, param in forms:
                o("%s *%sSet%s%s(%s *x, %s)" % (m.ctype, c, S, suffix, c, param))
                o("{")
                o("    return zel::xsd::SetThroughType(x, &%sUnshare_, [&](%s *x) {" % (c, c))
                if holder.bit is None:
                    o("        return %sSet%s%s(&static_cast<%s *>(ZelSharedPtrGet(&x->sp))->%s, value);"
                      % (g, S, suffix, impl, holder.name))
                else:
                    # The optional group is made when it is absent (see SetInOptionalGroup).
                    o("        auto *impl = static_cast<%s *>(ZelSharedPtrGet(&x->sp));" % impl)
                    o("        return zel::xsd::SetInOptionalGroup(&impl->%s, impl->presence, %d, impl->allocator, &%s%s, &%sDestruct,"
                      % (holder.name, holder.bit, g, xmpp_empty_name(holder.group.record), g))
                    o("                                            [&](%s *group) { return %sSet%s%s(group, value); });"
                      % (g, g, S, suffix))
                o("    });")
                o("}")
        leaves = xmpp_leaves(r)
        vn = xmpp_values_name(r)
        cstr_name = vn
        if xmpp_string_pair(r):
            cstr_name = vn + "CStr"
            o("%s *%s%s(%s *x, %sZelAllocator *allocator)"
              % (c, c, vn, c, "".join(xmpp_leaf_param(m, True) + ", " for m in leaves)))
            o("{")
            o("    return %s%s(x, %sallocator);"
              % (c, cstr_name, "".join((("ZelStringCStr(%s), " if m.ctype == "ZelString" and not m.repeated else "%s, ") % m.name)
                                       for m in leaves)))
            o("}")
        o("%s *%s%s(%s *x, %sZelAllocator *allocator)"
          % (c, c, cstr_name, c, "".join(xmpp_leaf_param(m) + ", " for m in leaves)))
        o("{")
        o("    if (%s%s(x, allocator) == nullptr) return nullptr;" % (c, xmpp_empty_name(r)))
        for m in leaves:
            setter = "Set%sCStr" % cap(m.name) if m.ctype == "ZelString" else "Set%s" % cap(m.name)
            construct_step(o, c, "%s%s(x, %s) == nullptr" % (c, setter, m.name))
        o("    return x;")
        o("}")
    if r.kind != "type" and getattr(r, "with_values", False):
        leaves = xmpp_group_leaves(r)
        o("%s *%sConstructWithValues(%s *x, %sZelAllocator *allocator)"
          % (c, c, c, "".join(xmpp_leaf_param(m) + ", " for m in leaves)))
        o("{")
        o("    if (%s%s(x, allocator) == nullptr) return nullptr;" % (c, xmpp_empty_name(r)))
        for m in leaves:
            setter = "Set%sCStr" % cap(m.name) if m.ctype == "ZelString" else "Set%s" % cap(m.name)
            construct_step(o, c, "%s%s(x, %s) == nullptr" % (c, setter, m.name))
        o("    return x;")
        o("}")
    if r.choice:
        choice_getter(o, c)
        o("const char *%sGetChoiceString(ZelInt32 index)" % c)
        o("{")
        o("    static const char *const names[] = {%s};" % ", ".join(cstr(m.name) for m in r.members))
        o("    if (index < 1 || index > %d) return \"Unknown enum\";" % len(r.members))
        o("    return names[index - 1];")
        o("}")
    o('} // extern "C"')
    o()


def xmpp_member_encode(o, m, expr, indent, strict):
    """Writes one member of a group; `strict` fails the group at a failing child, otherwise the
    child's result is ignored."""
    p = m.particle
    pad = " " * indent

    def call(text, pad):
        if strict:
            o("%sif (!%s) return false;" % (pad, text))
        else:
            o("%s(void)%s;" % (pad, text))

    if p.kind == "any":
        fn = "ZelXsdEncodeRawStringVector" if m.repeated else "ZelXsdEncodeRawString"
        call('%s(%s, "", "", "", "", flag, out)' % (fn, expr), pad)
        return
    if m.repeated:
        o("%sfor (const %s *e = (%s)->begin; e != (%s)->end; ++e) {" % (pad, m.tinfo.ctype, expr, expr))
        item, pad2 = "e", pad + "    "
    else:
        item, pad2 = expr, pad
    if p.kind in ("group", "groupref"):
        call('%s(%s, "", "", "", nsInScope, flag, out)' % (p.tinfo.encode, item), pad2)
    else:
        o("%s{" % pad2)
        # An element read by its local name alone is written in the namespace in scope (the
        # stanza's own children), unless the setting asks for its schema's namespace.
        local = p.kind == "ref" and getattr(p.ref, "nscheck", 1) == 0
        scope = "LocalChildScope" if local else "ChildScope"
        o("%s    zel::xsd::Scope s = zel::xsd::%s(%s, nsInScope);" % (pad2, scope, cstr(p.ns)))
        call('%s(%s, %s, "", s.ns, s.inScope, flag, out)' % (p.tinfo.encode, item, cstr(p.name)), pad2 + "    ")
        o("%s}" % pad2)
    if m.repeated:
        o("%s}" % pad)


def xmpp_emit_encoders(o, schema, recs):
    for g in schema.groups:
        group_encoder(o, g, lambda m, expr, indent: xmpp_member_encode(o, m, expr, indent, True), 'extern "C" ')
    for ct in schema.order:
        r = ct.record
        c = ct.cname
        if r.attrs is not None:
            a = c + "Attrs"
            # The attributes alone, in schema order: required ones always, optional ones when set.
            attributes_encoder_start(o, a)
            for at in ct.attrs:
                m = at.member
                enc = "zel::xsd::EncodeAttribute(%s, &attrs->%s, %s, flag, out)" % (m.tinfo.encode, m.name, cstr(at.name))
                if m.bit is None:
                    o("    if (!%s) return false;" % enc)
                else:
                    o("    if (zel::xsd::Has(attrs->presence, %d) && !%s) return false;" % (m.bit, enc))
            if ct.any_attr:
                # The text kept for undeclared attributes comes last, unescaped.
                m = ct.attrs_record.members[-1]
                o("    if (zel::xsd::Has(attrs->presence, %d) && !zel::xsd::EncodeAttribute(ZelXsdEncodeRawString, &attrs->unparsed, "
                  "\"unparsed\", flag, out)) return false;" % m.bit)
            o("    return true;")
            o("}")
        element_encoder_start(o, c, '        if (!%sAttrsEncode(&impl->attrs, "", "", "", "", flag, out)) return false;' % c
                              if r.attrs is not None else None)
        o("    (void)scope;")
        if r.content is not None:
            m = r.content
            call = 'if (!%s(&impl->%s, "", "", "", scope, flag, out)) return false;' % (m.tinfo.encode, m.name)
            if m.bit is not None:
                o("    if (zel::xsd::Has(impl->presence, %d)) {" % m.bit)
                o("        " + call)
                o("    }")
            else:
                o("    " + call)
        if ct.text:
            m = r.text_member
            o('    if (!%s(&impl->%s, "", "", "", "", flag, out)) return false;' % (m.tinfo.encode, m.name))
        if r.attrs is None and r.content is None and not ct.text:
            # A marker: an element with neither attributes nor content.
            o("    (void)impl;")
            o("    (void)flag;")
        o("    return !tagged || ZelXsdEncodeEndTag(name, prefix, out);")
        o("}")
        o()


def xmpp_adopt_vector(o, addr, c, impl, m):
    """The set-child step of a repeated member: the member takes the vector that the parser
    gathered, with the capacity its appends grew it to, instead of a copy of exactly its count."""
    o("    if (d == %s) {" % addr)
    o("        if (!%sUnshare_(x)) return false;" % c)
    o("        auto *impl = static_cast<%s *>(ZelSharedPtrGet(&x->sp));" % impl)
    if m.bit is None:
        o("        return zel::xsd::AdoptVector(&impl->%s, static_cast<const %s *>(child), nullptr, 0);" % (m.name, m.ctype))
    else:
        o("        return zel::xsd::AdoptVector(&impl->%s, static_cast<const %s *>(child), impl->presence, %d);"
          % (m.name, m.ctype, m.bit))
    o("    }")


def xmpp_emit_descriptors(o, schema):
    P = xmpp_element_prefix(schema)
    U = schema.unit
    o("// Descriptor records")
    descriptor_declarations(o, schema, U, P, lambda ct: ct.record.attrs is not None, False)
    o('extern "C" {')
    o("const ZelXsdTypeRefCell %sAnyTypeCell = {&ZelXsdTypeRef_AnyType};" % U)
    o()
    for ge in schema.element_order:
        t = ge.tinfo.ctype
        record_callbacks(o, "%s%sElement" % (P, ge.cname), t, TRACE, root=True)
        o("ZelBool %s%sElementAssign_(void *v, const void *c) { ZEL_XSD_TRACE(); return zel::xsd::AssignChild<%s>(v, c); }" % (P, ge.cname, t))
        element_record(o, "%s%sElement" % (P, ge.cname), ge.name, schema.tns, ge.nscheck, "", ge.tinfo)
        global_element_particle(o, P + ge.cname, schema.tns)
        if ge.root_writer:
            root_writer(o, schema, P, ge)
        o()
    for g in schema.groups:
        c = g.cname
        record_callbacks(o, c + "Group", c, TRACE)

        def setters(o, g=g, c=c):
            for p in g.particles:
                m = p.member
                if m.repeated and g.kind != "choice":
                    xmpp_adopt_vector(o, "&%s%sParticle" % (c, cap(m.name)), c, c + "Impl", m)
                    continue
                o("    if (d == &%s%sParticle) return %s;"
                  % (c, cap(m.name), child_store("%sSet%s" % (c, cap(m.name)), m.ctype, xmpp_child_arg(m), " != nullptr")))

        set_child_function(o, c + "Group", c, setters, TRACE)
        group_records(o, g, xmpp_element_prefix, U, TRACE)
    for ct in schema.order:
        r = ct.record
        c = ct.cname
        setchild = []
        if r.attrs is not None:
            a = c + "Attrs"
            record_callbacks(o, a + "Group", a, TRACE, "al")

            def setters(o, ct=ct, a=a):
                for at in ct.attrs:
                    m = at.member
                    o("    if (d == &%s%sUse) return %sSet%s(x, %s) != nullptr;" % (a, cap(m.name), a, cap(m.name), xmpp_child_arg(m)))
                if ct.any_attr:
                    o("    if (d == &%sSet.anyAttributeUse) return %sSetUnparsed(x, static_cast<const ZelString *>(child)) != nullptr;"
                      % (a, a))

            set_child_function(o, a + "Group", a, setters, TRACE)
            attribute_set_records(o, ct, a, TRACE)
            setchild.append(("&%sParticle" % a, "Attrs", a))
        if r.content is not None:
            g = ct.group.cname
            if r.content.repeated:
                # Each occurrence of a repeated content choice is appended to the type's vector.
                particle_callbacks(o, g, "ZelVector_" + g, g, True, "ZEL_XSD_TRACE(); ")
            else:
                particle_callbacks(o, g, g, g, False, "ZEL_XSD_TRACE(); ")
            particle_record(o, g + "Particle", "ZEL_XSDPARTICLEKIND_Group", None, ct.group_min, ct.group_max, False, g,
                            group="&%sGroupCell" % g)
            setchild.append(("&%sParticle" % g, cap(r.content.name), r.content.ctype))
        record_callbacks(o, c + "Type", c, TRACE)

        def setters(o, c=c, r=r, setchild=setchild):
            for addr, member, t in setchild:
                if member != "Attrs" and r.content.repeated:
                    xmpp_adopt_vector(o, addr, c, c + "Impl", r.content)
                    continue
                o("    if (d == %s) return %s;"
                  % (addr, child_store("%sSet%s" % (c, member), t, "static_cast<const %s *>(child)" % t, " != nullptr")))

        set_child_function(o, c + "Type", c, setters, TRACE, childless=not setchild)
        # Text is read into a string content; the empty type's content takes none (text inside
        # such an element is read and left).
        text_read = ct.text and r.text_member.name == "text"
        if text_read:
            text_accessor(o, c, TRACE)
        o("const ZelXsdComplexType %s = {%s, %s, %sTypeCreate_, %sTypeDestroy_, %sTypeSetChild_, %s, %s, nullptr, %s, nullptr, nullptr};"
          % (xmpp_type_record(schema, c), cstr(c), cstr(schema.tns), c, c, c, c + "TextAccessor_" if text_read else "nullptr",
             "&%sAttrsParticle" % c if r.attrs is not None else "nullptr",
             "&%sParticle" % ct.group.cname if ct.group is not None else "nullptr"))
        o("const ZelXsdTypeRef %sTypeRef = {ZEL_XSDTYPEKIND_Complex, nullptr, &%s};" % (c, xmpp_type_record(schema, c)))
        o()
    # An element left without a document schema of its own (its name is the unit's) comes first,
    # so that the unit's schema serves as that element's document schema too.
    own = xmpp_element_schema_list(schema, P) if xmpp_element_schemas(schema) else schema.element_order
    unit_elements = [ge for ge in schema.element_order if ge not in own] + [ge for ge in schema.element_order if ge in own]
    o("const ZelXsdParticle *const %sSchemaElements[] = {%s, nullptr};"
      % (U, ", ".join("&%s%sElementParticle" % (P, ge.cname) for ge in unit_elements)))
    o("const ZelXsdSchema %sSchema = {%sSchemaElements};" % (U, U))
    for ge in xmpp_element_schema_list(schema, P):
        o("const ZelXsdParticle *const %s%sSchemaElements[] = {&%s%sElementParticle, nullptr};" % (P, ge.cname, P, ge.cname))
        o("const ZelXsdSchema %s%sSchema = {%s%sSchemaElements};" % (P, ge.cname, P, ge.cname))
    o("}")


def xmpp_emit_enums(o, schema):
    for e in schema.enums.values():
        c = e.cname
        n = len(e.values)
        o('extern "C" {')
        o("static const char *const %sTexts_[] = {%s};" % (c, ", ".join(cstr(v) for v in e.values)))
        o("%s *%sConstruct(%s *x) { *x = 0; return x; }" % (c, c, c))
        o("%s *%sConstructCopy(%s *x, const %s *o) { *x = *o; return x; }" % (c, c, c, c))
        o("%s *%sAssign(%s *x, const %s *o) { *x = *o; return x; }" % (c, c, c, c))
        o("void %sDestruct(%s *) {}" % (c, c))
        o("ZelBool %sConvXml2C(void *value, const ZelString *text)" % c)
        o("{")
        o("    ZEL_XSD_TRACE();")
        if xmpp_is_empty(e):
            o("    // The element's presence is the value: a text inside it is read and left.")
            o("    if (ZelStringLength(text) == 0) *static_cast<%s *>(value) = 0;" % c)
            o("    return true;")
        else:
            o("    for (ZelUint32 i = 0; i < %du; ++i) {" % n)
            o("        if (ZelStringEqualCStr(text, %sTexts_[i])) {" % c)
            o("            *static_cast<%s *>(value) = i;" % c)
            o("            return true;")
            o("        }")
            o("    }")
            o("    return false;")
        o("}")
        if not xmpp_is_empty(e):
            # Not traced itself: the conversion it calls first is, as before.
            enum_parse_conversion(o, e)
        o("// Every text is taken: an unknown one reads as the default value.")
        o("ZelBool %sValidateXml(const void *, const ZelString *) { ZEL_XSD_TRACE(); return true; }" % c)
        o('const char *%sGetString(%s x) { return x < %du ? %sTexts_[x] : "ERROR!"; }' % (c, c, n, c))
        enum_encoder(o, c, '*x < %du ? %sTexts_[*x] : ""' % (n, c))
        enum_type_records(o, schema, c, "ConvXml2C" if xmpp_is_empty(e) else "ParseXml2C_", TRACE)
        o("}")
        o()


def xmpp_handle_ops(o, r):
    cname = r.cname
    o("template <>")
    o("struct zel::xsd::Ops<%s> {" % cname)
    o("    static bool ConstructDefault(%s *x, ZelAllocator *a) { return %s%s(x, a) != nullptr; }"
      % (cname, cname, xmpp_empty_name(r)))
    o("    static bool Copy(%s *x, const %s *o) { return %sConstructCopy(x, o) != nullptr; }" % (cname, cname, cname))
    o("    static bool Assign(%s *x, const %s *o) { return %sAssign(x, o) != nullptr; }" % (cname, cname, cname))
    o("    static void Destruct(%s *x) { %sDestruct(x); }" % (cname, cname))
    o("};")
