"""What the unit tests beside the modules share: a small schema written into a temporary folder
and read as the command reads it (each test with the generator's caches empty), its generated
files, and the message of a refusal.
"""

import contextlib
import io
import os
import tempfile
import unittest

from . import handles, layout, reader
from .cli import family_generator
from .setters import choose_setter_forms

# The opening of a test schema: prefixes t (its own namespace), xs and zel.
SCHEMA_START = ('<?xml version="1.0"?>\n'
                '<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:zel="urn:tesmo:xsdgen"'
                ' xmlns:t="%(ns)s" targetNamespace="%(ns)s" elementFormDefault="qualified" zel:prefix="%(prefix)s"'
                ' %(attrs)s>\n')

# One complex type: a required text, an optional list of numbers and an enumerated attribute.
ONE_TYPE = '''
  <xs:simpleType name="Color">
    <xs:restriction base="xs:string"><xs:enumeration value="red"/><xs:enumeration value="dark green"/></xs:restriction>
  </xs:simpleType>
  <xs:complexType name="T">
    <xs:sequence>
      <xs:element name="a" type="xs:string"/>
      <xs:element name="b" type="xs:int" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
    <xs:attribute name="c" type="t:Color"/>
  </xs:complexType>
  <xs:element name="t" type="t:T"/>
'''


def schema_text(body, prefix="ZelOne", ns="urn:one", attrs=""):
    return SCHEMA_START % {"ns": ns, "prefix": prefix, "attrs": attrs} + body + "</xs:schema>\n"


class SchemaTestCase(unittest.TestCase):
    """A test over schemas written into its own folder."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        # One process reads one schema (and its imports); a test is such a process.
        for cache in (reader.SCHEMAS, reader.SETTINGS, reader.XMPP_STARTING_ENUMS, layout.RECORDS, handles.OWN_HANDLES):
            cache.clear()

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def load(self, body=ONE_TYPE, name="one.xsd", **kw):
        return reader.load_schema(self.write(name, schema_text(body, **kw)))

    def generate(self, body=ONE_TYPE, export=False, **kw):
        """{name: text} of the schema's generated files, as the command makes them."""
        schema = self.load(body, **kw)
        recs = layout.records_cached(schema)
        choose_setter_forms(schema, recs)
        return family_generator(schema)(schema, recs, export)

    def refusal(self, run):
        """The message of the refusal that run() ends in."""
        said = io.StringIO()
        with contextlib.redirect_stderr(said), self.assertRaises(SystemExit) as end:
            run()
        self.assertEqual(end.exception.code, 1)
        self.assertTrue(said.getvalue().startswith("gen_xsd: "), said.getvalue())
        return said.getvalue()[len("gen_xsd: "):].strip()
