"""The command line of tools/gen_xsd.py, and the one place that chooses which family makes a
schema's files (family_generator):

    gen_xsd.py [--set NAME=VALUE ...] [--export] SCHEMA.xsd OUTDIR
                 writes the schema's generated header and source into OUTDIR
    gen_xsd.py --deps SCHEMA.xsd
                 prints the schemas it imports ("import PATH") and its hand-written files
                 ("source PATH"), for the build
    gen_xsd.py --validation-copies SCHEMA.xsd OUTDIR
                 writes the copies of the schema and its imports that tests validate against

--set gives a build setting that zel:namespace-setting names; --export marks the header's
functions ZEL_EXPORT, for a header installed with the library.
"""

import os
import sys

from .reader import SETTINGS, load_schema
from .output import write_outputs
from .layout import imported_schemas, records_cached
from .setters import choose_setter_forms
from .common import generate as generate_common
from .family_xmpp import generate as generate_xmpp
from .validation import write_validation_copies


def main(argv):
    if len(argv) == 4 and argv[1] == "--validation-copies":
        # For tests: the copies of the schema and its imports that xmllint validates written
        # documents against, "<name>.xsd" (long names) and "<name>-compact.xsd".
        write_validation_copies(load_schema(argv[2]), argv[3])
        return 0
    if len(argv) == 3 and argv[1] == "--deps":
        # For the build: the schemas this one imports, then the hand-written files beside it.
        schema = load_schema(argv[2])
        for other in imported_schemas(schema):
            print("import %s" % other.path)
        for src in schema.annotations.sources:
            print("source %s" % src)
        return 0
    while len(argv) > 2 and argv[1] == "--set":
        name, eq, value = argv[2].partition("=")
        if not name or not eq or not value:
            sys.stderr.write("gen_xsd: --set takes NAME=VALUE, not %s\n" % argv[2])
            return 2
        SETTINGS[name] = value
        argv = argv[:1] + argv[3:]
    export = len(argv) == 4 and argv[1] == "--export"
    if export:
        argv = argv[:1] + argv[2:]
    if len(argv) != 3:
        sys.stderr.write("usage: gen_xsd.py [--set NAME=VALUE ...] [--export] SCHEMA.xsd OUTDIR | --deps SCHEMA.xsd\n")
        return 2
    schema = load_schema(argv[1])
    recs = records_cached(schema)
    choose_setter_forms(schema, recs)
    os.makedirs(argv[2], exist_ok=True)
    write_outputs(argv[2], family_generator(schema)(schema, recs, export))
    return 0


def family_generator(schema):
    """The function that makes the schema's files ({name: text}): its profile's own, else the
    common shape's with the option families' additions (see "Adding a family" in the package's
    first module)."""
    return generate_xmpp if schema.xmpp else generate_common
