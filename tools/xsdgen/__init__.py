"""Schema code generator: turns an XSD file into the C++ of its generated schema types. Python 3,
standard library only; tools/gen_xsd.py is the command that the build runs (cli gives its
arguments).

Its files are <prefix>Xsd.h and <prefix>Xsd.cpp. For every complex type T of the schema
it emits a value type (a copy-on-write handle over TImpl), the group type of its content (TS0
for a sequence, TC0 for a choice, TA0 for an all-group, nested groups numbered below it), the
attribute type TAttrs, the operations ConstructDefault, ConstructCopy, Assign, Destruct,
Unshare_ (over ImplConstructCopy_), Set<member>, Encode, and the constant descriptor records
that the schema-driven parser reads. Enumerations become 32-bit numbers with their conversion
and writer functions; a text that names no value reads as the default value (zel:default, else
a value named "unknown", else the first) and is reported.

The subset of XSD read: one xs:schema (targetNamespace, elementFormDefault) with xs:import of
other schemas (schemaLocation relative to the schema; their types, global elements and base
types are used through the prefixes bound to their namespaces, and the generated header
includes theirs), global xs:element (name, type), named xs:complexType (xs:sequence,
xs:choice, xs:all, nested, or a reference to a named xs:group as the whole content, held in
the content sequence under the group's name, or with zel:options group-content as the content
itself, once or as a list; a type's own content compositor occurs once; xs:element with
name/type or ref, minOccurs, maxOccurs, and in the signalling family fixed, written in place
of the member; xs:any with its namespace constraint: ##any, ##other, ##local,
##targetNamespace or a list; xs:attribute
with name and type or ref="xml:lang", default or fixed; xs:anyAttribute; mixed="true";
xs:complexContent/xs:extension for a derived type; xs:simpleContent/xs:extension of a builtin
for text with attributes) and named xs:simpleType restrictions of a builtin type, with
enumerations or with the facets length, minLength, maxLength, pattern, minInclusive,
maxInclusive, minExclusive and maxExclusive. Annotations in the namespace urn:tesmo:xsdgen:
    zel:prefix   on xs:schema: the C name prefix of every generated name (required)
    zel:cname    on an element or type: the name used in C names instead of the XSD name; on
                 an xs:any: its member name (the raw-text alternative of a choice, "unparsed");
                 on a local element or attribute with the profile's setters: the member's name
                 in the type's own Set<Member> (an element and an attribute of one name), also on
                 a reference to a named group (a member named like one of the type's verbs); on an
                 element reference: its member name (two imported elements of one name in one
                 group, whose choice constants then take the member names; members of one name
                 are refused); on a group reference in a schema of options: the member that holds
                 the group's value (a reply's "body" of the choice replyBody)
    zel:alias    on an element (local, global or a reference): a second accepted local name (a
                 short form), written under the writer's compact flag in a schema that writes it
    zel:compact  on xs:schema: "true" writes the aliases of global elements and references
                 under the compact flag (the local ones follow the profile's "short-names")
    zel:handler  on an element reference: the referenced unit is a stream unit (a stanza)
    zel:discard  on a model group: its value is not stored (stream content)
    zel:form     on an attribute: the declaration number kept in its use record (0 or 1)
    zel:construct  on a complex type: also generate Construct (value, required members...,
                 allocator) for the type and its content group, for code that builds messages;
                 with the signalling family's "member-setters" a simple content's text is one of
                 them, and "member" on an optional or repeated element or attribute of the type
                 makes Construct take it as well (a list that a document always carries)
    zel:default  on an enumeration: the value that unknown texts read as
    zel:unknown  on an enumeration, xmpp profile, "enum-contract" or "unknown-values": the name
                 of a value past the texts that unknown texts read as (the default), written as
                 nothing: for an enumeration whose first text grants or reports success, which no
                 unknown text may read as
    zel:raw="well-formed"  on an element of xs:anyType, in a schema of options: its raw text is
                 written only when it is well-formed XML content, else the write fails
    zel:typePrefix  on xs:schema: the prefix of the complex types' C names (else zel:prefix)
    zel:options  on xs:schema: the options of the option families (the table in options)
    zel:vector   on a complex type: its vector instance is declared even if no group holds it
    zel:setter="cstr"  on a declaration, with the profile's setters: Set<Member> takes a C string;
                 "internal" (with "cstr" for a text): no Set<Member> on the type (a member named
                 like one of the type's verbs, "content"); Construct sets it file-locally
    zel:profile  on xs:schema: "xmpp" for the family of the XMPP and Jingle schemas (see
                 family_xmpp), whose names and operations differ
    zel:unit     on xs:schema, xmpp profile: the source unit ("Xmpp/ZelXmppSasl"); its last part
                 names the generated files, since several schemas may share one C prefix
    zel:omitted-by  on a required local element, element reference, wildcard or group: the peer
                 that leaves it out; the parser reads it as optional (minOccurs 0 in its particle
                 record) while its member and the writers keep it required
    zel:content  on xs:schema or a complex type: "open" for content that takes children it does
                 not declare (peers' extensions), which the parser skips; "closed", the default,
                 refuses them. A derived type of an open base is open.
    zel:nscheck  on xs:schema or an element, xmpp profile: "false" matches the elements by their
                 local name in any namespace (the error child of every stanza)
    zel:cname    on a local element, model group or attribute, xmpp profile: its member name
    zel:root-writer  on a global element, xmpp profile: "false" leaves out its EncodeRoot (an
                 element that is read but never sent as a document root)
    zel:string-values  on a complex type, xmpp profile: "pair" makes ConstructWithValues take the
                 required texts as ZelStrings, handing their characters to ConstructWithValuesCStr
                 (the C-string form every other type's ConstructWithValues has)
    zel:values   on a complex type, xmpp profile: "content" and/or "attributes" give the type's
                 own content sequence and its attribute group a ConstructWithValues from their
                 required members (a nested sequence of optional members starts empty)
    zel:element-prefix  on xs:schema, xmpp profile: "unit" names the global elements' records and
                 callbacks (<Unit><Element>ElementCreate_, ...) after the unit instead of the C
                 prefix, which the types keep; "prefix" (the default) keeps the prefix
    zel:element-schemas  on xs:schema, xmpp profile: "false" leaves out the document schema of
                 each global element (<Prefix><Element>Schema), where such a name would be
                 another unit's schema; the unit's schema reads its elements
    zel:deep-copy  on xs:schema, xmpp profile: "true" gives every type and group of the schema
                 ConstructDeepCopy (a copy sharing no record with its source at any depth, on
                 the allocators of the source's records), and every vector of them one too
    zel:namespace-setting  on xs:schema: the name of a build setting (--set NAME=VALUE) whose
                 value is the schema's namespace in the generated code; the targetNamespace
                 written in the schema is the value without the setting, and what importers
                 name in their xs:import and prefix bindings
    zel:with-values  on a complex type, xmpp profile: "Construct" names the type's with-values
                 constructor Construct; its empty constructor is then ConstructDefault. On a
                 type's own choice: "true" makes ConstructWithValues take that choice. On a
                 type's own compositor: "Construct" names its group's empty constructor
                 ConstructDefault (a hand-written zel:operation then takes the name Construct)
and, inside the schema's xs:annotation/xs:appinfo, the irregular operations:
    <zel:alias name="N" of="F"/>      N is another name of the function F (generated or
                                      hand-written, or an operation of one of the schema's
                                      vector instances), with F's parameters
    <zel:operation name="N" returns="T" params="...">what it does</zel:operation>
                                      a hand-written operation declared in the generated header
    <zel:source file="F.cpp"/>        a hand-written file beside the schema, compiled with it


The modules, in the order a schema goes through them; each opens with what it owns:
    errors        how a refusal is reported (one "gen_xsd:" line, a failing status)
    model         the schema model: namespaces, builtin types, the classes the reader fills
    names         C names, literals, aliases and the names of descriptor records
    options       the table of zel:options, every option documented with the family owning it
    pattern       xs:pattern facets compiled into the automaton the runtime runs
    reader        an XSD file and its imports into the model, refusing what it does not read
    layout        the model into records (the handle types) for every family
    output        the line collector of the emitters and the writing of the files
    header, setters, handles, records, writers, descriptors, enums, simples, source
                  the emitters of the common shape, one construct each
    operations    the irregular operations of xs:appinfo, and --export
    common        the files of a schema of the common shape, with the option families' additions
    family_signalling, family_portal, family_config, family_conference
                  what the option families add to the common shape
    family_xmpp   the xmpp profile's files (with xmpp_shape and xmpp_definitions)
    validation    the copies that xmllint validates written documents against
    cli           the command line, and the choice of the family that makes a schema's files
Unit tests stand beside the modules (test_<module>.py, python -m unittest, run by ctest).

Adding a family. A family is the shape that the code of a group of schemas takes. Most differ
from the common shape in a few places, and take options:
  1. Add each option to options.FAMILY_OPTIONS, documented above its entry, owned by the new
     family (a constant beside SIGNALLING); check what it needs of other options where it is
     implemented.
  2. Write family_<name>.py, opening with what it owns: <name>_header(schema) and
     <name>_source(schema), the declarations and definitions it adds (empty text for a schema
     that chose none of its options), placed in common.ADDITIONS where their text stands.
  3. Where an option changes what a common emitter writes (a record's layout: layout; a
     writer's form: writers; a setter's: setters), test it there, leaving the text of every
     schema that does not choose it as it is.
  4. Refuse what it cannot do yet with fail(); add the refused schema to tests/xsd with its
     message in tests/xsd/test_refusals.py, unit tests beside the module on a one-type schema,
     and capture the outputs' digests again (tests/xsd/check_generated.py ROOT tools/gen_xsd.py
     --capture tests/xsd/generated.sha256): only the new and the intentionally changed outputs
     may change in tests/xsd/generated.sha256.
A family whose names and operations differ throughout takes a profile of its own instead, as the
xmpp family does: the reader accepts its zel:profile value, layout.records_cached gives it its
records, family_<name>.py has generate(schema, recs, export) returning {file name: text}, built
from the common pieces, and cli.family_generator chooses it.
"""
