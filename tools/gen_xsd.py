#!/usr/bin/env python3
"""Schema code generator: turns an XSD file into the C++ of its generated schema types.

    gen_xsd.py SCHEMA.xsd OUTDIR

writes OUTDIR/<prefix>Xsd.h and OUTDIR/<prefix>Xsd.cpp. For every complex type T of the schema
it emits a value type (a copy-on-write handle over TImpl), the group type of its content (TS0
for a sequence, TC0 for a choice, TA0 for an all-group, nested groups numbered below it), the
attribute type TAttrs, the operations ConstructDefault, ConstructCopy, Assign, Destruct,
Unshare_, Set<member>, Encode, and the constant descriptor records that the schema-driven parser
reads. Enumerations become 32-bit numbers with their conversion and writer functions.

The subset of XSD read: one xs:schema (targetNamespace, elementFormDefault) with global
xs:element (name, type), named xs:complexType (xs:sequence, xs:choice, xs:all, nested; xs:element
with name/type or ref, minOccurs, maxOccurs; xs:any; xs:attribute with name and type or
ref="xml:lang"; xs:anyAttribute; mixed="true"; xs:complexContent/xs:extension for a derived type;
xs:simpleContent/xs:extension of a builtin for text with attributes) and named xs:simpleType
restrictions with enumerations. Annotations in the namespace urn:tesmo:xsdgen:
    zel:prefix   on xs:schema: the C name prefix of every generated name (required)
    zel:cname    on an element or type: the name used in C names instead of the XSD name
    zel:alias    on an element: a second accepted local name (a short form)
    zel:handler  on an element reference: the referenced unit is a stream unit (a stanza)
    zel:discard  on a model group: its value is not stored (stream content)
    zel:form     on an attribute: the declaration number kept in its use record (0 or 1)
    zel:construct  on a complex type: also generate Construct (value, required members...,
                 allocator) for the type and its content group, for code that builds messages
Python 3, standard library only.
"""

import os
import sys
import xml.etree.ElementTree as ET

XS = "{http://www.w3.org/2001/XMLSchema}"
ZEL = "{urn:tesmo:xsdgen}"
XML_NS = "http://www.w3.org/XML/1998/namespace"


def fail(msg):
    sys.stderr.write("gen_xsd: %s\n" % msg)
    sys.exit(1)


def hash33(name):
    h = 0
    for b in name.encode("utf-8"):
        if b >= 128:
            b -= 256
        h = (h * 33 + b) & 0xFFFFFFFF
    return h


def cap(name):
    return name[:1].upper() + name[1:]


def ident(name):
    out = "".join(c if c.isalnum() or c == "_" else "_" for c in name)
    if out[:1].isdigit():
        out = "_" + out
    return out


def cstr(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


UNBOUNDED = 0xFFFFFFFF

# XSD builtin -> (C type, type reference, element writer)
BUILTINS = {
    "string": ("ZelString", "ZelXsdTypeRef_ZelString", "ZelXsdEncodeString"),
    "normalizedString": ("ZelString", "ZelXsdTypeRef_ZelString", "ZelXsdEncodeString"),
    "token": ("ZelString", "ZelXsdTypeRef_ZelString", "ZelXsdEncodeString"),
    "anyURI": ("ZelString", "ZelXsdTypeRef_ZelString", "ZelXsdEncodeString"),
    "NCName": ("ZelString", "ZelXsdTypeRef_ZelString", "ZelXsdEncodeString"),
    "Name": ("ZelString", "ZelXsdTypeRef_ZelString", "ZelXsdEncodeString"),
    "ID": ("ZelString", "ZelXsdTypeRef_ZelString", "ZelXsdEncodeString"),
    "language": ("ZelString", "ZelXsdTypeRef_ZelString", "ZelXsdEncodeString"),
    "dateTime": ("ZelString", "ZelXsdTypeRef_ZelString", "ZelXsdEncodeString"),
    "anyType": ("ZelString", "ZelXsdTypeRef_AnyType", "ZelXsdEncodeRawString"),
    "int": ("ZelInt", "ZelXsdTypeRef_ZelInt", "ZelXsdEncodeInt"),
    "integer": ("ZelInt", "ZelXsdTypeRef_ZelInt", "ZelXsdEncodeInt"),
    "unsignedInt": ("ZelUint", "ZelXsdTypeRef_ZelUint", "ZelXsdEncodeUint"),
    "nonNegativeInteger": ("ZelUint", "ZelXsdTypeRef_ZelUint", "ZelXsdEncodeUint"),
    "unsignedShort": ("ZelUint16", "ZelXsdTypeRef_ZelUint16", "ZelXsdEncodeUint16"),
    "byte": ("ZelInt8", "ZelXsdTypeRef_ZelInt8", "ZelXsdEncodeInt8"),
    "unsignedByte": ("ZelUint8", "ZelXsdTypeRef_ZelUint8", "ZelXsdEncodeUint8"),
    "long": ("ZelInt64", "ZelXsdTypeRef_ZelInt64", "ZelXsdEncodeInt64"),
    "unsignedLong": ("ZelUint64", "ZelXsdTypeRef_ZelUint64", "ZelXsdEncodeUint64"),
    "double": ("ZelFloat64", "ZelXsdTypeRef_ZelFloat64", "ZelXsdEncodeFloat64"),
    "boolean": ("ZelBool", "ZelXsdTypeRef_ZelBool", "ZelXsdEncodeBool"),
}
PLAIN_VECTORS = {"ZelString", "ZelInt", "ZelUint", "ZelUint16", "ZelInt8", "ZelUint8", "ZelInt64",
                 "ZelUint64", "ZelFloat64", "ZelBool"}


class TypeInfo:
    """What a member of some XSD type is in C."""

    def __init__(self, kind, ctype, typeref, encode, vec_elem=None):
        self.kind = kind          # builtin | enum | complex
        self.ctype = ctype
        self.typeref = typeref    # expression of a const ZelXsdTypeRef *
        self.encode = encode      # writer (value, name, prefix, ns, scope, flag, out)
        self.vec_elem = vec_elem or ctype  # element name of its vector instance


class Member:
    def __init__(self, name, tinfo, optional, repeated, particle):
        self.name = name
        self.tinfo = tinfo
        self.optional = optional
        self.repeated = repeated
        self.particle = particle  # the Particle or Attr it comes from
        self.bit = None

    @property
    def ctype(self):
        return "ZelVector_%s" % self.tinfo.vec_elem if self.repeated else self.tinfo.ctype


class Particle:
    def __init__(self, kind, min_occurs, max_occurs):
        self.kind = kind  # element | ref | any | group
        self.min = min_occurs
        self.max = max_occurs
        self.name = None      # element name (local)
        self.alias = ""
        self.ns = ""
        self.nscheck = 0
        self.tinfo = None
        self.group = None
        self.ref = None       # GlobalElement
        self.handler = False
        self.member = None
        self.record = None


class Group:
    def __init__(self, kind, cname):
        self.kind = kind  # sequence | choice | all
        self.cname = cname
        self.particles = []
        self.discard = False
        self.members = []


class Attr:
    def __init__(self, name, tinfo, required, form):
        self.name = name
        self.tinfo = tinfo
        self.required = required
        self.form = form
        self.member = None
        self.ref = False


class ComplexType:
    def __init__(self, name, cname):
        self.name = name
        self.cname = cname
        self.attrs = []
        self.any_attr = False
        self.base = None
        self.group = None
        self.text = False
        self.node = None
        self.built = False


class Enum:
    def __init__(self, name, cname, values):
        self.name = name
        self.cname = cname
        self.values = values


class GlobalElement:
    def __init__(self, name, cname, tinfo):
        self.name = name
        self.cname = cname
        self.tinfo = tinfo


class Schema:
    def __init__(self, path):
        root = ET.parse(path).getroot()
        if root.tag != XS + "schema":
            fail("%s: not an xs:schema" % path)
        self.root = root
        self.prefix = root.get(ZEL + "prefix") or fail("%s: zel:prefix missing" % path)
        self.tns = root.get("targetNamespace", "")
        self.qualified = root.get("elementFormDefault", "unqualified") == "qualified"
        self.prefixes = {}
        self.enums = {}
        self.ctypes = {}
        self.order = []    # complex types in emission order
        self.groups = []   # every group, emission order
        self.elements = {}
        self.element_order = []
        self.group_nodes = {}
        self.named_groups = {}
        self.source = os.path.basename(path)
        for node in root:
            if node.tag == XS + "simpleType":
                self._enum(node)
            elif node.tag == XS + "group":
                self.group_nodes[node.get("name")] = node
        for node in root:
            if node.tag == XS + "complexType":
                name = node.get("name")
                ct = ComplexType(name, self.prefix + (node.get(ZEL + "cname") or cap(name)))
                ct.node = node
                self.ctypes[name] = ct
        for node in root:
            if node.tag == XS + "element":
                name = node.get("name")
                tinfo = self.type_of(node.get("type"), node)
                ge = GlobalElement(name, node.get(ZEL + "cname") or cap(ident(name)), tinfo)
                self.elements[name] = ge
                self.element_order.append(ge)
        for ct in list(self.ctypes.values()):
            self.build(ct)
        if not self.element_order:
            fail("%s: no global element" % path)

    def local(self, qname):
        return qname.split(":", 1)[1] if ":" in qname else qname

    def is_xs(self, qname, node):
        if ":" not in qname:
            return False
        p = qname.split(":", 1)[0]
        # ElementTree drops the prefix map; the schema's own convention is "xs".
        return p in ("xs", "xsd")

    def _enum(self, node):
        name = node.get("name")
        r = node.find(XS + "restriction")
        if r is None:
            fail("simpleType %s: only restrictions are read" % name)
        values = [e.get("value") for e in r.findall(XS + "enumeration")]
        if not values:
            fail("simpleType %s: only enumerations are read" % name)
        self.enums[name] = Enum(name, self.prefix + (node.get(ZEL + "cname") or cap(name)), values)

    def type_of(self, qname, node):
        if qname is None:
            fail("element %s: an inline type is not read; name the type" % node.get("name"))
        if self.is_xs(qname, node):
            b = BUILTINS.get(self.local(qname))
            if b is None:
                fail("builtin type %s is not supported" % qname)
            return TypeInfo("builtin", b[0], "&" + b[1], b[2])
        name = self.local(qname)
        if name in self.enums:
            e = self.enums[name]
            return TypeInfo("enum", e.cname, "&%sTypeRef" % e.cname, e.cname + "Encode", "ZelUint")
        if name in self.ctypes:
            ct = self.ctypes[name]
            return TypeInfo("complex", ct.cname, "&%sTypeRef" % ct.cname, ct.cname + "Encode")
        fail("unknown type %s" % qname)

    def build(self, ct):
        if ct.built:
            return
        ct.built = True
        node = ct.node
        content = node
        cc = node.find(XS + "complexContent")
        sc = node.find(XS + "simpleContent")
        if cc is not None:
            ext = cc.find(XS + "extension")
            if ext is None:
                fail("%s: complexContent needs an extension" % ct.name)
            base = self.ctypes.get(self.local(ext.get("base")))
            if base is None:
                fail("%s: base %s is not a complex type of the schema" % (ct.name, ext.get("base")))
            self.build(base)
            ct.base = base
            content = ext
        elif sc is not None:
            ext = sc.find(XS + "extension")
            if ext is None or not self.is_xs(ext.get("base", ""), ext):
                fail("%s: simpleContent needs an extension of a builtin" % ct.name)
            ct.text = True
            content = ext
        if node.get("mixed") == "true":
            ct.text = True
        for child in content:
            tag = child.tag
            if tag in (XS + "sequence", XS + "choice", XS + "all"):
                ct.group = self.group(child, ct.cname)
            elif tag == XS + "attribute":
                self.attribute(ct, child)
            elif tag == XS + "anyAttribute":
                ct.any_attr = True
        if ct not in self.order:
            self.order.append(ct)

    def attribute(self, ct, node):
        ref = node.get("ref")
        if ref is not None:
            if ref != "xml:lang":
                fail("%s: only the attribute reference xml:lang is read (%s)" % (ct.name, ref))
            a = Attr("xml:lang", TypeInfo("enum", "ZelXmlNamespaceLangType", "&ZelXmlNamespaceLangTypeRef",
                                          "ZelXmlNamespaceLangTypeEncode", "ZelUint"),
                     node.get("use") == "required", 2)
            a.ref = True
            ct.attrs.append(a)
            return
        name = node.get("name")
        tinfo = self.type_of(node.get("type"), node)
        if tinfo.kind == "complex":
            fail("%s: attribute %s of a complex type" % (ct.name, name))
        ct.attrs.append(Attr(name, tinfo, node.get("use") == "required", int(node.get(ZEL + "form", "0"))))

    def occurs(self, node):
        mn = int(node.get("minOccurs", "1"))
        mx = node.get("maxOccurs", "1")
        return mn, (UNBOUNDED if mx == "unbounded" else int(mx))

    def named_group(self, ref):
        """A named model group keeps its own name: prefix and name."""
        name = self.local(ref)
        if name in self.named_groups:
            return self.named_groups[name]
        node = self.group_nodes.get(name)
        if node is None:
            fail("reference to unknown group %s" % ref)
        inner = [c for c in node if c.tag in (XS + "sequence", XS + "choice", XS + "all")]
        if len(inner) != 1:
            fail("group %s: one sequence, choice or all expected" % name)
        g = self.group(inner[0], None, 0, self.prefix + (node.get(ZEL + "cname") or cap(name)))
        self.named_groups[name] = g
        return g

    def group(self, node, owner_cname, index=0, cname=None):
        kind = node.tag[len(XS):]
        letter = {"sequence": "S", "choice": "C", "all": "A"}[kind]
        g = Group(kind, cname or "%s%s%d" % (owner_cname, letter, index))
        g.discard = node.get(ZEL + "discard") == "true"
        self.groups.append(g)
        nested = 0
        anys = 0
        for child in node:
            tag = child.tag
            mn, mx = self.occurs(child)
            if tag == XS + "element":
                ref = child.get("ref")
                if ref is not None:
                    target = self.elements.get(self.local(ref))
                    if target is None:
                        fail("%s: reference to unknown element %s" % (g.cname, ref))
                    p = Particle("ref", mn, mx)
                    p.ref = target
                    p.name = target.name
                    p.tinfo = target.tinfo
                    p.ns = self.tns
                    p.handler = child.get(ZEL + "handler") == "true"
                    mname = ident(target.name)
                else:
                    p = Particle("element", mn, mx)
                    p.name = child.get("name")
                    p.alias = child.get(ZEL + "alias", "")
                    p.tinfo = self.type_of(child.get("type"), child)
                    form = child.get("form")
                    qualified = self.qualified if form is None else form == "qualified"
                    p.ns = self.tns if qualified else ""
                    p.nscheck = 1 if qualified and self.tns else 0
                    mname = ident(p.name)
            elif tag == XS + "any":
                p = Particle("any", mn, mx)
                p.tinfo = TypeInfo("builtin", "ZelString", "&ZelXsdTypeRef_AnyType", "ZelXsdEncodeRawString")
                mname = "any" if anys == 0 else "any%d" % anys
                anys += 1
            elif tag in (XS + "sequence", XS + "choice", XS + "all"):
                sub = self.group(child, g.cname, nested)
                nested += 1
                p = Particle("group", mn, mx)
                p.group = sub
                p.tinfo = TypeInfo("complex", sub.cname, None, sub.cname + "Encode")
                mname = sub.cname[len(g.cname):]
            elif tag == XS + "group" and child.get("ref") is not None:
                sub = self.named_group(child.get("ref"))
                p = Particle("groupref", mn, mx)
                p.group = sub
                p.tinfo = TypeInfo("complex", sub.cname, None, sub.cname + "Encode")
                mname = ident(self.local(child.get("ref")))
            else:
                continue
            optional = p.min == 0 and kind != "choice"
            m = Member(mname, p.tinfo, optional, p.max > 1, p)
            p.member = m
            g.particles.append(p)
            g.members.append(m)
        if kind != "choice":
            bit = 0
            for m in g.members:
                if m.optional:
                    m.bit = bit
                    bit += 1
        return g


# ---------------------------------------------------------------------------------------------
# Emission

class Out:
    def __init__(self):
        self.lines = []

    def __call__(self, text=""):
        self.lines.append(text)

    def text(self):
        return "\n".join(self.lines) + "\n"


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
            members.append(Member("attributes", TypeInfo("complex", ct.cname + "Attrs", None, None), False, False, None))
        if ct.base is not None:
            members.append(Member("base", TypeInfo("complex", ct.base.cname, None, None), False, False, None))
        if ct.group is not None:
            members.append(Member("content", TypeInfo("complex", ct.group.cname, None, None), False, False, None))
        if ct.text:
            members.append(Member("text", TypeInfo("builtin", "ZelString", None, None), False, False, None))
        construct = ct.node.get(ZEL + "construct") == "true"
        ct.record = Record(ct.cname, members, construct=construct)
        recs.append(ct.record)
        if construct and ct.group is not None:
            ct.group.construct = True
    for g in schema.groups:
        g.record = Record(g.cname, g.members, g.kind == "choice", getattr(g, "construct", False))
        recs.append(g.record)
    return recs


def emit_header(schema, recs):
    h = Out()
    guard = "ZEL_GENERATED_%s_XSD_H" % schema.prefix.upper()
    h("// Generated by tools/gen_xsd.py from schemas/%s; do not edit." % schema.source)
    h("#ifndef %s" % guard)
    h("#define %s" % guard)
    h()
    h('#include "Os/ZelSharedPtr.h"')
    h('#include "Utils/ZelBasicTypesContainer.h"')
    h('#include "Utils/ZelString.h"')
    h('#include "Utils/ZelStringVector.h"')
    h('#include "Utils/ZelVector.h"')
    h('#include "Xml/ZelXmlNamespace.h"')
    h('#include "Xml/ZelXsd.h"')
    h()
    h("#ifdef __cplusplus")
    h('extern "C" {')
    h("#endif")
    h()
    h("#define %s_NAMESPACE %s" % (schema.prefix.upper(), cstr(schema.tns)))
    h()
    for e in schema.enums.values():
        h("/* Enumeration %s: %s. */" % (e.name, ", ".join("%d %s" % (i, v) for i, v in enumerate(e.values))))
        h("typedef ZelUint32 %s;" % e.cname)
        for i, v in enumerate(e.values):
            h("#define %s_%s %du" % (e.cname.upper(), ident(v).upper(), i))
        h("%s *%sConstructDefault(%s *x);" % (e.cname, e.cname, e.cname))
        h("%s *%sConstructCopy(%s *x, const %s *o);" % (e.cname, e.cname, e.cname, e.cname))
        h("%s *%sAssign(%s *x, const %s *o);" % (e.cname, e.cname, e.cname, e.cname))
        h("void %sDestruct(%s *x);" % (e.cname, e.cname))
        h("ZelBool %sConvXml2C(void *value, const ZelString *text);" % e.cname)
        h("ZelBool %sValidateXml(const void *facetData, const ZelString *text);" % e.cname)
        h("const char *%sGetString(const %s *x);" % (e.cname, e.cname))
        h("ZelBool %sEncode(const %s *x, const char *name, const char *prefix, const char *ns, const char *nsInScope, "
          "ZelUint32 flag, ZelString *out);" % (e.cname, e.cname))
        h("extern const ZelXsdTypeRef %sTypeRef;" % e.cname)
        h()
    for r in recs:
        h("typedef struct %s {" % r.cname)
        h("    ZelSharedPtr sp;")
        h("} %s;" % r.cname)
    h()
    vecs = []
    for r in recs:
        for m in r.members:
            if m.repeated and m.tinfo.vec_elem not in PLAIN_VECTORS and m.tinfo.vec_elem not in vecs:
                vecs.append(m.tinfo.vec_elem)
    for v in vecs:
        h("ZEL_VECTOR_DECLARE(%s)" % v)
        h("/* One element per entry. */")
        h("ZelBool %sEncodeVector(const ZelVector_%s *x, const char *name, const char *prefix, const char *ns, "
          "const char *nsInScope, ZelUint32 flag, ZelString *out);" % (v, v))
    h()
    for r in recs:
        h("typedef struct %sImpl {" % r.cname)
        if r.choice:
            h("    ZelUint32 choice; /* 1 for the first alternative, 0 while none is chosen */")
            if r.members:
                h("    union {")
                for m in r.members:
                    h("        %s %s;" % (m.ctype, m.name))
                h("    } value;")
        else:
            for m in r.members:
                h("    %s %s;" % (m.ctype, m.name))
        h("    ZelAllocator *allocator;")
        words = presence_words(r.members)
        if words:
            bits = ", ".join("%s bit %d" % (m.name, m.bit) for m in r.members if m.bit is not None)
            h("    ZelUint32 presence[%d]; /* %s */" % (words, bits))
        h("} %sImpl;" % r.cname)
        h()
    for r in recs:
        c = r.cname
        h("%s *%sConstructDefault(%s *x, ZelAllocator *allocator);" % (c, c, c))
        h("%s *%sConstructCopy(%s *x, const %s *o);" % (c, c, c, c))
        h("%s *%sAssign(%s *x, const %s *o);" % (c, c, c, c))
        h("void %sDestruct(%s *x);" % (c, c))
        h("ZelBool %sUnshare_(%s *x);" % (c, c))
        h("void %sImplDelete_(void *impl, ZelAllocator *allocator);" % c)
        h("static inline const %sImpl *%sGetImpl_(const %s *x) { return (const %sImpl *)x->sp.object; }" % (c, c, c, c))
        h("ZelBool %sEncode(const %s *x, const char *name, const char *prefix, const char *ns, const char *nsInScope, "
          "ZelUint32 flag, ZelString *out);" % (c, c))
        for i, m in enumerate(r.members):
            h("ZelBool %sSet%s(%s *x, const %s *value);" % (c, cap(m.name), c, m.ctype))
            if m.ctype == "ZelString":
                h("ZelBool %sSet%sCStr(%s *x, const char *value);" % (c, cap(m.name), c))
            if m.bit is not None:
                h("static inline ZelBool %sHas%s(const %s *x) { return (%sGetImpl_(x)->presence[%d] >> %d) & 1u; }"
                  % (c, cap(m.name), c, c, m.bit // 32, m.bit % 32))
            if r.choice:
                h("%s *%sConstructWith%s(%s *x, const %s *value, ZelAllocator *allocator);"
                  % (c, c, cap(m.name), c, m.ctype))
        if r.choice:
            h("ZelUint32 %sGetChoice(const %s *x);" % (c, c))
        if r.construct:
            args = "".join("const %s *%s, " % (m.ctype, m.name) for m in r.members if m.bit is None)
            h("%s *%sConstruct(%s *x, %sZelAllocator *allocator);" % (c, c, c, args))
        h()
    for ge in schema.element_order:
        t = ge.tinfo.ctype
        h("ZelBool %s%sEncodeRoot(const %s *x, ZelUint32 flag, ZelString *out);" % (schema.prefix, ge.cname, t))
        h("void *%s%sElementCreate_(ZelAllocator *allocator);" % (schema.prefix, ge.cname))
        h("void %s%sElementDestroy_(void *value, ZelAllocator *allocator);" % (schema.prefix, ge.cname))
        h("extern const ZelXsdParticle %s%sElementParticle;" % (schema.prefix, ge.cname))
        h("extern const ZelXsdSchema %s%sSchema; /* documents of this element alone */" % (schema.prefix, ge.cname))
    for ct in schema.order:
        h("extern const ZelXsdComplexType %sType;" % ct.cname)
        h("extern const ZelXsdTypeRef %sTypeRef;" % ct.cname)
    h("extern const ZelXsdSchema %sSchema;" % schema.prefix)
    h()
    h("#ifdef __cplusplus")
    h("}")
    h("#endif")
    h()
    h("#endif")
    return h.text()


def emit_record(o, r):
    c = r.cname
    impl = c + "Impl"
    o("// %s" % c)
    o("namespace {")
    o("struct %sTraits {" % c)
    # Init: required members at their defaults.
    o("    static bool Init(%s *x, ZelAllocator *a)" % impl)
    o("    {")
    if r.choice:
        o("        (void)x;")
        o("        (void)a;")
        o("        return true;")
    else:
        req = [m for m in r.members if m.bit is None]
        if not req:
            o("        (void)x;")
            o("        (void)a;")
            o("        return true;")
        else:
            o("        unsigned n = 0;")
            for m in req:
                o("        if (!zel::xsd::Ops<%s>::ConstructDefault(&x->%s, a)) goto undo;" % (m.ctype, m.name))
                o("        ++n;")
            o("        return true;")
            o("    undo:")
            for i, m in enumerate(req):
                o("        if (n > %d) zel::xsd::Ops<%s>::Destruct(&x->%s);" % (i, m.ctype, m.name))
            o("        return false;")
    o("    }")
    # Copy
    o("    static bool Copy(%s *x, const %s *o)" % (impl, impl))
    o("    {")
    if r.choice:
        o("        x->choice = 0;")
        o("        switch (o->choice) {")
        for i, m in enumerate(r.members):
            o("        case %d:" % (i + 1))
            o("            if (!zel::xsd::Ops<%s>::Copy(&x->value.%s, &o->value.%s)) return false;" % (m.ctype, m.name, m.name))
            o("            break;")
        o("        default:")
        o("            break;")
        o("        }")
        o("        x->choice = o->choice;")
        o("        return true;")
    else:
        words = presence_words(r.members)
        for w in range(words):
            o("        x->presence[%d] = o->presence[%d];" % (w, w))
        if not r.members:
            o("        (void)x;")
            o("        (void)o;")
            o("        return true;")
        else:
            o("        unsigned n = 0;")
            for m in r.members:
                cond = "" if m.bit is None else "zel::xsd::Has(o->presence, %d) && " % m.bit
                o("        if (%s!zel::xsd::Ops<%s>::Copy(&x->%s, &o->%s)) goto undo;" % (cond, m.ctype, m.name, m.name))
                o("        ++n;")
            o("        return true;")
            o("    undo:")
            for i, m in enumerate(r.members):
                cond = "" if m.bit is None else " && zel::xsd::Has(o->presence, %d)" % m.bit
                o("        if (n > %d%s) zel::xsd::Ops<%s>::Destruct(&x->%s);" % (i, cond, m.ctype, m.name))
            o("        return false;")
    o("    }")
    # Destroy
    o("    static void Destroy(%s *x)" % impl)
    o("    {")
    if r.choice:
        o("        switch (x->choice) {")
        for i, m in enumerate(r.members):
            o("        case %d:" % (i + 1))
            o("            zel::xsd::Ops<%s>::Destruct(&x->value.%s);" % (m.ctype, m.name))
            o("            break;")
        o("        default:")
        o("            break;")
        o("        }")
        o("        x->choice = 0;")
    else:
        if not r.members:
            o("        (void)x;")
        for m in r.members:
            if m.bit is None:
                o("        zel::xsd::Ops<%s>::Destruct(&x->%s);" % (m.ctype, m.name))
            else:
                o("        if (zel::xsd::Has(x->presence, %d)) zel::xsd::Ops<%s>::Destruct(&x->%s);" % (m.bit, m.ctype, m.name))
    o("    }")
    o("};")
    o("} // namespace")
    o()
    o('extern "C" {')
    o("void %sImplDelete_(void *impl, ZelAllocator *allocator)" % c)
    o("{")
    o("    zel::xsd::HandleDelete<%s, %sTraits>(impl, allocator);" % (impl, c))
    o("}")
    o("%s *%sConstructDefault(%s *x, ZelAllocator *allocator)" % (c, c, c))
    o("{")
    o("    return zel::xsd::HandleConstructDefault<%s, %sTraits>(&x->sp, allocator) ? x : nullptr;" % (impl, c))
    o("}")
    o("%s *%sConstructCopy(%s *x, const %s *o)" % (c, c, c, c))
    o("{")
    o("    return ZelSharedPtrConstructCopy(&x->sp, &o->sp) != nullptr ? x : nullptr;")
    o("}")
    o("%s *%sAssign(%s *x, const %s *o)" % (c, c, c, c))
    o("{")
    o("    return ZelSharedPtrAssign(&x->sp, &o->sp) != nullptr ? x : nullptr;")
    o("}")
    o("void %sDestruct(%s *x)" % (c, c))
    o("{")
    o("    ZelSharedPtrDestruct(&x->sp);")
    o("}")
    o("ZelBool %sUnshare_(%s *x)" % (c, c))
    o("{")
    o("    return zel::xsd::HandleUnshare<%s, %sTraits>(&x->sp);" % (impl, c))
    o("}")
    for i, m in enumerate(r.members):
        o("ZelBool %sSet%s(%s *x, const %s *value)" % (c, cap(m.name), c, m.ctype))
        o("{")
        o("    if (!%sUnshare_(x)) return false;" % c)
        o("    auto *impl = static_cast<%s *>(ZelSharedPtrGet(&x->sp));" % impl)
        if r.choice:
            o("    %s fresh;" % m.ctype)
            o("    if (!zel::xsd::Ops<%s>::Copy(&fresh, value)) return false;" % m.ctype)
            o("    %sTraits::Destroy(impl);" % c)
            o("    std::memcpy(static_cast<void *>(&impl->value.%s), &fresh, sizeof fresh);" % m.name)
            o("    impl->choice = %d;" % (i + 1))
            o("    return true;")
        elif m.bit is None:
            o("    return zel::xsd::Ops<%s>::Assign(&impl->%s, value);" % (m.ctype, m.name))
        else:
            o("    return zel::xsd::SetOptional(&impl->%s, value, impl->presence, %d);" % (m.name, m.bit))
        o("}")
        if m.ctype == "ZelString":
            o("ZelBool %sSet%sCStr(%s *x, const char *value)" % (c, cap(m.name), c))
            o("{")
            o("    ZelString s;")
            o("    if (ZelStringConstructCStr(&s, value, x->sp.allocator) == nullptr) return false;")
            o("    ZelBool ok = %sSet%s(x, &s);" % (c, cap(m.name)))
            o("    ZelStringDestruct(&s);")
            o("    return ok;")
            o("}")
        if r.choice:
            o("%s *%sConstructWith%s(%s *x, const %s *value, ZelAllocator *allocator)" % (c, c, cap(m.name), c, m.ctype))
            o("{")
            o("    if (%sConstructDefault(x, allocator) == nullptr) return nullptr;" % c)
            o("    if (!%sSet%s(x, value)) {" % (c, cap(m.name)))
            o("        %sDestruct(x);" % c)
            o("        return nullptr;")
            o("    }")
            o("    return x;")
            o("}")
    if r.construct:
        req = [m for m in r.members if m.bit is None]
        args = "".join("const %s *%s, " % (m.ctype, m.name) for m in req)
        o("%s *%sConstruct(%s *x, %sZelAllocator *allocator)" % (c, c, c, args))
        o("{")
        o("    if (%sConstructDefault(x, allocator) == nullptr) return nullptr;" % c)
        for m in req:
            o("    if (!%sSet%s(x, %s)) {" % (c, cap(m.name), m.name))
            o("        %sDestruct(x);" % c)
            o("        return nullptr;")
            o("    }")
        o("    return x;")
        o("}")
    if r.choice:
        o("ZelUint32 %sGetChoice(const %s *x)" % (c, c))
        o("{")
        o("    return %sGetImpl_(x)->choice;" % c)
        o("}")
    o('} // extern "C"')
    o()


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


def emit_encoders(o, schema):
    # Groups: the members in order, no tags of their own.
    for g in schema.groups:
        c = g.cname
        o("ZelBool %sEncode(const %s *x, const char *, const char *, const char *, const char *nsInScope, ZelUint32 flag, "
          "ZelString *out)" % (c, c))
        o("{")
        o("    const %sImpl *impl = %sGetImpl_(x);" % (c, c))
        if not g.members:
            o("    (void)impl;")
            o("    (void)nsInScope;")
            o("    (void)flag;")
            o("    (void)out;")
        if g.kind == "choice":
            o("    switch (impl->choice) {")
            for i, m in enumerate(g.members):
                o("    case %d:" % (i + 1))
                member_encode(o, schema, m, "&impl->value." + m.name, 8)
                o("        break;")
            o("    default:")
            o("        break;")
            o("    }")
        else:
            for m in g.members:
                if m.bit is not None:
                    o("    if (zel::xsd::Has(impl->presence, %d)) {" % m.bit)
                    member_encode(o, schema, m, "&impl->" + m.name, 8)
                    o("    }")
                else:
                    member_encode(o, schema, m, "&impl->" + m.name, 4)
        o("    return true;")
        o("}")
        o()
    for ct in schema.order:
        c = ct.cname
        # Attributes and content as helpers, so that a derived type writes its base's first.
        o("static bool %sEncodeAttributes_(const %sImpl *impl, ZelUint32 flag, ZelString *out)" % (c, c))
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
        o("static bool %sEncodeContent_(const %sImpl *impl, const char *nsInScope, ZelUint32 flag, ZelString *out)" % (c, c))
        o("{")
        o("    (void)impl;")
        o("    (void)nsInScope;")
        o("    (void)flag;")
        o("    (void)out;")
        if ct.base is not None:
            o("    if (!%sEncodeContent_(%sGetImpl_(&impl->base), nsInScope, flag, out)) return false;" % (ct.base.cname, ct.base.cname))
        if ct.group is not None:
            o('    if (!%sEncode(&impl->content, "", "", "", nsInScope, flag, out)) return false;' % ct.group.cname)
        if ct.text:
            o('    if (!ZelXsdEncodeString(&impl->text, "", "", "", "", flag, out)) return false;')
        o("    return true;")
        o("}")
        o('extern "C" ZelBool %sEncode(const %s *x, const char *name, const char *prefix, const char *ns, '
          'const char *nsInScope, ZelUint32 flag, ZelString *out)' % (c, c))
        o("{")
        o("    const %sImpl *impl = %sGetImpl_(x);" % (c, c))
        o("    bool tagged = name != nullptr && *name != '\\0';")
        o("    if (tagged) {")
        o("        if (!ZelXsdEncodeStartTagBegin(name, prefix, ns, out)) return false;")
        o("        if (!%sEncodeAttributes_(impl, flag, out)) return false;" % c)
        o("        if (ZelStringAppendChar(out, '>') == nullptr) return false;")
        o("    }")
        o("    const char *scope = ns != nullptr && *ns != '\\0' ? ns : nsInScope;")
        o("    if (!%sEncodeContent_(impl, scope, flag, out)) return false;" % c)
        o("    return !tagged || ZelXsdEncodeEndTag(name, prefix, out);")
        o("}")
        o()
        # Attribute types write only their attributes (used when an Attrs value is written alone).
        if ct.attrs or ct.any_attr:
            a = c + "Attrs"
            o('extern "C" ZelBool %sEncode(const %s *x, const char *, const char *, const char *, const char *, '
              'ZelUint32 flag, ZelString *out)' % (a, a))
            o("{")
            o("    const %sImpl *attrs = %sGetImpl_(x);" % (a, a))
            o("    (void)attrs;")
            o("    (void)flag;")
            o("    (void)out;")
            for at in ct.attrs:
                m = at.member
                o("    if (zel::xsd::Has(attrs->presence, %d) &&" % m.bit)
                o("        !zel::xsd::EncodeAttribute(%s, &attrs->%s, %s, flag, out))" % (m.tinfo.encode, m.name, cstr(at.name)))
                o("        return false;")
            o("    return true;")
            o("}")
            o()


def particle_callbacks(o, base, storage, child, repeated):
    """create/destroy/assign of a particle whose value is `storage` and whose child is `child`."""
    o('extern "C" void *%sParticleCreate_(ZelAllocator *a) { return zel::xsd::Create<%s>(a); }' % (base, storage))
    o('extern "C" void %sParticleDestroy_(void *v, ZelAllocator *a) { zel::xsd::Destroy<%s>(v, a); }' % (base, storage))
    if repeated:
        o('extern "C" ZelBool %sParticleAssign_(void *v, const void *c) { return zel::xsd::AppendChild<%s, %s>(v, c); }'
          % (base, storage, child))
    else:
        o('extern "C" ZelBool %sParticleAssign_(void *v, const void *c) { return zel::xsd::AssignChild<%s>(v, c); }'
          % (base, storage))


def particle_record(o, name, kind, ns, mn, mx, handler, cb, element="nullptr", ref="nullptr", attrs="nullptr",
                    base="nullptr", group="nullptr", groupref="nullptr", anyc="nullptr"):
    o("const ZelXsdParticle %s = {%s, %s, %du, %su, %d, %sParticleCreate_, %sParticleDestroy_, %sParticleAssign_,"
      % (name, kind, cstr(ns) if ns is not None else "nullptr", mn, "0xFFFFFFFF" if mx == UNBOUNDED else str(mx),
         1 if handler else 0, cb, cb, cb))
    o("                              %s, %s, %s, %s, %s, %s, %s};" % (element, ref, attrs, base, group, groupref, anyc))


def element_record(o, name, ename, ns, nscheck, alias, typeref):
    o("const ZelXsdElement %s = {%s, %du, %s, %d, %s, %du, %s};"
      % (name, cstr(ename), hash33(ename), cstr(ns), nscheck, cstr(alias), hash33(alias) if alias else 0, typeref))


def emit_descriptors(o, schema):
    P = schema.prefix
    o("// Descriptor records")
    # Forward declarations: every record has external linkage, so they may refer to each other.
    o('extern "C" {')
    o("extern const ZelXsdTypeRefCell %sAnyTypeCell;" % P)
    for ge in schema.element_order:
        o("extern const ZelXsdElement %s%sElement;" % (P, ge.cname))
        o("extern const ZelXsdParticleCell %s%sElementCell;" % (P, ge.cname))
    for g in schema.groups:
        o("extern const ZelXsdCompositor %sGroup;" % g.cname)
        o("extern const ZelXsdCompositorCell %sGroupCell;" % g.cname)
        for p in g.particles:
            o("extern const ZelXsdParticle %s%sParticle;" % (g.cname, cap(p.member.name)))
    for ct in schema.order:
        c = ct.cname
        if ct.attrs or ct.any_attr:
            o("extern const ZelXsdParticle %sAttrsParticle;" % c)
            o("extern const ZelXsdAttributeSet %sAttrsSet;" % c)
            o("extern const ZelXsdAttributeSetCell %sAttrsSetCell;" % c)
            for a in ct.attrs:
                o("extern const ZelXsdAttributeUse %sAttrs%sUse;" % (c, cap(a.member.name)))
        if ct.base is not None:
            o("extern const ZelXsdParticle %sBaseParticle;" % c)
            o("extern const ZelXsdTypeRefCell %sBaseCell;" % c)
        if ct.group is not None:
            o("extern const ZelXsdParticle %sParticle;" % ct.group.cname)
    o("}")
    o()
    o('extern "C" {')
    o("const ZelXsdTypeRefCell %sAnyTypeCell = {&ZelXsdTypeRef_AnyType};" % P)
    o()
    # Global elements
    for ge in schema.element_order:
        t = ge.tinfo.ctype
        o("void *%s%sElementCreate_(ZelAllocator *a) { return zel::xsd::Create<%s>(a); }" % (P, ge.cname, t))
        o("void %s%sElementDestroy_(void *v, ZelAllocator *a) { zel::xsd::Destroy<%s>(v, a); }" % (P, ge.cname, t))
        o("ZelBool %s%sElementAssign_(void *v, const void *c) { return zel::xsd::AssignChild<%s>(v, c); }" % (P, ge.cname, t))
        element_record(o, "%s%sElement" % (P, ge.cname), ge.name, schema.tns, 1 if schema.tns else 0, "", ge.tinfo.typeref)
        o("const ZelXsdParticle %s%sElementParticle = {ZEL_XSDPARTICLEKIND_Element, %s, 1u, 1u, 0, %s%sElementCreate_,"
          % (P, ge.cname, cstr(schema.tns), P, ge.cname))
        o("    %s%sElementDestroy_, %s%sElementAssign_, &%s%sElement, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};"
          % (P, ge.cname, P, ge.cname, P, ge.cname))
        o("const ZelXsdParticleCell %s%sElementCell = {&%s%sElementParticle};" % (P, ge.cname, P, ge.cname))
        o("ZelBool %s%sEncodeRoot(const %s *x, ZelUint32 flag, ZelString *out)" % (P, ge.cname, t))
        o("{")
        o('    return %s(x, %s, "", %s, %s, flag, out);' % (ge.tinfo.encode, cstr(ge.name), cstr(schema.tns), cstr(schema.tns)))
        o("}")
        o()
    # Groups and their particles
    for g in schema.groups:
        c = g.cname
        o("void *%sGroupCreate_(ZelAllocator *a) { return zel::xsd::Create<%s>(a); }" % (c, c))
        o("void %sGroupDestroy_(void *v, ZelAllocator *a) { zel::xsd::Destroy<%s>(v, a); }" % (c, c))
        o("ZelBool %sGroupSetChild_(void *v, const void *child, const void *d)" % c)
        o("{")
        o("    auto *x = static_cast<%s *>(v);" % c)
        for p in g.particles:
            m = p.member
            o("    if (d == &%s%sParticle) return %sSet%s(x, static_cast<const %s *>(child));"
              % (c, cap(m.name), c, cap(m.name), m.ctype))
        o("    (void)x;")
        o("    (void)child;")
        o("    return false;")
        o("}")
        for p in g.particles:
            m = p.member
            cb = "%s%s" % (c, cap(m.name))
            particle_callbacks(o, cb, m.ctype, m.tinfo.ctype, m.repeated)
            name = cb + "Particle"
            if p.kind == "element":
                element_record(o, cb + "Element", p.name, p.ns, p.nscheck, p.alias, p.tinfo.typeref)
                particle_record(o, name, "ZEL_XSDPARTICLEKIND_Element", p.ns, p.min, p.max, False, cb,
                                element="&%sElement" % cb)
            elif p.kind == "ref":
                particle_record(o, name, "ZEL_XSDPARTICLEKIND_ElementRef", p.ns, p.min, p.max, p.handler, cb,
                                ref="&%s%sElementCell" % (P, p.ref.cname))
            elif p.kind == "any":
                particle_record(o, name, "ZEL_XSDPARTICLEKIND_Any", "", p.min, p.max, False, cb,
                                anyc="&%sAnyTypeCell" % P)
            elif p.kind == "groupref":
                particle_record(o, name, "ZEL_XSDPARTICLEKIND_GroupRef", None, p.min, p.max, False, cb,
                                groupref="&%sGroupCell" % p.group.cname)
            else:
                particle_record(o, name, "ZEL_XSDPARTICLEKIND_Group", None, p.min, p.max, False, cb,
                                group="&%sGroupCell" % p.group.cname)
        kinds = {"sequence": "ZEL_XSDCOMPOSITORKIND_Sequence", "choice": "ZEL_XSDCOMPOSITORKIND_Choice",
                 "all": "ZEL_XSDCOMPOSITORKIND_All"}
        if g.particles:
            o("const ZelXsdParticle *const %sParticles[] = {%s};"
              % (c, ", ".join("&%s%sParticle" % (c, cap(p.member.name)) for p in g.particles)))
            parts = "%sParticles" % c
        else:
            parts = "nullptr"
        o("const ZelXsdCompositor %sGroup = {%s, %sGroupCreate_, %sGroupDestroy_, %sGroupSetChild_, %du, %s, %d};"
          % (c, kinds[g.kind], c, c, c, len(g.particles), parts, 1 if g.discard else 0))
        o("const ZelXsdCompositorCell %sGroupCell = {&%sGroup};" % (c, c))
        o()
    # Complex types
    for ct in schema.order:
        c = ct.cname
        setchild = []
        if ct.attrs or ct.any_attr:
            a = c + "Attrs"
            o("void *%sGroupCreate_(ZelAllocator *al) { return zel::xsd::Create<%s>(al); }" % (a, a))
            o("void %sGroupDestroy_(void *v, ZelAllocator *al) { zel::xsd::Destroy<%s>(v, al); }" % (a, a))
            o("ZelBool %sGroupSetChild_(void *v, const void *child, const void *d)" % a)
            o("{")
            o("    auto *x = static_cast<%s *>(v);" % a)
            for at in ct.attrs:
                m = at.member
                o("    if (d == &%s%sUse) return %sSet%s(x, static_cast<const %s *>(child));"
                  % (a, cap(m.name), a, cap(m.name), m.ctype))
            if ct.any_attr:
                o("    if (d == &%sSet.anyAttributeUse) return %sSetUnparsed(x, static_cast<const ZelString *>(child));" % (a, a))
            o("    (void)x;")
            o("    (void)child;")
            o("    return false;")
            o("}")
            particle_callbacks(o, a, a, a, False)
            for at in ct.attrs:
                m = at.member
                cb = "%s%s" % (a, cap(m.name))
                particle_callbacks(o, cb, m.ctype, m.ctype, False)
                if at.ref:
                    o("const ZelXsdAttributeUse %sUse = {ZEL_XSDATTRUSEKIND_Reference, %d, 2, \"\", %sParticleCreate_, "
                      "%sParticleDestroy_, %sParticleAssign_, nullptr, &ZelXmlNamespaceLangAttributeUseCell};"
                      % (cb, 1 if at.required else 0, cb, cb, cb))
                    continue
                o("const ZelXsdAttribute %sAttribute = {%s, %du, %s};" % (cb, cstr(at.name), hash33(at.name), m.tinfo.typeref))
                o("const ZelXsdAttributeUse %sUse = {ZEL_XSDATTRUSEKIND_Attribute, %d, %d, \"\", %sParticleCreate_, "
                  "%sParticleDestroy_, %sParticleAssign_, &%sAttribute, nullptr};"
                  % (cb, 1 if at.required else 0, at.form, cb, cb, cb, cb))
            if ct.any_attr:
                cb = a + "Unparsed"
                particle_callbacks(o, cb, "ZelString", "ZelString", False)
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
            setchild.append(("&%sParticle" % a, "Attributes", a))
        if ct.base is not None:
            b = ct.base.cname
            cb = c + "Base"
            particle_callbacks(o, cb, b, b, False)
            o("const ZelXsdTypeRefCell %sCell = {&%sTypeRef};" % (cb, b))
            particle_record(o, cb + "Particle", "ZEL_XSDPARTICLEKIND_Base", None, 1, 1, False, cb, base="&%sCell" % cb)
            setchild.append(("&%sParticle" % cb, "Base", b))
        if ct.group is not None:
            g = ct.group.cname
            particle_callbacks(o, g, g, g, False)
            particle_record(o, g + "Particle", "ZEL_XSDPARTICLEKIND_Group", None, 1, 1, False, g,
                            group="&%sGroupCell" % g)
            setchild.append(("&%sParticle" % g, "Content", g))
        o("void *%sTypeCreate_(ZelAllocator *a) { return zel::xsd::Create<%s>(a); }" % (c, c))
        o("void %sTypeDestroy_(void *v, ZelAllocator *a) { zel::xsd::Destroy<%s>(v, a); }" % (c, c))
        o("ZelBool %sTypeSetChild_(void *v, const void *child, const void *d)" % c)
        o("{")
        o("    auto *x = static_cast<%s *>(v);" % c)
        for addr, member, t in setchild:
            o("    if (d == %s) return %sSet%s(x, static_cast<const %s *>(child));" % (addr, c, member, t))
        o("    (void)x;")
        o("    (void)child;")
        o("    return false;")
        o("}")
        if ct.text:
            o("ZelString *%sTextAccessor_(void *v)" % c)
            o("{")
            o("    auto *x = static_cast<%s *>(v);" % c)
            o("    if (!%sUnshare_(x)) return nullptr;" % c)
            o("    return &static_cast<%sImpl *>(ZelSharedPtrGet(&x->sp))->text;" % c)
            o("}")
        o("const ZelXsdComplexType %sType = {%s, %s, %sTypeCreate_, %sTypeDestroy_, %sTypeSetChild_, %s, %s, %s, %s};"
          % (c, cstr(c), cstr(schema.tns), c, c, c, c + "TextAccessor_" if ct.text else "nullptr",
             "&%sAttrsParticle" % c if (ct.attrs or ct.any_attr) else "nullptr",
             "&%sBaseParticle" % c if ct.base is not None else "nullptr",
             "&%sParticle" % ct.group.cname if ct.group is not None else "nullptr"))
        o("const ZelXsdTypeRef %sTypeRef = {ZEL_XSDTYPEKIND_Complex, nullptr, &%sType};" % (c, c))
        o()
    o("const ZelXsdParticle *const %sSchemaElements[] = {%s, nullptr};"
      % (P, ", ".join("&%s%sElementParticle" % (P, ge.cname) for ge in schema.element_order)))
    o("const ZelXsdSchema %sSchema = {%sSchemaElements};" % (P, P))
    # A schema rooted at each global element, for documents of that element alone.
    for ge in schema.element_order:
        o("const ZelXsdParticle *const %s%sSchemaElements[] = {&%s%sElementParticle, nullptr};" % (P, ge.cname, P, ge.cname))
        o("const ZelXsdSchema %s%sSchema = {%s%sSchemaElements};" % (P, ge.cname, P, ge.cname))
    o("}")


def emit_enums(o, schema):
    for e in schema.enums.values():
        c = e.cname
        o('extern "C" {')
        o("static const char *const %sTexts_[] = {%s};" % (c, ", ".join(cstr(v) for v in e.values)))
        o("%s *%sConstructDefault(%s *x) { *x = 0; return x; }" % (c, c, c))
        o("%s *%sConstructCopy(%s *x, const %s *o) { *x = *o; return x; }" % (c, c, c, c))
        o("%s *%sAssign(%s *x, const %s *o) { *x = *o; return x; }" % (c, c, c, c))
        o("void %sDestruct(%s *) {}" % (c, c))
        o("ZelBool %sConvXml2C(void *value, const ZelString *text)" % c)
        o("{")
        o("    for (ZelUint32 i = 0; i < %du; ++i)" % len(e.values))
        o("        if (ZelStringEqualCStr(text, %sTexts_[i])) *static_cast<%s *>(value) = i;" % (c, c))
        o("    return true;")
        o("}")
        o("ZelBool %sValidateXml(const void *, const ZelString *text)" % c)
        o("{")
        o("    for (ZelUint32 i = 0; i < %du; ++i)" % len(e.values))
        o("        if (ZelStringEqualCStr(text, %sTexts_[i])) return true;" % c)
        o("    return false;")
        o("}")
        o('const char *%sGetString(const %s *x) { return *x < %du ? %sTexts_[*x] : ""; }' % (c, c, len(e.values), c))
        o("ZelBool %sEncode(const %s *x, const char *name, const char *prefix, const char *ns, const char *, ZelUint32, "
          "ZelString *out)" % (c, c))
        o("{")
        o("    return ZelXsdEncodeStartTag(name, prefix, ns, out) && ZelStringAppendCStr(out, %sGetString(x)) != nullptr &&"
          % c)
        o("           ZelXsdEncodeEndTag(name, prefix, out);")
        o("}")
        o("static void *%sSimpleCreate_(ZelAllocator *a) { return zel::xsd::Create<ZelUint>(a); }" % c)
        o("static void %sSimpleDestroy_(void *v, ZelAllocator *a) { zel::xsd::Destroy<ZelUint>(v, a); }" % c)
        o("const ZelXsdBaseType %sBaseType = {%s, %sValidateXml, %sConvXml2C, nullptr};" % (c, cstr(c), c, c))
        o("const ZelXsdSimpleType %sSimpleType = {%s, %s, %sSimpleCreate_, %sSimpleDestroy_, nullptr, nullptr, &%sBaseType};"
          % (c, cstr(c), cstr(schema.tns), c, c, c))
        o("const ZelXsdTypeRef %sTypeRef = {ZEL_XSDTYPEKIND_Simple, &%sSimpleType, nullptr};" % (c, c))
        o("}")
        o()


def emit_source(schema, recs, header_name):
    o = Out()
    o("// Generated by tools/gen_xsd.py from schemas/%s; do not edit." % schema.source)
    o('#include "%s"' % header_name)
    o()
    o("#include <cstring>")
    o()
    o('#include "Utils/ZelVectorImpl.h"')
    o('#include "Xml/ZelXsdGen.h"')
    o()
    o("ZEL_XSD_VECTOR_OPS(ZelString)")
    o("ZEL_XSD_VECTOR_OPS(ZelUint)")
    o()
    emit_enums(o, schema)
    # Prototypes of the static encode helpers (types may refer to each other in any order).
    for ct in schema.order:
        o("static bool %sEncodeAttributes_(const %sImpl *impl, ZelUint32 flag, ZelString *out);" % (ct.cname, ct.cname))
        o("static bool %sEncodeContent_(const %sImpl *impl, const char *nsInScope, ZelUint32 flag, ZelString *out);"
          % (ct.cname, ct.cname))
    o()
    for r in recs:
        o("ZEL_XSD_HANDLE_OPS(%s)" % r.cname)
    o()
    vecs = []
    for r in recs:
        for m in r.members:
            if m.repeated and m.tinfo.vec_elem not in PLAIN_VECTORS and m.tinfo.vec_elem not in vecs:
                vecs.append(m.tinfo.vec_elem)
    for v in vecs:
        o("namespace {")
        o("struct %sElementTraits {" % v)
        o("    using Type = %s;" % v)
        o("    static bool Copy(%s *slot, const %s *src) { return %sConstructCopy(slot, src) != nullptr; }" % (v, v, v))
        o("    static bool Assign(%s *x, const %s *src) { return %sAssign(x, src) != nullptr; }" % (v, v, v))
        o("    static void Destroy(%s *x) { %sDestruct(x); }" % (v, v))
        o("};")
        o("} // namespace")
        o('ZEL_VECTOR_DEFINE(%s, %sElementTraits, "Xml/%sXsd")' % (v, v, schema.prefix))
        o('extern "C" ZelBool %sEncodeVector(const ZelVector_%s *x, const char *name, const char *prefix, const char *ns, '
          'const char *nsInScope, ZelUint32 flag, ZelString *out)' % (v, v))
        o("{")
        o("    for (const %s *e = x->begin; e != x->end; ++e)" % v)
        o("        if (!%sEncode(e, name, prefix, ns, nsInScope, flag, out)) return false;" % v)
        o("    return true;")
        o("}")
        o("ZEL_XSD_VECTOR_OPS(%s)" % v)
        o()
    for r in recs:
        emit_record(o, r)
    emit_encoders(o, schema)
    emit_descriptors(o, schema)
    return o.text()


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: gen_xsd.py SCHEMA.xsd OUTDIR\n")
        return 2
    schema = Schema(argv[1])
    recs = records_of(schema)
    os.makedirs(argv[2], exist_ok=True)
    header = "%sXsd.h" % schema.prefix
    files = {header: emit_header(schema, recs), "%sXsd.cpp" % schema.prefix: emit_source(schema, recs, header)}
    for name, text in files.items():
        path = os.path.join(argv[2], name)
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
