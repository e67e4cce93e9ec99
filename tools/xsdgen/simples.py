"""Restricted simple types: their facets (lengths, bounds, patterns compiled into automata) as the
constant records the runtime checks values against, and their validation functions.
"""

from .errors import fail
from .model import BUILTINS, NUMBER_KINDS
from .names import cstr
from .pattern import compile_pattern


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
        o("static void *%sSimpleCreate_(ZelAllocator *a) { return zel::xsd::CreateValue<%s>(a); }" % (c, ctype))
        o("static void %sSimpleDestroy_(void *v, ZelAllocator *a) { zel::xsd::DestroyValue<%s>(v, a); }" % (c, ctype))
        o("const ZelXsdBaseType %sBaseType = {%s, ZelXsdFacetsValidate, %sConvXml2C, nullptr};" % (c, cstr(c), ctype))
        o("const ZelXsdSimpleType %sSimpleType = {%s, %s, %sSimpleCreate_, %sSimpleDestroy_, nullptr, &%sFacets, "
          "&%sBaseType};" % (c, cstr(c), cstr(schema.tns), c, c, c, c))
        o("const ZelXsdTypeRef %sTypeRef = {ZEL_XSDTYPEKIND_Simple, &%sSimpleType, nullptr};" % (c, c))
        o("}")
        o()
