"""The signalling family's Construct of values that carry more than their required members: the
text of a simple content, and an optional or repeated element marked zel:construct="member"."""

import unittest

from . import testkit

OPTIONS = ('zel:options="member-setters required-attributes content-first construct-content-first empty-on-failure '
           'member-results scalar-setters"')

# An item whose text is its content, with a required and an optional attribute.
ITEM = '''
  <xs:complexType name="I" zel:construct="members">
    <xs:simpleContent>
      <xs:extension base="xs:string">
        <xs:attribute name="on" type="xs:boolean"/>
        <xs:attribute name="n" type="xs:unsignedInt" use="required"/>
      </xs:extension>
    </xs:simpleContent>
  </xs:complexType>
  <xs:element name="i" type="t:I"/>
'''

# A list that a document always carries (possibly empty), beside a required attribute.
ROSTER = '''
  <xs:complexType name="R" zel:construct="members">
    <xs:sequence>
      <xs:element name="p" type="xs:string" minOccurs="0" maxOccurs="unbounded" zel:construct="%s"/>
    </xs:sequence>
    <xs:attribute name="n" type="xs:unsignedInt" use="required"/>
  </xs:complexType>
  <xs:element name="r" type="t:R"/>
'''


class SimpleContentConstruct(testkit.SchemaTestCase):
    def test_the_text_comes_before_the_attributes_and_is_set_first(self):
        files = self.generate(ITEM, attrs=OPTIONS)
        self.assertIn("ZelOneI *ZelOneIConstruct(ZelOneI *x, const char *text, ZelUint n, ZelAllocator *allocator);",
                      files["ZelOneXsd.h"])
        cpp = files["ZelOneXsd.cpp"]
        text, n = cpp.index("ZelOneISetTextCStr(x, text) == nullptr"), cpp.index("ZelOneISetN(x, n) == nullptr")
        self.assertLess(text, n)


class ConstructedMember(testkit.SchemaTestCase):
    def test_a_marked_list_is_taken_in_schema_order_and_stored_by_its_setter(self):
        files = self.generate(ROSTER % "member", attrs=OPTIONS)
        self.assertIn("ZelOneR *ZelOneRConstruct(ZelOneR *x, const ZelVector_ZelString *p, ZelUint n, ZelAllocator *allocator);",
                      files["ZelOneXsd.h"])
        self.assertIn("    if (ZelOneRSetP(x, p) == nullptr) {", files["ZelOneXsd.cpp"])

    def test_an_unmarked_list_is_left_to_its_setter(self):
        files = self.generate(ROSTER % "", attrs=OPTIONS)
        self.assertIn("ZelOneR *ZelOneRConstruct(ZelOneR *x, ZelUint n, ZelAllocator *allocator);", files["ZelOneXsd.h"])

    def test_another_word_is_refused(self):
        msg = self.refusal(lambda: self.generate(ROSTER % "always", attrs=OPTIONS))
        self.assertEqual(msg, 'R: zel:construct="always" on p is not a word of the generator')


if __name__ == "__main__":
    unittest.main()
