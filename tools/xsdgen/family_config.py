"""The configuration records family (zel:options "config-records", owned here; see options):
settings that the system builds in code, copies and writes as XML, and never reads back. Within
the common shape's handles:
  - repeated elements are lists that always exist: no presence bit, constructed empty with the
    record's allocator, taken by Construct and written one element per item (none when empty);
    the layout is layout.config_layout;
  - Clone, a deep copy of every record, group, enumeration and record list (the copy shares
    nothing with its source; records and lists come from the allocators of what they copy);
  - the unsharing steps also under the names callers use: <T>Detach_ (the handle) and
    <T>ImplDetach_ (the content group of an implementation record); writers also as
    EncodeToXml, and a record list's EncodeToXml that writes every item and returns true;
  - enumerations named with the types' prefix (zel:typePrefix).
Annotations read under the option:
  zel:assign="false"     on a complex type: its header declares no Assign
  zel:operations="none"  on an enumeration: the type and its constants, no operations
Its schemas also choose the signalling family's setters ("member-setters"): its declarations
and definitions follow that family's (config_header, config_source).
"""

from .errors import fail
from .model import ZEL
from .names import ident
from .layout import imported_schemas, own_vectors, presence_words, records_cached
from .handles import emit_build_members, handle_table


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
    o("    return zel::xsd::HandleAdopt(&x->sp, impl, a, &%s) ? x : nullptr;" % handle_table(c))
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
