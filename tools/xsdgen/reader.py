"""The reader: turns an XSD file (and the schemas it imports, each read once) into a Schema of the
model. It reads the subset of XSD and the zel: annotations that the package's first module
lists, resolves prefixes, types, references and groups, checks facets and defaults, and refuses
through fail() every construct it does not read. The build settings (--set) that
zel:namespace-setting names are in SETTINGS. It also holds what the xmpp profile and the option
families change in reading (the xmpp_* readers of names, namespace checks, flags and content,
and the group content of "group-content"), so that the model is complete before any emitter
runs.
"""

import os
import xml.etree.ElementTree as ET

from .errors import fail
from .model import (
    BUILTINS, UNBOUNDED, XML_NS, XS, ZEL, Annotations, Attr, ComplexType, Enum, GlobalElement, Group, Member,
    Particle, Restricted, TypeInfo)
from .names import CXX_KEYWORDS, cap, ident, xmpp_checked, xmpp_ident, xmpp_member
from .options import family_options
from .pattern import compile_pattern, PatternError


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
                if not self.xmpp and "enum-contract" not in self.options and "unknown-values" not in self.options:
                    # (the signalling family's enumerations, "enum-contract" or "unknown-values",
                    # take one as well)
                    fail("simpleType %s: zel:unknown belongs to the xmpp profile" % name)
                if default is not None:
                    fail("simpleType %s: zel:unknown is the default; zel:default cannot be given too" % name)
                if not unknown or xmpp_ident(unknown) in [xmpp_ident(v) for v in values]:
                    fail("simpleType %s: zel:unknown %s must name a value the texts do not" % (name, unknown))
                e = Enum(name, cname, values)
                e.default = len(values)
                e.unknown = unknown
                if self.xmpp or "unknown-values" in self.options:
                    # Values start past the texts: in the xmpp family, and in the conference
                    # family's "unknown-values" (an enum-contract value past the texts is only
                    # what unknown texts read as; its records still start at 0).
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
            if (self.xmpp or "enum-starting-default" in self.options) and node.get(ZEL + "default") is not None:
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

    def raw_well_formed(self, g, child, p):
        """zel:raw="well-formed" on an element of xs:anyType, in a schema of options: its text,
        which an application hands over as a document of its own, is written only when it is
        well-formed XML content; otherwise the write fails instead of breaking the document."""
        raw = child.get(ZEL + "raw")
        if raw is None:
            return
        if raw != "well-formed":
            fail("%s: zel:raw of element %s is \"well-formed\" or nothing" % (g.cname, child.get("name")))
        if not self.options or p.tinfo.encode != "ZelXsdEncodeRawString":
            fail("%s: zel:raw applies to an element of xs:anyType in a schema of options (element %s)"
                 % (g.cname, child.get("name")))
        p.tinfo = TypeInfo("builtin", "ZelString", p.tinfo.typeref, "ZelXsdEncodeWellFormedRawString")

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
            t.ct = ct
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
        ct.open = self.content_open(node) or (ct.base is not None and getattr(ct.base, "open", False))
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

    def content_open(self, node):
        """zel:content on the type, else on xs:schema: "open" skips children that the type does
        not declare (extensions of peers), "closed" (the default) refuses them."""
        value = node.get(ZEL + "content", self.root.get(ZEL + "content", "closed"))
        if value not in ("open", "closed"):
            fail("%s: zel:content is open or closed, not %s" % (self.source, value))
        return value == "open"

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
                    if child.get(ZEL + "cname") and not self.xmpp:
                        # Two imported elements of one name in one group (the same message name
                        # in two services): the reference's member is named for its type.
                        mname = ident(child.get(ZEL + "cname"))
                else:
                    p = Particle("element", mn, mx)
                    p.name = child.get("name")
                    p.alias = child.get(ZEL + "alias", "")
                    p.tinfo = self.type_of(child.get("type"), child)
                    self.raw_well_formed(g, child, p)
                    form = child.get("form")
                    qualified = self.qualified if form is None else form == "qualified"
                    p.ns = self.tns if qualified else ""
                    p.nscheck = 1 if qualified and self.tns and "qualified-local-names" not in self.options else 0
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
                if self.options and not self.xmpp and child.get(ZEL + "cname") and "string-construct-twins" not in self.options:
                    # The member that holds the group's value, named where the group's own name
                    # would repeat its type's (a reply's "body" of the choice replyBody). The
                    # conference family's names keep the group's name for the member and give
                    # zel:cname to the type's own setter instead, as on its elements.
                    mname = ident(child.get(ZEL + "cname"))
            else:
                continue
            # A required member that a real peer leaves out: the parser reads it as optional (its
            # particle record has minOccurs 0), while the value type and the writers keep it
            # required. The annotation names the peer.
            omitted = child.get(ZEL + "omitted-by")
            if omitted is not None and (not omitted.strip() or p.min == 0):
                fail("%s: zel:omitted-by names the peer that leaves out a required member" % g.cname)
            if omitted is not None:
                p.read_min = 0
            if self.xmpp:
                mname = xmpp_particle_member(self, child, p, mname)
            if any(other.name == mname for other in g.members):
                fail("%s: two members named %s; name one with zel:cname" % (g.cname, mname))
            optional = p.min == 0 and kind != "choice"
            title = None
            if self.options and mname in CXX_KEYWORDS:
                # A member named like a word of C++ ("register") is stored under the name with an
                # underscore; its operations keep the name (SetRegister, ConstructWithRegister).
                title, mname = cap(mname), mname + "_"
            m = Member(mname, p.tinfo, optional, p.max > 1, p)
            if title is not None:
                m.title = title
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


# Enumerations of the xmpp profile, and of a schema choosing "enum-starting-default", with an
# explicit zel:default: a required member of one starts at that value (an iq whose type is
# missing reads "unknown", a conference entry without its kind is never an addition).
XMPP_STARTING_ENUMS = {}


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


def xmpp_is_empty(e):
    return e.values == [""]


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
