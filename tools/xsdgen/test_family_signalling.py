"""The signalling family's additions on one-type schemas: the attribute group's setter under its
own name where a member takes SetAttributes, and Construct of a type whose whole content is a
repeated named group that must hold one item."""

import unittest

from . import testkit

# A type with a list of parameters named "attributes" beside its attribute group.
PARAMETERS = '''
  <xs:complexType name="P">
    <xs:sequence>
      <xs:element name="name" type="xs:string"/>
      <xs:element name="attributes" type="xs:string" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
    <xs:attribute name="id" type="xs:unsignedInt"/>
  </xs:complexType>
  <xs:element name="p" type="t:P"/>
'''

# A type whose whole content is a named choice repeated at least once.
ITEMS = '''
  <xs:group name="Item">
    <xs:choice>
      <xs:element name="a" type="xs:string"/>
      <xs:element name="b" type="xs:unsignedInt"/>
    </xs:choice>
  </xs:group>
  <xs:complexType name="L" zel:construct="members">
    <xs:group ref="t:Item" maxOccurs="unbounded"/>
    <xs:attribute name="id" type="xs:string"/>
  </xs:complexType>
  <xs:element name="l" type="t:L"/>
'''


class AttributeGroupSetterName(testkit.SchemaTestCase):
    def test_without_the_option_a_member_named_attributes_is_refused(self):
        msg = self.refusal(lambda: self.generate(PARAMETERS, attrs='zel:options="member-setters"'))
        self.assertEqual(msg, "P: two members named attributes; give one a zel:cname")

    def test_with_it_the_group_is_set_by_set_attrs_and_the_member_by_set_attributes(self):
        files = self.generate(PARAMETERS, attrs='zel:options="member-setters attrs-setter-name group-verb-names"')
        h, cpp = files["ZelOneXsd.h"], files["ZelOneXsd.cpp"]
        self.assertIn("ZelBool ZelOnePSetAttrs(ZelOneP *x, const ZelOnePAttrs *value);", h)
        self.assertIn("ZelVector_ZelString *ZelOnePSetAttributes(ZelOneP *x, const ZelVector_ZelString *value);", h)
        # The parser stores the finished attribute group through the renamed setter, and no
        # second name is made for it.
        self.assertIn("if (d == &ZelOnePAttrsParticle) return zel::xsd::StoreFilled<ZelOnePAttrs>(child, &ZelOnePAttrsHandleTable_, "
                      "x->sp.allocator, [x](const ZelOnePAttrs *c) -> ZelBool { return ZelOnePSetAttrs(x, c); });", cpp)
        self.assertNotIn("ZelOnePSetAttributes(x, c)", cpp)
        self.assertEqual(h.count("ZelOnePSetAttrs("), 1)


class RepeatedGroupContentConstruct(testkit.SchemaTestCase):
    def test_construct_takes_the_list_and_stores_it_whole(self):
        files = self.generate(ITEMS, attrs='zel:options="member-setters group-content"')
        self.assertIn("ZelOneL *ZelOneLConstruct(ZelOneL *x, const ZelVector_ZelOneItem *content, ZelAllocator *allocator);",
                      files["ZelOneXsd.h"])
        self.assertIn("    if (ZelOneLSetContent(x, content) == false) {\n        ZelOneLDestruct(x);\n        return nullptr;",
                      files["ZelOneXsd.cpp"])


# A type built from its required text and number.
NOTE = '''
  <xs:complexType name="N" zel:construct="members strings">
    <xs:sequence>
      <xs:element name="body" type="xs:string"/>
      <xs:element name="id" type="xs:unsignedInt"/>
      <xs:element name="loud" type="xs:boolean" minOccurs="0"/>
    </xs:sequence>
  </xs:complexType>
  <xs:element name="n" type="t:N"/>
'''


class StringConstructTwins(testkit.SchemaTestCase):
    def test_without_the_option_construct_takes_strings_and_its_twin_c_strings(self):
        h = self.generate(NOTE, attrs='zel:options="member-setters member-results"')["ZelOneXsd.h"]
        self.assertIn("ZelOneN *ZelOneNConstruct(ZelOneN *x, const ZelString *body, ZelUint id, ZelAllocator *allocator);", h)
        self.assertIn("ZelOneN *ZelOneNConstructCStr(ZelOneN *x, const char *body, ZelUint id, ZelAllocator *allocator);", h)
        self.assertNotIn("ConstructWithString_", h)

    def test_with_it_construct_takes_c_strings_and_its_twin_strings(self):
        files = self.generate(NOTE, attrs='zel:options="member-setters member-results string-construct-twins"')
        h, cpp = files["ZelOneXsd.h"], files["ZelOneXsd.cpp"]
        self.assertIn("ZelOneN *ZelOneNConstruct(ZelOneN *x, const char *body, ZelUint id, ZelAllocator *allocator);", h)
        self.assertIn("ZelOneN *ZelOneNConstructWithString_(ZelOneN *x, const ZelString *body, ZelUint id, "
                      "ZelAllocator *allocator);", h)
        self.assertNotIn("ConstructCStr", h)
        # Each stores the text through the setter of its own form.
        self.assertIn("ZelOneNSetBodyCStr(x, body) == nullptr", cpp)
        self.assertIn("ZelOneNSetBody(x, body) == nullptr", cpp)


# An entry whose kind, when missing, must not read as its first value.
ENTRY = '''
  <xs:simpleType name="Kind" zel:default="Other">
    <xs:restriction base="xs:string">
      <xs:enumeration value="Add"/>
      <xs:enumeration value="Other"/>
    </xs:restriction>
  </xs:simpleType>
  <xs:complexType name="E">
    <xs:sequence>
      <xs:element name="kind" type="t:Kind"/>
    </xs:sequence>
  </xs:complexType>
  <xs:element name="e" type="t:E"/>
'''


class EnumStartingDefault(testkit.SchemaTestCase):
    def test_without_the_option_it_starts_at_its_first_value(self):
        plain = self.generate(ENTRY, attrs='zel:options="enum-contract"')["ZelOneXsd.cpp"]
        self.assertNotIn("x->kind = 1u;", plain)

    def test_with_it_a_required_enumeration_starts_at_its_default(self):
        chosen = self.generate(ENTRY, attrs='zel:options="enum-contract enum-starting-default"')["ZelOneXsd.cpp"]
        self.assertIn("ConstructDefault(&x->kind, a)) goto undo;\n        x->kind = 1u;", chosen)


if __name__ == "__main__":
    unittest.main()


# A type whose content is a choice of two texts.
CHOICE = '''
  <xs:complexType name="C">
    <xs:choice>
      <xs:element name="a" type="xs:string"/>
      <xs:element name="b" type="xs:string"/>
    </xs:choice>
  </xs:complexType>
  <xs:element name="c" type="t:C"/>
'''


class UnchosenChoiceLogged(testkit.SchemaTestCase):
    def test_a_choice_of_no_alternative_logs_what_it_holds_only_with_the_option(self):
        plain = self.generate(CHOICE)["ZelOneXsd.cpp"]
        self.assertNotIn("holds no alternative", plain)
        self.assertNotIn('#include "Os/ZelLog.h"', plain)
        cpp = self.generate(CHOICE, name="logged.xsd", attrs='zel:options="unchosen-logged"')["ZelOneXsd.cpp"]
        self.assertIn('#include "Os/ZelLog.h"', cpp)
        self.assertIn('    default:\n        ZEL_LOG_WARNING(zelXsdParserLogCategory, "Xsd/ZelOne", '
                      '"ZelOneCC0 holds no alternative (%u): nothing written\\n",', cpp)


class ChoiceConstructNames(testkit.SchemaTestCase):
    def test_an_alternative_is_constructed_by_construct_and_its_name_with_the_option(self):
        plain = self.generate(CHOICE)["ZelOneXsd.h"]
        self.assertIn("ZelOneCC0 *ZelOneCC0ConstructWithA(ZelOneCC0 *x, const ZelString *value, ZelAllocator *allocator);", plain)
        files = self.generate(CHOICE, name="named.xsd", attrs='zel:options="choice-constructs"')
        self.assertIn("ZelOneCC0 *ZelOneCC0ConstructA(ZelOneCC0 *x, const ZelString *value, ZelAllocator *allocator);",
                      files["ZelOneXsd.h"])
        self.assertIn("ZelOneCC0 *ZelOneCC0ConstructB(ZelOneCC0 *x, const ZelString *value, ZelAllocator *allocator)\n{",
                      files["ZelOneXsd.cpp"])
        self.assertNotIn("ConstructWith", files["ZelOneXsd.h"] + files["ZelOneXsd.cpp"])

    def test_an_alternative_named_like_a_constructor_is_refused(self):
        body = CHOICE.replace('name="a"', 'name="default"')
        msg = self.refusal(lambda: self.generate(body, attrs='zel:options="choice-constructs"'))
        self.assertEqual(msg, "ZelOneCC0: alternative Default would be named like ConstructDefault; give it a zel:cname")


# A choice whose alternative is named like a word of C++, and a mode whose unknown texts read as
# a value past its texts.
WORDS = '''
  <xs:simpleType name="Mode" zel:unknown="Unknown">
    <xs:restriction base="xs:string">
      <xs:enumeration value="0"/>
      <xs:enumeration value="1"/>
    </xs:restriction>
  </xs:simpleType>
  <xs:group name="Body">
    <xs:choice>
      <xs:element name="register" type="xs:string"/>
      <xs:element name="content" type="xs:anyType" zel:raw="well-formed"/>
    </xs:choice>
  </xs:group>
  <xs:complexType name="C">
    <xs:group ref="t:Body"/>
    <xs:attribute name="mode" type="t:Mode"/>
  </xs:complexType>
  <xs:element name="c" type="t:C"/>
'''


class SignallingWordsAndUnknownValues(testkit.SchemaTestCase):
    OPTIONS = 'zel:options="member-setters member-results group-content enum-contract enum-names enum-digit-names choice-kinds"'

    def test_a_word_of_cxx_is_stored_under_an_underscore_and_keeps_its_operations(self):
        files = self.generate(WORDS, attrs=self.OPTIONS)
        h = files["ZelOneXsd.h"]
        self.assertIn("ZelString register_;", h)
        self.assertIn("ZelOneBodySetRegister(ZelOneBody *x", h)
        self.assertIn("ZelOneBodyKindRegister = 1,", h)

    def test_the_unknown_value_follows_the_texts_and_is_read_for_any_other_text(self):
        files = self.generate(WORDS, attrs=self.OPTIONS)
        self.assertIn("ZelOneMode0 = 0,", files["ZelOneXsd.h"])
        self.assertIn("ZelOneModeUnknown = 2, /* no text of its own */", files["ZelOneXsd.h"])
        cpp = files["ZelOneXsd.cpp"]
        self.assertIn("*static_cast<ZelOneMode *>(value) = 2u;", cpp)
        self.assertIn('return *x < 2u ? ZelOneModeTexts_[*x] : "";', cpp)

    def test_raw_content_of_an_application_is_written_only_when_well_formed(self):
        files = self.generate(WORDS, attrs=self.OPTIONS)
        self.assertIn("ZelXsdEncodeWellFormedRawString(", files["ZelOneXsd.cpp"])

    def test_without_the_contract_the_unknown_value_is_refused(self):
        msg = self.refusal(lambda: self.generate(WORDS, attrs='zel:options="member-setters"'))
        self.assertEqual(msg, "simpleType Mode: zel:unknown belongs to the xmpp profile")
