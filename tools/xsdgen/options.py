"""The option table: every option that a schema of the common shape may choose with zel:options
on xs:schema, each documented where it is defined here, and the family that owns it (the module
that implements what the option adds): "signalling" (family_signalling and the common emitters,
which read these options where the shape differs), "portal" (family_portal) "config"
(family_config) and "conference" (the conference-server schemas, whose few differences the
signalling family's emitters make where they read these options). A schema without zel:options is generated in the plain common shape; one with
zel:profile="xmpp" takes no options (its family decides its whole shape, see family_xmpp). A
name not in the table is refused when the schema is read; an option's requirements on others
are checked where the option is implemented.
"""

from .errors import fail
from .model import ZEL


# The families that own options.
SIGNALLING = "signalling"
PORTAL = "portal"
CONFIG = "config"
CONFERENCE = "conference"

# Option -> the family that owns it.
FAMILY_OPTIONS = {
    # A child element that has a zel:alias is written with it when the writer's flag is set.
    "short-names": SIGNALLING,
    # Unqualified elements are declared in the target namespace and written in it (declared
    # where the namespace in scope differs) but matched by their local name alone.
    "local-names": SIGNALLING,
    # The text of the any-attribute ("unparsed") is written unescaped after the declared ones; a
    # text that would break the element (a double quote, a "<" or a character that XML does not
    # allow) fails the write instead.
    "unparsed": SIGNALLING,
    # A required attribute has no presence bit: it always holds a value and is always written.
    "required-attributes": SIGNALLING,
    # Set<Member> on the type itself for each declared attribute and element: the type and then
    # the member's group are made the value's own, the member is stored and a pointer to it is
    # returned (NULL on a handle without a record or without memory). Numbers, booleans and
    # enumerations are passed by value, texts also as C strings (Set<Member>CStr; zel:setter=
    # "cstr" on the declaration makes Set<Member> itself take the C string). zel:construct=
    # "members" on a type makes Construct (value, required members in order, allocator), texts as
    # C strings; "members strings" makes Construct take the texts as strings and ConstructCStr
    # as C strings.
    "member-setters": SIGNALLING,
    # Enumerators named ZEL_<TYPE>_<Text> (the type name without its "Zel", upper case, and the
    # text as it is, without blanks) besides the generic constants.
    "enum-constants": SIGNALLING,
    # The type's record holds its content (or its text) before its attributes.
    "content-first": SIGNALLING,
    # The schema declares types only: no global element is needed.
    "types-only": SIGNALLING,
    # An enumeration's ConvXml2C leaves the value as it was and returns false for a text that
    # names no value; the parser's conversion reads such a text as the default value and reports
    # it, and its validation accepts every text.
    "enum-contract": SIGNALLING,
    # Enumerators named <Type><Text> (the enumeration's C name, then the text with its first
    # letter upper case, without blanks) instead of the ZEL_<TYPE>_<Text> form.
    "enum-names": SIGNALLING,
    # What "unparsed" does now; still read, for the schemas that name it.
    "unparsed-checked": SIGNALLING,
    # A Construct that fails after its default construction leaves the handle holding nothing
    # (its release then does nothing) instead of the released record's words.
    "empty-on-failure": SIGNALLING,
    # Construct takes the required values of the content before those of the attributes.
    "construct-content-first": SIGNALLING,
    # A type's setter of its attribute group is SetAttrs instead of SetAttributes, which is then
    # the setter of a member named "attributes" (a list of parameters in the content).
    "attrs-setter-name": SIGNALLING,
    # Set<Member> of a group (and SetContent/SetAttributes of a type) returns a pointer to the
    # stored member, NULL when it could not be stored, instead of a truth value.
    "member-results": SIGNALLING,
    # The types' group setters also under their groups' names: Set<Group> (SetS0, SetC0) for
    # SetContent and SetAttrs for SetAttributes.
    "group-verb-names": SIGNALLING,
    # Set<Member> and Has<Member> named after the element with each part after "-" or "_"
    # raised and the separators dropped (local-part: SetLocalPart, trIP: SetTrIP).
    "raised-setter-names": SIGNALLING,
    # The records' setters take a text as a C string (copied; no CStr twin) and a number,
    # boolean or enumeration by value; a choice's text alternative is copied before the held
    # one is released.
    "cstr-setters": SIGNALLING,
    # The records' setters take a number, boolean or enumeration by value (a text keeps its
    # ZelString form beside its CStr twin), as the parser's callbacks hand them their values.
    "scalar-setters": SIGNALLING,
    # Construct (value, required members of the content in schema order, allocator) on every
    # type and on every sequence group (<Group>Construct): texts as C strings, numbers, booleans
    # and enumerations by value, complex values and lists by pointer, a nested choice by the
    # value of its first alternative. A type whose content is a choice takes the allocator
    # alone. A failed Construct leaves the handle holding nothing. Needs member-results.
    "required-constructs": PORTAL,
    # Set<Member> on the type itself for each member of its sequence (elements, references,
    # open content, nested groups) with the forms of the group's setters: the type and then its
    # group are made the value's own, and the group's setter stores. A choice's alternatives
    # are set through the choice group. Needs member-results.
    "type-setters": PORTAL,
    # Enumerators ZEL_<PREFIX>_<TYPE>_<Text> (the schema prefix and the type name without it in
    # capitals, the text with "-" written "_"), and for every choice group <Group>Choice with
    # ZEL_<PREFIX>_<GROUP>CHOICE_None = 0 and one enumerator per alternative from 1 in schema
    # order, named after its element.
    "prefixed-constants": PORTAL,
    # Complex types' descriptor records named <Type>ComplexType instead of <Type>Type, for a
    # schema where <Type>Type is the name of an enumeration (Entity beside EntityType).
    "complex-type-records": SIGNALLING,
    # <Record>ImplDestruct_ (record) for every type and group: releases what the record holds
    # without returning the record, the step that its deleter and a failed private copy share.
    "impl-destruct": SIGNALLING,
    # An enumeration's ConstructDefault takes (value, allocator) like every other constructor of
    # the schema; the allocator is not used. Needs "enum-contract".
    "enum-allocator": SIGNALLING,
    # An enumeration of one literal (an acknowledgement) is written as that literal whatever its
    # stored value, also before anything was stored. Needs "enum-contract".
    "one-literal-written": SIGNALLING,
    # Every choice has constants of its kinds, <Choice>KindNone = 0 and <Choice>Kind<Member> in
    # the schema's order, and <Choice>GetChoiceName (kind): the element name of kinds 1 to n (a
    # named wildcard's member name), "Unknown enum" for any other number.
    "choice-kinds": SIGNALLING,
    # A choice that holds no alternative, or a number outside its alternatives, writes nothing
    # and says so: a warning in the schema parser's log category names the group and the number
    # (the write itself stays a success, so that an empty container is still written).
    "unchosen-logged": SIGNALLING,
    # A choice's constructor of one alternative is <Group>Construct<Member> instead of
    # <Group>ConstructWith<Member>.
    "choice-constructs": SIGNALLING,
    # <Type>EncodeElement (value, name, prefix, namespace, flag, out): Encode with the namespace
    # both declared and in scope, for a value written inside another document.
    "element-writers": SIGNALLING,
    # A type's or enumeration's writer declares the namespace it is given only where it differs
    # from the namespace in scope (a document written below its own namespace declares nothing).
    "scope-declared": SIGNALLING,
    # The copies that --validation-copies writes turn the wildcards of any namespace into
    # wildcards of other namespaces, which a validating reader of XSD 1.0 accepts after
    # optional elements (the generated code keeps matching any namespace).
    "other-wildcard-copies": SIGNALLING,
    # <Type>GetAllocator (value): the allocator of the value's record.
    "allocator-getters": SIGNALLING,
    # A type derived by extension holds its base value, then its attributes, then its content;
    # it writes its own attributes and then the base's content only (never the base's
    # attributes); Construct takes the base value first.
    "derived-base-first": SIGNALLING,
    # The groups of a type with zel:construct="members" that hold required members have
    # ConstructCStr (group, required members in order, texts as C strings, allocator) as well.
    "group-constructs": SIGNALLING,
    # A reference to a named group as a type's whole content makes that group the content
    # itself: the type's record holds the group's value, or with maxOccurs above 1 a list of
    # them (present only once set, the record's presence bit 0 when minOccurs is 0), set whole
    # by SetContent and Set<Group>; the content particle carries the reference's occurs.
    "group-content": SIGNALLING,
    # The global elements, too, are matched by their local name alone, in any namespace or none
    # (a document element written by a peer that binds the namespace to a prefix of its own, or
    # that declares none).
    "global-local-names": SIGNALLING,
    # With "enum-names": SIGNALLING, a text that begins with a digit follows the type's name as it is
    # (Atomic0) instead of after an underscore (Atomic_0).
    "enum-digit-names": SIGNALLING,
    # Configuration records (family_config): lists always held, a deep
    # Clone, the unsharing steps also as Detach_ and ImplDetach_, writers also as EncodeToXml.
    "config-records": CONFIG,
    # The conference-server naming of the constructors from the required values (with
    # "member-setters"): zel:construct="members strings" makes Construct take the texts as C
    # strings and its twin ConstructWithString_ take them as strings, instead of Construct with
    # strings and ConstructCStr with C strings.
    "string-construct-twins": CONFERENCE,
    # A required member of an enumeration with an explicit zel:default starts at that value in
    # every constructed value (and in the parser's), instead of at the first value: an entry
    # whose kind is missing then reads as the default, never as the first value.
    "enum-starting-default": CONFERENCE,
    # zel:unknown on an enumeration (as in the xmpp profile): a value past the texts, written as
    # nothing, that unknown texts read as and where every constructed or created value starts,
    # for an enumeration whose first text grants something.
    "unknown-values": CONFERENCE,
    # Qualified local elements are matched by their local name alone (declared and written in
    # the target namespace), so that a document that declares no namespace, or binds it to a
    # prefix of its own, is read too.
    "qualified-local-names": CONFERENCE,
    # Enumerators <PREFIX>_<Enumeration>_<text>: the schema prefix in capitals, the
    # enumeration's name without the prefix and the text as it stands (the value past the texts
    # under its zel:unknown name).
    "verbatim-constants": CONFERENCE,
    # Every type setter of a text that takes a C string (zel:setter="cstr") has a twin
    # Set<Member>WithString_ taking a ZelString. Needs member-setters.
    "with-string-setters": CONFERENCE,
    # Readers: Get<Member> (const value) -> const pointer to the member on every sequence group
    # and on the types whose content is one, NULL for an absent optional member or a value
    # without record; Get<Alternative> on every choice, NULL while it holds another kind.
    "member-getters": CONFERENCE,
    # The vector (ZelVector_<T>) and weak-reference (ZelWeakPtr_<T>) instances of every type
    # and of its content group.
    "family-instances": CONFERENCE,
}


def family_options(root, path):
    opts = (root.get(ZEL + "options") or "").split()
    for opt in opts:
        if opt not in FAMILY_OPTIONS:
            fail("%s: zel:options %s is not an option of the generator" % (path, opt))
    return set(opts)
