"""The reader on small schemas: the model it makes of types, groups, enumerations and elements,
imports (each schema read once, its types used through its prefix), build settings, and the
refusal of what it does not read."""

import unittest

from . import layout, reader, testkit
from .cli import family_generator
from .setters import choose_setter_forms
from .model import UNBOUNDED


class OneType(testkit.SchemaTestCase):
    def test_types_groups_and_members(self):
        s = self.load()
        self.assertEqual((s.prefix, s.tns, s.qualified, s.xmpp, s.options), ("ZelOne", "urn:one", True, False, set()))
        self.assertEqual([ct.cname for ct in s.order], ["ZelOneT"])
        self.assertEqual([g.cname for g in s.groups], ["ZelOneTS0"])
        a, b = s.groups[0].members
        self.assertEqual((a.name, a.ctype, a.optional, a.repeated), ("a", "ZelString", False, False))
        self.assertEqual((b.name, b.ctype, b.optional, b.repeated), ("b", "ZelVector_ZelInt", True, True))
        self.assertEqual((b.particle.min, b.particle.max), (0, UNBOUNDED))
        (c,) = s.order[0].attrs
        self.assertEqual((c.name, c.tinfo.kind, c.tinfo.ctype), ("c", "enum", "ZelOneColor"))
        self.assertEqual([(ge.name, ge.tinfo.ctype) for ge in s.element_order], [("t", "ZelOneT")])

    def test_the_default_of_an_enumeration(self):
        # zel:default, else a value named "unknown", else the first value.
        for values, annotation, default in [(["a", "b"], "", 0), (["a", "unknown", "b"], "", 1),
                                             (["a", "b", "c"], ' zel:default="c"', 2)]:
            with self.subTest(values=values, annotation=annotation):
                self.setUp()
                body = ('<xs:simpleType name="E"%s><xs:restriction base="xs:string">%s</xs:restriction></xs:simpleType>'
                        '<xs:element name="e" type="t:E"/>'
                        % (annotation, "".join('<xs:enumeration value="%s"/>' % v for v in values)))
                e = self.load(body).enums["E"]
                self.assertEqual((e.values, e.default), (values, default))


class Imports(testkit.SchemaTestCase):
    BASE = ('<xs:complexType name="B"><xs:sequence><xs:element name="x" type="xs:string"/></xs:sequence>'
            '</xs:complexType>')

    def importing(self, name, imported):
        return testkit.schema_text(
            "".join('<xs:import namespace="urn:base" schemaLocation="%s"/>' % i for i in imported) +
            '<xs:complexType name="U"><xs:sequence><xs:element name="b" type="base:B"/></xs:sequence></xs:complexType>'
            '<xs:element name="u" type="t:U"/>', prefix="Zel" + name, ns="urn:" + name.lower(),
            attrs='xmlns:base="urn:base"')

    def test_a_schema_imported_twice_is_read_once_and_its_types_keep_its_prefix(self):
        self.write("base.xsd", testkit.schema_text(self.BASE, prefix="ZelBase", ns="urn:base",
                                                   attrs='zel:options="types-only"'))
        self.write("left.xsd", self.importing("Left", ["base.xsd"]))
        self.write("right.xsd", self.importing("Right", ["base.xsd"]))
        left = reader.load_schema(self.folder + "/left.xsd")
        right = reader.load_schema(self.folder + "/right.xsd")
        self.assertIs(left.imports["urn:base"], right.imports["urn:base"])
        (b,) = left.groups[0].members
        self.assertEqual(b.ctype, "ZelBaseB")

    def test_a_missing_import_is_refused(self):
        path = self.write("lonely.xsd", self.importing("Lonely", ["none.xsd"]))
        self.assertIn("none.xsd: [Errno 2] No such file or directory", self.refusal(lambda: reader.load_schema(path)))


class Settings(testkit.SchemaTestCase):
    def test_a_namespace_setting_gives_the_namespace_of_the_code(self):
        attrs = 'zel:namespace-setting="one-namespace"'
        self.assertEqual(self.load(attrs=attrs).tns, "urn:one")
        self.setUp()
        reader.SETTINGS["one-namespace"] = "urn:elsewhere"
        s = self.load(attrs=attrs)
        self.assertEqual((s.tns, s.written_tns), ("urn:elsewhere", "urn:one"))


class ReferenceNames(testkit.SchemaTestCase):
    # Two imported elements of one name in one choice: zel:cname names each reference's member.
    OTHER = ('<xs:complexType name="M"><xs:sequence><xs:element name="x" type="xs:string"/></xs:sequence>'
             '</xs:complexType><xs:element name="m" type="%s:M"/>')

    def choice(self, cnames):
        for p in ("a", "b"):
            self.write(p + ".xsd", testkit.schema_text(self.OTHER % p, prefix="Zel" + p.upper(), ns="urn:" + p,
                                                       attrs='xmlns:%s="urn:%s"' % (p, p)))
        refs = "".join('<xs:element ref="%s:m"%s/>' % (p, ' zel:cname="%s"' % c if c else "")
                       for p, c in zip(("a", "b"), cnames))
        return self.write("one.xsd", testkit.schema_text(
            '<xs:import namespace="urn:a" schemaLocation="a.xsd"/><xs:import namespace="urn:b" schemaLocation="b.xsd"/>'
            '<xs:complexType name="T"><xs:choice>%s</xs:choice></xs:complexType><xs:element name="t" type="t:T"/>' % refs,
            attrs='xmlns:a="urn:a" xmlns:b="urn:b"'))

    def test_a_cname_names_the_member_of_a_reference(self):
        s = reader.load_schema(self.choice(["ZelAM", "ZelBM"]))
        self.assertEqual([m.name for m in s.groups[0].members], ["ZelAM", "ZelBM"])

    def test_the_choice_constants_take_the_member_names_of_shared_element_names(self):
        path = self.choice(["ZelAM", "ZelBM"])
        with open(path) as f:
            schema_text = f.read().replace('<xs:schema ', '<xs:schema zel:options="member-results type-setters prefixed-constants" ', 1)
        with open(path, "w") as f:
            f.write(schema_text)
        s = reader.load_schema(path)
        recs = layout.records_cached(s)
        choose_setter_forms(s, recs)
        header = family_generator(s)(s, recs, False)["ZelOneXsd.h"]
        self.assertIn("ZEL_ONE_TC0CHOICE_ZelAM = 1,", header)
        self.assertIn("ZEL_ONE_TC0CHOICE_ZelBM = 2,", header)

    def test_two_members_of_one_name_are_refused(self):
        path = self.choice(["", ""])
        self.assertIn("ZelOneTC0: two members named m; name one with zel:cname",
                      self.refusal(lambda: reader.load_schema(path)))


class Refusals(testkit.SchemaTestCase):
    # Each schema body (with the schema's own attributes) and the refusal it ends in.
    CASES = [
        ('<xs:element name="e" type="t:Missing"/>', "", "unknown type t:Missing"),
        ('<xs:simpleType name="D"><xs:restriction base="xs:int"><xs:totalDigits value="3"/></xs:restriction>'
         '</xs:simpleType><xs:element name="e" type="t:D"/>', "", "simpleType D: facet totalDigits is not read"),
        ('<xs:simpleType name="P"><xs:restriction base="xs:string"><xs:pattern value="(a"/></xs:restriction>'
         '</xs:simpleType><xs:element name="e" type="t:P"/>', "", "simpleType P: pattern (a"),
        ('<xs:include schemaLocation="other.xsd"/>', "", "xs:include is not read; import the schema"),
        (testkit.ONE_TYPE, 'zel:options="long-names"', "zel:options long-names is not an option of the generator"),
        (testkit.ONE_TYPE, 'zel:profile="soap"', "unknown zel:profile soap"),
        (testkit.ONE_TYPE, 'zel:options="enum-allocator"', "zel:options enum-allocator needs enum-contract"),
        (testkit.ONE_TYPE, 'zel:profile="xmpp" zel:options="types-only"',
         "zel:options and the xmpp profile are two families; choose one"),
    ]

    def test_what_is_not_read_is_refused_with_its_reason(self):
        for body, attrs, said in self.CASES:
            with self.subTest(said=said):
                self.setUp()
                path = self.write("bad.xsd", testkit.schema_text(body, attrs=attrs))
                self.assertIn(said, self.refusal(lambda: reader.load_schema(path)))


if __name__ == "__main__":
    unittest.main()
