"""TODO."""

import os
import sys

from .reader import SETTINGS, load_schema
from .output import write_outputs
from .layout import imported_schemas, records_cached
from .header import emit_header
from .source import emit_source
from .operations import exported, irregular
from .family_config import config_without_assign
from .family_signalling import check_record_names, family_header, family_source, family_verbs_header, family_verbs_source, group_verb_names
from .family_portal import portal_family_header, portal_family_source
from .family_xmpp import xmpp_main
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
    for r in recs:
        r.member_results = "member-results" in schema.options
        r.raised_names = "raised-setter-names" in schema.options
        r.cstr_setters = "cstr-setters" in schema.options
        r.scalar_setters = "scalar-setters" in schema.options
    os.makedirs(argv[2], exist_ok=True)
    if schema.xmpp:
        return xmpp_main(schema, recs, argv[2], export)
    header = "%sXsd.h" % schema.prefix
    check_record_names(schema)
    header_text = emit_header(schema, recs)
    if "group-verb-names" in schema.options:
        schema.annotations.aliases.extend(group_verb_names(schema, header_text))
    extra_h, extra_cpp = irregular(schema, header_text)
    tail = "#ifdef __cplusplus\n}\n#endif\n\n#endif\n"
    assert header_text.endswith(tail)
    if extra_h:
        header_text = header_text[:-len(tail)] + extra_h + "\n" + tail
    if schema.options:
        header_text = (header_text[:-len(tail)] + family_header(schema) + family_verbs_header(schema) +
                       portal_family_header(schema) + tail)
    if export:
        header_text = exported(header_text)
    source_text = emit_source(schema, recs, header) + (("\n" + extra_cpp) if extra_cpp else "")
    if schema.options:
        source_text += family_source(schema) + family_verbs_source(schema) + portal_family_source(schema)
    if "config-records" in schema.options:
        header_text, source_text = config_without_assign(schema, header_text, source_text)
    write_outputs(argv[2], {header: header_text, "%sXsd.cpp" % schema.prefix: source_text})
    return 0
