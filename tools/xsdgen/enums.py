"""Enumerations: their texts, conversions (ConvXml2C), validation, writers and type records, in
the plain form (emit_enums) and under the signalling family's contract (emit_family_enums,
"enum-contract": ConvXml2C keeps its value for an unknown text, the parser's conversion reads
it as the default and reports it), with "enum-allocator" and "one-literal-written".
"""

from .names import cstr
from .writers import scope_declared


def enum_encoder(o, c, text, in_scope=False):
    """The writer of an enumeration c: its value's `text` between the tags (with `in_scope`, a
    namespace equal to the one in scope is not declared)."""
    o("ZelBool %sEncode(const %s *x, const char *name, const char *prefix, const char *ns, const char *%s, ZelUint32, "
      "ZelString *out)" % (c, c, "nsInScope" if in_scope else ""))
    o("{")
    if in_scope:
        scope_declared(o)
    o("    return ZelXsdEncodeStartTag(name, prefix, ns, out) && ZelStringAppendCStr(out, %s) != nullptr &&" % text)
    o("           ZelXsdEncodeEndTag(name, prefix, out);")
    o("}")


def enum_type_records(o, schema, c, conv, trace="", start=None):
    """The simple type of an enumeration c (a number) that the parser reads with c`conv`; a
    `start` value is what its create stores (the value past the texts, see "unknown-values")."""
    if start is None:
        o("static void *%sSimpleCreate_(ZelAllocator *a) { %sreturn zel::xsd::CreateValue<ZelUint>(a); }" % (c, trace))
    else:
        o("static void *%sSimpleCreate_(ZelAllocator *a)" % c)
        o("{")
        o("    auto *v = static_cast<ZelUint *>(zel::xsd::CreateValue<ZelUint>(a));")
        o("    if (v != nullptr) *v = %du;" % start)
        o("    return v;")
        o("}")
    o("static void %sSimpleDestroy_(void *v, ZelAllocator *a) { %szel::xsd::DestroyValue<ZelUint>(v, a); }" % (c, trace))
    o("const ZelXsdBaseType %sBaseType = {%s, %sValidateXml, %s%s, nullptr};" % (c, cstr(c), c, c, conv))
    o("const ZelXsdSimpleType %sSimpleType = {%s, %s, %sSimpleCreate_, %sSimpleDestroy_, nullptr, nullptr, &%sBaseType};"
      % (c, cstr(c), cstr(schema.tns), c, c, c))
    o("const ZelXsdTypeRef %sTypeRef = {ZEL_XSDTYPEKIND_Simple, &%sSimpleType, nullptr};" % (c, c))


def enum_values_start(o, e, construct_tail, schema=None):
    """An enumeration's value operations (a number, its texts in order) and the start of its
    conversion from text: a text of the list stores its index."""
    c = e.cname
    o('extern "C" {')
    o("static const char *const %sTexts_[] = {%s};" % (c, ", ".join(cstr(v) for v in e.values)))
    first = unknown_start(e, schema) if schema is not None else None
    start = "0" if first is None else "%du" % first
    o("%s *%sConstructDefault(%s *x%s) { *x = %s; return x; }" % (c, c, c, construct_tail, start))
    o("%s *%sConstructCopy(%s *x, const %s *o) { *x = *o; return x; }" % (c, c, c, c))
    o("%s *%sAssign(%s *x, const %s *o) { *x = *o; return x; }" % (c, c, c, c))
    o("void %sDestruct(%s *) {}" % (c, c))
    o("ZelBool %sConvXml2C(void *value, const ZelString *text)" % c)
    o("{")
    o("    for (ZelUint32 i = 0; i < %du; ++i) {" % len(e.values))
    o("        if (ZelStringEqualCStr(text, %sTexts_[i])) {" % c)
    o("            *static_cast<%s *>(value) = i;" % c)
    o("            return true;")
    o("        }")
    o("    }")


def emit_enums(o, schema):
    for e in schema.enums.values():
        c = e.cname
        enum_values_start(o, e, "")
        o("    // A text that names no value (a newer peer's value, a typing error) is reported and")
        o("    // read as the default value, so that the value is always defined.")
        o("    *static_cast<%s *>(value) = %du;" % (c, e.default))
        o("    ZelXsdReportUnknownEnumerator(%s, text, %sTexts_[%d]);" % (cstr(c), c, e.default))
        o("    return true;")
        o("}")
        o("ZelBool %sValidateXml(const void *, const ZelString *text)" % c)
        o("{")
        o("    for (ZelUint32 i = 0; i < %du; ++i)" % len(e.values))
        o("        if (ZelStringEqualCStr(text, %sTexts_[i])) return true;" % c)
        o("    return false;")
        o("}")
        o('const char *%sGetString(const %s *x) { return *x < %du ? %sTexts_[*x] : ""; }' % (c, c, len(e.values), c))
        enum_encoder(o, c, "%sGetString(x)" % c)
        enum_type_records(o, schema, c, "ConvXml2C")
        o("}")
        o()


def emit_family_enums(o, schema):
    """Enumerations under the profile's contract (see "enum-contract")."""
    for e in schema.enums.values():
        c = e.cname
        enum_values_start(o, e, enum_construct_tail(schema, True), schema)
        o("    return false;")
        o("}")
        enum_parse_conversion(o, e)
        o("ZelBool %sValidateXml(const void *, const ZelString *) { return true; }" % c)
        if len(e.values) == 1 and "one-literal-written" in schema.options:
            o('const char *%sGetString(const %s *) { return %sTexts_[0]; }' % (c, c, c))
        else:
            o('const char *%sGetString(const %s *x) { return *x < %du ? %sTexts_[*x] : ""; }' % (c, c, len(e.values), c))
        enum_encoder(o, c, "%sGetString(x)" % c, "scope-declared" in schema.options)
        enum_type_records(o, schema, c, "ParseXml2C_", start=unknown_start(e, schema))
        o("}")
        o()


def unknown_start(e, schema):
    """The value past the texts of an enumeration that has one (zel:unknown) under
    "unknown-values": where its values start, so that no cell is left at a granting first value;
    None for the others (under "enum-contract" alone it is only what unknown texts read as)."""
    return e.default if e.unknown is not None and "unknown-values" in schema.options else None


def enum_parse_conversion(o, e):
    """The parser's conversion of an enumeration whose ConvXml2C keeps its contract for direct
    callers (a text that names no value leaves the value and gives false): such a text is
    reported and read as the default value, so that the member is always defined."""
    c = e.cname
    o("// The parser's conversion: a text that names no value (a newer peer's value, a typing error)")
    o("// is reported and read as the default value, so that the member is always defined.")
    o("static ZelBool %sParseXml2C_(void *value, const ZelString *text)" % c)
    o("{")
    o("    if (%sConvXml2C(value, text)) return true;" % c)
    o("    *static_cast<%s *>(value) = %du;" % (c, e.default))
    o("    ZelXsdReportUnknownEnumerator(%s, text, %s);" % (cstr(c), cstr(e.default_text())))
    o("    return true;")
    o("}")


def enum_construct_tail(schema, definition=False):
    """The parameters of an enumeration's ConstructDefault after the value: the allocator, which
    a plain number does not use, under "enum-allocator"."""
    if "enum-allocator" not in schema.options:
        return ""
    return ", ZelAllocator *" if definition else ", ZelAllocator *allocator"
