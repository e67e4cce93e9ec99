"""The schema model: what the reader makes of an XSD document and what every emitter reads. The
namespaces the generator knows (XML Schema, its own annotations zel:, the XML namespace), the
builtin simple types with their C types, descriptor records and writers, and the classes of the
model: a member's C type (TypeInfo), a record member (Member), a particle of a model group
(Particle), a model group (Group), an attribute (Attr), a complex type (ComplexType), an
enumeration (Enum), a global element (GlobalElement), a restricted simple type (Restricted) and
the schema's irregular operations (Annotations). The classes hold data only; reading them is
reader's, laying them out as records is layout's.
"""


XS = "{http://www.w3.org/2001/XMLSchema}"
ZEL = "{urn:tesmo:xsdgen}"
XML_NS = "http://www.w3.org/XML/1998/namespace"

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
        self.read_min = None  # zel:omitted-by: the minOccurs the parser reads it with (0)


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
