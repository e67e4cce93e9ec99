"""Handles of the common shape: the traits (Init, Copy, Destroy) of each record's Impl and the
handle functions every record has (ConstructDefault, ConstructCopy, Assign, Destruct,
Unshare_ over ImplConstructCopy_, with "impl-destruct" ImplDestruct_), the members' default
construction, and which records have their own handle operations (OWN_HANDLES), which the
parser's values of a schema's own types use.
"""

from .layout import presence_words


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
                o("        zel::xsd::DestroyMember<%s>(&x->%s);" % (m.ctype, m.name))
            else:
                o("        if (zel::xsd::Has(x->presence, %d)) zel::xsd::DestroyMember<%s>(&x->%s);" % (m.bit, m.ctype, m.name))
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


def construct_step(o, c, failed, empty=False):
    """One step of a Construct of c: when the C condition `failed` holds (a setter could not
    store), the value is released, with `empty` left holding nothing, and Construct gives NULL."""
    o("    if (%s) {" % failed)
    o("        %sDestruct(x);" % c)
    if empty:
        o("        *x = %s{};" % c)
    o("        return nullptr;")
    o("    }")


# The records of the schema being generated whose handles have their Traits in this file: the
# parser's values of these types are made with their record in one allocation.
OWN_HANDLES = set()


def handle_table(c):
    """The name of record c's table of sizes and calls (zel::xsd::ImplTable), through which the
    shared handle routines reach its traits."""
    return c + "HandleTable_"


def handle_functions(o, r, construct, impl_destruct=False, deep=False):
    """The functions of a record's handle over its shared Impl: its table for the shared handle
    routines, the private copy for Unshare_, [the Impl's destruction,] its deletion, the empty
    record (named `construct`), shared copy, [deep copy,] assignment, destruction and Unshare_."""
    c = r.cname
    OWN_HANDLES.add(c)
    impl = c + "Impl"
    t = handle_table(c)
    o("static constexpr zel::xsd::ImplTable %s = zel::xsd::TableOf<%s, %s, %sTraits>(%sImplDelete_);" % (t, c, impl, c, c))
    o("%s *%sImplConstructCopy_(%s *x, const %s *o)" % (impl, c, impl, impl))
    o("{")
    o("    return static_cast<%s *>(zel::xsd::ImplConstructCopy(x, o, &%s));" % (impl, t))
    o("}")
    if impl_destruct:
        o("void %sImplDestruct_(%s *impl)" % (c, impl))
        o("{")
        o("    %sTraits::Destroy(impl);" % c)
        o("}")
    o("void %sImplDelete_(void *impl, ZelAllocator *allocator)" % c)
    o("{")
    o("    zel::xsd::HandleDelete(impl, allocator, &%s);" % t)
    o("}")
    o("%s *%s%s(%s *x, ZelAllocator *allocator)" % (c, c, construct, c))
    o("{")
    o("    return zel::xsd::HandleConstructDefault(&x->sp, allocator, &%s) ? x : nullptr;" % t)
    o("}")
    o("%s *%sConstructCopy(%s *x, const %s *o)" % (c, c, c, c))
    o("{")
    o("    return ZelSharedPtrConstructCopy(&x->sp, &o->sp) != nullptr ? x : nullptr;")
    o("}")
    if deep:
        o("%s *%sConstructDeepCopy(%s *x, const %s *o)" % (c, c, c, c))
        o("{")
        o("    return zel::xsd::HandleDeepCopy(&x->sp, &o->sp, &%s) ? x : nullptr;" % t)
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
    o("    return zel::xsd::HandleUnshare(&x->sp, &%s);" % t)
    o("}")
