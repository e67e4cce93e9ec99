#!/usr/bin/env python3
"""Seeded random conference control packets, written from the schema by Python's standard
library alone, and their canonical forms: an independent writer and comparer for the tests.

    random_packets.py SCHEMA.xsd SEED COUNT   one packet document per line on standard output
    random_packets.py --canonical             each line of standard input as an XML document,
                                              in canonical form (C14N 2.0) with the namespace
                                              names left out, one per line

The packets hold every construct of the schema that its readers keep: each member in schema
order, choices, lists of 0 to 3 items, optional members present or absent, enumerations, texts
with quotation marks, ampersands, angle brackets, apostrophes and UTF-8, and foreign elements
where wildcards admit them. Values are those that the readers and writers keep as written:
attributes with a default are always given (a reader fills them in), a base type's attributes
never (a derived type's writer leaves them out), numbers in the writers' forms. The namespace
names are left out of the comparison: the readers match by local name, and the writers choose
each element's namespace by its type.
"""

import random
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape, quoteattr
import os

XS = "{http://www.w3.org/2001/XMLSchema}"
CNCP_NS = "http://tesmo.invalid/ns/ZelCncp.xsd"
FOREIGN_NS = "urn:tesmo:random"
LETTERS = ["a", "Z", "0", " ", "\"", "&", "<", ">", "'", "\u00e9", "\u20ac", "\U0001d11e"]


class Schema:
    def __init__(self, path):
        self.root = ET.parse(path).getroot()
        self.dir = os.path.dirname(path)
        self.complex = {n.get("name"): n for n in self.root.findall(XS + "complexType")}
        self.simple = {n.get("name"): n for n in self.root.findall(XS + "simpleType")}
        self.groups = {n.get("name"): n for n in self.root.findall(XS + "group")}
        self.imports = {}
        for imp in self.root.findall(XS + "import"):
            self.imports[imp.get("namespace")] = Schema(os.path.join(self.dir, imp.get("schemaLocation")))
        # Prefixes as the schemas use them: "zp" for the signalling schema, none for their own.
        self.prefixes = {"zp": self.imports.get("http://tesmo.invalid/ns/ZelProtocol.xsd")}

    def resolve(self, qname):
        """(schema, local name) of a type or group name, or ("xs", name) for a builtin."""
        if qname.startswith("xs:"):
            return "xs", qname[3:]
        if ":" in qname:
            prefix, local = qname.split(":", 1)
            return self.prefixes[prefix], local
        return self, qname


class Writer:
    def __init__(self, seed):
        self.rnd = random.Random(seed)
        self.foreign = 0

    def text(self):
        return "".join(self.rnd.choice(LETTERS) for _ in range(self.rnd.randint(0, 6)))

    def builtin(self, name):
        if name == "string":
            return self.text()
        if name == "unsignedInt":
            return str(self.rnd.choice([0, 1, 7, 4294967295, self.rnd.randint(0, 4294967295)]))
        if name == "boolean":
            return self.rnd.choice(["true", "false"])
        if name == "double":
            return "%d.%s" % (self.rnd.randint(0, 99), self.rnd.choice(["000000", "500000", "250000"]))
        raise SystemExit("random_packets: builtin %s is not written" % name)

    def simple_value(self, schema, qname):
        owner, name = schema.resolve(qname)
        if owner == "xs":
            return self.builtin(name)
        node = owner.simple[name]
        values = [e.get("value") for e in node.iter(XS + "enumeration")]
        return self.rnd.choice(values)

    def foreign_element(self):
        self.foreign += 1
        return '<r:f%d xmlns:r="%s" k=%s>%s</r:f%d>' % (self.foreign, FOREIGN_NS, quoteattr(self.text()),
                                                        escape(self.text()), self.foreign)

    def count(self, node):
        lo = int(node.get("minOccurs", "1"))
        hi = node.get("maxOccurs", "1")
        hi = 3 if hi == "unbounded" else int(hi)
        return self.rnd.randint(lo, max(lo, hi))

    def attributes(self, schema, owner_node):
        out = ""
        for a in owner_node.findall(XS + "attribute"):
            required = a.get("use") == "required" or a.get("default") is not None
            if not required and self.rnd.random() < 0.5:
                continue
            out += " %s=%s" % (a.get("name"), quoteattr(self.simple_value(schema, a.get("type"))))
        return out

    def particles(self, schema, node):
        """The children of a sequence, choice or group reference."""
        tag = node.tag
        if tag == XS + "sequence":
            return "".join(self.particle(schema, c) for c in node)
        if tag == XS + "choice":
            alternatives = [c for c in node if c.tag in (XS + "element", XS + "any", XS + "group", XS + "sequence")]
            return self.particle(schema, self.rnd.choice(alternatives))
        raise SystemExit("random_packets: %s is not written" % tag)

    def particle(self, schema, node):
        tag = node.tag
        if tag == XS + "element":
            return "".join(self.element(schema, node) for _ in range(self.count(node)))
        if tag == XS + "any":
            return "".join(self.foreign_element() for _ in range(self.count(node)))
        if tag == XS + "group":
            owner, name = schema.resolve(node.get("ref"))
            inner = [c for c in owner.groups[name] if c.tag in (XS + "sequence", XS + "choice")][0]
            return "".join(self.particles(owner, inner) for _ in range(self.count(node)))
        if tag in (XS + "sequence", XS + "choice"):
            return "".join(self.particles(schema, node) for _ in range(self.count(node)))
        return ""

    def element(self, schema, node):
        name = node.get("name")
        fixed = node.get("fixed")
        owner, tname = schema.resolve(node.get("type"))
        if owner == "xs" and tname == "anyType":
            return "<%s>%s</%s>" % (name, self.foreign_element(), name)
        if owner == "xs" or tname in owner.simple:
            value = fixed if fixed is not None else self.simple_value(schema, node.get("type"))
            return "<%s>%s</%s>" % (name, escape(value), name)
        attrs, content = self.complex_type(owner, owner.complex[tname])
        return "<%s%s>%s</%s>" % (name, attrs, content, name)

    def complex_type(self, schema, node):
        """(attributes, content) of a value of the type."""
        cc = node.find(XS + "complexContent")
        sc = node.find(XS + "simpleContent")
        if sc is not None:
            ext = sc.find(XS + "extension")
            return self.attributes(schema, ext), escape(self.builtin(ext.get("base")[3:]))
        content = ""
        body = node
        if cc is not None:
            ext = cc.find(XS + "extension")
            owner, bname = schema.resolve(ext.get("base"))
            base = owner.complex[bname]
            # The base's content first; its attributes are never written by a derived type.
            for c in base:
                if c.tag in (XS + "sequence", XS + "choice", XS + "group"):
                    content += self.particle(owner, c)
            body = ext
        for c in body:
            if c.tag in (XS + "sequence", XS + "choice", XS + "group"):
                content += self.particle(schema, c)
        return self.attributes(schema, body), content


def packets(path, seed, count):
    schema = Schema(path)
    w = Writer(seed)
    out = []
    for _ in range(count):
        attrs, content = w.complex_type(schema, schema.complex["Packet"])
        out.append('<packet xmlns="%s"%s>%s</packet>' % (CNCP_NS, attrs, content))
    return out


def local(name):
    return name.split("}", 1)[1] if name.startswith("{") else name


def without_namespaces(element):
    element.tag = local(element.tag)
    for key in list(element.attrib):
        value = element.attrib.pop(key)
        element.attrib[local(key)] = value
    for child in element:
        without_namespaces(child)


def canonical(document):
    text = ET.canonicalize(xml_data=document)
    root = ET.fromstring(text)
    without_namespaces(root)
    return ET.canonicalize(xml_data=ET.tostring(root, encoding="unicode"))


def main(argv):
    if len(argv) == 2 and argv[1] == "--canonical":
        for line in sys.stdin.read().split("\n"):
            if line:
                sys.stdout.write(canonical(line).replace("\n", "&#xA;") + "\n")
        return 0
    if len(argv) == 4:
        for p in packets(argv[1], int(argv[2]), int(argv[3])):
            sys.stdout.write(p + "\n")
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
