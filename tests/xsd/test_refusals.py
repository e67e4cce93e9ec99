#!/usr/bin/env python3
"""The generator refuses every schema here that it cannot turn into code: it exits with a
non-zero status, says what it refused in its own one-line message (no Python traceback), and
writes no code. The schemas of accepted/ hold constructs that it reads: it writes their code,
which declares what the table below expects; those whose code follows a build setting are
generated once more with the settings of the second table.

    test_refusals.py GENERATOR SCHEMA_DIR
"""

import os
import subprocess
import sys
import tempfile

# Each bad schema and a part of the message that names what the generator refused.
REFUSALS = {
    "unknown-type.xsd": "unknown type Missing",
    "bad-pattern.xsd": "simpleType P: pattern [a-z: unterminated character class",
    "bad-default.xsd": "T: default b of attribute c is not a value of its enumeration",
    "bad-content.xsd": "zel:content is open or closed, not lax",
    "omitted-optional.xsd": "zel:omitted-by names the peer that leaves out a required member",
    "bad-option.xsd": "zel:options long-names is not an option of the generator",
    "setter-clash.xsd": "T: two members named name",
    "setter-choice.xsd": "T: setters of the members of a choice are not made yet",
    "two-families.xsd": "zel:options and the xmpp profile are two families; choose one",
    "missing-import.xsd": "none.xsd: [Errno 2] No such file or directory",
    "unknown-facet.xsd": "simpleType D: facet totalDigits is not read",
    "bad-alias.xsd": "zel:alias ZelBadX: no operation ZelBadNothing",
    "xmpp-repeated-content.xsd": "list: a repeated content group is not read yet",
    "unknown-profile.xsd": "unknown zel:profile soap",
    "xmpp-keyword-member.xsd": "the member name default is a word of C++; give it a zel:cname",
    "bad-compact.xsd": "zel:compact is \"true\" or \"false\", not yes",
    "construct-derived.xsd": "D: Construct of a derived type (the base's values first) is not made yet",
    "record-name-clash.xsd": "Entity: its type record ZelBadEntityType has the name of an enumeration; "
                             "choose zel:options complex-type-records",
    "construct-without-results.xsd": "zel:options required-constructs needs member-results",
    "type-setter-clash.xsd": "T: the member text would take the name of the type's own setter SetText",
    "construct-parameter.xsd": "ZelBadTS0: the required member allocator cannot be a parameter of Construct",
    "choice-none.xsd": "ZelBadTC0: an alternative named None clashes with the constant of the empty choice",
    "enum-allocator-alone.xsd": "zel:options enum-allocator needs enum-contract",
    "one-literal-alone.xsd": "zel:options one-literal-written needs enum-contract",
    "group-content-without-ref.xsd": "T: a group under a complex type is read as a reference to a named group",
    "fixed-outside-family.xsd": "ZelBadTS0: the fixed value of element f is written by the signalling family's writers",
    "group-content-bounded.xsd": "T: a content group of at most 3 occurrences is not read; 1 or unbounded",
    "group-content-optional.xsd": "T: an optional single content group is not read yet",
    "content-occurs.xsd": "T: a content sequence of other occurs than 1 is not read",
    "xmpp-bad-root-writer.xsd": "zel:root-writer is true or false",
    "xmpp-bad-string-values.xsd": "ZelBadT: zel:string-values is \"pair\", not both",
    "xmpp-bad-element-prefix.xsd": "zel:element-prefix is prefix or unit",
    "xmpp-bad-with-values.xsd": "ZelBadT: zel:with-values is \"Construct\", not Build",
    "xmpp-bad-values.xsd": "t: zel:values=\"content\" is for a type whose own content is a sequence",
    "xmpp-bad-deep-copy.xsd": "zel:deep-copy is true or false",
    "xmpp-with-values-repeated.xsd": "t: zel:with-values is read on a type's own choice occurring once",
    "xmpp-deep-copy-foreign.xsd": "ZelBadTS0: the member held of another schema's type cannot be deep-copied",
    "xmpp-bad-namespace-setting.xsd": "zel:namespace-setting names a setting and needs a targetNamespace",
    "unknown-outside-xmpp.xsd": "simpleType C: zel:unknown belongs to the xmpp profile",
    "raw-outside-anytype.xsd": "ZelBadTS0: zel:raw applies to an element of xs:anyType in a schema of options (element f)",
    "raw-unknown-value.xsd": "ZelBadTS0: zel:raw of element f is \"well-formed\" or nothing",
}


# Each schema of accepted/ and declarations its generated header holds.
ACCEPTED = {
    # A global element read but never written as a document root, and a unit without a
    # document schema per element (the unit's schema reads them).
    "xmpp-stanza-roots.xsd": [
        "ZelBool ZelOkWrittenEncodeRoot(const ZelString *x, ZelUint32 flag, ZelString *out);",
        "extern const ZelXsdParticle ZelOkReadElementParticle;",
        "extern const ZelXsdSchema ZelOkRootsSchema;",
        "!ZelOkReadEncodeRoot",
        "!ZelOkWrittenSchema",
    ],
    # A unit whose name is that of an element's document schema: the unit's schema serves that
    # element (listed first) and the other keeps its own; the value past the texts of an
    # enumeration with zel:unknown.
    "xmpp-unit-element.xsd": [
        "extern const ZelXsdSchema ZelOkItemsSchema;",
        "extern const ZelXsdSchema ZelOkItemSchema;\n",
        "#define ZEL_OKITEMATTRSSTATE_Failed 1u",
        "#define ZEL_OKITEMATTRSSTATE_Unknown 2u",
    ],
    # Global elements named after the unit while the types keep the prefix; a marker (a type
    # with neither attributes nor content); a hyphen dropped from a member's name.
    "xmpp-element-prefix.xsd": [
        "void *ZelOkCardCardElementCreate_(ZelAllocator *allocator);",
        "extern const ZelXsdParticle ZelOkCardSORTSTRINGElementParticle;",
        "ZelBool ZelOkCardMARKEncodeRoot(const ZelOkMARK *x, ZelUint32 flag, ZelString *out);",
        "extern const ZelXsdSchema ZelOkCardSchema;",
        "ZelOkMARK *ZelOkCardSetMARK(ZelOkCard *x, const ZelOkMARK *value);",
        "ZelString *ZelOkCardSetSORTSTRINGCStr(ZelOkCard *x, const char *value);",
        "!ZelOkCardElementCreate_",
    ],
    # Constructors from strings and from C strings where a type asks for the pair (the one from
    # strings hands their characters on), the C-string form alone elsewhere; a complex type's
    # record named apart from the enumeration whose C name it would take.
    "xmpp-string-values.xsd": [
        "ZelOkProp *ZelOkPropConstructWithValues(ZelOkProp *x, const ZelString *name, ZelOkPropType type, ZelAllocator *allocator);",
        "ZelOkProp *ZelOkPropConstructWithValuesCStr(ZelOkProp *x, const char *name, ZelOkPropType type, ZelAllocator *allocator);",
        "ZelOkPlain *ZelOkPlainConstructWithValues(ZelOkPlain *x, const char *name, ZelAllocator *allocator);",
        "!ZelOkPlainConstructWithValuesCStr",
        "extern const ZelXsdComplexType ZelOkPropComplexType;",
        "extern const ZelXsdComplexType ZelOkPlainType;",
        "typedef ZelUint32 ZelOkPropType;",
    ],
    # Deep copies of every type, group and vector of a schema whose values nest in themselves;
    # the constructor from values named Construct where a type asks (the empty one is then
    # ConstructDefault, and ConstructWithValues is not made); a type's own choice taken by
    # ConstructWithValues.
    "xmpp-deep-copy.xsd": [
        "ZelOkNode *ZelOkNodeConstructDeepCopy(ZelOkNode *x, const ZelOkNode *o);",
        "ZelOkNodeS0 *ZelOkNodeS0ConstructDeepCopy(ZelOkNodeS0 *x, const ZelOkNodeS0 *o);",
        "ZelOkNodeAttrs *ZelOkNodeAttrsConstructDeepCopy(ZelOkNodeAttrs *x, const ZelOkNodeAttrs *o);",
        "ZelOkEitherChoice *ZelOkEitherChoiceConstructDeepCopy(ZelOkEitherChoice *x, const ZelOkEitherChoice *o);",
        "ZelVector_ZelOkNode *ZelVector_ZelOkNodeConstructDeepCopy(ZelVector_ZelOkNode *x, const ZelVector_ZelOkNode *o);",
        "ZelOkPair *ZelOkPairConstructDefault(ZelOkPair *x, ZelAllocator *allocator);",
        "ZelBool ZelVector_ZelOkChildrenPushBack(ZelVector_ZelOkNode *x, const ZelOkNode *value);",
        "ZelOkPair *ZelOkPairConstruct(ZelOkPair *x, const ZelOkNode *left, const ZelOkNode *right, ZelAllocator *allocator);",
        "!ZelOkPairConstructWithValues",
        "ZelOkEither *ZelOkEitherConstructWithValues(ZelOkEither *x, const ZelOkEitherChoice *eitherChoice, ZelAllocator *allocator);",
        "ZelOkNode *ZelOkNodeConstructWithValues(ZelOkNode *x, const char *name, ZelAllocator *allocator);",
    ],
    # A named choice as a type's whole content: held in the content sequence under the group's
    # name, set on the type by that name, its kinds named after the alternatives.
    "whole-group.xsd": [
        "typedef struct ZelOkTS0Impl {\n    ZelOkBody body;\n",
        "ZelOkBody *ZelOkTSetBody(ZelOkT *x, const ZelOkBody *value);",
        "    ZelOkBodyKindA = 1,\n    ZelOkBodyKindB = 2,\n",
    ],
    # A member named "content" beside the type's own SetContent (which stores the whole group):
    # the member is set through its group alone.
    "content-member.xsd": [
        "ZelOkTS0 *ZelOkTSetContent(ZelOkT *x, const ZelOkTS0 *value);",
        "ZelString *ZelOkTS0SetContent(ZelOkTS0 *x, const char *value);",
        "ZelString *ZelOkTSetNote(ZelOkT *x, const char *value);",
    ],
    # A type's own group named apart from its hand-written constructor from values: the empty one
    # is ConstructDefault, the traits of its vector call it, the type keeps Construct.
    "xmpp-group-construct.xsd": [
        "ZelOkListS0 *ZelOkListS0ConstructDefault(ZelOkListS0 *x, ZelAllocator *allocator);",
        "ZelOkListS0 * ZelOkListS0Construct(ZelOkListS0 *x, const ZelVector_ZelString *items, ZelAllocator *allocator);",
        "return ZelOkListS0ConstructDefault(x, a) != nullptr;",
        "ZelOkList *ZelOkListConstruct(ZelOkList *x, ZelAllocator *allocator);",
        "!ZelOkListS0 *ZelOkListS0Construct(ZelOkListS0 *x, ZelAllocator *allocator)",
    ],
    # A namespace that the build may set: without the setting, the one the schema writes, in the
    # schema's own code and in the code of a schema that holds its element and names it in a
    # wildcard.
    "xmpp-namespace-setting.xsd": [
        '#define ZELOKSET_NAMESPACE "urn:tesmo:ok:set:0"',
        'ZelOkSetTokenElement = {"token", 141675809u, "urn:tesmo:ok:set:0"',
    ],
    "xmpp-namespace-setting-import.xsd": [
        '{ZEL_XSDPARTICLEKIND_ElementRef, "urn:tesmo:ok:set:0"',
        '{ZEL_XSDPARTICLEKIND_Any, "urn:tesmo:ok:set:0"',
    ],
    # Named choices as the content itself: the record holds the choice, or a list of them with a
    # presence bit; Set<Group> beside SetContent; Construct takes the single content. An element
    # and an attribute of one name, the element's type setter renamed; digits in enumerators.
    "group-content.xsd": [
        "typedef struct ZelOkOneImpl {\n    ZelOkOneAttrs attributes;\n    ZelOkBody content;\n",
        "typedef struct ZelOkManyImpl {\n    ZelVector_ZelOkItem content;\n    ZelAllocator *allocator;\n"
        "    ZelUint32 presence[1]; /* content bit 0 */\n",
        "ZelOkBody * ZelOkOneSetBody(ZelOkOne *x, const ZelOkBody *value);",
        "ZelVector_ZelOkItem *ZelOkManySetContent(ZelOkMany *x, const ZelVector_ZelOkItem *value);",
        "ZelOkOne *ZelOkOneConstruct(ZelOkOne *x, const ZelOkBody *content, ZelAllocator *allocator);",
        "ZelString *ZelOkNamedSetFrom(ZelOkNamed *x, const ZelString *value);",
        "ZelString *ZelOkNamedSetFromElementCStr(ZelOkNamed *x, const char *value);",
        "    ZelOkLevel0 = 0,\n    ZelOkLevel1 = 1,\n",
    ],
}


# Schemas of accepted/ generated again with build settings (--set NAME=VALUE), and what their
# code then holds: the set namespace everywhere the written one stood.
WITH_SETTINGS = {
    "xmpp-namespace-setting.xsd": (["ok-namespace=urn:example:other:set:0"], [
        '#define ZELOKSET_NAMESPACE "urn:example:other:set:0"',
        'ZelOkSetTokenElement = {"token", 141675809u, "urn:example:other:set:0"',
        '!urn:tesmo:ok:set:0',
    ]),
    "xmpp-namespace-setting-import.xsd": (["ok-namespace=urn:example:other:set:0", "unused=x"], [
        '{ZEL_XSDPARTICLEKIND_ElementRef, "urn:example:other:set:0"',
        '{ZEL_XSDPARTICLEKIND_Any, "urn:example:other:set:0"',
        '!urn:tesmo:ok:set:0',
    ]),
}


def check_accepted(generator, schema, expected, settings=()):
    """The faults of one accepted schema; empty when its code (header and source) declares what
    is expected."""
    args = [a for s in settings for a in ("--set", s)]
    with tempfile.TemporaryDirectory() as out:
        run = subprocess.run([sys.executable, "-S", generator] + args + [schema, out], capture_output=True, text=True,
                             timeout=120)
        text = ""
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name), encoding="utf-8") as f:
                text += f.read()
    if run.returncode != 0:
        return ["exit status %d: %s" % (run.returncode, (run.stdout + run.stderr).strip())]
    # An expectation starting with "!" names what the code must not hold.
    return (["no %r in the code" % e for e in expected if not e.startswith("!") and e not in text] +
            ["%r in the code" % e[1:] for e in expected if e.startswith("!") and e[1:] in text])


def check(generator, schema, expected):
    """The faults of one refusal; empty when the generator refused as it should."""
    faults = []
    with tempfile.TemporaryDirectory() as out:
        run = subprocess.run([sys.executable, "-S", generator, schema, out], capture_output=True, text=True, timeout=120)
        written = sorted(os.listdir(out))
    said = run.stdout + run.stderr
    if run.returncode == 0:
        faults.append("exit status 0")
    if "Traceback (most recent call last)" in said:
        faults.append("a Python traceback")
    if not any(line.startswith("gen_xsd: ") and expected in line for line in said.splitlines()):
        faults.append("no message containing %r" % expected)
    if written:
        faults.append("files written: %s" % ", ".join(written))
    return faults, said


def main(argv):
    generator, schemas = argv[1], argv[2]
    present = sorted(f for f in os.listdir(schemas) if f.endswith(".xsd"))
    passed = failed = 0
    for name in present:
        if name not in REFUSALS:
            print("FAIL %s: a bad schema without an expected message in this table" % name)
            failed += 1
            continue
        faults, said = check(generator, os.path.join(schemas, name), REFUSALS[name])
        if faults:
            print("FAIL %s: %s\n%s" % (name, "; ".join(faults), said))
            failed += 1
        else:
            print("ok   %s: %s" % (name, said.strip()))
            passed += 1
    for name in sorted(set(REFUSALS) - set(present)):
        print("FAIL %s: listed here but missing from %s" % (name, schemas))
        failed += 1
    accepted = os.path.join(schemas, "accepted")
    present = sorted(f for f in os.listdir(accepted) if f.endswith(".xsd")) if os.path.isdir(accepted) else []
    for name in sorted(set(present) | set(ACCEPTED)):
        if name not in ACCEPTED or name not in present:
            print("FAIL accepted/%s: in one of the table and the folder only" % name)
            failed += 1
            continue
        faults = check_accepted(generator, os.path.join(accepted, name), ACCEPTED[name])
        if faults:
            print("FAIL accepted/%s: %s" % (name, "; ".join(faults)))
            failed += 1
        else:
            print("ok   accepted/%s" % name)
            passed += 1
    for name, (settings, expected) in sorted(WITH_SETTINGS.items()):
        faults = check_accepted(generator, os.path.join(accepted, name), expected, settings)
        if faults:
            print("FAIL accepted/%s with %s: %s" % (name, " ".join(settings), "; ".join(faults)))
            failed += 1
        else:
            print("ok   accepted/%s with %s" % (name, " ".join(settings)))
            passed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
