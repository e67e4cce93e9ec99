"""One emitter per construct of the common shape, on the one-type schema of testkit (a type with
a required text, an optional list of numbers and an enumerated attribute): what each writes for
that construct; then what each family adds or changes on the same type."""

import unittest

from . import descriptors, enums, header, layout, operations, records, simples, testkit, writers
from .names import hash33
from .output import Out
from .setters import choose_setter_forms


def body(text, start):
    """The lines of the definition in `text` that begins with `start` (with C linkage or without),
    to its closing brace."""
    lines = text.split("\n")
    first = next(i for i, line in enumerate(lines) if line.startswith((start, 'extern "C" ' + start)))
    last = next(i for i in range(first, len(lines)) if lines[i].startswith("}"))
    return lines[first:last + 1]


class OneTypeCase(testkit.SchemaTestCase):
    def schema(self, body=testkit.ONE_TYPE, **kw):
        s = self.load(body, **kw)
        choose_setter_forms(s, layout.records_cached(s))
        return s

    def emitted(self, emitter, *args):
        o = Out()
        emitter(o, *args)
        return o.text()


class Header(OneTypeCase):
    def test_every_record_has_a_handle_an_impl_and_the_operations_of_the_shape(self):
        text = header.emit_header(self.schema(), layout.records_cached(self.load()))
        for r in ("ZelOneTAttrs", "ZelOneT", "ZelOneTS0"):
            with self.subTest(record=r):
                self.assertIn("typedef struct %s {\n    ZelSharedPtr sp;\n} %s;" % (r, r), text)
                self.assertIn("typedef struct %sImpl {" % r, text)
                for op in ("ConstructDefault(", "ConstructCopy(", "Assign(", "Destruct(", "Unshare_(", "Encode("):
                    self.assertIn(r + op, text)
        self.assertTrue(text.endswith(header.TAIL))

    def test_only_optional_members_take_presence_bits(self):
        text = header.emit_header(self.schema(), layout.records_cached(self.load()))
        self.assertIn("    ZelUint32 presence[1]; /* b bit 0 */\n} ZelOneTS0Impl;", text)
        self.assertIn("    ZelUint32 presence[1]; /* c bit 0 */\n} ZelOneTAttrsImpl;", text)
        self.assertNotIn("presence", "\n".join(body(text, "typedef struct ZelOneTImpl {")))

    def test_setter_forms_follow_the_options(self):
        # (options, the declarations of the text's and the enumeration's setters)
        for options, text_setters, enum_setter in [
            ("", ["ZelBool ZelOneTS0SetA(ZelOneTS0 *x, const ZelString *value);",
                  "ZelBool ZelOneTS0SetACStr(ZelOneTS0 *x, const char *value);"],
             "ZelBool ZelOneTAttrsSetC(ZelOneTAttrs *x, const ZelOneColor *value);"),
            ("member-results cstr-setters", ["ZelString *ZelOneTS0SetA(ZelOneTS0 *x, const char *value);"],
             "ZelOneColor *ZelOneTAttrsSetC(ZelOneTAttrs *x, ZelOneColor value);"),
            ("member-results scalar-setters", ["ZelString *ZelOneTS0SetA(ZelOneTS0 *x, const ZelString *value);",
                                               "ZelString *ZelOneTS0SetACStr(ZelOneTS0 *x, const char *value);"],
             "ZelOneColor *ZelOneTAttrsSetC(ZelOneTAttrs *x, ZelOneColor value);"),
        ]:
            with self.subTest(options=options):
                self.setUp()
                s = self.schema(attrs='zel:options="%s"' % options if options else "")
                text = header.emit_header(s, layout.records_cached(s))
                self.assertEqual([line for line in text.split("\n") if line.startswith(("ZelBool ZelOneTS0SetA",
                                 "ZelString *ZelOneTS0SetA"))], text_setters)
                self.assertIn(enum_setter, text)


class Records(OneTypeCase):
    def test_setters_store_optional_members_with_their_bit_and_required_ones_without(self):
        s = self.schema()
        group = next(r for r in layout.records_cached(s) if r.cname == "ZelOneTS0")
        text = self.emitted(records.emit_record, group)
        self.assertIn("    return zel::xsd::SetOptional(&impl->b, value, impl->presence, 0);",
                      body(text, "ZelBool ZelOneTS0SetB("))
        self.assertNotIn("presence", "\n".join(body(text, "ZelBool ZelOneTS0SetA(")))


class Writers(OneTypeCase):
    def test_children_in_schema_order_the_optional_ones_when_present(self):
        text = self.emitted(writers.emit_encoders, self.schema())
        lines = body(text, "ZelBool ZelOneTS0Encode(")
        a = next(i for i, line in enumerate(lines) if '"a"' in line)
        b = next(i for i, line in enumerate(lines) if '"b"' in line)
        self.assertLess(a, b)
        self.assertIn("    if (zel::xsd::Has(impl->presence, 0)) {", lines[a + 1:b])

    def test_an_attribute_is_written_when_present_or_always_when_required(self):
        for options, use, checked in [("", "optional", True), ('zel:options="required-attributes"', "required", False),
                                      ('zel:options="required-attributes"', "optional", True)]:
            with self.subTest(options=options, use=use):
                self.setUp()
                s = self.schema(testkit.ONE_TYPE.replace('type="t:Color"/>', 'type="t:Color" use="%s"/>' % use),
                                attrs=options)
                encode = (writers.emit_family_encoders if s.options else writers.emit_encoders)
                lines = "\n".join(body(self.emitted(encode, s), "ZelBool ZelOneTAttrsEncode("))
                self.assertIn('&attrs->c, "c", flag, out)', lines)
                self.assertEqual("Has(attrs->presence, 0)" in lines, checked)


class Descriptors(OneTypeCase):
    def test_element_records_carry_name_hash_namespace_and_occurs(self):
        text = self.emitted(descriptors.emit_descriptors, self.schema())
        for record, name in [("ZelOneTS0AElement", "a"), ("ZelOneTS0BElement", "b"), ("ZelOneTElement", "t")]:
            with self.subTest(name=name):
                self.assertIn('const ZelXsdElement %s = {"%s", %du, "urn:one", 1,' % (record, name, hash33(name)), text)
        self.assertIn('ZelOneTS0AParticle = {ZEL_XSDPARTICLEKIND_Element, "urn:one", 1u, 1u,', text)
        self.assertIn('ZelOneTS0BParticle = {ZEL_XSDPARTICLEKIND_Element, "urn:one", 0u, 0xFFFFFFFFu,', text)
        self.assertIn("const ZelXsdTypeRef ZelOneTTypeRef = {ZEL_XSDTYPEKIND_Complex, nullptr, &ZelOneTType};", text)


class Enumerations(OneTypeCase):
    def test_texts_and_conversion(self):
        text = self.emitted(enums.emit_enums, self.schema())
        self.assertIn('"red", "dark green"', text)
        self.assertIn("ZelBool ZelOneColorConvXml2C(void *value, const ZelString *text)", text)

    def test_under_the_contract_the_parser_reads_an_unknown_text_as_the_default_and_reports_it(self):
        text = self.emitted(enums.emit_family_enums, self.schema(attrs='zel:options="enum-contract"'))
        parse = body(text, "static ZelBool ZelOneColorParseXml2C_(")
        self.assertIn("    if (ZelOneColorConvXml2C(value, text)) return true;", parse)
        self.assertIn("    *static_cast<ZelOneColor *>(value) = 0u;", parse)
        self.assertIn('    ZelXsdReportUnknownEnumerator("ZelOneColor", text, "red");', parse)
        self.assertIn("ZelBool ZelOneColorValidateXml(const void *, const ZelString *) { return true; }", text)


class SimpleTypes(OneTypeCase):
    RESTRICTED = ('<xs:simpleType name="Short"><xs:restriction base="xs:string"><xs:maxLength value="4"/>'
                  '<xs:pattern value="[a-z]+"/></xs:restriction></xs:simpleType>'
                  '<xs:simpleType name="Small"><xs:restriction base="xs:int"><xs:minInclusive value="%s"/>'
                  '<xs:maxExclusive value="10"/></xs:restriction></xs:simpleType><xs:element name="e" type="t:Short"/>')

    def test_facets_become_the_records_the_runtime_checks(self):
        text = self.emitted(simples.emit_simples, self.schema(self.RESTRICTED % "-1"))
        self.assertIn("ZelOneShortFacets = {&ZelXsdBaseType_ZelString, ZEL_XSDFACET_MaxLength, 0u, 0u, 4u,", text)
        self.assertIn('ZelOneShortPattern0_ = {"[a-z]+", ZelOneShortPattern0_States,', text)
        self.assertIn("ZEL_XSDFACET_MinInclusive | ZEL_XSDFACET_MaxExclusive, 0u, 0u, 0u, 1, {-1LL, 0ULL, 0.0}, "
                      "{10LL, 0ULL, 0.0}", text)

    def test_a_bound_outside_the_base_type_is_refused(self):
        s = self.schema(self.RESTRICTED % "one")
        self.assertEqual(self.refusal(lambda: self.emitted(simples.emit_simples, s)),
                         "facet min: one is not a number of the base type")


class Operations(OneTypeCase):
    def test_export_marks_the_public_functions_only(self):
        text = operations.exported(header.emit_header(self.schema(), layout.records_cached(self.load())))
        self.assertIn("ZEL_EXPORT ZelOneT *ZelOneTConstructDefault(ZelOneT *x, ZelAllocator *allocator);", text)
        self.assertIn("\nZelBool ZelOneTUnshare_(ZelOneT *x);", text)
        self.assertIn('#include "Utils/ZelExport.h"', text)


class Families(OneTypeCase):
    def files(self, attrs):
        return self.generate(attrs=attrs)

    def test_signalling_type_setters(self):
        files = self.files('zel:options="member-setters member-results"')
        self.assertIn("ZelString *ZelOneTSetA(ZelOneT *x, const ZelString *value);", files["ZelOneXsd.h"])
        self.assertIn("zel::xsd::SetThroughType(x, &ZelOneTUnshare_,",
                      "\n".join(body(files["ZelOneXsd.cpp"], "ZelString *ZelOneTSetA(")))

    def test_portal_constants(self):
        h = self.files('zel:options="prefixed-constants"')["ZelOneXsd.h"]
        self.assertIn("    ZEL_ONE_COLOR_red = 0,\n    ZEL_ONE_COLOR_dark_green = 1,", h)

    def test_configuration_records_clone_and_write(self):
        h = self.files('zel:options="member-setters member-results config-records"')["ZelOneXsd.h"]
        for r in ("ZelOneTAttrs", "ZelOneT", "ZelOneTS0"):
            self.assertIn("%s *%sClone(%s *x, const %s *o);" % (r, r, r, r), h)
        self.assertIn("ZelBool ZelOneTDetach_(ZelOneT *x);", h)

    def test_xmpp_files_are_named_after_the_unit_and_construct_with_the_required_values(self):
        files = self.files('zel:profile="xmpp" zel:unit="Xmpp/ZelXmppOne"')
        self.assertEqual(sorted(files), ["ZelXmppOneXsd.cpp", "ZelXmppOneXsd.h"])
        h = files["ZelXmppOneXsd.h"]
        self.assertIn("ZelOneT *ZelOneTConstructWithValues(ZelOneT *x, const char *a, ZelAllocator *allocator);", h)
        self.assertIn("#define ZEL_ONECOLOR_Dark_green 1u", h)



class AnyAttributeSetChild(OneTypeCase):
    # The parser hands the open attribute text over as a ZelString; the records' C-string setters
    # take its characters.
    BODY = ('<xs:complexType name="T"><xs:sequence><xs:element name="a" type="xs:string"/></xs:sequence>'
            '<xs:anyAttribute namespace="##any" processContents="lax"/></xs:complexType><xs:element name="t" type="t:T"/>')

    def test_the_unparsed_text_reaches_the_setter_in_its_form(self):
        for options, argument in [("unparsed", "static_cast<const ZelString *>(child)"),
                                  ("unparsed member-results cstr-setters", "ZelStringCStr(static_cast<const ZelString *>(child))")]:
            with self.subTest(options=options):
                self.setUp()
                text = self.generate(self.BODY, attrs='zel:options="%s"' % options)["ZelOneXsd.cpp"]
                self.assertIn("ZelOneTAttrsSetUnparsed(x, %s)" % argument, text)


if __name__ == "__main__":
    unittest.main()
