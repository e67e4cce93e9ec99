#!/usr/bin/env python3
"""Schema code generator: turns an XSD file into the C++ of its generated schema types.

    gen_xsd.py [--set NAME=VALUE ...] SCHEMA.xsd OUTDIR
    gen_xsd.py --deps SCHEMA.xsd
    gen_xsd.py --validation-copies SCHEMA.xsd OUTDIR

writes OUTDIR/<prefix>Xsd.h and OUTDIR/<prefix>Xsd.cpp. For every complex type T of the schema
it emits a value type (a copy-on-write handle over TImpl), the group type of its content (TS0
for a sequence, TC0 for a choice, TA0 for an all-group, nested groups numbered below it), the
attribute type TAttrs, the operations ConstructDefault, ConstructCopy, Assign, Destruct,
Unshare_ (over ImplConstructCopy_), Set<member>, Encode, and the constant descriptor records
that the schema-driven parser reads. Enumerations become 32-bit numbers with their conversion
and writer functions; a text that names no value reads as the default value (zel:default, else
a value named "unknown", else the first) and is reported. With --deps it prints the schemas
that the schema imports ("import PATH") and its hand-written files ("source PATH"), for the
build.

The subset of XSD read: one xs:schema (targetNamespace, elementFormDefault) with xs:import of
other schemas (schemaLocation relative to the schema; their types, global elements and base
types are used through the prefixes bound to their namespaces, and the generated header
includes theirs), global xs:element (name, type), named xs:complexType (xs:sequence,
xs:choice, xs:all, nested, or a reference to a named xs:group as the whole content, held in
the content sequence under the group's name, or with zel:options group-content as the content
itself, once or as a list; a type's own content compositor occurs once; xs:element with
name/type or ref, minOccurs, maxOccurs, and in the signalling family fixed, written in place
of the member; xs:any with its namespace constraint: ##any, ##other, ##local,
##targetNamespace or a list; xs:attribute
with name and type or ref="xml:lang", default or fixed; xs:anyAttribute; mixed="true";
xs:complexContent/xs:extension for a derived type; xs:simpleContent/xs:extension of a builtin
for text with attributes) and named xs:simpleType restrictions of a builtin type, with
enumerations or with the facets length, minLength, maxLength, pattern, minInclusive,
maxInclusive, minExclusive and maxExclusive. Annotations in the namespace urn:tesmo:xsdgen:
    zel:prefix   on xs:schema: the C name prefix of every generated name (required)
    zel:cname    on an element or type: the name used in C names instead of the XSD name; on
                 an xs:any: its member name (the raw-text alternative of a choice, "unparsed");
                 on a local element or attribute with the profile's setters: the member's name
                 in the type's own Set<Member> (an element and an attribute of one name)
    zel:alias    on an element (local, global or a reference): a second accepted local name (a
                 short form), written under the writer's compact flag in a schema that writes it
    zel:compact  on xs:schema: "true" writes the aliases of global elements and references
                 under the compact flag (the local ones follow the profile's "short-names")
    zel:handler  on an element reference: the referenced unit is a stream unit (a stanza)
    zel:discard  on a model group: its value is not stored (stream content)
    zel:form     on an attribute: the declaration number kept in its use record (0 or 1)
    zel:construct  on a complex type: also generate Construct (value, required members...,
                 allocator) for the type and its content group, for code that builds messages
    zel:default  on an enumeration: the value that unknown texts read as
    zel:unknown  on an enumeration, xmpp profile: the name of a value past the texts that unknown
                 texts read as (the default), written as nothing: for an enumeration whose first
                 text grants or reports success, which no unknown text may read as
    zel:typePrefix  on xs:schema: the prefix of the complex types' C names (else zel:prefix)
    zel:options  on xs:schema: the options of the signalling family's profile (FAMILY_OPTIONS)
    zel:vector   on a complex type: its vector instance is declared even if no group holds it
    zel:setter="cstr"  on a declaration, with the profile's setters: Set<Member> takes a C string;
                 "internal" (with "cstr" for a text): no Set<Member> on the type (a member named
                 like one of the type's verbs, "content"); Construct sets it file-locally
    zel:profile  on xs:schema: "xmpp" for the family of the XMPP and Jingle schemas (see the
                 section "The XMPP profile" below), whose names and operations differ
    zel:unit     on xs:schema, xmpp profile: the source unit ("Xmpp/ZelXmppSasl"); its last part
                 names the generated files, since several schemas may share one C prefix
    zel:nscheck  on xs:schema or an element, xmpp profile: "false" matches the elements by their
                 local name in any namespace (the error child of every stanza)
    zel:cname    on a local element, model group or attribute, xmpp profile: its member name
    zel:root-writer  on a global element, xmpp profile: "false" leaves out its EncodeRoot (an
                 element that is read but never sent as a document root)
    zel:string-values  on a complex type, xmpp profile: "pair" makes ConstructWithValues take the
                 required texts as ZelStrings, handing their characters to ConstructWithValuesCStr
                 (the C-string form every other type's ConstructWithValues has)
    zel:element-prefix  on xs:schema, xmpp profile: "unit" names the global elements' records and
                 callbacks (<Unit><Element>ElementCreate_, ...) after the unit instead of the C
                 prefix, which the types keep; "prefix" (the default) keeps the prefix
    zel:element-schemas  on xs:schema, xmpp profile: "false" leaves out the document schema of
                 each global element (<Prefix><Element>Schema), where such a name would be
                 another unit's schema; the unit's schema reads its elements
    zel:deep-copy  on xs:schema, xmpp profile: "true" gives every type and group of the schema
                 ConstructDeepCopy (a copy sharing no record with its source at any depth, on
                 the allocators of the source's records), and every vector of them one too
    zel:namespace-setting  on xs:schema: the name of a build setting (--set NAME=VALUE) whose
                 value is the schema's namespace in the generated code; the targetNamespace
                 written in the schema is the value without the setting, and what importers
                 name in their xs:import and prefix bindings
    zel:with-values  on a complex type, xmpp profile: "Construct" names the type's with-values
                 constructor Construct; its empty constructor is then ConstructDefault. On a
                 type's own choice: "true" makes ConstructWithValues take that choice. On a
                 type's own compositor: "Construct" names its group's empty constructor
                 ConstructDefault (a hand-written zel:operation then takes the name Construct)
and, inside the schema's xs:annotation/xs:appinfo, the irregular operations:
    <zel:alias name="N" of="F"/>      N is another name of the function F (generated or
                                      hand-written, or an operation of one of the schema's
                                      vector instances), with F's parameters
    <zel:operation name="N" returns="T" params="...">what it does</zel:operation>
                                      a hand-written operation declared in the generated header
    <zel:source file="F.cpp"/>        a hand-written file beside the schema, compiled with it
Python 3, standard library only.
"""

import os
import re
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
    "base64Binary": ("ZelDataBuffer", "ZelXsdTypeRef_ZelDataBuffer", "ZelXsdEncodeDataBuffer"),
}
PLAIN_VECTORS = {"ZelString", "ZelInt", "ZelUint", "ZelUint16", "ZelInt8", "ZelUint8", "ZelInt64",
                 "ZelUint64", "ZelFloat64", "ZelBool", "ZelDataBuffer"}
NUMBER_KINDS = {"ZelInt": 1, "ZelInt8": 1, "ZelInt64": 1, "ZelUint": 2, "ZelUint8": 2, "ZelUint16": 2, "ZelUint64": 2,
                "ZelFloat64": 3}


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
        self.fixed = None     # an element's fixed value, written in place of the member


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
        self.default = ""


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
        self.unknown = None  # zel:unknown: the name of the value past the texts, the default

    def default_text(self):
        """The text that an unknown text is reported as read as ("" for the value past the texts)."""
        return self.values[self.default] if self.default < len(self.values) else ""


class GlobalElement:
    def __init__(self, name, cname, tinfo):
        self.name = name
        self.cname = cname
        self.tinfo = tinfo
        self.alias = ""   # a second accepted name, the compact one in a schema that writes it


class Restricted:
    """A simple type restricted by facets other than enumerations: the builtin's value with a
    validator of its own."""

    def __init__(self, name, cname, base_local, facets, patterns):
        self.name = name
        self.cname = cname
        self.base_local = base_local
        self.facets = facets      # facet name -> value text
        self.patterns = patterns  # pattern texts (any one must match)


class Annotations:
    """Irregular operations that the schema's users need beside the generated ones."""

    def __init__(self):
        self.aliases = []     # (new name, generated function it stands for)
        self.operations = []  # (name, result type, parameters, description)
        self.sources = []     # hand-written files beside the schema, compiled with its code


SCHEMAS = {}  # absolute path -> Schema, so that a schema imported twice is read once
SETTINGS = {}  # build settings (--set NAME=VALUE) that zel:namespace-setting names


def load_schema(path, importing=()):
    path = os.path.abspath(path)
    if path in importing:
        fail("%s: imports itself (through %s)" % (path, " -> ".join(importing)))
    if path not in SCHEMAS:
        SCHEMAS[path] = Schema(path, importing + (path,))
    return SCHEMAS[path]


def read_with_prefixes(path):
    """The root of the document and its prefix map (prefix -> namespace; "" for the default)."""
    prefixes = {}
    root = None
    try:
        for event, item in ET.iterparse(path, events=("start-ns", "start")):
            if event == "start-ns":
                prefix, uri = item
                if prefix in prefixes and prefixes[prefix] != uri:
                    fail("%s: prefix %s is bound to two namespaces" % (path, prefix or "(default)"))
                prefixes[prefix] = uri
            elif root is None:
                root = item
        # iterparse builds the whole tree; the root holds it once parsing ends.
    except (ET.ParseError, OSError) as e:
        fail("%s: %s" % (path, e))
    return root, prefixes


class Schema:
    def __init__(self, path, importing=()):
        root, self.nsmap = read_with_prefixes(path)
        if root.tag != XS + "schema":
            fail("%s: not an xs:schema" % path)
        self.path = path
        self.root = root
        self.prefix = root.get(ZEL + "prefix") or fail("%s: zel:prefix missing" % path)
        # The XMPP profile (zel:profile="xmpp"): names, constructors, setters and writers of the
        # XMPP family; zel:unit names the source unit ("Xmpp/ZelXmppSasl"), whose last part names
        # the generated files, since several schemas share one C prefix.
        self.profile = root.get(ZEL + "profile", "")
        if self.profile not in ("", "xmpp"):
            fail("%s: unknown zel:profile %s" % (path, self.profile))
        self.xmpp = self.profile == "xmpp"
        self.unit_path = root.get(ZEL + "unit", "")
        if self.unit_path and not self.xmpp:
            fail("%s: zel:unit belongs to the xmpp profile" % path)
        self.unit = os.path.basename(self.unit_path) if self.unit_path else self.prefix
        self.tns = root.get("targetNamespace", "")
        # The namespace as the schema documents write it (imports and prefix bindings resolve
        # to it); a namespace setting given by the build replaces it in the generated code.
        self.written_tns = self.tns
        setting = root.get(ZEL + "namespace-setting")
        if setting is not None:
            if not setting or not self.tns:
                fail("%s: zel:namespace-setting names a setting and needs a targetNamespace" % path)
            self.tns = SETTINGS.get(setting, self.tns)
        self.qualified = root.get("elementFormDefault", "unqualified") == "qualified"
        self.options = family_options(root, path)
        # Compact writing: global elements and element references with a zel:alias are written
        # under it when the writer's compact flag is set (local elements follow "short-names").
        compact = root.get(ZEL + "compact", "false")
        if compact not in ("true", "false"):
            fail("%s: zel:compact is \"true\" or \"false\", not %s" % (path, compact))
        self.compact = compact == "true"
        if "enum-allocator" in self.options and "enum-contract" not in self.options:
            fail("%s: zel:options enum-allocator needs enum-contract" % path)
        if "one-literal-written" in self.options and "enum-contract" not in self.options:
            fail("%s: zel:options one-literal-written needs enum-contract" % path)
        if self.options and self.xmpp:
            fail("%s: zel:options and the xmpp profile are two families; choose one" % path)
        # The C prefix of the complex types' names, when it is not the schema's prefix.
        self.type_prefix = root.get(ZEL + "typePrefix", self.prefix)
        self.enums = {}
        self.simples = {}
        self.ctypes = {}
        self.order = []    # complex types in emission order
        self.groups = []   # every group, emission order
        self.elements = {}
        self.element_order = []
        self.group_nodes = {}
        self.named_groups = {}
        self.imports = {}  # namespace -> Schema
        self.annotations = Annotations()
        self.source = os.path.relpath(path, os.path.join(os.path.dirname(path), ".."))
        for node in root:
            if node.tag == XS + "import":
                loc = node.get("schemaLocation")
                ns = node.get("namespace", "")
                if self.xmpp and ns == XML_NS:
                    continue  # xml:lang: the runtime declares it (Xml/ZelXmlNamespace)
                if not loc:
                    fail("%s: xs:import of %s needs a schemaLocation" % (path, ns))
                other = load_schema(os.path.join(os.path.dirname(path), loc), importing)
                if other.written_tns != ns:
                    fail("%s: %s has the namespace %s, not %s" % (path, loc, other.written_tns, ns))
                self.imports[ns] = other
            elif node.tag == XS + "include":
                fail("%s: xs:include is not read; import the schema" % path)
            elif node.tag == XS + "annotation":
                self._annotations(node)
        for node in root:
            if node.tag == XS + "simpleType":
                self._simple(node)
            elif node.tag == XS + "group":
                self.group_nodes[node.get("name")] = node
        for node in root:
            if node.tag == XS + "complexType":
                name = node.get("name")
                # An empty zel:cname names the type by the prefix alone (the stream root's type).
                given = node.get(ZEL + "cname")
                ct = ComplexType(name, self.type_prefix + (given if given is not None else (xmpp_ident(name) if self.xmpp else cap(name))))
                ct.node = node
                ct.schema = self
                self.ctypes[name] = ct
        for node in root:
            if node.tag == XS + "element":
                name = node.get("name")
                tinfo = self.type_of(node.get("type"), node)
                ge = GlobalElement(name, node.get(ZEL + "cname") or cap(ident(name)), tinfo)
                ge.schema = self
                ge.alias = node.get(ZEL + "alias", "")
                if self.xmpp:
                    xmpp_global_element(self, ge, node)
                self.elements[name] = ge
                self.element_order.append(ge)
        for ct in list(self.ctypes.values()):
            self.build(ct)
        if self.xmpp or self.options:
            # Named groups exist whether or not a type of this schema refers to them: other
            # schemas hold them (the stanza error condition inside the stanza schema's error,
            # the command body inside the command of another schema's message).
            for name in self.group_nodes:
                self.named_group(name)
        if not self.element_order and "types-only" not in self.options:
            fail("%s: no global element" % path)

    def _annotations(self, node):
        for info in node.findall(XS + "appinfo"):
            for item in info:
                tag = item.tag
                if tag == ZEL + "alias":
                    name, of = item.get("name"), item.get("of")
                    if not name or not of:
                        fail("zel:alias needs name and of")
                    self.annotations.aliases.append((name, of))
                elif tag == ZEL + "operation":
                    name, result = item.get("name"), item.get("returns", "void")
                    if not name:
                        fail("zel:operation needs a name")
                    self.annotations.operations.append((name, result, item.get("params", "void"),
                                                        (item.text or "").strip()))
                elif tag == ZEL + "source":
                    f = item.get("file")
                    full = os.path.join(os.path.dirname(self.path), f or "")
                    if not f or not os.path.isfile(full):
                        fail("zel:source: no file %s beside the schema" % f)
                    self.annotations.sources.append(os.path.abspath(full))
                elif tag.startswith(ZEL):
                    fail("unknown annotation %s" % tag[len(ZEL):])

    def resolve(self, qname):
        """(namespace, local name) of a qualified name of this schema's document."""
        if ":" in qname:
            p, local = qname.split(":", 1)
            if p not in self.nsmap:
                if p in ("xs", "xsd"):
                    return XS[1:-1], local
                fail("%s: prefix %s of %s is not declared" % (self.source, p, qname))
            return self.nsmap[p], local
        return self.nsmap.get("", ""), qname

    def owner(self, qname):
        """The schema that defines a qualified name, and the local name; None for the builtins."""
        ns, local = self.resolve(qname)
        if ns == XS[1:-1]:
            return None, local
        if ns in self.imports:
            return self.imports[ns], local
        if ns == self.written_tns or (ns == "" and ":" not in qname):
            return self, local
        fail("%s: %s is in the namespace %s, which the schema does not import" % (self.source, qname, ns))

    def local(self, qname):
        return qname.split(":", 1)[1] if ":" in qname else qname

    def is_xs(self, qname, node):
        if not qname:
            return False
        return self.resolve(qname)[0] == XS[1:-1]

    def _simple(self, node):
        name = node.get("name")
        # Configuration records name their enumerations like their types.
        pre = self.type_prefix if "config-records" in self.options else self.prefix
        cname = pre + (node.get(ZEL + "cname") or (xmpp_ident(name) if self.xmpp else cap(name)))
        r = node.find(XS + "restriction")
        if r is None:
            fail("simpleType %s: only restrictions are read" % name)
        values = [e.get("value") for e in r.findall(XS + "enumeration")]
        if values:
            default = node.get(ZEL + "default")
            unknown = node.get(ZEL + "unknown")
            if unknown is not None:
                # The value past the texts, for a text that names none: it has no text (written as
                # nothing) and is the default, so that no unknown text reads as a listed value.
                if not self.xmpp:
                    fail("simpleType %s: zel:unknown belongs to the xmpp profile" % name)
                if default is not None:
                    fail("simpleType %s: zel:unknown is the default; zel:default cannot be given too" % name)
                if not unknown or xmpp_ident(unknown) in [xmpp_ident(v) for v in values]:
                    fail("simpleType %s: zel:unknown %s must name a value the texts do not" % (name, unknown))
                e = Enum(name, cname, values)
                e.default = len(values)
                e.unknown = unknown
                XMPP_STARTING_ENUMS[e.cname] = e.default
                self.enums[name] = e
                return
            if default is None:
                # An enumeration that names an unknown value uses it for texts it does not know.
                default = next((v for v in values if v.lower() == "unknown"), values[0])
            if default not in values:
                fail("simpleType %s: zel:default %s is not one of its values" % (name, default))
            e = Enum(name, cname, values)
            e.default = values.index(default)
            if self.xmpp and node.get(ZEL + "default") is not None:
                XMPP_STARTING_ENUMS[e.cname] = e.default
            self.enums[name] = e
            return
        base = r.get("base", "")
        if not self.is_xs(base, r) or self.local(base) not in BUILTINS or self.local(base) == "anyType":
            fail("simpleType %s: a restriction of a builtin type is read, not of %s" % (name, base))
        facets = {}
        patterns = []
        for f in r:
            tag = f.tag[len(XS):] if f.tag.startswith(XS) else f.tag
            if tag == "pattern":
                try:
                    compile_pattern(f.get("value"))
                except PatternError as e:
                    fail("simpleType %s: pattern %s: %s" % (name, f.get("value"), e))
                patterns.append(f.get("value"))
            elif tag in ("length", "minLength", "maxLength", "minInclusive", "maxInclusive", "minExclusive",
                         "maxExclusive"):
                facets[tag] = f.get("value")
            elif tag in ("whiteSpace", "annotation"):
                continue
            else:
                fail("simpleType %s: facet %s is not read" % (name, tag))
        if not facets and not patterns:
            fail("simpleType %s: a restriction without facets; use the builtin type" % name)
        self.simples[name] = Restricted(name, cname, self.local(base), facets, patterns)

    def type_of(self, qname, node):
        if qname is None:
            fail("element %s: an inline type is not read; name the type" % node.get("name"))
        owner, name = self.owner(qname)
        if owner is None:
            b = BUILTINS.get(name)
            if b is None:
                fail("builtin type %s is not supported" % qname)
            return TypeInfo("builtin", b[0], "&" + b[1], b[2])
        return owner.local_type(name, qname)

    def local_type(self, name, qname):
        if name in self.enums:
            e = self.enums[name]
            t = TypeInfo("enum", e.cname, "&%sTypeRef" % e.cname, e.cname + "Encode", "ZelUint")
            t.values = e.values
            return t
        if name in self.simples:
            st = self.simples[name]
            b = BUILTINS[st.base_local]
            return TypeInfo("builtin", b[0], "&%sTypeRef" % st.cname, b[2])
        if name in self.ctypes:
            ct = self.ctypes[name]
            t = TypeInfo("complex", ct.cname, "&%sTypeRef" % ct.cname, ct.cname + "Encode")
            t.schema = self
            return t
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
            owner, bname = self.owner(ext.get("base", ""))
            base = owner.ctypes.get(bname) if owner is not None else None
            if base is None:
                fail("%s: base %s is not a complex type of the schema or its imports" % (ct.name, ext.get("base")))
            owner.build(base)
            ct.base = base
            content = ext
        elif sc is not None:
            ext = sc.find(XS + "extension")
            if ext is not None and self.xmpp and not self.is_xs(ext.get("base", ""), ext):
                xmpp_empty_content(self, ct, ext)
            elif ext is None or not self.is_xs(ext.get("base", ""), ext):
                fail("%s: simpleContent needs an extension of a builtin" % ct.name)
            ct.text = True
            content = ext
        if node.get("mixed") == "true":
            ct.text = True
            ct.mixed = True
        for child in content:
            tag = child.tag
            if tag == XS + "group":
                if child.get("ref") is None or self.xmpp:
                    fail("%s: a group under a complex type is read as a reference to a named group" % ct.name)
                if "group-content" in self.options:
                    family_group_content(self, ct, child)
                    continue
                # A named group as the whole content: the content sequence holds it under the
                # group's name.
                seq = ET.Element(XS + "sequence")
                seq.set(ZEL + "wrapped", "true")
                seq.append(child)
                child = seq
                tag = XS + "sequence"
            if tag in (XS + "sequence", XS + "choice", XS + "all"):
                # xmpp profile: zel:cname on the type's own compositor names its group type
                # (prefix + cname) and the type's member holding it (cname, first letter lower).
                gname = child.get(ZEL + "cname") if self.xmpp else None
                ct.group = self.group(child, ct.cname, 0, self.prefix + gname if gname else None)
                if gname:
                    ct.group.member_name = xmpp_member(gname)
                if self.xmpp:
                    xmpp_content_occurs(self, ct, child)
                    ct.group.with_values = xmpp_choice_with_values(self, ct, child)
                elif self.occurs(child) != (1, 1) and child.get(ZEL + "wrapped") is None:
                    # The record holds one content value: other occurs would be lost.
                    fail("%s: a content %s of other occurs than 1 is not read; refer to a named group with "
                         "zel:options group-content" % (ct.name, tag[len(XS):]))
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
            # The lang type keeps the tag as text (Xml/ZelXmlNamespace): a string member.
            a = Attr("xml:lang", TypeInfo("builtin", "ZelString", "&ZelXmlNamespaceLangTypeRef",
                                          "ZelXmlNamespaceLangTypeEncode"),
                     node.get("use") == "required", 2)
            a.ref = True
            ct.attrs.append(a)
            return
        name = node.get("name")
        tinfo = self.type_of(node.get("type"), node)
        if tinfo.kind == "complex":
            fail("%s: attribute %s of a complex type" % (ct.name, name))
        a = Attr(name, tinfo, node.get("use") == "required", int(node.get(ZEL + "form", "0")))
        if self.xmpp:
            a.cname = xmpp_checked(self, node.get(ZEL + "cname") or xmpp_member(name))
        # A default is applied by the parser when the attribute is absent from an element it reads;
        # values built in code start without it. A fixed value is read the same way.
        default = node.get("default", node.get("fixed"))
        if default is not None:
            if a.required:
                fail("%s: attribute %s is required and has a default" % (ct.name, name))
            if tinfo.kind == "enum" and default not in tinfo.values:
                fail("%s: default %s of attribute %s is not a value of its enumeration" % (ct.name, default, name))
            a.default = default
        ct.attrs.append(a)

    def wildcard_constraint(self, value):
        """The namespace field of a wildcard particle (see Xml/ZelXsdFacets.h)."""
        tokens = value.split()
        if tokens == ["##any"] or not tokens:
            return ""
        if tokens == ["##other"]:
            return "##other:" + self.tns
        out = []
        for t in tokens:
            if t == "##targetNamespace":
                out.append(self.tns if self.tns else "##local")
            elif t == "##local":
                out.append(t)
            elif t.startswith("##"):
                fail("wildcard namespace %s is not read (with other tokens)" % t)
            else:
                # An imported schema's namespace as the build sets it.
                out.append(self.imports[t].tns if t in self.imports else t)
        return " ".join(out)

    def occurs(self, node):
        mn = int(node.get("minOccurs", "1"))
        mx = node.get("maxOccurs", "1")
        return mn, (UNBOUNDED if mx == "unbounded" else int(mx))

    def named_group(self, ref):
        """A named model group keeps its own name: prefix and name."""
        owner, name = self.owner(ref)
        if owner is not self and self.xmpp and owner is not None and owner.xmpp:
            return owner.named_group(name)
        if owner is not self:
            fail("group %s: a named group of another schema is not read" % ref)
        if name in self.named_groups:
            return self.named_groups[name]
        node = self.group_nodes.get(name)
        if node is None:
            fail("reference to unknown group %s" % ref)
        inner = [c for c in node if c.tag in (XS + "sequence", XS + "choice", XS + "all")]
        if len(inner) != 1:
            fail("group %s: one sequence, choice or all expected" % name)
        g = self.group(inner[0], None, 0, self.prefix + (node.get(ZEL + "cname") or (xmpp_ident(name) if self.xmpp else cap(name))))
        self.named_groups[name] = g
        return g

    def group(self, node, owner_cname, index=0, cname=None):
        kind = node.tag[len(XS):]
        letter = {"sequence": "S", "choice": "C", "all": "S" if self.xmpp else "A"}[kind]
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
                    owner, rname = self.owner(ref)
                    target = owner.elements.get(rname) if owner is not None else None
                    if target is None:
                        fail("%s: reference to unknown element %s" % (g.cname, ref))
                    p = Particle("ref", mn, mx)
                    p.ref = target
                    p.name = target.name
                    p.alias = child.get(ZEL + "alias", target.alias)
                    p.tinfo = target.tinfo
                    p.ns = owner.tns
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
                    if "local-names" in self.options and not qualified:
                        # Declared in the target namespace (and written in it), matched by local name.
                        p.ns = self.tns
                    mname = ident(p.name)
                    if child.get("fixed") is not None:
                        if not self.options or p.max > 1:
                            fail("%s: the fixed value of element %s is written by the signalling family's writers, "
                                 "for a single element" % (g.cname, p.name))
                        p.fixed = child.get("fixed")
            elif tag == XS + "any":
                p = Particle("any", mn, mx)
                p.ns = self.wildcard_constraint(child.get("namespace", "##any"))
                p.tinfo = TypeInfo("builtin", "ZelString", "&ZelXsdTypeRef_AnyType", "ZelXsdEncodeRawString")
                mname = "any" if anys == 0 else "any%d" % anys
                anys += 1
                if child.get(ZEL + "cname") and not self.xmpp:
                    # A wildcard named for its users (the raw-text alternative of a choice).
                    mname = ident(child.get(ZEL + "cname"))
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
            if self.xmpp:
                mname = xmpp_particle_member(self, child, p, mname)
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
# Patterns: the regular expressions of xs:pattern facets, compiled into an automaton (a list of
# states) that the runtime runs over the characters of a text without backtracking.

MAX_PATTERN_STATES = 4096
MAX_CODE_POINT = 0x10FFFF

# Multi-character escapes, as ranges of code points. Outside ASCII the classes of letters and
# name characters are taken wide (every character from U+00C0 on); the runtime does not carry
# Unicode's category tables.
ESCAPE_SETS = {
    "d": [(0x30, 0x39)],
    "s": [(0x20, 0x20), (0x09, 0x0A), (0x0D, 0x0D)],
    "i": [(0x41, 0x5A), (0x61, 0x7A), (0x5F, 0x5F), (0x3A, 0x3A), (0xC0, MAX_CODE_POINT)],
    "c": [(0x41, 0x5A), (0x61, 0x7A), (0x30, 0x39), (0x2D, 0x2E), (0x5F, 0x5F), (0x3A, 0x3A), (0xB7, 0xB7),
          (0xC0, MAX_CODE_POINT)],
    # Everything but punctuation, separators and controls: letters, digits, the ASCII symbols.
    "w": [(0x41, 0x5A), (0x61, 0x7A), (0x30, 0x39), (0x24, 0x24), (0x2B, 0x2B), (0x3C, 0x3E), (0x5E, 0x5E),
          (0x60, 0x60), (0x7C, 0x7C), (0x7E, 0x7E), (0xC0, MAX_CODE_POINT)],
}
SINGLE_ESCAPES = {"n": 0x0A, "r": 0x0D, "t": 0x09}
ESCAPABLE = "\\|.-^?*+{}()[]"


class PatternError(Exception):
    pass


class PatternParser:
    """XSD regular expressions to a tree: ('set', ranges, negate), ('cat', [...]), ('alt', [...]),
    ('rep', node, min, max or None)."""

    def __init__(self, src):
        self.s = src
        self.i = 0

    def peek(self):
        return self.s[self.i] if self.i < len(self.s) else None

    def take(self):
        c = self.peek()
        if c is None:
            raise PatternError("unexpected end")
        self.i += 1
        return c

    def parse(self):
        node = self.regexp()
        if self.i != len(self.s):
            raise PatternError("unexpected %r at %d" % (self.s[self.i], self.i))
        return node

    def regexp(self):
        branches = [self.branch()]
        while self.peek() == "|":
            self.i += 1
            branches.append(self.branch())
        return branches[0] if len(branches) == 1 else ("alt", branches)

    def branch(self):
        pieces = []
        while self.peek() is not None and self.peek() not in "|)":
            pieces.append(self.piece())
        return ("cat", pieces)

    def piece(self):
        atom = self.atom()
        c = self.peek()
        if c == "?":
            self.i += 1
            return ("rep", atom, 0, 1)
        if c == "*":
            self.i += 1
            return ("rep", atom, 0, None)
        if c == "+":
            self.i += 1
            return ("rep", atom, 1, None)
        if c == "{":
            self.i += 1
            j = self.s.find("}", self.i)
            if j < 0:
                raise PatternError("unterminated quantifier")
            body = self.s[self.i:j]
            self.i = j + 1
            try:
                if "," in body:
                    lo, hi = body.split(",", 1)
                    mn, mx = int(lo), (int(hi) if hi != "" else None)
                else:
                    mn = mx = int(body)
            except ValueError:
                raise PatternError("bad quantifier {%s}" % body)
            if mx is not None and mx < mn:
                raise PatternError("bad quantifier {%s}" % body)
            return ("rep", atom, mn, mx)
        return atom

    def escape(self):
        c = self.take()
        if c in ESCAPE_SETS:
            return ESCAPE_SETS[c], False
        if c.lower() in ESCAPE_SETS and c.isupper():
            return ESCAPE_SETS[c.lower()], True
        if c in SINGLE_ESCAPES:
            return [(SINGLE_ESCAPES[c], SINGLE_ESCAPES[c])], False
        if c in ESCAPABLE:
            return [(ord(c), ord(c))], False
        raise PatternError("escape \\%s is not read" % c)

    def atom(self):
        c = self.take()
        if c == "(":
            node = self.regexp()
            if self.take() != ")":
                raise PatternError("unbalanced parenthesis")
            return node
        if c == ".":
            return ("set", [(0x0A, 0x0A), (0x0D, 0x0D)], True)
        if c == "[":
            return self.char_class()
        if c == "\\":
            ranges, neg = self.escape()
            return ("set", ranges, neg)
        if c in "?*+{}|)]":
            raise PatternError("unexpected %r" % c)
        return ("set", [(ord(c), ord(c))], False)

    def class_char(self):
        c = self.take()
        if c == "\\":
            ranges, neg = self.escape()
            if neg:
                raise PatternError("a negated escape inside a character class is not read")
            return ranges
        if c == "[":
            raise PatternError("character class subtraction is not read")
        return [(ord(c), ord(c))]

    def char_class(self):
        neg = False
        if self.peek() == "^":
            neg = True
            self.i += 1
        ranges = []
        first = True
        while True:
            c = self.peek()
            if c is None:
                raise PatternError("unterminated character class")
            if c == "]" and not first:
                self.i += 1
                break
            first = False
            lo = self.class_char()
            if self.peek() == "-" and self.i + 1 < len(self.s) and self.s[self.i + 1] not in "][":
                self.i += 1
                hi = self.class_char()
                if len(lo) != 1 or len(hi) != 1 or lo[0][0] != lo[0][1] or hi[0][0] != hi[0][1] or hi[0][0] < lo[0][0]:
                    raise PatternError("bad range in character class")
                ranges.append((lo[0][0], hi[0][0]))
            else:
                ranges.extend(lo)
        return ("set", ranges, neg)


class Automaton:
    """Thompson construction: states [kind, out, out1, ranges, negate]; kind 0 takes a character,
    1 splits without one, 2 accepts."""

    def __init__(self):
        self.states = []

    def new(self, kind, ranges=(), negate=False):
        if len(self.states) >= MAX_PATTERN_STATES:
            raise PatternError("more than %d states" % MAX_PATTERN_STATES)
        self.states.append([kind, None, None, list(ranges), negate])
        return len(self.states) - 1

    def patch(self, outs, target):
        for s, field in outs:
            self.states[s][field] = target

    def epsilon(self):
        s = self.new(1)
        return s, [(s, 1), (s, 2)]

    def build(self, node):
        kind = node[0]
        if kind == "set":
            s = self.new(0, node[1], node[2])
            return s, [(s, 1)]
        if kind == "cat":
            if not node[1]:
                return self.epsilon()
            start, outs = self.build(node[1][0])
            for sub in node[1][1:]:
                s2, o2 = self.build(sub)
                self.patch(outs, s2)
                outs = o2
            return start, outs
        if kind == "alt":
            start, outs = self.build(node[1][0])
            for sub in node[1][1:]:
                s2, o2 = self.build(sub)
                split = self.new(1)
                self.states[split][1] = start
                self.states[split][2] = s2
                start, outs = split, outs + o2
            return start, outs
        if kind == "rep":
            _, sub, mn, mx = node
            parts = []
            for _ in range(mn):
                parts.append(self.build(sub))
            if mx is None:
                split = self.new(1)
                s2, o2 = self.build(sub)
                self.states[split][1] = s2
                self.patch(o2, split)
                parts.append((split, [(split, 2)]))
            else:
                for _ in range(mx - mn):
                    split = self.new(1)
                    s2, o2 = self.build(sub)
                    self.states[split][1] = s2
                    parts.append((split, o2 + [(split, 2)]))
            if not parts:
                return self.epsilon()
            start, outs = parts[0]
            for s2, o2 in parts[1:]:
                self.patch(outs, s2)
                outs = o2
            return start, outs
        raise PatternError("internal: %r" % (kind,))


def compile_pattern(src):
    """(states, start, ranges) of the automaton for the whole-text match of src."""
    tree = PatternParser(src).parse()
    a = Automaton()
    start, outs = a.build(tree)
    accept = a.new(2)
    a.patch(outs, accept)
    states = []
    ranges = []
    for kind, out, out1, rs, neg in a.states:
        states.append((kind, out if out is not None else 0, out1 if out1 is not None else 0, len(ranges), len(rs),
                       1 if neg else 0))
        ranges.extend(rs)
    return states, start, ranges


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


def header_start(h, schema, name, imported):
    """A generated header up to its declarations: the guard, the runtime's headers and those of
    the imported schemas (by their names), C linkage and the target namespace as `name`_NAMESPACE."""
    guard = "ZEL_GENERATED_%s_XSD_H" % name.upper()
    h("// Generated by tools/gen_xsd.py from schemas/%s; do not edit." % schema.source)
    h("#ifndef %s" % guard)
    h("#define %s" % guard)
    h()
    for include in ("Os/ZelSharedPtr.h", "Utils/ZelBasicTypesContainer.h", "Utils/ZelString.h", "Utils/ZelStringVector.h",
                    "Utils/ZelVector.h", "Xml/ZelXmlNamespace.h", "Xml/ZelXsd.h", "Xml/ZelXsdBuiltinTypes.h",
                    "Xml/ZelXsdFacets.h"):
        h('#include "%s"' % include)
    for other in imported:
        h('#include "Xsd/%sXsd.h"' % other)
    h()
    h("#ifdef __cplusplus")
    h('extern "C" {')
    h("#endif")
    h()
    h("#define %s_NAMESPACE %s" % (name.upper(), cstr(schema.tns)))
    h()


def record_handles(h, recs):
    """The handle of each record: a shared pointer to its Impl."""
    for r in recs:
        h("typedef struct %s {" % r.cname)
        h("    ZelSharedPtr sp;")
        h("} %s;" % r.cname)
    h()


def record_impls(h, recs):
    """The Impl of each record: its members (a choice's in a union with the chosen one's number),
    its allocator and the presence bits of its optional members."""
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


def emit_header(schema, recs):
    h = Out()
    header_start(h, schema, schema.prefix, [other.prefix for other in schema.imports.values()])
    for e in schema.enums.values():
        h("/* Enumeration %s: %s. */" % (e.name, ", ".join("%d %s" % (i, v) for i, v in enumerate(e.values))))
        h("typedef ZelUint32 %s;" % e.cname)
        for i, v in enumerate(e.values):
            h("#define %s_%s %du" % (e.cname.upper(), ident(v).upper(), i))
        h("%s *%sConstructDefault(%s *x%s);" % (e.cname, e.cname, e.cname, enum_construct_tail(schema)))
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
    for st in schema.simples.values():
        ctype = BUILTINS[st.base_local][0]
        facets = ", ".join("%s %s" % (k, v) for k, v in st.facets.items())
        pats = ", ".join("pattern %s" % p for p in st.patterns)
        h("/* %s: %s restricted (%s). */" % (st.name, ctype, ", ".join(x for x in (facets, pats) if x)))
        h("typedef %s %s;" % (ctype, st.cname))
        h("extern const ZelXsdFacets %sFacets;" % st.cname)
        h("extern const ZelXsdTypeRef %sTypeRef;" % st.cname)
        h()
    record_handles(h, recs)
    for v in own_vectors(schema):
        h("ZEL_VECTOR_DECLARE(%s)" % v)
        h("/* One element per entry. */")
        h("ZelBool %sEncodeVector(const ZelVector_%s *x, const char *name, const char *prefix, const char *ns, "
          "const char *nsInScope, ZelUint32 flag, ZelString *out);" % (v, v))
    h()
    record_impls(h, recs)
    for r in recs:
        c = r.cname
        h("%s *%sConstructDefault(%s *x, ZelAllocator *allocator);" % (c, c, c))
        h("%s *%sConstructCopy(%s *x, const %s *o);" % (c, c, c, c))
        h("%s *%sAssign(%s *x, const %s *o);" % (c, c, c, c))
        h("void %sDestruct(%s *x);" % (c, c))
        h("ZelBool %sUnshare_(%s *x);" % (c, c))
        h("void %sImplDelete_(void *impl, ZelAllocator *allocator);" % c)
        h("/* A private copy of o in zeroed storage x, for Unshare_; NULL (nothing kept) on failure. */")
        h("%sImpl *%sImplConstructCopy_(%sImpl *x, const %sImpl *o);" % (c, c, c, c))
        h("static inline const %sImpl *%sGetImpl_(const %s *x) { return (const %sImpl *)x->sp.object; }" % (c, c, c, c))
        h("ZelBool %sEncode(const %s *x, const char *name, const char *prefix, const char *ns, const char *nsInScope, "
          "ZelUint32 flag, ZelString *out);" % (c, c))
        for i, m in enumerate(r.members):
            res = setter_result(r, m)
            h("%s%sSet%s(%s *x, %s);" % (res, c, setter_title(r, m), c, setter_param(r, m)))
            if m.ctype == "ZelString" and not cstr_setter(r, m):
                h("%s%sSet%sCStr(%s *x, const char *value);" % (res, c, setter_title(r, m), c))
            if m.bit is not None:
                h("static inline ZelBool %sHas%s(const %s *x) { return (%sGetImpl_(x)->presence[%d] >> %d) & 1u; }"
                  % (c, setter_title(r, m), c, c, m.bit // 32, m.bit % 32))
            if r.choice:
                h("%s *%sConstructWith%s(%s *x, %s, ZelAllocator *allocator);"
                  % (c, c, setter_title(r, m), c, setter_param(r, m)))
        if r.choice:
            h("ZelUint32 %sGetChoice(const %s *x);" % (c, c))
        if r.construct:
            args = "".join(setter_param(r, m, m.name) + ", " for m in r.members if m.bit is None)
            h("%s *%sConstruct(%s *x, %sZelAllocator *allocator);" % (c, c, c, args))
        h()
    for ge in schema.element_order:
        t = ge.tinfo.ctype
        h("ZelBool %s%sEncodeRoot(const %s *x, ZelUint32 flag, ZelString *out);" % (schema.prefix, ge.cname, t))
        h("void *%s%sElementCreate_(ZelAllocator *allocator);" % (schema.prefix, ge.cname))
        h("void %s%sElementDestroy_(void *value, ZelAllocator *allocator);" % (schema.prefix, ge.cname))
        h("extern const ZelXsdParticle %s%sElementParticle;" % (schema.prefix, ge.cname))
        h("extern const ZelXsdParticleCell %s%sElementCell;" % (schema.prefix, ge.cname))
        h("extern const ZelXsdSchema %s%sSchema; /* documents of this element alone */" % (schema.prefix, ge.cname))
    for ct in schema.order:
        h("/* The attributes and the content of a value, without its tags (derived types write their")
        h("   base's first). */")
        h("ZelBool %sEncodeAttributes_(const %sImpl *impl, ZelUint32 flag, ZelString *out);" % (ct.cname, ct.cname))
        h("ZelBool %sEncodeContent_(const %sImpl *impl, const char *nsInScope, ZelUint32 flag, ZelString *out);"
          % (ct.cname, ct.cname))
        h("extern const ZelXsdComplexType %s;" % type_record(schema, ct))
        h("extern const ZelXsdTypeRef %sTypeRef;" % ct.cname)
    h("extern const ZelXsdSchema %sSchema;" % schema.prefix)
    h()
    h("#ifdef __cplusplus")
    h("}")
    h("#endif")
    h()
    h("#endif")
    return h.text()


def setter_result(r, m):
    """The result of a record's Set<Member>: a pointer to the stored member in a schema with
    "member-results", else whether it was stored."""
    return "%s *" % m.ctype if getattr(r, "member_results", False) else "ZelBool "


def set_ok(schema):
    """What turns a record setter's result into the parser callbacks' truth value."""
    return " != nullptr" if "member-results" in schema.options else ""


# The setter forms that a schema chooses with zel:options (see FAMILY_OPTIONS): names with each
# part raised ("raised-setter-names"), texts as C strings and scalars by value ("cstr-setters").
# Without them a record's setters take a pointer to the member's type and are named after the
# member with its first letter raised.

def raised(name):
    """A name with each part after "-" or "_" raised and the separators dropped (local-part:
    LocalPart, trIP: TrIP)."""
    return "".join(cap(p) for p in re.split(r"[-_]", name) if p) or cap(name)


def setter_title(r, m):
    """The member's part of Set<Member>, Has<Member> and ConstructWith<Member>."""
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


def traits_destroy(o, r, impl):
    """The Destroy of a record's traits: the chosen alternative, or every present member."""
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


def emit_build_members(o, members, failed, unused, pad="        ", source=None, after=None):
    """Builds a record's members one at a time, in order; `failed(m)` is the test that building m
    failed. On a failure the members already built are destructed and false is returned, so the
    record is either whole or holds nothing. With `source` (the record copied from), a member
    that record's presence bits leave out is neither built nor destructed. `after(m)` adds what
    follows a built member. With no members, the parameters named in `unused` are cast away."""
    if not members:
        for name in unused:
            o("%s(void)%s;" % (pad, name))
        o("%sreturn true;" % pad)
        return

    def present(m, fmt):
        return "" if source is None or m.bit is None else fmt % (source, m.bit)

    o("%sunsigned n = 0;" % pad)
    for m in members:
        o("%sif (%s%s) goto undo;" % (pad, present(m, "zel::xsd::Has(%s->presence, %d) && "), failed(m)))
        if after is not None:
            after(m)
        o("%s++n;" % pad)
    o("%sreturn true;" % pad)
    o("%sundo:" % pad[4:])
    for i, m in enumerate(members):
        o("%sif (n > %d%s) zel::xsd::Ops<%s>::Destruct(&x->%s);"
          % (pad, i, present(m, " && zel::xsd::Has(%s->presence, %d)"), m.ctype, m.name))
    o("%sreturn false;" % pad)


def construct_default(m):
    return "!zel::xsd::Ops<%s>::ConstructDefault(&x->%s, a)" % (m.ctype, m.name)


def traits_init(o, r, after=None):
    """The Init of a record's traits: its required members at their defaults."""
    o("    static bool Init(%sImpl *x, ZelAllocator *a)" % r.cname)
    o("    {")
    req = [] if r.choice else [m for m in r.members if m.bit is None]
    emit_build_members(o, req, construct_default, ("x", "a"), after=after)
    o("    }")


def traits_copy(o, r, verb="Copy", ops="Ops"):
    """A traits operation copying every present member with zel::xsd::<ops>::Copy: Copy shares
    the members' records, DeepCopy copies them at every depth."""
    impl = r.cname + "Impl"
    o("    static bool %s(%s *x, const %s *o)" % (verb, impl, impl))
    o("    {")
    if r.choice:
        o("        x->choice = 0;")
        o("        switch (o->choice) {")
        for i, m in enumerate(r.members):
            o("        case %d:" % (i + 1))
            o("            if (!zel::xsd::%s<%s>::Copy(&x->value.%s, &o->value.%s)) return false;" % (ops, m.ctype, m.name, m.name))
            o("            break;")
        o("        default:")
        o("            break;")
        o("        }")
        o("        x->choice = o->choice;")
        o("        return true;")
    else:
        for w in range(presence_words(r.members)):
            o("        x->presence[%d] = o->presence[%d];" % (w, w))
        emit_build_members(o, r.members,
                           lambda m: "!zel::xsd::%s<%s>::Copy(&x->%s, &o->%s)" % (ops, m.ctype, m.name, m.name),
                           ("x", "o"), source="o")
    o("    }")


# The records of the schema being generated whose handles have their Traits in this file: the
# parser's values of these types are made with their record in one allocation.
OWN_HANDLES = set()


def handle_functions(o, r, construct, impl_destruct=False, deep=False):
    """The functions of a record's handle over its shared Impl: the private copy for Unshare_,
    [the Impl's destruction,] its deletion, the empty record (named `construct`), shared copy,
    [deep copy,] assignment, destruction and Unshare_."""
    c = r.cname
    OWN_HANDLES.add(c)
    impl = c + "Impl"
    o("%s *%sImplConstructCopy_(%s *x, const %s *o)" % (impl, c, impl, impl))
    o("{")
    o("    return zel::xsd::ImplConstructCopy<%s, %sTraits>(x, o);" % (impl, c))
    o("}")
    if impl_destruct:
        o("void %sImplDestruct_(%s *impl)" % (c, impl))
        o("{")
        o("    %sTraits::Destroy(impl);" % c)
        o("}")
    o("void %sImplDelete_(void *impl, ZelAllocator *allocator)" % c)
    o("{")
    o("    zel::xsd::HandleDelete<%s, %sTraits>(impl, allocator);" % (impl, c))
    o("}")
    o("%s *%s%s(%s *x, ZelAllocator *allocator)" % (c, c, construct, c))
    o("{")
    o("    return zel::xsd::HandleConstructDefault<%s, %sTraits>(&x->sp, allocator) ? x : nullptr;" % (impl, c))
    o("}")
    o("%s *%sConstructCopy(%s *x, const %s *o)" % (c, c, c, c))
    o("{")
    o("    return ZelSharedPtrConstructCopy(&x->sp, &o->sp) != nullptr ? x : nullptr;")
    o("}")
    if deep:
        o("%s *%sConstructDeepCopy(%s *x, const %s *o)" % (c, c, c, c))
        o("{")
        o("    return zel::xsd::HandleDeepCopy<%s, %sTraits>(&x->sp, &o->sp) ? x : nullptr;" % (impl, c))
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
    o("    return zel::xsd::HandleUnshare<%s, %sTraits>(&x->sp, %sImplConstructCopy_);" % (impl, c, c))
    o("}")


def choice_store(o, c, m, i, result):
    """A choice takes the value `fresh` as its alternative i (from 0): the held alternative goes
    first, the new one is moved in and `result` returned."""
    o("    %sTraits::Destroy(impl);" % c)
    o("    std::memcpy(static_cast<void *>(&impl->value.%s), &fresh, sizeof fresh);" % m.name)
    o("    impl->choice = %d;" % (i + 1))
    o("    return %s;" % result)


def emit_record(o, r):
    c = r.cname
    impl = c + "Impl"
    o("// %s" % c)
    o("namespace {")
    o("struct %sTraits {" % c)
    # Init: required members at their defaults.
    traits_init(o, r)
    filled = getattr(r, "parse_filled", [])
    if filled:
        # The parser's create: as Init, but the groups the parser stores stay empty handles until
        # it stores them (Finish gives defaults to those it did not).
        o("    static bool InitParsed(%s *x, ZelAllocator *a)" % impl)
        o("    {")
        rest = [m for m in r.members if m.bit is None and m not in filled]
        for m in filled:
            o("        ZelSharedPtrConstructEmpty(&x->%s.sp);" % m.name)
        emit_build_members(o, rest, construct_default, ("a",))
        o("    }")
        o("    static bool Finish(%s *x)" % impl)
        o("    {")
        for m in filled:
            o("        if (ZelSharedPtrIsEmpty(&x->%s.sp) && !zel::xsd::Ops<%s>::ConstructDefault(&x->%s, x->allocator)) return false;"
              % (m.name, m.ctype, m.name))
        o("        return true;")
        o("    }")
    traits_copy(o, r)
    # Destroy
    traits_destroy(o, r, impl)
    o("};")
    o("} // namespace")
    o()
    o('extern "C" {')
    handle_functions(o, r, "ConstructDefault")
    for i, m in enumerate(r.members):
        res = setter_result(r, m)
        pointer = res != "ZelBool "
        fails = "nullptr" if pointer else "false"
        stored = (lambda ok, where: "%s ? %s : nullptr" % (ok, where)) if pointer else (lambda ok, where: ok)
        o("%s%sSet%s(%s *x, %s)" % (res, c, setter_title(r, m), c, setter_param(r, m)))
        o("{")
        o("    if (!%sUnshare_(x)) return %s;" % (c, fails))
        o("    auto *impl = static_cast<%s *>(ZelSharedPtrGet(&x->sp));" % impl)
        if r.choice:
            if cstr_setter(r, m):
                # The new text is copied before the held one goes: it may be that very text.
                o("    ZelString fresh;")
                o("    if (ZelStringConstructCStr(&fresh, value, impl->allocator) == nullptr) return %s;" % fails)
            elif by_value_setter(r, m):
                o("    %s fresh = value;" % m.ctype)
            else:
                o("    %s fresh;" % m.ctype)
                o("    if (!zel::xsd::Ops<%s>::Copy(&fresh, value)) return %s;" % (m.ctype, fails))
            choice_store(o, c, m, i, "&impl->value." + m.name if pointer else "true")
        elif cstr_setter(r, m) or by_value_setter(r, m):
            emit_value_setter_store(o, m, pointer)
        elif m.bit is None:
            o("    return %s;" % stored("zel::xsd::Ops<%s>::Assign(&impl->%s, value)" % (m.ctype, m.name), "&impl->" + m.name))
        else:
            o("    return %s;" % stored("zel::xsd::SetOptional(&impl->%s, value, impl->presence, %d)" % (m.name, m.bit),
                                      "&impl->" + m.name))
        o("}")
        if m.ctype == "ZelString" and not cstr_setter(r, m):
            o("%s%sSet%sCStr(%s *x, const char *value)" % (res, c, setter_title(r, m), c))
            o("{")
            o("    ZelString s;")
            o("    if (ZelStringConstructCStr(&s, value, x->sp.allocator) == nullptr) return %s;" % fails)
            if pointer:
                o("    ZelString *stored = %sSet%s(x, &s);" % (c, setter_title(r, m)))
                o("    ZelStringDestruct(&s);")
                o("    return stored;")
            else:
                o("    ZelBool ok = %sSet%s(x, &s);" % (c, setter_title(r, m)))
                o("    ZelStringDestruct(&s);")
                o("    return ok;")
            o("}")
        if r.choice:
            o("%s *%sConstructWith%s(%s *x, %s, ZelAllocator *allocator)" % (c, c, setter_title(r, m), c, setter_param(r, m)))
            o("{")
            o("    if (%sConstructDefault(x, allocator) == nullptr) return nullptr;" % c)
            o("    if (!%sSet%s(x, value)) {" % (c, setter_title(r, m)))
            o("        %sDestruct(x);" % c)
            o("        return nullptr;")
            o("    }")
            o("    return x;")
            o("}")
    if r.construct:
        req = [m for m in r.members if m.bit is None]
        args = "".join(setter_param(r, m, m.name) + ", " for m in req)
        o("%s *%sConstruct(%s *x, %sZelAllocator *allocator)" % (c, c, c, args))
        o("{")
        o("    if (%sConstructDefault(x, allocator) == nullptr) return nullptr;" % c)
        for m in req:
            o("    if (!%sSet%s(x, %s)) {" % (c, setter_title(r, m), m.name))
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


def attributes_encoder_start(o, a):
    """The start of the writer of an attribute record `a` written alone: its attributes only."""
    o('extern "C" ZelBool %sEncode(const %s *x, const char *, const char *, const char *, const char *, '
      'ZelUint32 flag, ZelString *out)' % (a, a))
    o("{")
    o("    const %sImpl *attrs = %sGetImpl_(x);" % (a, a))
    o("    (void)attrs;")
    o("    (void)flag;")
    o("    (void)out;")


def element_encoder_start(o, c, attributes):
    """The start of the writer of a complex type c: with a name, its start tag holding what the
    line `attributes` writes (none when it is None); then the namespace in scope for the content."""
    o('extern "C" ZelBool %sEncode(const %s *x, const char *name, const char *prefix, const char *ns, '
      'const char *nsInScope, ZelUint32 flag, ZelString *out)' % (c, c))
    o("{")
    o("    const %sImpl *impl = %sGetImpl_(x);" % (c, c))
    o("    bool tagged = name != nullptr && *name != '\\0';")
    o("    if (tagged) {")
    o("        if (!ZelXsdEncodeStartTagBegin(name, prefix, ns, out)) return false;")
    if attributes is not None:
        o(attributes)
    o("        if (ZelStringAppendChar(out, '>') == nullptr) return false;")
    o("    }")
    o("    const char *scope = ns != nullptr && *ns != '\\0' ? ns : nsInScope;")


def content_and_element_encoders(o, ct):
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
    element_encoder_start(o, c, "        if (!%sEncodeAttributes_(impl, flag, out)) return false;" % c)
    o("    if (!%sEncodeContent_(impl, scope, flag, out)) return false;" % c)
    o("    return !tagged || ZelXsdEncodeEndTag(name, prefix, out);")
    o("}")
    o()


def group_encoder(o, g, encode, linkage="", always_void=False):
    """The writer of a group: its members in order (a choice's chosen one, a sequence's present
    ones), no tags of its own; encode(m, expr, indent) writes one member. Unused parameters are
    cast away: those of an empty group, or all of them with always_void."""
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


def emit_encoders(o, schema):
    # Groups: the members in order, no tags of their own.
    for g in schema.groups:
        group_encoder(o, g, lambda m, expr, indent: member_encode(o, schema, m, expr, indent))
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
        content_and_element_encoders(o, ct)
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


# The xmpp profile's trace hook, in front of the bodies of the parser's callbacks.
TRACE = "ZEL_XSD_TRACE(); "


def value_create(ctype, a="a", parsed=False, alone=False):
    """The create expression and the destroy statement of a parser value of `ctype`: a handle of
    this schema's own records with its record in one block (`parsed`: the record as the parser
    fills it), any other value on its own. A document's root value (`alone`: made by a global
    element's create) is its own allocation: the parser hands it to its caller, who may give
    the handle's room back to the allocator by itself."""
    if (ctype in OWN_HANDLES and not alone) or parsed:
        create = "zel::xsd::CreateInBlock<%s, %sImpl, %sTraits%s>(%s)" % (ctype, ctype, ctype, ", true" if parsed else "", a)
        return create, "zel::xsd::DestroyInBlock<%s>(v, %s);" % (ctype, a)
    return "zel::xsd::Create<%s>(%s)" % (ctype, a), "zel::xsd::Destroy<%s>(v, %s);" % (ctype, a)


def particle_callbacks(o, base, storage, child, repeated, trace=""):
    """create/destroy/assign of a particle whose value is `storage` and whose child is `child`;
    `trace` is put in front of each body (the xmpp profile's trace hook)."""
    create, destroy = value_create(storage)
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


def element_record(o, name, ename, ns, nscheck, alias, typeref):
    o("const ZelXsdElement %s = {%s, %du, %s, %d, %s, %du, %s};"
      % (name, cstr(ename), hash33(ename), cstr(ns), nscheck, cstr(alias), hash33(alias) if alias else 0, typeref))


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
            element_record(o, cb + "Element", p.name, p.ns, p.nscheck, p.alias, p.tinfo.typeref)
            particle_record(o, name, "ZEL_XSDPARTICLEKIND_Element", p.ns, p.min, p.max, False, cb,
                            element="&%sElement" % cb)
        elif p.kind == "ref":
            particle_record(o, name, "ZEL_XSDPARTICLEKIND_ElementRef", p.ns, p.min, p.max, p.handler, cb,
                            ref="&%s%sElementCell" % (ref_prefix(p.ref.schema), p.ref.cname))
        elif p.kind == "any":
            particle_record(o, name, "ZEL_XSDPARTICLEKIND_Any", p.ns, p.min, p.max, False, cb,
                            anyc="&%sAnyTypeCell" % any_cell)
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
        element_record(o, "%s%sElement" % (P, ge.cname), ge.name, schema.tns, nscheck, ge.alias, ge.tinfo.typeref)
        global_element_particle(o, P + ge.cname, schema.tns)
        o("ZelBool %s%sEncodeRoot(const %s *x, ZelUint32 flag, ZelString *out)" % (P, ge.cname, t))
        o("{")
        o('    return %s(x, %s, "", %s, %s, flag, out);' % (ge.tinfo.encode, root_name(schema, ge), cstr(schema.tns), cstr(schema.tns)))
        o("}")
        o()
    # Groups and their particles
    for g in schema.groups:
        c = g.cname
        record_callbacks(o, c + "Group", c)

        def setters(o, g=g, c=c):
            for p in g.particles:
                m = p.member
                o("    if (d == &%s%sParticle) return %sSet%s(x, %s)%s;"
                  % (c, cap(m.name), c, setter_title(g.record, m), setter_child_arg(g.record, m), set_ok(schema)))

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
                    o("    if (d == &%sSet.anyAttributeUse) return %sSetUnparsed(x, static_cast<const ZelString *>(child))%s;"
                      % (a, a, set_ok(schema)))

            set_child_function(o, a + "Group", a, setters)
            attribute_set_records(o, ct, a)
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
            o("ZelBool %sTypeFinish_(void *v) { return zel::xsd::FinishParsed<%s, %sImpl, %sTraits>(v); }" % (c, c, c, c))
        o("void %sTypeDestroy_(void *v, ZelAllocator *a) { %s }" % (c, destroy))

        def setters(o, c=c, setchild=setchild):
            for addr, member, t in setchild:
                o("    if (d == %s) return %sSet%s(x, static_cast<const %s *>(child))%s;" % (addr, c, member, t, set_ok(schema)))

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


def enum_encoder(o, c, text):
    """The writer of an enumeration c: its value's `text` between the tags."""
    o("ZelBool %sEncode(const %s *x, const char *name, const char *prefix, const char *ns, const char *, ZelUint32, "
      "ZelString *out)" % (c, c))
    o("{")
    o("    return ZelXsdEncodeStartTag(name, prefix, ns, out) && ZelStringAppendCStr(out, %s) != nullptr &&" % text)
    o("           ZelXsdEncodeEndTag(name, prefix, out);")
    o("}")


def enum_type_records(o, schema, c, conv, trace=""):
    """The simple type of an enumeration c (a number) that the parser reads with c`conv`."""
    o("static void *%sSimpleCreate_(ZelAllocator *a) { %sreturn zel::xsd::Create<ZelUint>(a); }" % (c, trace))
    o("static void %sSimpleDestroy_(void *v, ZelAllocator *a) { %szel::xsd::Destroy<ZelUint>(v, a); }" % (c, trace))
    o("const ZelXsdBaseType %sBaseType = {%s, %sValidateXml, %s%s, nullptr};" % (c, cstr(c), c, c, conv))
    o("const ZelXsdSimpleType %sSimpleType = {%s, %s, %sSimpleCreate_, %sSimpleDestroy_, nullptr, nullptr, &%sBaseType};"
      % (c, cstr(c), cstr(schema.tns), c, c, c))
    o("const ZelXsdTypeRef %sTypeRef = {ZEL_XSDTYPEKIND_Simple, &%sSimpleType, nullptr};" % (c, c))


def enum_values_start(o, e, construct_tail):
    """An enumeration's value operations (a number, its texts in order) and the start of its
    conversion from text: a text of the list stores its index."""
    c = e.cname
    o('extern "C" {')
    o("static const char *const %sTexts_[] = {%s};" % (c, ", ".join(cstr(v) for v in e.values)))
    o("%s *%sConstructDefault(%s *x%s) { *x = 0; return x; }" % (c, c, c, construct_tail))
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


def c_signed(v):
    return "(-9223372036854775807LL - 1)" if v == -(1 << 63) else "%dLL" % v


def bound(ctype, text, what):
    kind = NUMBER_KINDS.get(ctype)
    try:
        if kind == 1:
            v = int(text)
            if not -(1 << 63) <= v < (1 << 63):
                raise ValueError
            return "{%s, 0ULL, 0.0}" % c_signed(v)
        if kind == 2:
            v = int(text)
            if not 0 <= v < (1 << 64):
                raise ValueError
            return "{0LL, %dULL, 0.0}" % v
        if kind == 3:
            return "{0LL, 0ULL, %r}" % float(text)
    except ValueError:
        fail("facet %s: %s is not a number of the base type" % (what, text))
    fail("facet %s applies to numbers, not to %s" % (what, ctype))


def emit_simples(o, schema):
    """Restricted simple types: the base's value and conversion, a validator over their facets."""
    flags = {"length": "ZEL_XSDFACET_Length", "minLength": "ZEL_XSDFACET_MinLength", "maxLength": "ZEL_XSDFACET_MaxLength",
             "minInclusive": "ZEL_XSDFACET_MinInclusive", "minExclusive": "ZEL_XSDFACET_MinExclusive",
             "maxInclusive": "ZEL_XSDFACET_MaxInclusive", "maxExclusive": "ZEL_XSDFACET_MaxExclusive"}
    for st in schema.simples.values():
        c = st.cname
        ctype, ref, _ = BUILTINS[st.base_local]
        suffix = ref[len("ZelXsdTypeRef_"):]
        o('extern "C" {')
        names = []
        for i, text in enumerate(st.patterns):
            states, start, ranges = compile_pattern(text)
            n = "%sPattern%d_" % (c, i)
            o("static const ZelXsdPatternState %sStates[] = {" % n)
            for row in states:
                o("    {%du, %du, %du, %du, %du, %du}," % row)
            o("};")
            if ranges:
                o("static const ZelXsdPatternRange %sRanges[] = {%s};"
                  % (n, ", ".join("{0x%Xu, 0x%Xu}" % r for r in ranges)))
            o("static const ZelXsdPattern %s = {%s, %sStates, %du, %du, %s};"
              % (n, cstr(text), n, len(states), start, n + "Ranges" if ranges else "nullptr"))
            names.append("&" + n)
        if names:
            o("static const ZelXsdPattern *const %sPatterns_[] = {%s};" % (c, ", ".join(names)))
        f = st.facets
        lengths = []
        for k in ("length", "minLength", "maxLength"):
            v = f.get(k, "0")
            if not v.isdigit() or int(v) > 0xFFFFFFFF:
                fail("simpleType %s: %s %s is not a length" % (st.name, k, v))
            lengths.append("%su" % v)
        used = " | ".join(flags[k] for k in flags if k in f) or "0u"
        lo = f.get("minInclusive", f.get("minExclusive"))
        hi = f.get("maxInclusive", f.get("maxExclusive"))
        if ("minInclusive" in f and "minExclusive" in f) or ("maxInclusive" in f and "maxExclusive" in f):
            fail("simpleType %s: both an inclusive and an exclusive bound on one side" % st.name)
        kind = NUMBER_KINDS.get(ctype, 0)
        o("const ZelXsdFacets %sFacets = {&ZelXsdBaseType_%s, %s, %s, %d, %s, %s, %d, %d, %s};"
          % (c, suffix, used, ", ".join(lengths), kind,
             bound(ctype, lo, "min") if lo is not None else "{0LL, 0ULL, 0.0}",
             bound(ctype, hi, "max") if hi is not None else "{0LL, 0ULL, 0.0}",
             1 if ctype == "ZelDataBuffer" else 0, len(names), c + "Patterns_" if names else "nullptr"))
        o("static void *%sSimpleCreate_(ZelAllocator *a) { return zel::xsd::Create<%s>(a); }" % (c, ctype))
        o("static void %sSimpleDestroy_(void *v, ZelAllocator *a) { zel::xsd::Destroy<%s>(v, a); }" % (c, ctype))
        o("const ZelXsdBaseType %sBaseType = {%s, ZelXsdFacetsValidate, %sConvXml2C, nullptr};" % (c, cstr(c), ctype))
        o("const ZelXsdSimpleType %sSimpleType = {%s, %s, %sSimpleCreate_, %sSimpleDestroy_, nullptr, &%sFacets, "
          "&%sBaseType};" % (c, cstr(c), cstr(schema.tns), c, c, c, c))
        o("const ZelXsdTypeRef %sTypeRef = {ZEL_XSDTYPEKIND_Simple, &%sSimpleType, nullptr};" % (c, c))
        o("}")
        o()


def source_start(o, schema, header_name, includes=()):
    """A generated source up to its definitions: the schema's header, the runtime's, and the
    operations of the plain vectors it uses."""
    o("// Generated by tools/gen_xsd.py from schemas/%s; do not edit." % schema.source)
    o('#include "%s"' % header_name)
    o()
    o("#include <cstring>")
    o()
    o('#include "Utils/ZelVectorImpl.h"')
    o('#include "Xml/ZelXsdGen.h"')
    for include in includes:
        o('#include "%s"' % include)
    o()
    plain = ["ZelString", "ZelUint"] + [v for v in used_vectors(schema) if v in PLAIN_VECTORS and v not in ("ZelString", "ZelUint")]
    for v in plain:
        o("ZEL_XSD_VECTOR_OPS(%s)" % v)
    o()


def imported_vector_ops(o, schema):
    """The value operations of the vectors of other schemas' records that this schema uses."""
    own = own_vectors(schema)
    for v in used_vectors(schema):
        if v not in PLAIN_VECTORS and v not in own:
            o("ZEL_XSD_VECTOR_OPS(%s)" % v)
    o()


def own_vector_definition(o, v, where):
    """A vector of this schema's records: its element traits, its definition (logged as `where`,
    a C string), its writer (each element under the same name) and its value operations."""
    o("namespace {")
    o("struct %sElementTraits {" % v)
    o("    using Type = %s;" % v)
    o("    static bool Copy(%s *slot, const %s *src) { return %sConstructCopy(slot, src) != nullptr; }" % (v, v, v))
    o("    static bool Assign(%s *x, const %s *src) { return %sAssign(x, src) != nullptr; }" % (v, v, v))
    o("    static void Destroy(%s *x) { %sDestruct(x); }" % (v, v))
    o("};")
    o("} // namespace")
    o("ZEL_VECTOR_DEFINE(%s, %sElementTraits, %s)" % (v, v, where))
    o('extern "C" ZelBool %sEncodeVector(const ZelVector_%s *x, const char *name, const char *prefix, const char *ns, '
      'const char *nsInScope, ZelUint32 flag, ZelString *out)' % (v, v))
    o("{")
    o("    for (const %s *e = x->begin; e != x->end; ++e)" % v)
    o("        if (!%sEncode(e, name, prefix, ns, nsInScope, flag, out)) return false;" % v)
    o("    return true;")
    o("}")
    o("ZEL_XSD_VECTOR_OPS(%s)" % v)


def emit_source(schema, recs, header_name):
    o = Out()
    source_start(o, schema, header_name)
    (emit_family_enums if "enum-contract" in schema.options else emit_enums)(o, schema)
    emit_simples(o, schema)
    # Prototypes of the static encode helpers (types may refer to each other in any order).
    o()
    # Value operations of this schema's types and of the imported ones that its types hold.
    if "config-records" in schema.options:
        config_imported_assigns(o, schema)
    for other in imported_schemas(schema):
        for r in records_cached(other):
            o("ZEL_XSD_HANDLE_OPS(%s)" % r.cname)
    for r in recs:
        o("ZEL_XSD_HANDLE_OPS(%s)" % r.cname)
    imported_vector_ops(o, schema)
    for v in own_vectors(schema):
        own_vector_definition(o, v, cstr("Xml/%sXsd" % schema.prefix))
        o()
    for r in recs:
        emit_record(o, r)
    (emit_family_encoders if schema.options else emit_encoders)(o, schema)
    emit_descriptors(o, schema)
    return o.text()


# ---------------------------------------------------------------------------------------------
# The XMPP profile (zel:profile="xmpp" on xs:schema): the family of the XMPP and Jingle schemas.
# Its values have the same handles and descriptor records as every generated type; what differs
# is the shape of their operations:
#   - names: identifiers split on "-" and "_" (jid-multi: JidMulti, member jidMulti), every model
#     group numbered S or C (an all group too), zel:cname on local elements and attributes;
#   - Construct (the empty value) and, on types, ConstructWithValues from the required leaf
#     values (content, then attributes: strings as zero-terminated text, enumerations by value,
#     handles by pointer); setters return the stored member (null when storing fails) and the
#     setters of the content and attribute members are also offered on the type, which finds
#     the group; strings have a CStr twin; ImplDestruct_;
#   - type records hold the content (group or text) first, then the attributes;
#   - required attributes are stored without a presence bit and always written;
#   - a type's own content group may be optional (minOccurs="0"; a presence bit on the type);
#   - choices: Construct<Alternative>, GetChoiceString (the alternative's member name, "Unknown
#     enum" outside) and a constant per alternative ZEL_<GROUP>_<Alternative>;
#   - enumerations: constants ZEL_<TYPE>_<Value>, GetString by value ("ERROR!" past the table),
#     every text valid; ConvXml2C leaves the value and gives false for a text that names no
#     value, while the parser reads such a text as the default, reported; an enumeration whose
#     only value is the empty text is an empty type: any text keeps its value, unreported;
#   - zel:nscheck="false" on a schema or an element: elements matched by local name alone;
#   - every writer reports a failed append as failure, a choice's too (the system's XML writers
#     never report a broken output as written);
#   - named groups may be referred to from other schemas of the profile;
#   - simple content may be the empty type (of the schema or an imported one): a member
#     "content" that is written as nothing and reads no text;
#   - a type's own content may be a repeated choice: held as the type's vector of that choice,
#     with its bit in the type's presence word;
#   - mixed content: the text member comes first in the record (it is still written after the
#     child elements) and is set, not taken by ConstructWithValues;
#   - a required nested sequence of optional members is not taken by ConstructWithValues (it
#     starts empty), and a choice alternative of that kind has Construct<Alternative>(x,
#     allocator);
#   - a required member of an enumeration with an explicit zel:default starts at that value;
#   - a reference to a global element declared with zel:nscheck="false" is written in the
#     namespace in scope (its schema's namespace behind the runtime's setting).
#   - every parse callback starts with ZEL_XSD_TRACE() (Xml/ZelXsdParserTrace.h): nothing unless
#     the code is compiled with ZEL_XSD_TRACE_CALLBACKS, as tests build it to see the order in
#     which the parser calls the callbacks;
#   - a text setter taking a ZelString takes its characters up to the first zero byte (its
#     C-string twin does the storing).

# Enumerations of the xmpp profile with an explicit zel:default: a required member of one starts
# at that value (an iq whose type is missing reads "unknown").
XMPP_STARTING_ENUMS = {}


def xmpp_ident(name):
    """The C name part of an XSD name: split on "-" and "_", each part capitalised."""
    parts = [p for p in re.split(r"[-_]", name) if p]
    out = "".join(cap(ident(p)) for p in parts)
    return out or "_"


def xmpp_member(name):
    out = xmpp_ident(name)
    return out[:1].lower() + out[1:]


def xmpp_nscheck(schema, node):
    flag = node.get(ZEL + "nscheck", schema.root.get(ZEL + "nscheck", "true"))
    if flag not in ("true", "false"):
        fail("%s: zel:nscheck is true or false" % schema.source)
    return flag == "true"


def xmpp_global_element(schema, ge, node):
    ge.cname = node.get(ZEL + "cname") or xmpp_ident(ge.name)
    ge.nscheck = 1 if schema.tns and xmpp_nscheck(schema, node) else 0
    ge.root_writer = xmpp_flag(schema, node, "root-writer")


def xmpp_flag(schema, node, name):
    """A true/false annotation of the profile, true when absent."""
    flag = node.get(ZEL + name, "true")
    if flag not in ("true", "false"):
        fail("%s: zel:%s is true or false" % (schema.source, name))
    return flag == "true"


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


def xmpp_empty_content(schema, ct, ext):
    """Simple content of the empty type (an enumeration whose one value is the empty text, of
    this schema or an imported one): the element's presence is its value. Held as the type's
    content member, written as nothing; any other simple type is refused."""
    owner, name = schema.owner(ext.get("base", ""))
    e = owner.enums.get(name) if owner is not None else None
    if e is None or not xmpp_is_empty(e):
        fail("%s: simpleContent extends a builtin or the empty type, not %s" % (ct.name, ext.get("base")))
    ct.content_tinfo = owner.local_type(name, ext.get("base"))


def xmpp_content_occurs(schema, ct, node):
    mn, mx = schema.occurs(node)
    if mx > 1 and node.tag != XS + "choice":
        fail("%s: a repeated content group is not read yet" % ct.name)
    ct.group_min = mn
    ct.group_max = mx


# Member names become record fields and parameter names: none may be a word of C or C++.
CXX_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await co_return co_yield
decltype default delete do double dynamic_cast else enum explicit export extern false float for friend goto if inline
int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected public register
reinterpret_cast requires restrict return short signed sizeof static static_assert static_cast struct switch template
this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t while xor
xor_eq""".split())


def xmpp_choice_with_values(schema, ct, node):
    """zel:with-values="true" on a type's own choice: ConstructWithValues takes the choice (a
    required single choice is otherwise set after construction). "Construct" on a type's own
    compositor names its group's empty constructor ConstructDefault, leaving the name Construct
    to a hand-written constructor from values (zel:operation)."""
    flag = node.get(ZEL + "with-values", "false")
    if flag == "Construct":
        ct.group.values_construct = True
        return False
    if flag not in ("true", "false"):
        fail("%s: zel:with-values on a choice is true or false" % ct.name)
    if flag == "true" and (node.tag != XS + "choice" or schema.occurs(node) != (1, 1)):
        fail("%s: zel:with-values is read on a type's own choice occurring once" % ct.name)
    return flag == "true"


def xmpp_checked(schema, name):
    if name in CXX_KEYWORDS:
        fail("%s: the member name %s is a word of C++; give it a zel:cname" % (schema.source, name))
    return name


def xmpp_particle_member(schema, child, p, mname):
    if p.kind == "element" and not xmpp_nscheck(schema, child):
        p.nscheck = 0
    cname = child.get(ZEL + "cname")
    if cname:
        return xmpp_checked(schema, cname)
    if p.kind in ("element", "ref"):
        return xmpp_checked(schema, xmpp_member(p.name))
    if p.kind == "groupref":
        return xmpp_checked(schema, xmpp_member(schema.local(child.get("ref"))))
    return mname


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
    return recs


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


def xmpp_is_empty(e):
    return e.values == [""]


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


def xmpp_type_record(schema, c):
    """The name of a complex type's descriptor record: <T>Type, or <T>ComplexType where <T>Type
    is already the C name of one of the schema's enumerations (a "type" attribute's values)."""
    if any(e.cname == c + "Type" for e in schema.enums.values()):
        return c + "ComplexType"
    return c + "Type"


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
    for st in schema.simples.values():
        ctype = BUILTINS[st.base_local][0]
        h("typedef %s %s;" % (ctype, st.cname))
        h("extern const ZelXsdFacets %sFacets;" % st.cname)
        h("extern const ZelXsdTypeRef %sTypeRef;" % st.cname)
        h()
    record_handles(h, recs)
    for v in own_vectors(schema):
        h("ZEL_VECTOR_DECLARE(%s)" % v)
        h("ZelBool %sEncodeVector(const ZelVector_%s *x, const char *name, const char *prefix, const char *ns, "
          "const char *nsInScope, ZelUint32 flag, ZelString *out);" % (v, v))
    h()
    record_impls(h, recs)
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
            o("    if (%sSet%s(x, value) == nullptr) {" % (c, S))
            o("        %sDestruct(x);" % c)
            o("        return nullptr;")
            o("    }")
            o("    return x;")
            o("}")
            if m.ctype == "ZelString":
                o("%s *%sConstruct%sCStr(%s *x, const char *value, ZelAllocator *allocator)" % (c, c, S, c))
                o("{")
                o("    if (%sConstruct(x, allocator) == nullptr) return nullptr;" % c)
                o("    if (%sSet%sCStr(x, value) == nullptr) {" % (c, S))
                o("        %sDestruct(x);" % c)
                o("        return nullptr;")
                o("    }")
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
                o("        return %sSet%s%s(&static_cast<%s *>(ZelSharedPtrGet(&x->sp))->%s, value);"
                  % (g, S, suffix, impl, holder.name))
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
            o("    if (%s%s(x, %s) == nullptr) {" % (c, setter, m.name))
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


def xmpp_child_arg(m):
    if xmpp_byvalue(m):
        return "*static_cast<const %s *>(child)" % m.ctype
    return "static_cast<const %s *>(child)" % m.ctype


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
        element_record(o, "%s%sElement" % (P, ge.cname), ge.name, schema.tns, ge.nscheck, "", ge.tinfo.typeref)
        global_element_particle(o, P + ge.cname, schema.tns)
        if ge.root_writer:
            o("ZelBool %s%sEncodeRoot(const %s *x, ZelUint32 flag, ZelString *out)" % (P, ge.cname, t))
            o("{")
            o('    return %s(x, %s, "", %s, %s, flag, out);' % (ge.tinfo.encode, root_name(schema, ge), cstr(schema.tns), cstr(schema.tns)))
            o("}")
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
                o("    if (d == &%s%sParticle) return %sSet%s(x, %s) != nullptr;" % (c, cap(m.name), c, cap(m.name), xmpp_child_arg(m)))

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
                o("    if (d == %s) return %sSet%s(x, static_cast<const %s *>(child)) != nullptr;" % (addr, c, member, t))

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


PROTOTYPE = re.compile(r"^([A-Za-z_][\w \*]*?[\s\*])(\w+)\((.*)\);$")


def param_names(params):
    if params.strip() in ("", "void"):
        return []
    names = []
    for p in params.split(","):
        p = p.strip()
        words = re.findall(r"\w+", p)
        if p.endswith("*") or len([w for w in words if w not in ("const", "struct", "unsigned")]) < 2:
            fail("parameter %r needs a name" % p)
        names.append(words[-1])
    return names


# The vector operations an alias may name: (verb, result, parameters), {V} the vector type and
# {T} the element type.
VECTOR_OPERATIONS = [
    ("Construct", "{V} *", "{V} *x, ZelAllocator *allocator"),
    ("ConstructCopy", "{V} *", "{V} *x, const {V} *other"),
    ("Destruct", "void", "{V} *x"),
    ("Assign", "{V} *", "{V} *x, const {V} *other"),
    ("Reserve", "ZelBool", "{V} *x, ZelSizeT n"),
    ("Clear", "void", "{V} *x"),
    ("PushBack", "ZelBool", "{V} *x, const {T} *value"),
    ("PopBack", "void", "{V} *x"),
]


def irregular(schema, header_text):
    """Declarations and definitions of the schema's irregular operations: aliases of generated
    (or hand-written) functions, and the prototypes of hand-written operations whose code is in
    the schema's hand-written files."""
    protos = {}
    for line in header_text.splitlines():
        m = PROTOTYPE.match(line)
        if m is not None and not line.startswith(("static", "typedef", "extern", "#")):
            protos[m.group(2)] = (m.group(1).strip(), m.group(3))
    # The operations of the schema's vector instances, declared by a macro rather than line by
    # line, so that an alias can give a vector's operations the names of another vector type.
    for m in re.finditer(r"^ZEL_VECTOR_DECLARE(?:_API)?\((\w+)", header_text, re.M):
        v = "ZelVector_" + m.group(1)
        for verb, result, params in VECTOR_OPERATIONS:
            protos.setdefault(v + verb, (result.format(V=v, T=m.group(1)), params.format(V=v, T=m.group(1))))
    h = Out()
    o = Out()
    ann = schema.annotations
    if ann.operations:
        h("/* Hand-written operations of the schema's types. */")
    for name, result, params, doc in ann.operations:
        if name in protos:
            fail("zel:operation %s: the generator already makes a function of that name" % name)
        if doc:
            h("/* %s */" % " ".join(doc.split()))
        h("%s %s(%s);" % (result, name, params))
        protos[name] = (result, params)
    if ann.aliases:
        h("/* Other names of operations. */")
        o('extern "C" {')
    for name, of in ann.aliases:
        if of not in protos:
            fail("zel:alias %s: no operation %s" % (name, of))
        if name in protos:
            fail("zel:alias %s: the name is taken" % name)
        result, params = protos[of]
        h("%s %s(%s);" % (result, name, params))
        o("%s %s(%s)" % (result, name, params))
        o("{")
        call = "%s(%s)" % (of, ", ".join(param_names(params)))
        o("    %s%s;" % ("" if result == "void" else "return ", call))
        o("}")
        protos[name] = (result, params)
    if ann.aliases:
        o("}")
    return h.text() if h.lines else "", o.text() if o.lines else ""


# A function declaration of the header, on one line: what it returns, its name, its parameters.
EXPORTABLE = re.compile(r"^(?!static |extern |typedef |#|/\*|\s)[A-Za-z_][\w \*]*?\b([A-Za-z_]\w*)\(.*\);$")


def exported(header_text):
    """The header of a schema whose header is installed with the shared library: every function
    it declares, but the internal ones (a trailing "_"), and every operation of its vector
    instances is marked ZEL_EXPORT, so that programs outside the library can call them."""
    lines = []
    for line in header_text.split("\n"):
        m = EXPORTABLE.match(line)
        if m and not m.group(1).endswith("_"):
            line = "ZEL_EXPORT " + line
        else:
            for family in ("ZEL_VECTOR_DECLARE", "ZEL_VECTOR_DECLARE_EQUAL"):
                if line.startswith(family + "(") and line.endswith(")"):
                    line = "%s_API(%s, ZEL_EXPORT)" % (family, line[len(family) + 1:-1])
        lines.append(line)
    text = "\n".join(lines)
    before = '#include "Utils/ZelString.h"\n'
    assert before in text
    return text.replace(before, '#include "Utils/ZelExport.h"\n' + before, 1)


# ---------------------------------------------------------------------------------------------
# The signalling family's profile: the schemas of the protocol base types, the component
# properties and the session descriptions (and those built on them) choose these options on
# xs:schema, zel:options="..."; a schema without zel:options is generated as before.

FAMILY_OPTIONS = {
    # A child element that has a zel:alias is written with it when the writer's flag is set.
    "short-names",
    # Unqualified elements are declared in the target namespace and written in it (declared
    # where the namespace in scope differs) but matched by their local name alone.
    "local-names",
    # The text of the any-attribute ("unparsed") is written unescaped after the declared ones; a
    # text that would break the element (a double quote, a "<" or a character that XML does not
    # allow) fails the write instead.
    "unparsed",
    # A required attribute has no presence bit: it always holds a value and is always written.
    "required-attributes",
    # Set<Member> on the type itself for each declared attribute and element: the type and then
    # the member's group are made the value's own, the member is stored and a pointer to it is
    # returned (NULL on a handle without a record or without memory). Numbers, booleans and
    # enumerations are passed by value, texts also as C strings (Set<Member>CStr; zel:setter=
    # "cstr" on the declaration makes Set<Member> itself take the C string). zel:construct=
    # "members" on a type makes Construct (value, required members in order, allocator), texts as
    # C strings; "members strings" makes Construct take the texts as strings and ConstructCStr
    # as C strings.
    "member-setters",
    # Enumerators named ZEL_<TYPE>_<Text> (the type name without its "Zel", upper case, and the
    # text as it is, without blanks) besides the generic constants.
    "enum-constants",
    # The type's record holds its content (or its text) before its attributes.
    "content-first",
    # The schema declares types only: no global element is needed.
    "types-only",
    # An enumeration's ConvXml2C leaves the value as it was and returns false for a text that
    # names no value; the parser's conversion reads such a text as the default value and reports
    # it, and its validation accepts every text.
    "enum-contract",
    # Enumerators named <Type><Text> (the enumeration's C name, then the text with its first
    # letter upper case, without blanks) instead of the ZEL_<TYPE>_<Text> form.
    "enum-names",
    # What "unparsed" does now; still read, for the schemas that name it.
    "unparsed-checked",
    # A Construct that fails after its default construction leaves the handle holding nothing
    # (its release then does nothing) instead of the released record's words.
    "empty-on-failure",
    # Construct takes the required values of the content before those of the attributes.
    "construct-content-first",
    # Set<Member> of a group (and SetContent/SetAttributes of a type) returns a pointer to the
    # stored member, NULL when it could not be stored, instead of a truth value.
    "member-results",
    # The types' group setters also under their groups' names: Set<Group> (SetS0, SetC0) for
    # SetContent and SetAttrs for SetAttributes.
    "group-verb-names",
    # Set<Member> and Has<Member> named after the element with each part after "-" or "_"
    # raised and the separators dropped (local-part: SetLocalPart, trIP: SetTrIP).
    "raised-setter-names",
    # The records' setters take a text as a C string (copied; no CStr twin) and a number,
    # boolean or enumeration by value; a choice's text alternative is copied before the held
    # one is released.
    "cstr-setters",
    # The records' setters take a number, boolean or enumeration by value (a text keeps its
    # ZelString form beside its CStr twin), as the parser's callbacks hand them their values.
    "scalar-setters",
    # Construct (value, required members of the content in schema order, allocator) on every
    # type and on every sequence group (<Group>Construct): texts as C strings, numbers, booleans
    # and enumerations by value, complex values and lists by pointer, a nested choice by the
    # value of its first alternative. A type whose content is a choice takes the allocator
    # alone. A failed Construct leaves the handle holding nothing. Needs member-results.
    "required-constructs",
    # Set<Member> on the type itself for each member of its sequence (elements, references,
    # open content, nested groups) with the forms of the group's setters: the type and then its
    # group are made the value's own, and the group's setter stores. A choice's alternatives
    # are set through the choice group. Needs member-results.
    "type-setters",
    # Enumerators ZEL_<PREFIX>_<TYPE>_<Text> (the schema prefix and the type name without it in
    # capitals, the text with "-" written "_"), and for every choice group <Group>Choice with
    # ZEL_<PREFIX>_<GROUP>CHOICE_None = 0 and one enumerator per alternative from 1 in schema
    # order, named after its element.
    "prefixed-constants",
    # Complex types' descriptor records named <Type>ComplexType instead of <Type>Type, for a
    # schema where <Type>Type is the name of an enumeration (Entity beside EntityType).
    "complex-type-records",
    # <Record>ImplDestruct_ (record) for every type and group: releases what the record holds
    # without returning the record, the step that its deleter and a failed private copy share.
    "impl-destruct",
    # An enumeration's ConstructDefault takes (value, allocator) like every other constructor of
    # the schema; the allocator is not used. Needs "enum-contract".
    "enum-allocator",
    # An enumeration of one literal (an acknowledgement) is written as that literal whatever its
    # stored value, also before anything was stored. Needs "enum-contract".
    "one-literal-written",
    # Every choice has constants of its kinds, <Choice>KindNone = 0 and <Choice>Kind<Member> in
    # the schema's order, and <Choice>GetChoiceName (kind): the element name of kinds 1 to n (a
    # named wildcard's member name), "Unknown enum" for any other number.
    "choice-kinds",
    # <Type>EncodeElement (value, name, prefix, namespace, flag, out): Encode with the namespace
    # both declared and in scope, for a value written inside another document.
    "element-writers",
    # <Type>GetAllocator (value): the allocator of the value's record.
    "allocator-getters",
    # A type derived by extension holds its base value, then its attributes, then its content;
    # it writes its own attributes and then the base's content only (never the base's
    # attributes); Construct takes the base value first.
    "derived-base-first",
    # The groups of a type with zel:construct="members" that hold required members have
    # ConstructCStr (group, required members in order, texts as C strings, allocator) as well.
    "group-constructs",
    # A reference to a named group as a type's whole content makes that group the content
    # itself: the type's record holds the group's value, or with maxOccurs above 1 a list of
    # them (present only once set, the record's presence bit 0 when minOccurs is 0), set whole
    # by SetContent and Set<Group>; the content particle carries the reference's occurs.
    "group-content",
    # The global elements, too, are matched by their local name alone, in any namespace or none
    # (a document element written by a peer that binds the namespace to a prefix of its own, or
    # that declares none).
    "global-local-names",
    # With "enum-names", a text that begins with a digit follows the type's name as it is
    # (Atomic0) instead of after an underscore (Atomic_0).
    "enum-digit-names",
    # Configuration records (see "The configuration records" below): lists always held, a deep
    # Clone, the unsharing steps also as Detach_ and ImplDetach_, writers also as EncodeToXml.
    "config-records",
}


def family_group_content(schema, ct, node):
    if ct.group is not None:
        fail("%s: a named group as the whole content comes alone" % ct.name)
    ref = node.get("ref")
    ct.group = schema.named_group(ref)
    ct.group_min, ct.group_max = schema.occurs(node)
    if ct.group_max == 0:
        fail("%s: a content group of no occurrence" % ct.name)
    if ct.group_max > 1 and ct.group_max != UNBOUNDED:
        fail("%s: a content group of at most %d occurrences is not read; 1 or unbounded" % (ct.name, ct.group_max))
    if ct.group_max == 1 and ct.group_min != 1:
        fail("%s: an optional single content group is not read yet" % ct.name)
    ct.group_title = cap(ident(schema.local(ref)))


def family_content_member(ct):
    """The record member of a type whose content is a named group (see "group-content")."""
    g = ct.group
    repeated = ct.group_max > 1
    m = Member("content", TypeInfo("complex", g.cname, None, g.cname + "Encode"), ct.group_min == 0, repeated, None)
    if m.optional:
        m.bit = 0
    ct.content_member = m
    return m


def family_content_encode(ct):
    m = getattr(ct, "content_member", None)
    if m is not None and m.repeated:
        line = ('    if (%sHas(impl->presence, %d) && ' % ("zel::xsd::", m.bit) if m.bit is not None else "    if (")
        return (line + '!%sEncodeVector(&impl->content, "", "", "", nsInScope, flag, out)) return false;'
                % ct.group.cname)
    return '    if (!%sEncode(&impl->content, "", "", "", nsInScope, flag, out)) return false;' % ct.group.cname


def emit_family_enums(o, schema):
    """Enumerations under the profile's contract (see "enum-contract")."""
    for e in schema.enums.values():
        c = e.cname
        enum_values_start(o, e, enum_construct_tail(schema, True))
        o("    return false;")
        o("}")
        enum_parse_conversion(o, e)
        o("ZelBool %sValidateXml(const void *, const ZelString *) { return true; }" % c)
        if len(e.values) == 1 and "one-literal-written" in schema.options:
            o('const char *%sGetString(const %s *) { return %sTexts_[0]; }' % (c, c, c))
        else:
            o('const char *%sGetString(const %s *x) { return *x < %du ? %sTexts_[*x] : ""; }' % (c, c, len(e.values), c))
        enum_encoder(o, c, "%sGetString(x)" % c)
        enum_type_records(o, schema, c, "ParseXml2C_")
        o("}")
        o()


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
        if (c + "SetAttributes(") in header_text:
            out.append((c + "SetAttrs", c + "SetAttributes"))
    return out


def family_options(root, path):
    opts = (root.get(ZEL + "options") or "").split()
    for opt in opts:
        if opt not in FAMILY_OPTIONS:
            fail("%s: zel:options %s is not an option of the generator" % (path, opt))
    return set(opts)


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
        m.family_title_ = family_title(ct, m, "attribute" if field == "attributes" else "element", x)
    names = set()
    for m, _, _, x in out:
        n = family_title_of(m)
        if family_setter_internal(ct, x):
            continue
        if n in names or n in ("Attributes", "Content", "Text", "Base"):
            fail("%s: two members named %s; give one a zel:cname" % (ct.name, m.name))
        names.add(n)
    return out


def family_title_of(m):
    return getattr(m, "family_title_", None) or cap(m.name)


def family_title(ct, m, kind, xname):
    """The member's part of the type's Set<Member>: its zel:cname when the local declaration has
    one (an element and an attribute of the same name, each set on the type), else its name."""
    for node in ct.node.iter():
        if node.tag == XS + kind and node.get("name") == xname and node.get(ZEL + "cname"):
            return cap(ident(node.get(ZEL + "cname")))
    return cap(m.name)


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


def family_by_value(m):
    return not m.repeated and (m.tinfo.kind == "enum" or m.ctype in NUMBER_KINDS or m.ctype == "ZelBool")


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
    req = [(m, x) for m, _, _, x in members if m.bit is None]
    content = getattr(ct, "content_member", None)
    if content is not None and content.bit is None and not content.repeated:
        # A named group as the whole content (see "group-content"): its value, shared as given,
        # before the attributes.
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


def family_constructs(ct):
    words = ct.node.get(ZEL + "construct", "").split()
    if "members" not in words:
        return []
    return [("Construct", "strings" in words)] + ([("ConstructCStr", False)] if "strings" in words else [])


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
            for fn, strings in family_constructs(ct):
                _, params = family_construct_params(schema, ct, strings)
                h("%s *%s%s(%s *x, %sZelAllocator *allocator);" % (c, c, fn, c, "".join(p + ", " for p in params)))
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
        for fn, strings in family_constructs(ct):
            req, params = family_construct_params(schema, ct, strings)
            o("%s *%s%s(%s *x, %sZelAllocator *allocator)" % (c, c, fn, c, "".join(p + ", " for p in params)))
            o("{")
            o("    if (%sConstructDefault(x, allocator) == nullptr) return nullptr;" % c)
            for m, xname in req:
                param, cstr_form = family_setter_forms(ct, m, xname)
                setter = family_setter_name(ct, m, xname)
                if m.ctype == "ZelString" and not strings and cstr_form:
                    setter += "CStr"
                if m.ctype == "ZelString" and strings and not cstr_form:
                    fail("%s: %s takes a C string; Construct with strings cannot set it" % (ct.name, m.name))
                o("    if (%s%s(x, %s) == nullptr) {" % (c, setter, ident(m.name)))
                o("        %sDestruct(x);" % c)
                if "empty-on-failure" in schema.options:
                    o("        *x = %s{};" % c)
                o("        return nullptr;")
                o("    }")
            o("    return x;")
            o("}")
    o('} // extern "C"')
    if "config-records" in schema.options:
        config_source(schema, o)
    return o.text()


def type_record(schema, ct):
    """The name of a complex type's descriptor record (see "complex-type-records")."""
    return ct.cname + ("ComplexType" if "complex-type-records" in schema.options else "Type")


def check_record_names(schema):
    enums = {e.cname for e in schema.enums.values()}
    for ct in schema.order:
        if type_record(schema, ct) in enums:
            fail("%s: its type record %s has the name of an enumeration; choose zel:options complex-type-records"
                 % (ct.name, type_record(schema, ct)))


# ---------------------------------------------------------------------------------------------
# The portal family's constructors, type-level setters and constants ("required-constructs",
# "type-setters", "prefixed-constants"); their setters' forms are the records' (setter_param).

def prefixed_stem(schema):
    p = schema.prefix
    return "ZEL_" + (p[3:] if p.startswith("Zel") else p).upper()


def short_name(schema, cname):
    if not cname.startswith(schema.prefix):
        fail("%s: a constant of this type needs its name to begin with the prefix %s" % (cname, schema.prefix))
    return cname[len(schema.prefix):]


def portal_needs(schema, option):
    if "member-results" not in schema.options:
        fail("%s: zel:options %s needs member-results" % (schema.source, option))


def required_values(schema, g):
    """(parameter, construction, member) of each required member of the sequence group g, in
    schema order: the construction builds the member of the zeroed record impl from the
    parameter and is true when it succeeded (None for a value that is only stored)."""
    out = []
    names = set()
    for m in g.members:
        if m.bit is not None:
            continue
        p = m.particle
        if p.kind == "group" and p.group.kind == "choice" and not m.repeated and p.group.members:
            sub = p.group
            first = sub.members[0]
            if first.particle.kind not in ("element", "ref"):
                fail("%s: a nested choice whose first alternative is a group cannot be constructed yet" % g.cname)
            name = ident(first.particle.name)
            param = setter_param(sub.record, first, name)
            build = "%sConstructWith%s(&impl->%s, %s, allocator) != nullptr" % (sub.cname, setter_title(sub.record, first),
                                                                                 m.name, name)
        elif p.kind in ("element", "ref", "any"):
            name = ident(p.name) if p.kind != "any" else m.name
            param = setter_param(g.record, m, name)
            if cstr_setter(g.record, m):
                build = "ZelStringConstructCStr(&impl->%s, %s, allocator) != nullptr" % (m.name, name)
            elif by_value_setter(g.record, m):
                build = None
            else:
                build = "zel::xsd::Ops<%s>::Copy(&impl->%s, %s)" % (m.ctype, m.name, name)
        else:
            fail("%s: Construct from a required nested %s is not made yet" % (g.cname, p.kind))
        if name in names or name in ("x", "allocator", "impl", "n") or name in CXX_KEYWORDS:
            fail("%s: the required member %s cannot be a parameter of Construct" % (g.cname, name))
        names.add(name)
        out.append((param, build, m))
    return out


def group_construct_body(g, values):
    """A sequence group built from its required values: the record, each required member from
    its parameter (a complex value or a list item shared, a text copied), then the handle; on a
    failure what was built is released and the handle holds nothing."""
    c = g.cname
    body = ["    auto *impl = static_cast<%sImpl *>(ZelAllocatorAllocate(allocator, sizeof(%sImpl)));" % (c, c),
            "    if (impl == nullptr) {",
            "        *x = %s{};" % c,
            "        return nullptr;",
            "    }",
            "    std::memset(static_cast<void *>(impl), 0, sizeof(%sImpl));" % c,
            "    impl->allocator = allocator;"]
    built = [v for v in values if v[1] is not None]
    if built:
        body.append("    unsigned n = 0;")
    for param, build, m in values:
        name = re.findall(r"(\w+)$", param)[0]
        if build is None:
            body.append("    impl->%s = %s;" % (m.name, name))
        else:
            body.append("    if (!(%s)) goto undo;" % build)
            body.append("    ++n;")
    body.append("    return zel::xsd::HandleAdopt<%sImpl, %sTraits>(&x->sp, impl, allocator) ? x : nullptr;" % (c, c))
    if built:
        body.append("undo:")
        for i, (_, _, m) in enumerate(built):
            body.append("    if (n > %d) zel::xsd::Ops<%s>::Destruct(&impl->%s);" % (i, m.ctype, m.name))
        body += ["    ZelAllocatorDeallocate(allocator, impl, sizeof(%sImpl));" % c, "    *x = %s{};" % c, "    return nullptr;"]
    return body


def portal_functions(schema):
    """(declaration, body lines) of the constructors and type-level setters."""
    out = []
    if "required-constructs" in schema.options:
        portal_needs(schema, "required-constructs")
        for g in schema.groups:
            if g.kind != "sequence":
                continue
            c = g.cname
            values = required_values(schema, g)
            decl = "%s *%sConstruct(%s *x, %sZelAllocator *allocator)" % (c, c, c, "".join(v[0] + ", " for v in values))
            if not values:
                out.append((decl, ["    return %sConstructDefault(x, allocator);" % c]))
                continue
            out.append((decl, group_construct_body(g, values)))
        for ct in schema.order:
            c = ct.cname
            if ct.attrs or ct.any_attr or ct.base is not None or ct.text:
                fail("%s: Construct of a type with attributes, a base or text is not made yet" % ct.name)
            if ct.group is None or ct.group.kind != "sequence":
                out.append(("%s *%sConstruct(%s *x, ZelAllocator *allocator)" % (c, c, c),
                            ["    return %sConstructDefault(x, allocator);" % c]))
                continue
            g = ct.group.cname
            values = required_values(schema, ct.group)
            params = "".join(v[0] + ", " for v in values)
            args = "".join(re.findall(r"(\w+)$", v[0])[0] + ", " for v in values)
            out.append(("%s *%sConstruct(%s *x, %sZelAllocator *allocator)" % (c, c, c, params), [
                "    auto *impl = static_cast<%sImpl *>(ZelAllocatorAllocate(allocator, sizeof(%sImpl)));" % (c, c),
                "    if (impl == nullptr) {",
                "        *x = %s{};" % c,
                "        return nullptr;",
                "    }",
                "    std::memset(static_cast<void *>(impl), 0, sizeof(%sImpl));" % c,
                "    impl->allocator = allocator;",
                "    if (%sConstruct(&impl->content, %sallocator) == nullptr) {" % (g, args),
                "        ZelAllocatorDeallocate(allocator, impl, sizeof(%sImpl));" % c,
                "        *x = %s{};" % c,
                "        return nullptr;",
                "    }",
                "    return zel::xsd::HandleAdopt<%sImpl, %sTraits>(&x->sp, impl, allocator) ? x : nullptr;" % (c, c),
            ]))
    if "impl-destruct" in schema.options:
        for r in records_cached(schema):
            out.append(("void %sImplDestruct_(%sImpl *impl)" % (r.cname, r.cname), ["    %sTraits::Destroy(impl);" % r.cname]))
    if "type-setters" in schema.options:
        portal_needs(schema, "type-setters")
        for ct in schema.order:
            if ct.group is None or ct.group.kind != "sequence":
                continue
            c = ct.cname
            g = ct.group
            for m in g.members:
                title = setter_title(g.record, m)
                if title == "Content":
                    # The type's own SetContent stores the whole group; a member named "content"
                    # is set through its group's setter (<Group>SetContent) only.
                    continue
                if title in ("Attributes", "Attrs", "Base", "Text") or title == g.cname[len(c):]:
                    fail("%s: the member %s would take the name of the type's own setter Set%s" % (ct.name, m.name, title))
                out.append(("%s *%sSet%s(%s *x, %s)" % (m.ctype, c, title, c, setter_param(g.record, m)), [
                    "    return zel::xsd::SetThroughType(x, &%sUnshare_, [&](%s *x) {" % (c, c),
                    "        return %sSet%s(&static_cast<%sImpl *>(ZelSharedPtrGet(&x->sp))->content, value);" % (g.cname, title, c),
                    "    });",
                ]))
    return out


def portal_family_header(schema):
    h = Out()
    if "prefixed-constants" in schema.options:
        stem = prefixed_stem(schema)
        for e in schema.enums.values():
            h("enum {")
            for i, v in enumerate(e.values):
                h("    %s_%s_%s = %d," % (stem, short_name(schema, e.cname).upper(), ident(v), i))
            h("};")
        for g in schema.groups:
            if g.kind != "choice":
                continue
            t = short_name(schema, g.cname).upper()
            h("/* Which alternative %s holds: none, then the alternatives in schema order. */" % g.cname)
            h("typedef ZelUint32 %sChoice;" % g.cname)
            h("enum {")
            h("    %s_%sCHOICE_None = 0," % (stem, t))
            for i, m in enumerate(g.members):
                name = ident(m.particle.name) if m.particle.kind in ("element", "ref") else m.name
                if name == "None":
                    fail("%s: an alternative named None clashes with the constant of the empty choice" % g.cname)
                h("    %s_%sCHOICE_%s = %d," % (stem, t, name, i + 1))
            h("};")
    functions = portal_functions(schema)
    if functions:
        h("/* Constructors from the required values and setters of the types. */")
    for decl, _ in functions:
        h(decl + ";")
    return h.text() if h.lines else ""


def portal_family_source(schema):
    functions = portal_functions(schema)
    if not functions:
        return ""
    o = Out()
    o()
    o("// Constructors from the required values and setters of the types")
    o('extern "C" {')
    for decl, body in functions:
        o(decl)
        o("{")
        for line in body:
            o(line)
        o("}")
    o('} // extern "C"')
    return o.text()


def choice_kind_names(g):
    """(constant suffix, kind text) of a choice's alternatives, kinds 1 to n."""
    out = []
    for m in g.members:
        text = m.name if m.particle.kind in ("any", "group", "groupref") else m.particle.name
        out.append((cap(m.name), text))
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
            o("    if (%s) {" % failed)
            o("        %sDestruct(x);" % c)
            if "empty-on-failure" in schema.options:
                o("        *x = %s{};" % c)
            o("        return nullptr;")
            o("    }")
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
# ---------------------------------------------------------------------------------------------
# The configuration records (zel:options "config-records"): settings that the system builds in
# code, copies and writes as XML, and never reads back. Within the profile's handles:
#   - repeated elements are lists that always exist: no presence bit, constructed empty with the
#     record's allocator, taken by Construct and written one element per item (none when empty);
#   - Clone, a deep copy of every record, group, enumeration and record list (the copy shares
#     nothing with its source; records and lists come from the allocators of what they copy);
#   - the unsharing steps also under the names callers use: <T>Detach_ (the handle) and
#     <T>ImplDetach_ (the content group of an implementation record); writers also as
#     EncodeToXml, and a record list's EncodeToXml that writes every item and returns true;
#   - enumerations named with the types' prefix (zel:typePrefix).
# Annotations read under the option:
#   zel:assign="false"     on a complex type: its header declares no Assign
#   zel:operations="none"  on an enumeration: the type and its constants, no operations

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


def config_vectors(schema):
    return own_vectors(schema)


def config_writer_params():
    return "const char *name, const char *prefix, const char *ns, const char *nsInScope, ZelUint32 flag, ZelString *out"


def config_header(schema, h):
    w = config_writer_params()
    for e in schema.bare_enums:
        h("/* %s: %s. */" % (e.cname, ", ".join("%d %s" % (i, v) for i, v in enumerate(e.values))))
        h("typedef ZelUint32 %s;" % e.cname)
        h("enum {")
        for i, v in enumerate(e.values):
            t = ident(v.replace(" ", ""))
            h("    %s%s = %d," % (e.cname, t[:1].upper() + t[1:], i))
        h("};")
    h("/* Deep copies (the copy shares nothing with its source; NULL, the target holding nothing, on")
    h("   failure), the unsharing steps under the names Detach_ and ImplDetach_, and the writers as")
    h("   EncodeToXml. */")
    for e in schema.enums.values():
        c = e.cname
        h("%s *%sClone(%s *x, const %s *o);" % (c, c, c, c))
        h("ZelBool %sEncodeToXml(const %s *x, %s);" % (c, c, w))
    for r in records_cached(schema):
        c = r.cname
        h("%s *%sClone(%s *x, const %s *o);" % (c, c, c, c))
    for ct in schema.order:
        c = ct.cname
        h("ZelBool %sEncodeToXml(const %s *x, %s);" % (c, c, w))
        h("ZelBool %sDetach_(%s *x);" % (c, c))
        if ct.group is not None:
            h("ZelBool %sImplDetach_(%sImpl *impl);" % (c, c))
    for v in config_vectors(schema):
        h("ZelVector_%s *ZelVector_%sClone(ZelVector_%s *x, const ZelVector_%s *o);" % (v, v, v, v))
        h("/* Every item under the name, in order; an item that fails loses only its end tag. True. */")
        h("ZelBool ZelVector_%sEncodeToXml(const ZelVector_%s *x, %s);" % (v, v, w))


def config_clone_expr(m):
    if m.tinfo.kind == "complex":
        if m.repeated:
            return "ZelVector_%sClone(&x->%s, &o->%s) != nullptr" % (m.tinfo.vec_elem, m.name, m.name)
        return "%sClone(&x->%s, &o->%s) != nullptr" % (m.ctype, m.name, m.name)
    return "zel::xsd::Ops<%s>::Copy(&x->%s, &o->%s)" % (m.ctype, m.name, m.name)


def config_clone_record(o, r):
    c = r.cname
    impl = c + "Impl"
    if r.choice:
        fail("%s: Clone of a choice is not made yet" % c)
    o("static bool %sCloneInto_(%s *x, const %s *o)" % (c, impl, impl))
    o("{")
    for w in range(presence_words(r.members)):
        o("    x->presence[%d] = o->presence[%d];" % (w, w))
    emit_build_members(o, r.members, lambda m: "!(%s)" % config_clone_expr(m), ("x", "o"), pad="    ", source="o")
    o("}")
    o('extern "C" %s *%sClone(%s *x, const %s *o)' % (c, c, c, c))
    o("{")
    o("    ZelSharedPtrConstructEmpty(&x->sp);")
    o("    if (ZelSharedPtrIsEmpty(&o->sp)) return nullptr;")
    o("    const auto *src = static_cast<const %s *>(ZelSharedPtrGet(&o->sp));" % impl)
    o("    ZelAllocator *a = src->allocator;")
    o("    auto *impl = static_cast<%s *>(ZelAllocatorAllocate(a, sizeof(%s)));" % (impl, impl))
    o("    if (impl == nullptr) return nullptr;")
    o("    std::memset(static_cast<void *>(impl), 0, sizeof(%s));" % impl)
    o("    impl->allocator = a;")
    o("    if (!%sCloneInto_(impl, src)) {" % c)
    o("        ZelAllocatorDeallocate(a, impl, sizeof(%s));" % impl)
    o("        return nullptr;")
    o("    }")
    o("    return zel::xsd::HandleAdopt<%s, %sTraits>(&x->sp, impl, a) ? x : nullptr;" % (impl, c))
    o("}")


def config_source(schema, o):
    w = config_writer_params()
    args = "name, prefix, ns, nsInScope, flag, out"
    o()
    o("// Deep copies, the unsharing steps under their other names, the writers as EncodeToXml")
    for e in schema.enums.values():
        c = e.cname
        o('extern "C" %s *%sClone(%s *x, const %s *o)' % (c, c, c, c))
        o("{")
        o("    *x = *o;")
        o("    return x;")
        o("}")
        o('extern "C" ZelBool %sEncodeToXml(const %s *x, %s)' % (c, c, w))
        o("{")
        o("    return %sEncode(x, %s);" % (c, args))
        o("}")
    for r in records_cached(schema):
        config_clone_record(o, r)
    for ct in schema.order:
        c = ct.cname
        o('extern "C" ZelBool %sEncodeToXml(const %s *x, %s)' % (c, c, w))
        o("{")
        o("    return %sEncode(x, %s);" % (c, args))
        o("}")
        o('extern "C" ZelBool %sDetach_(%s *x)' % (c, c))
        o("{")
        o("    return %sUnshare_(x);" % c)
        o("}")
        if ct.group is not None:
            o('extern "C" ZelBool %sImplDetach_(%sImpl *impl)' % (c, c))
            o("{")
            o("    return impl != nullptr && %sUnshare_(&impl->content);" % ct.group.cname)
            o("}")
    for v in config_vectors(schema):
        vec = "ZelVector_" + v
        o('extern "C" %s *%sClone(%s *x, const %s *o)' % (vec, vec, vec, vec))
        o("{")
        o("    %sConstruct(x, o->allocator);" % vec)
        o("    if (!%sReserve(x, %sSize(o))) return nullptr;" % (vec, vec))
        o("    for (const %s *e = o->begin; e != o->end; ++e) {" % v)
        o("        %s item;" % v)
        o("        bool ok = %sClone(&item, e) != nullptr && %sPushBack(x, &item);" % (v, vec))
        o("        %sDestruct(&item);" % v)
        o("        if (!ok) {")
        o("            %sDestruct(x);" % vec)
        o("            %sConstruct(x, o->allocator);" % vec)
        o("            return nullptr;")
        o("        }")
        o("    }")
        o("    return x;")
        o("}")
        o('extern "C" ZelBool %sEncodeToXml(const %s *x, %s)' % (vec, vec, w))
        o("{")
        o("    for (const %s *e = x->begin; e != x->end; ++e) (void)%sEncode(e, %s);" % (v, v, args))
        o("    return true;")
        o("}")


def config_without_assign(schema, header_text, source_text):
    """Types marked zel:assign="false" keep their Assign for the generated code, out of the header."""
    anchor = '#include "Xml/ZelXsdGen.h"\n'
    for ct in schema.order:
        if ct.node.get(ZEL + "assign", "true") != "false":
            continue
        c = ct.cname
        decl = "%s *%sAssign(%s *x, const %s *o);\n" % (c, c, c, c)
        if decl not in header_text or anchor not in source_text:
            fail("%s: no Assign to take out of the header" % ct.name)
        header_text = header_text.replace(decl, "", 1)
        source_text = source_text.replace(anchor, anchor + 'extern "C" ' + decl, 1)
    return header_text, source_text


def config_imported_assigns(o, schema):
    """The Assign of an imported type marked zel:assign="false" is out of its header; the value
    operations of an importing configuration schema still call it."""
    for other in imported_schemas(schema):
        if "config-records" not in other.options:
            continue
        for ct in other.order:
            if ct.node.get(ZEL + "assign", "true") == "false":
                c = ct.cname
                o('extern "C" %s *%sAssign(%s *x, const %s *o);' % (c, c, c, c))


def root_name(schema, ge):
    """The name a root writer writes: the alias under the compact flag in a compact schema."""
    if ge.alias and schema.compact:
        return "flag != 0 ? %s : %s" % (cstr(ge.alias), cstr(ge.name))
    return cstr(ge.name)


def family_child_name(schema, p):
    if p.alias and ("short-names" in schema.options if p.kind == "element" else schema.compact):
        return "flag != 0 ? %s : %s" % (cstr(p.alias), cstr(p.name))
    return cstr(p.name)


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


def xml_text(text):
    """A constant text as element content."""
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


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
        group_encoder(o, g, lambda m, expr, indent: family_member_encode(o, schema, m, expr, " " * indent), always_void=True)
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
        content_and_element_encoders(o, ct)


# ---------------------------------------------------------------------------------------------
# Copies of a schema for a validating reader (xmllint --schema): what the writers write, in
# long and in compact names. The long copy is the schema itself, but for elements that the
# profile writes in the target namespace ("local-names"), which the copy declares qualified; the
# compact copy also renames each element that is written under its zel:alias. Imported schemas
# are copied beside it the same way and the imports point at the copies.

def validation_copy_name(schema, compact):
    stem = os.path.splitext(os.path.basename(schema.path))[0]
    return stem + ("-compact" if compact else "") + ".xsd"


def validation_copy(schema, compact):
    with open(schema.path, encoding="utf-8") as f:
        text = f.read()
    _, prefixes = read_with_prefixes(schema.path)
    xs = [p for p, uri in prefixes.items() if uri == XS[1:-1]]
    if len(xs) != 1 or not xs[0]:
        fail("%s: a copy for validation needs one prefix bound to the XML Schema namespace" % schema.path)
    xs = xs[0]
    zel = [p for p, uri in prefixes.items() if uri == ZEL[1:-1]]
    alias_attr = re.compile(r'\s%s:alias="([^"]*)"' % re.escape(zel[0])) if zel else None

    def import_location(m):
        tag = m.group(0)
        ns = re.search(r'\snamespace="([^"]*)"', tag)
        other = schema.imports.get(ns.group(1) if ns else "")
        if other is None:
            return tag
        return re.sub(r'schemaLocation="[^"]*"', 'schemaLocation="%s"' % validation_copy_name(other, compact), tag)

    text = re.sub(r"<%s:import\b[^>]*>" % re.escape(xs), import_location, text)
    if "local-names" in schema.options:
        text = text.replace('elementFormDefault="unqualified"', 'elementFormDefault="qualified"')
    if not compact or alias_attr is None:
        return text

    def element(m):
        tag = m.group(0)
        alias = alias_attr.search(tag)
        name = re.search(r'\sname="([^"]*)"', tag)
        ref = re.search(r'\sref="([^"]*)"', tag)
        if ref is not None:
            if alias is not None:
                fail("%s: a reference to %s written under another name cannot be declared in a copy"
                     % (schema.path, ref.group(1)))
            owner, local = schema.owner(ref.group(1))
            target = owner.elements.get(local) if owner is not None else None
            if target is not None and target.alias and owner.compact:
                prefix = ref.group(1)[:-len(local)]
                tag = tag.replace(ref.group(0), ' ref="%s%s"' % (prefix, target.alias))
            return tag
        if alias is None or name is None:
            return tag
        ge = schema.elements.get(name.group(1))
        writes = schema.compact if ge is not None and ge.alias == alias.group(1) else "short-names" in schema.options
        if not writes:
            return tag
        return tag.replace(name.group(0), ' name="%s"' % alias.group(1))

    text = re.sub(r"<%s:element\b[^>]*>" % re.escape(xs), element, text)
    return text


def write_validation_copies(schema, outdir):
    os.makedirs(outdir, exist_ok=True)
    for s in imported_schemas(schema) + [schema]:
        for compact in (False, True):
            with open(os.path.join(outdir, validation_copy_name(s, compact)), "w", encoding="utf-8") as f:
                f.write(validation_copy(s, compact))


def main(argv):
    if len(argv) == 4 and argv[1] == "--validation-copies":
        # For tests: the copies of the schema and its imports that xmllint validates written
        # documents against, "<name>.xsd" (long names) and "<name>-compact.xsd".
        write_validation_copies(load_schema(argv[2]), argv[3])
        return 0
    if len(argv) == 3 and argv[1] == "--deps":
        # For the build: the schemas this one imports, then the hand-written files beside it.
        schema = load_schema(argv[2])
        for other in imported_schemas(schema):
            print("import %s" % other.path)
        for src in schema.annotations.sources:
            print("source %s" % src)
        return 0
    while len(argv) > 2 and argv[1] == "--set":
        name, eq, value = argv[2].partition("=")
        if not name or not eq or not value:
            sys.stderr.write("gen_xsd: --set takes NAME=VALUE, not %s\n" % argv[2])
            return 2
        SETTINGS[name] = value
        argv = argv[:1] + argv[3:]
    export = len(argv) == 4 and argv[1] == "--export"
    if export:
        argv = argv[:1] + argv[2:]
    if len(argv) != 3:
        sys.stderr.write("usage: gen_xsd.py [--set NAME=VALUE ...] [--export] SCHEMA.xsd OUTDIR | --deps SCHEMA.xsd\n")
        return 2
    schema = load_schema(argv[1])
    recs = records_cached(schema)
    for r in recs:
        r.member_results = "member-results" in schema.options
        r.raised_names = "raised-setter-names" in schema.options
        r.cstr_setters = "cstr-setters" in schema.options
        r.scalar_setters = "scalar-setters" in schema.options
    os.makedirs(argv[2], exist_ok=True)
    if schema.xmpp:
        return xmpp_main(schema, recs, argv[2], export)
    header = "%sXsd.h" % schema.prefix
    check_record_names(schema)
    header_text = emit_header(schema, recs)
    if "group-verb-names" in schema.options:
        schema.annotations.aliases.extend(group_verb_names(schema, header_text))
    extra_h, extra_cpp = irregular(schema, header_text)
    tail = "#ifdef __cplusplus\n}\n#endif\n\n#endif\n"
    assert header_text.endswith(tail)
    if extra_h:
        header_text = header_text[:-len(tail)] + extra_h + "\n" + tail
    if schema.options:
        header_text = (header_text[:-len(tail)] + family_header(schema) + family_verbs_header(schema) +
                       portal_family_header(schema) + tail)
    if export:
        header_text = exported(header_text)
    source_text = emit_source(schema, recs, header) + (("\n" + extra_cpp) if extra_cpp else "")
    if schema.options:
        source_text += family_source(schema) + family_verbs_source(schema) + portal_family_source(schema)
    if "config-records" in schema.options:
        header_text, source_text = config_without_assign(schema, header_text, source_text)
    write_outputs(argv[2], {header: header_text, "%sXsd.cpp" % schema.prefix: source_text})
    return 0


def write_outputs(outdir, files):
    """Writes each generated file (name: text) into outdir, leaving one whose text is unchanged
    as it is, so that the build does not compile it again."""
    for name, text in files.items():
        path = os.path.join(outdir, name)
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)


def xmpp_main(schema, recs, outdir, export):
    """Writes the code of a schema of the xmpp profile, named after its unit."""
    header = "%sXsd.h" % schema.unit
    header_text = xmpp_emit_header(schema, recs)
    extra_h, extra_cpp = irregular(schema, header_text)
    tail = "#ifdef __cplusplus\n}\n#endif\n\n#endif\n"
    assert header_text.endswith(tail)
    if extra_h:
        header_text = header_text[:-len(tail)] + extra_h + "\n" + tail
    if export:
        header_text = exported(header_text)
    source_text = xmpp_emit_source(schema, recs, header) + (("\n" + extra_cpp) if extra_cpp else "")
    write_outputs(outdir, {header: header_text, "%sXsd.cpp" % schema.unit: source_text})
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
