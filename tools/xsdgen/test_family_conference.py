"""The conference options on one-type schemas: the value past an enumeration's texts, verbatim
constants, the string twins of C-string setters, the readers, the instances and qualified
elements matched by their local name."""

import unittest

from .testkit import SchemaTestCase

BODY = '''
  <xs:simpleType name="Code" zel:unknown="Unknown">
    <xs:restriction base="xs:string"><xs:enumeration value="OK"/><xs:enumeration value="Busy"/></xs:restriction>
  </xs:simpleType>
  <xs:complexType name="T" zel:construct="members">
    <xs:sequence>
      <xs:element name="code" type="t:Code"/>
      <xs:element name="label" type="xs:string" minOccurs="0" zel:setter="cstr"/>
      <xs:any namespace="##any" processContents="skip" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
  </xs:complexType>
  <xs:group name="Pick">
    <xs:choice>
      <xs:element name="t" type="t:T"/>
      <xs:any namespace="##any" processContents="skip" minOccurs="0" maxOccurs="unbounded"/>
    </xs:choice>
  </xs:group>
  <xs:complexType name="Holder">
    <xs:sequence><xs:group ref="t:Pick"/></xs:sequence>
  </xs:complexType>
  <xs:element name="holder" type="t:Holder"/>
'''

OPTIONS = ("unknown-values verbatim-constants member-setters member-results with-string-setters member-getters "
           "family-instances qualified-local-names enum-contract")


class ConferenceOptions(SchemaTestCase):
    def files(self, options=OPTIONS, name="one.xsd"):
        # Each variant is its own file: the generator reads a path once per process.
        out = self.generate(BODY, name=name, attrs='zel:options="%s"' % options)
        return out["ZelOneXsd.h"], out["ZelOneXsd.cpp"]

    def test_the_value_past_the_texts_is_the_default_and_where_values_start(self):
        h, cpp = self.files()
        for line in ("ZELONE_Code_OK = 0,", "ZELONE_Code_Busy = 1,", "ZELONE_Code_Unknown = 2,"):
            self.assertIn(line, h)
        self.assertIn("ZelOneCode *ZelOneCodeConstructDefault(ZelOneCode *x) { *x = 2u; return x; }", cpp)
        # The parser's create and conversion, and every constructed T, start there too.
        self.assertIn("    if (v != nullptr) *v = 2u;", cpp)
        self.assertIn("x->code = 2u;", cpp)
        self.assertIn('ZelXsdReportUnknownEnumerator("ZelOneCode", text, "");', cpp)

    def test_without_the_option_zel_unknown_stays_the_xmpp_profiles(self):
        message = self.refusal(lambda: self.files("verbatim-constants"))
        self.assertEqual(message, "simpleType Code: zel:unknown belongs to the xmpp profile")

    def test_string_twins_readers_and_instances_are_declared(self):
        h, cpp = self.files()
        self.assertIn("ZelString *ZelOneTSetLabel(ZelOneT *x, const char *value);", h)
        self.assertIn("ZelString *ZelOneTSetLabelWithString_(ZelOneT *x, const ZelString *value);", h)
        self.assertIn("const ZelString *ZelOneTGetLabel(const ZelOneT *x);", h)
        self.assertIn("const ZelOneT *ZelOnePickGetT(const ZelOnePick *x);", h)
        self.assertIn("const ZelOnePick *ZelOneHolderGetPick(const ZelOneHolder *x);", h)
        # An absent optional member reads as NULL, another alternative too.
        self.assertIn("return impl != nullptr && ((impl->presence[0] >> 0) & 1u) ? &impl->label : nullptr;", cpp)
        self.assertIn("return impl != nullptr && impl->choice == 1u ? &impl->value.t : nullptr;", cpp)
        for n in ("ZelOneT", "ZelOneTS0", "ZelOneHolder", "ZelOneHolderS0"):
            self.assertIn("ZEL_VECTOR_DECLARE(%s)" % n, h)
            self.assertIn("ZEL_WEAK_PTR_DEFINE(%s)" % n, h)

    def test_qualified_elements_are_matched_by_their_local_name(self):
        _, cpp = self.files()
        self.assertIn('ZelOneTS0LabelElement = {"label", 131675520u, "urn:one", 0,', cpp)
        _, plain = self.files(OPTIONS.replace(" qualified-local-names", ""), name="plain.xsd")
        self.assertIn('ZelOneTS0LabelElement = {"label", 131675520u, "urn:one", 1,', plain)

    def test_refusals(self):
        self.assertEqual(self.refusal(lambda: self.files("unknown-values with-string-setters")),
                         "zel:options with-string-setters needs member-setters")
        body = BODY.replace('value="Busy"', 'value="two words"')
        message = self.refusal(
            lambda: self.generate(body, name="words.xsd", attrs='zel:options="unknown-values verbatim-constants"'))
        self.assertIn("is no name of a constant (verbatim-constants)", message)


if __name__ == "__main__":
    unittest.main()
