"""The names of generated code: C identifiers, the descriptor records' hash, literals and the
names that writers write under the compact flag."""

import unittest

from . import names, testkit
from .model import GlobalElement


class CNames(unittest.TestCase):
    def test_identifiers(self):
        for xsd, c in [("plain", "plain"), ("jid-multi", "jid_multi"), ("a.b c", "a_b_c"), ("3d", "_3d"),
                       ("under_score", "under_score")]:
            with self.subTest(xsd=xsd):
                self.assertEqual(names.ident(xsd), c)

    def test_xmpp_identifiers_split_on_dashes_and_underscores(self):
        for xsd, type_name, member in [("jid-multi", "JidMulti", "jidMulti"),
                                       ("text_single", "TextSingle", "textSingle"),
                                       ("x", "X", "x"), ("stanza-id", "StanzaId", "stanzaId")]:
            with self.subTest(xsd=xsd):
                self.assertEqual(names.xmpp_ident(xsd), type_name)
                self.assertEqual(names.xmpp_member(xsd), member)

    def test_a_word_of_cpp_is_refused_as_a_member_name(self):
        class Schema:
            source = "X/x.xsd"
        case = testkit.SchemaTestCase()
        self.assertEqual(case.refusal(lambda: names.xmpp_checked(Schema, "default")),
                         "X/x.xsd: the member name default is a word of C++; give it a zel:cname")
        self.assertEqual(names.xmpp_checked(Schema, "defaults"), "defaults")

    def test_raised_setter_names(self):
        for xsd, raised in [("local-part", "LocalPart"), ("trIP", "TrIP"), ("a_b-c", "ABC")]:
            with self.subTest(xsd=xsd):
                self.assertEqual(names.raised(xsd), raised)

    def test_descriptor_record_names(self):
        class Type:
            cname = "ZelBadEntity"

        class Schema:
            options = set()
        self.assertEqual(names.type_record(Schema, Type), "ZelBadEntityType")
        Schema.options = {"complex-type-records"}
        self.assertEqual(names.type_record(Schema, Type), "ZelBadEntityComplexType")


class Literals(unittest.TestCase):
    def test_hash_of_local_names_reads_bytes_as_signed_chars(self):
        # The parser's hash over the name's bytes as the runtime's plain (signed) chars.
        e_acute = ((-61 & 0xFFFFFFFF) * 33 - 87) & 0xFFFFFFFF  # the bytes C3 A9
        for name, h in [("", 0), ("a", 97), ("ab", 97 * 33 + 98), ("\u00e9", e_acute)]:
            with self.subTest(name=name):
                self.assertEqual(names.hash33(name), h)

    def test_c_strings_escape_what_c_would_read_otherwise(self):
        for text, literal in [("plain", '"plain"'), ('say "hi"', r'"say \"hi\""'), ("back\\slash", r'"back\\slash"')]:
            with self.subTest(text=text):
                self.assertEqual(names.cstr(text), literal)

    def test_xml_text_escapes_markup(self):
        self.assertEqual(names.xml_text("a<b & c>d"), "a&lt;b &amp; c&gt;d")


class WrittenNames(unittest.TestCase):
    def test_a_root_is_written_under_its_alias_with_the_flag_in_a_compact_schema(self):
        ge = GlobalElement("message", "Message", None)
        ge.alias = "m"

        class Schema:
            compact = True
        self.assertEqual(names.root_name(Schema, ge), 'flag != 0 ? "m" : "message"')
        Schema.compact = False
        self.assertEqual(names.root_name(Schema, ge), '"message"')
        ge.alias = ""
        Schema.compact = True
        self.assertEqual(names.root_name(Schema, ge), '"message"')


if __name__ == "__main__":
    unittest.main()
