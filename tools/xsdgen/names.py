"""The names of generated code: C identifiers from XSD names (ident, cap; the xmpp profile's
split on "-" and "_", xmpp_ident and xmpp_member, refusing C++ words), the hash the parser's
descriptor records carry, C string and XML text literals, the raised setter names, the names of
complex types' descriptor records ("complex-type-records") and the names that writers write: a
global element's or a child's alias (zel:alias) under the compact flag. What zel:cname and
zel:prefix give is read by the reader into each declaration's cname.
"""

import re

from .errors import fail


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


# The setter forms that a schema chooses with zel:options (see options): names with each
# part raised ("raised-setter-names"), texts as C strings and scalars by value ("cstr-setters").
# Without them a record's setters take a pointer to the member's type and are named after the
# member with its first letter raised.

def raised(name):
    """A name with each part after "-" or "_" raised and the separators dropped (local-part:
    LocalPart, trIP: TrIP)."""
    return "".join(cap(p) for p in re.split(r"[-_]", name) if p) or cap(name)


def xmpp_ident(name):
    """The C name part of an XSD name: split on "-" and "_", each part capitalised."""
    parts = [p for p in re.split(r"[-_]", name) if p]
    out = "".join(cap(ident(p)) for p in parts)
    return out or "_"


def xmpp_member(name):
    out = xmpp_ident(name)
    return out[:1].lower() + out[1:]


# Member names become record fields and parameter names: none may be a word of C or C++.
CXX_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await co_return co_yield
decltype default delete do double dynamic_cast else enum explicit export extern false float for friend goto if inline
int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected public register
reinterpret_cast requires restrict return short signed sizeof static static_assert static_cast struct switch template
this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t while xor
xor_eq""".split())


def xmpp_checked(schema, name):
    if name in CXX_KEYWORDS:
        fail("%s: the member name %s is a word of C++; give it a zel:cname" % (schema.source, name))
    return name


def xmpp_type_record(schema, c):
    """The name of a complex type's descriptor record: <T>Type, or <T>ComplexType where <T>Type
    is already the C name of one of the schema's enumerations (a "type" attribute's values)."""
    if any(e.cname == c + "Type" for e in schema.enums.values()):
        return c + "ComplexType"
    return c + "Type"


def type_record(schema, ct):
    """The name of a complex type's descriptor record (see "complex-type-records")."""
    return ct.cname + ("ComplexType" if "complex-type-records" in schema.options else "Type")


def root_name(schema, ge):
    """The name a root writer writes: the alias under the compact flag in a compact schema."""
    if ge.alias and schema.compact:
        return "flag != 0 ? %s : %s" % (cstr(ge.alias), cstr(ge.name))
    return cstr(ge.name)


def family_child_name(schema, p):
    if p.alias and ("short-names" in schema.options if p.kind == "element" else schema.compact):
        return "flag != 0 ? %s : %s" % (cstr(p.alias), cstr(p.name))
    return cstr(p.name)


def xml_text(text):
    """A constant text as element content."""
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
