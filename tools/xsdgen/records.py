"""The record definitions of the common shape (emit_record): for each record its traits, handle
functions, Has/Set/Get of its members and a choice's alternatives, and Construct under
zel:construct.
"""

from .setters import (
    by_value_setter, choice_construct, choice_store, cstr_setter, emit_value_setter_store, setter_param, setter_result, setter_title)
from .reader import XMPP_STARTING_ENUMS
from .handles import (
    construct_default, construct_step, emit_build_members, handle_functions, traits_copy, traits_destroy, traits_init)


def choice_getter(o, c):
    """<Choice>GetChoice: the number of the chosen alternative, 0 while none is."""
    o("ZelUint32 %sGetChoice(const %s *x)" % (c, c))
    o("{")
    o("    return %sGetImpl_(x)->choice;" % c)
    o("}")


def starting_value(o, m):
    if m.tinfo.kind == "enum" and m.ctype in XMPP_STARTING_ENUMS:
        o("        x->%s = %du;" % (m.name, XMPP_STARTING_ENUMS[m.ctype]))


def emit_record(o, r):
    c = r.cname
    impl = c + "Impl"
    o("// %s" % c)
    o("namespace {")
    o("struct %sTraits {" % c)
    # Init: required members at their defaults; an enumeration with a starting value (see
    # "enum-starting-default") at that value.
    traits_init(o, r, lambda m: starting_value(o, m))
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
            o("    return %s;" % stored("zel::xsd::AssignMember<%s>(&impl->%s, value)" % (m.ctype, m.name), "&impl->" + m.name))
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
            o("%s *%s(%s *x, %s, ZelAllocator *allocator)" % (c, choice_construct(r, m), c, setter_param(r, m)))
            o("{")
            o("    if (%sConstructDefault(x, allocator) == nullptr) return nullptr;" % c)
            construct_step(o, c, "!%sSet%s(x, value)" % (c, setter_title(r, m)))
            o("    return x;")
            o("}")
    if r.construct:
        req = [m for m in r.members if m.bit is None]
        args = "".join(setter_param(r, m, m.name) + ", " for m in req)
        o("%s *%sConstruct(%s *x, %sZelAllocator *allocator)" % (c, c, c, args))
        o("{")
        o("    if (%sConstructDefault(x, allocator) == nullptr) return nullptr;" % c)
        for m in req:
            construct_step(o, c, "!%sSet%s(x, %s)" % (c, setter_title(r, m), m.name))
        o("    return x;")
        o("}")
    if r.choice:
        choice_getter(o, c)
    o('} // extern "C"')
    o()
