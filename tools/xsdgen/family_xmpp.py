"""The xmpp family (zel:profile="xmpp" on xs:schema): the XMPP and Jingle schemas. This module
writes its files (generate), its header and the assembly of its source; its shape helpers are
xmpp_shape, its definitions xmpp_definitions, its reading and record layout the reader's and
layout's xmpp_* functions.

Its values have the same handles and descriptor records as every generated type; what differs
is the shape of their operations:
  - names: identifiers split on "-" and "_" (jid-multi: JidMulti, member jidMulti), every model
    group numbered S or C (an all group too), zel:cname on local elements and attributes;
  - Construct (the empty value) and, on types, ConstructWithValues from the required leaf
    values (content, then attributes: strings as zero-terminated text, enumerations by value,
    handles by pointer); setters return the stored member (null when storing fails) and the
    setters of the content and attribute members are also offered on the type, which finds
    the group; strings have a CStr twin; ImplDestruct_;
  - type records hold the content (group or text) first, then the attributes;
  - required attributes are stored without a presence bit and always written;
  - a type's own content group may be optional (minOccurs="0"; a presence bit on the type);
  - choices: Construct<Alternative>, GetChoiceString (the alternative's member name, "Unknown
    enum" outside) and a constant per alternative ZEL_<GROUP>_<Alternative>;
  - enumerations: constants ZEL_<TYPE>_<Value>, GetString by value ("ERROR!" past the table),
    every text valid; ConvXml2C leaves the value and gives false for a text that names no
    value, while the parser reads such a text as the default, reported; an enumeration whose
    only value is the empty text is an empty type: any text keeps its value, unreported;
  - zel:nscheck="false" on a schema or an element: elements matched by local name alone;
  - every writer reports a failed append as failure, a choice's too (the system's XML writers
    never report a broken output as written);
  - named groups may be referred to from other schemas of the profile;
  - simple content may be the empty type (of the schema or an imported one): a member
    "content" that is written as nothing and reads no text;
  - a type's own content may be a repeated choice: held as the type's vector of that choice,
    with its bit in the type's presence word;
  - mixed content: the text member comes first in the record (it is still written after the
    child elements) and is set, not taken by ConstructWithValues;
  - a required nested sequence of optional members is not taken by ConstructWithValues (it
    starts empty), and a choice alternative of that kind has Construct<Alternative>(x,
    allocator);
  - a required member of an enumeration with an explicit zel:default starts at that value;
  - a reference to a global element declared with zel:nscheck="false" is written in the
    namespace in scope (its schema's namespace behind the runtime's setting).
  - every parse callback starts with ZEL_XSD_TRACE() (Xml/ZelXsdParserTrace.h): nothing unless
    the code is compiled with ZEL_XSD_TRACE_CALLBACKS, as tests build it to see the order in
    which the parser calls the callbacks;
  - a text setter taking a ZelString takes its characters up to the first zero byte (its
    C-string twin does the storing).
"""

from .names import cap, cstr, xmpp_ident, xmpp_type_record
from .reader import xmpp_is_empty
from .output import Out
from .layout import imported_schemas, own_vectors, records_cached
from .header import before_tail, header_start, type_declarations
from .simples import emit_simples
from .source import imported_vector_ops, own_vector_definition, source_start
from .operations import exported, irregular
from .xmpp_shape import (
    xmpp_const, xmpp_deep_copy, xmpp_element_prefix, xmpp_element_schema_list, xmpp_empty_group, xmpp_empty_name,
    xmpp_group_leaves, xmpp_leaf_param, xmpp_leaves, xmpp_param, xmpp_string_pair, xmpp_type_setters, xmpp_values_name)
from .xmpp_definitions import (
    xmpp_emit_descriptors, xmpp_emit_encoders, xmpp_emit_enums, xmpp_emit_record, xmpp_handle_ops)


def xmpp_emit_header(schema, recs):
    h = Out()
    U = schema.unit
    header_start(h, schema, U, [other.unit for other in schema.imports.values()])
    for e in schema.enums.values():
        c = e.cname
        if xmpp_is_empty(e):
            h("/* %s: the empty type; its one value 0 has the empty text. */" % e.name)
        else:
            h("/* Enumeration %s: %s. */" % (e.name, ", ".join("%d %s" % (i, v) for i, v in enumerate(e.values))))
        h("typedef ZelUint32 %s;" % c)
        if not xmpp_is_empty(e):
            for i, v in enumerate(e.values):
                h("#define %s_%s %du" % (xmpp_const(c), xmpp_ident(v), i))
            if e.unknown is not None:
                h("#define %s_%s %du /* a text that names no value; written as nothing */"
                  % (xmpp_const(c), xmpp_ident(e.unknown), len(e.values)))
        h("%s *%sConstruct(%s *x);" % (c, c, c))
        h("%s *%sConstructCopy(%s *x, const %s *o);" % (c, c, c, c))
        h("%s *%sAssign(%s *x, const %s *o);" % (c, c, c, c))
        h("void %sDestruct(%s *x);" % (c, c))
        h("ZelBool %sConvXml2C(void *value, const ZelString *text);" % c)
        h("ZelBool %sValidateXml(const void *facetData, const ZelString *text);" % c)
        h("const char *%sGetString(%s x);" % (c, c))
        h("ZelBool %sEncode(const %s *x, const char *name, const char *prefix, const char *ns, const char *nsInScope, "
          "ZelUint32 flag, ZelString *out);" % (c, c))
        h("extern const ZelXsdTypeRef %sTypeRef;" % c)
        h()
    type_declarations(h, schema, recs, described=False)
    deep = xmpp_deep_copy(schema)
    if deep:
        for v in own_vectors(schema):
            h("/* A new vector of deep copies of the elements, in order. */")
            h("ZelVector_%s *ZelVector_%sConstructDeepCopy(ZelVector_%s *x, const ZelVector_%s *o);" % (v, v, v, v))
        h()
    for r in recs:
        c = r.cname
        h("%s *%s%s(%s *x, ZelAllocator *allocator);" % (c, c, xmpp_empty_name(r), c))
        h("%s *%sConstructCopy(%s *x, const %s *o);" % (c, c, c, c))
        if deep:
            h("/* A new value sharing no record with o at any depth. */")
            h("%s *%sConstructDeepCopy(%s *x, const %s *o);" % (c, c, c, c))
        h("%s *%sAssign(%s *x, const %s *o);" % (c, c, c, c))
        h("void %sDestruct(%s *x);" % (c, c))
        h("ZelBool %sUnshare_(%s *x);" % (c, c))
        h("void %sImplDelete_(void *impl, ZelAllocator *allocator);" % c)
        h("void %sImplDestruct_(%sImpl *impl);" % (c, c))
        h("%sImpl *%sImplConstructCopy_(%sImpl *x, const %sImpl *o);" % (c, c, c, c))
        h("static inline const %sImpl *%sGetImpl_(const %s *x) { return (const %sImpl *)x->sp.object; }" % (c, c, c, c))
        h("ZelBool %sEncode(const %s *x, const char *name, const char *prefix, const char *ns, const char *nsInScope, "
          "ZelUint32 flag, ZelString *out);" % (c, c))
        setters = xmpp_type_setters(r) if r.kind == "type" else [(m, None) for m in r.members]
        for m, _ in setters:
            h("%s *%sSet%s(%s *x, %s);" % (m.ctype, c, cap(m.name), c, xmpp_param(m)))
            if m.ctype == "ZelString":
                h("ZelString *%sSet%sCStr(%s *x, const char *value);" % (c, cap(m.name), c))
        for m in r.members:
            if m.bit is not None:
                h("static inline ZelBool %sHas%s(const %s *x) { return (%sGetImpl_(x)->presence[%d] >> %d) & 1u; }"
                  % (c, cap(m.name), c, c, m.bit // 32, m.bit % 32))
        if r.choice:
            for i, m in enumerate(r.members):
                h("#define %s_%s %du" % (xmpp_const(c), cap(m.name), i + 1))
                if xmpp_empty_group(m):
                    # An alternative whose members are all optional starts empty.
                    h("%s *%sConstruct%s(%s *x, ZelAllocator *allocator);" % (c, c, cap(m.name), c))
                else:
                    h("%s *%sConstruct%s(%s *x, %s, ZelAllocator *allocator);" % (c, c, cap(m.name), c, xmpp_param(m)))
                if m.ctype == "ZelString":
                    h("%s *%sConstruct%sCStr(%s *x, const char *value, ZelAllocator *allocator);" % (c, c, cap(m.name), c))
            h("ZelUint32 %sGetChoice(const %s *x);" % (c, c))
            h("/* The member name of the alternative with that index; \"Unknown enum\" for any other. */")
            h("const char *%sGetChoiceString(ZelInt32 index);" % c)
        if r.kind == "type":
            args = "".join(xmpp_leaf_param(m) + ", " for m in xmpp_leaves(r))
            vn = xmpp_values_name(r)
            if xmpp_string_pair(r):
                pair = "".join(xmpp_leaf_param(m, True) + ", " for m in xmpp_leaves(r))
                h("%s *%s%s(%s *x, %sZelAllocator *allocator);" % (c, c, vn, c, pair))
                h("%s *%s%sCStr(%s *x, %sZelAllocator *allocator);" % (c, c, vn, c, args))
            else:
                h("%s *%s%s(%s *x, %sZelAllocator *allocator);" % (c, c, vn, c, args))
        elif getattr(r, "with_values", False):
            args = "".join(xmpp_leaf_param(m) + ", " for m in xmpp_group_leaves(r))
            h("%s *%sConstructWithValues(%s *x, %sZelAllocator *allocator);" % (c, c, c, args))
        h()
    P = xmpp_element_prefix(schema)
    for ge in schema.element_order:
        t = ge.tinfo.ctype
        if ge.root_writer:
            h("ZelBool %s%sEncodeRoot(const %s *x, ZelUint32 flag, ZelString *out);" % (P, ge.cname, t))
        h("void *%s%sElementCreate_(ZelAllocator *allocator);" % (P, ge.cname))
        h("void %s%sElementDestroy_(void *value, ZelAllocator *allocator);" % (P, ge.cname))
        h("extern const ZelXsdParticle %s%sElementParticle;" % (P, ge.cname))
        h("extern const ZelXsdParticleCell %s%sElementCell;" % (P, ge.cname))
        if ge in xmpp_element_schema_list(schema, P):
            h("extern const ZelXsdSchema %s%sSchema; /* documents of this element alone */" % (P, ge.cname))
    for g in schema.named_groups.values():
        h("extern const ZelXsdCompositorCell %sGroupCell; /* for schemas that refer to the group */" % g.cname)
    for ct in schema.order:
        h("extern const ZelXsdComplexType %s;" % xmpp_type_record(schema, ct.cname))
        h("extern const ZelXsdTypeRef %sTypeRef;" % ct.cname)
    h("extern const ZelXsdSchema %sSchema;" % U)
    h()
    h("#ifdef __cplusplus")
    h("}")
    h("#endif")
    h()
    h("#endif")
    return h.text()


def xmpp_emit_source(schema, recs, header_name):
    o = Out()
    source_start(o, schema, header_name, ["Xml/ZelXsdParserTrace.h"])
    xmpp_emit_enums(o, schema)
    emit_simples(o, schema)
    o()
    for other in imported_schemas(schema):
        for r in records_cached(other):
            if other.xmpp:
                xmpp_handle_ops(o, r)
            else:
                # A type of another family (the signalling schemas' identity): its own handle
                # operations, with the empty constructor named ConstructDefault.
                o("ZEL_XSD_HANDLE_OPS(%s)" % r.cname)
    deep = xmpp_deep_copy(schema)
    for r in recs:
        xmpp_handle_ops(o, r)
        r.deep = deep
        if deep:
            o("template <>")
            o("struct zel::xsd::DeepOps<%s> {" % r.cname)
            o("    static bool Copy(%s *x, const %s *o) { return %sConstructDeepCopy(x, o) != nullptr; }" % (r.cname, r.cname, r.cname))
            o("};")
    imported_vector_ops(o, schema)
    for v in own_vectors(schema):
        own_vector_definition(o, v, cstr(schema.unit_path or schema.unit))
        if deep:
            o('extern "C" ZelVector_%s *ZelVector_%sConstructDeepCopy(ZelVector_%s *x, const ZelVector_%s *o)' % (v, v, v, v))
            o("{")
            o("    return zel::xsd::VectorDeepCopy(x, o, ZelVector_%sConstruct, ZelVector_%sReserve, ZelVector_%sDestruct) ? x : nullptr;" % (v, v, v))
            o("}")
            o("template <>")
            o("struct zel::xsd::DeepOps<ZelVector_%s> {" % v)
            o("    static bool Copy(ZelVector_%s *x, const ZelVector_%s *o) { return ZelVector_%sConstructDeepCopy(x, o) != nullptr; }"
              % (v, v, v))
            o("};")
        o()
    for r in recs:
        xmpp_emit_record(o, r)
    xmpp_emit_encoders(o, schema, recs)
    xmpp_emit_descriptors(o, schema)
    return o.text()


def generate(schema, recs, export):
    """The files of a schema of the xmpp profile ({name: text}), named after its unit."""
    header = "%sXsd.h" % schema.unit
    header_text = xmpp_emit_header(schema, recs)
    extra_h, extra_cpp = irregular(schema, header_text)
    if extra_h:
        header_text = before_tail(header_text, extra_h + "\n")
    if export:
        header_text = exported(header_text)
    source_text = xmpp_emit_source(schema, recs, header) + (("\n" + extra_cpp) if extra_cpp else "")
    return {header: header_text, "%sXsd.cpp" % schema.unit: source_text}
