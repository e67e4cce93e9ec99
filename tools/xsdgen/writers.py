"""The writers of the common shape: Encode of every type and group (the start tag with its
attributes, the content, the end tag), the member writers, and the signalling family's writers
(emit_family_encoders: short names under the flag, required attributes always written, the
unparsed text checked and written raw, fixed values, "group-content" content).
"""

from .names import cstr, family_child_name, xml_text


def member_encode(o, schema, m, expr, indent):
    """Writes one member of a group: elements with their names, wildcards raw, groups inline."""
    p = m.particle
    pad = " " * indent
    if p.kind == "any":
        fn = "ZelXsdEncodeRawStringVector" if m.repeated else "ZelXsdEncodeRawString"
        o('%sif (!%s(%s, "", "", "", "", flag, out)) return false;' % (pad, fn, expr))
        return
    if p.kind in ("group", "groupref"):
        name_ns = '"", "", "", nsInScope'
    else:
        name_ns = None
    if m.repeated:
        o("%sfor (const %s *e = (%s)->begin; e != (%s)->end; ++e) {" % (pad, m.tinfo.ctype, expr, expr))
        item = "e"
        pad2 = pad + "    "
    else:
        item = expr
        pad2 = pad
    if name_ns is None:
        o('%s{' % pad2)
        o('%s    zel::xsd::Scope s = zel::xsd::ChildScope(%s, nsInScope);' % (pad2, cstr(p.ns)))
        o('%s    if (!%s(%s, %s, "", s.ns, s.inScope, flag, out)) return false;' % (pad2, p.tinfo.encode, item, cstr(p.name)))
        o('%s}' % pad2)
    else:
        o('%sif (!%s(%s, %s, flag, out)) return false;' % (pad2, p.tinfo.encode, item, name_ns))
    if m.repeated:
        o("%s}" % pad)


def attributes_encoder_start(o, a):
    """The start of the writer of an attribute record `a` written alone: its attributes only."""
    o('extern "C" ZelBool %sEncode(const %s *x, const char *, const char *, const char *, const char *, '
      'ZelUint32 flag, ZelString *out)' % (a, a))
    o("{")
    o("    const %sImpl *attrs = %sGetImpl_(x);" % (a, a))
    o("    (void)attrs;")
    o("    (void)flag;")
    o("    (void)out;")


def element_encoder_start(o, c, attributes, in_scope=False):
    """The start of the writer of a complex type c: with a name, its start tag holding what the
    line `attributes` writes (none when it is None); then the namespace in scope for the content.
    With `in_scope` ("scope-declared") a namespace equal to the one in scope is not declared."""
    o('extern "C" ZelBool %sEncode(const %s *x, const char *name, const char *prefix, const char *ns, '
      'const char *nsInScope, ZelUint32 flag, ZelString *out)' % (c, c))
    o("{")
    if in_scope:
        scope_declared(o)
    o("    const %sImpl *impl = %sGetImpl_(x);" % (c, c))
    o("    bool tagged = name != nullptr && *name != '\\0';")
    o("    if (tagged) {")
    o("        if (!ZelXsdEncodeStartTagBegin(name, prefix, ns, out)) return false;")
    if attributes is not None:
        o(attributes)
    o("        if (ZelStringAppendChar(out, '>') == nullptr) return false;")
    o("    }")
    o("    const char *scope = ns != nullptr && *ns != '\\0' ? ns : nsInScope;")


def scope_declared(o):
    """The line that leaves out the declaration of a namespace that is already in scope."""
    o("    if (ns != nullptr && nsInScope != nullptr && std::strcmp(ns, nsInScope) == 0) ns = \"\";")


def content_and_element_encoders(o, ct, in_scope=False):
    """The writers of a complex type's content (its base's first, then its group or its text) and
    of the type itself, tagged when it has a name: the start tag with the attributes, the
    content in the namespace in scope, the end tag."""
    c = ct.cname
    o('extern "C" ZelBool %sEncodeContent_(const %sImpl *impl, const char *nsInScope, ZelUint32 flag, ZelString *out)'
      % (c, c))
    o("{")
    o("    (void)impl;")
    o("    (void)nsInScope;")
    o("    (void)flag;")
    o("    (void)out;")
    if ct.base is not None:
        o("    if (!%sEncodeContent_(%sGetImpl_(&impl->base), nsInScope, flag, out)) return false;" % (ct.base.cname, ct.base.cname))
    if ct.group is not None:
        o(family_content_encode(ct))
    if ct.text:
        o('    if (!ZelXsdEncodeString(&impl->text, "", "", "", "", flag, out)) return false;')
    o("    return true;")
    o("}")
    element_encoder_start(o, c, "        if (!%sEncodeAttributes_(impl, flag, out)) return false;" % c, in_scope)
    o("    if (!%sEncodeContent_(impl, scope, flag, out)) return false;" % c)
    o("    return !tagged || ZelXsdEncodeEndTag(name, prefix, out);")
    o("}")
    o()


def group_encoder(o, g, encode, linkage="", always_void=False, unchosen_log=None):
    """The writer of a group: its members in order (a choice's chosen one, a sequence's present
    ones), no tags of its own; encode(m, expr, indent) writes one member. Unused parameters are
    cast away: those of an empty group, or all of them with always_void. With unchosen_log (the
    module name of the log record), a choice logs the number it holds when that names no
    alternative."""
    c = g.cname
    o("%sZelBool %sEncode(const %s *x, const char *, const char *, const char *, const char *nsInScope, ZelUint32 flag, "
      "ZelString *out)" % (linkage, c, c))
    o("{")
    o("    const %sImpl *impl = %sGetImpl_(x);" % (c, c))
    if always_void:
        o("    (void)impl;")
        o("    (void)nsInScope;")
        o("    (void)flag;")
        o("    (void)out;")
    else:
        o("    (void)nsInScope;")
        if not g.members:
            o("    (void)impl;")
            o("    (void)flag;")
            o("    (void)out;")
    if g.kind == "choice":
        o("    switch (impl->choice) {")
        for i, m in enumerate(g.members):
            o("    case %d:" % (i + 1))
            encode(m, "&impl->value." + m.name, 8)
            o("        break;")
        o("    default:")
        if unchosen_log is not None:
            o('        ZEL_LOG_WARNING(zelXsdParserLogCategory, "%s", "%s holds no alternative (%%u): nothing written\\n",' % (unchosen_log, c))
            o("                        static_cast<unsigned>(impl->choice));")
        o("        break;")
        o("    }")
    else:
        for m in g.members:
            if m.bit is not None:
                o("    if (zel::xsd::Has(impl->presence, %d)) {" % m.bit)
                encode(m, "&impl->" + m.name, 8)
                o("    }")
            else:
                encode(m, "&impl->" + m.name, 4)
    o("    return true;")
    o("}")
    o()


def unchosen_log_module(schema):
    """The module name of the unchosen choices' log records, None without "unchosen-logged"."""
    return "Xsd/" + schema.prefix if "unchosen-logged" in schema.options else None


def emit_encoders(o, schema):
    # Groups: the members in order, no tags of their own.
    for g in schema.groups:
        group_encoder(o, g, lambda m, expr, indent: member_encode(o, schema, m, expr, indent),
                      unchosen_log=unchosen_log_module(schema))
    for ct in schema.order:
        c = ct.cname
        # Attributes and content as helpers, so that a derived type writes its base's first.
        o('extern "C" ZelBool %sEncodeAttributes_(const %sImpl *impl, ZelUint32 flag, ZelString *out)' % (c, c))
        o("{")
        o("    (void)impl;")
        o("    (void)flag;")
        o("    (void)out;")
        if ct.base is not None:
            o("    if (!%sEncodeAttributes_(%sGetImpl_(&impl->base), flag, out)) return false;" % (ct.base.cname, ct.base.cname))
        if ct.attrs or ct.any_attr:
            a = ct.cname + "Attrs"
            o("    const %sImpl *attrs = %sGetImpl_(&impl->attributes);" % (a, a))
            for at in ct.attrs:
                m = at.member
                o("    if (zel::xsd::Has(attrs->presence, %d) &&" % m.bit)
                o("        !zel::xsd::EncodeAttribute(%s, &attrs->%s, %s, flag, out))" % (m.tinfo.encode, m.name, cstr(at.name)))
                o("        return false;")
        o("    return true;")
        o("}")
        content_and_element_encoders(o, ct, "scope-declared" in schema.options)
        # Attribute types write only their attributes (used when an Attrs value is written alone).
        if ct.attrs or ct.any_attr:
            a = c + "Attrs"
            attributes_encoder_start(o, a)
            for at in ct.attrs:
                m = at.member
                o("    if (zel::xsd::Has(attrs->presence, %d) &&" % m.bit)
                o("        !zel::xsd::EncodeAttribute(%s, &attrs->%s, %s, flag, out))" % (m.tinfo.encode, m.name, cstr(at.name)))
                o("        return false;")
            o("    return true;")
            o("}")
            o()


def family_content_encode(ct):
    m = getattr(ct, "content_member", None)
    if m is not None and m.repeated:
        line = ('    if (%sHas(impl->presence, %d) && ' % ("zel::xsd::", m.bit) if m.bit is not None else "    if (")
        return (line + '!%sEncodeVector(&impl->content, "", "", "", nsInScope, flag, out)) return false;'
                % ct.group.cname)
    return '    if (!%sEncode(&impl->content, "", "", "", nsInScope, flag, out)) return false;' % ct.group.cname


def family_member_encode(o, schema, m, expr, pad):
    """One member of a group: child elements (short names under the flag), wildcards raw,
    nested groups inline."""
    p = m.particle
    if p.kind == "any":
        fn = "ZelXsdEncodeRawStringVector" if m.repeated else "ZelXsdEncodeRawString"
        o('%sif (!%s(%s, "", "", "", "", flag, out)) return false;' % (pad, fn, expr))
        return
    if p.kind in ("group", "groupref"):
        if m.repeated:
            o("%sfor (const %s *e = (%s)->begin; e != (%s)->end; ++e)" % (pad, m.tinfo.ctype, expr, expr))
            o('%s    if (!%s(e, "", "", "", nsInScope, flag, out)) return false;' % (pad, p.tinfo.encode))
        else:
            o('%sif (!%s(%s, "", "", "", nsInScope, flag, out)) return false;' % (pad, p.tinfo.encode, expr))
        return
    o("%s{" % pad)
    o("%s    zel::xsd::Scope s = zel::xsd::ChildScope(%s, nsInScope);" % (pad, cstr(p.ns)))
    o("%s    const char *childName = %s;" % (pad, family_child_name(schema, p)))
    if p.fixed is not None:
        # The schema's fixed text, whatever the member holds.
        o('%s    if (!ZelXsdEncodeStartTag(childName, "", s.ns, out) || ZelStringAppendCStr(out, %s) == nullptr ||'
          % (pad, cstr(xml_text(p.fixed))))
        o('%s        !ZelXsdEncodeEndTag(childName, "", out))' % pad)
        o("%s        return false;" % pad)
        o("%s    (void)s.inScope;" % pad)
        o("%s}" % pad)
        return
    if m.repeated:
        o("%s    for (const %s *e = (%s)->begin; e != (%s)->end; ++e)" % (pad, m.tinfo.ctype, expr, expr))
        o('%s        if (!%s(e, childName, "", s.ns, s.inScope, flag, out)) return false;' % (pad, p.tinfo.encode))
    else:
        o('%s    if (!%s(%s, childName, "", s.ns, s.inScope, flag, out)) return false;' % (pad, p.tinfo.encode, expr))
    o("%s}" % pad)


def emit_family_encoders(o, schema):
    """The writers of the profile: the groups' members in order (short names under the flag),
    the attributes that are required or present, then the unparsed text unescaped."""
    if "unparsed" in schema.options and any(ct.any_attr for ct in schema.order):
        o("// The unparsed text goes out as it was stored, between the quotes of its attribute: a text")
        o("// that would end the value or the tag, or that holds a character XML does not allow, fails")
        o("// the write rather than break the element.")
        o("static ZelBool EncodeUnparsedChecked_(const ZelString *value, const char *name, const char *prefix, const char *ns, "
          "const char *nsInScope, ZelUint32 flag, ZelString *out)")
        o("{")
        o("    for (ZelUint i = 0; i < ZelStringLength(value); ++i) {")
        o("        const unsigned char c = static_cast<unsigned char>(ZelStringCStr(value)[i]);")
        o("        if (c == '\"' || c == '<' || (c < 0x20 && c != '\\t' && c != '\\n' && c != '\\r')) return false;")
        o("    }")
        o("    return ZelXsdEncodeRawString(value, name, prefix, ns, nsInScope, flag, out);")
        o("}")
        o()
    for g in schema.groups:
        group_encoder(o, g, lambda m, expr, indent: family_member_encode(o, schema, m, expr, " " * indent), always_void=True,
                      unchosen_log=unchosen_log_module(schema))
    for ct in schema.order:
        c = ct.cname
        has_attrs = bool(ct.attrs or ct.any_attr)
        if has_attrs:
            a = c + "Attrs"
            attributes_encoder_start(o, a)
            for at in ct.attrs:
                m = at.member
                cond = "" if m.bit is None else "zel::xsd::Has(attrs->presence, %d) && " % m.bit
                o("    if (%s!zel::xsd::EncodeAttribute(%s, &attrs->%s, %s, flag, out)) return false;"
                  % (cond, m.tinfo.encode, m.name, cstr(at.name)))
            if ct.any_attr and "unparsed" in schema.options:
                m = ct.attrs_record.members[-1]
                o("    if (zel::xsd::Has(attrs->presence, %d) &&" % m.bit)
                o('        !zel::xsd::EncodeAttribute(EncodeUnparsedChecked_, &attrs->unparsed, "unparsed", flag, out))')
                o("        return false;")
            o("    return true;")
            o("}")
        o('extern "C" ZelBool %sEncodeAttributes_(const %sImpl *impl, ZelUint32 flag, ZelString *out)' % (c, c))
        o("{")
        o("    (void)impl;")
        o("    (void)flag;")
        o("    (void)out;")
        if ct.base is not None and "derived-base-first" not in schema.options:
            o("    if (!%sEncodeAttributes_(%sGetImpl_(&impl->base), flag, out)) return false;" % (ct.base.cname, ct.base.cname))
        if has_attrs:
            o('    if (!%sAttrsEncode(&impl->attributes, "", "", "", "", flag, out)) return false;' % c)
        o("    return true;")
        o("}")
        content_and_element_encoders(o, ct, "scope-declared" in schema.options)
