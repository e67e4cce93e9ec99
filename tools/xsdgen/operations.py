"""The irregular operations a schema declares in its xs:appinfo: zel:alias (another name of a
generated or hand-written function, or of a vector operation, with its parameters) and
zel:operation (a hand-written operation declared in the header), checked against what the
header declares (irregular); and the export marking of a header's functions for --export
(exported). Every family uses both.
"""

import re

from .errors import fail
from .output import Out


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
