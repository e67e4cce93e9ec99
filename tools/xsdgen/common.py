"""The files of a schema of the common shape (every schema but the xmpp profile's): the common
emitters write the header and the source, reading the signalling options where the shape
differs; the option families then add their declarations before the header's closing lines and
their definitions after the source, in the order of ADDITIONS; last, the configuration records
take the Assign of the types that declare none out of the header.
"""

from .header import before_tail, emit_header
from .source import emit_source
from .operations import exported, irregular
from .family_config import config_imported_assigns, config_without_assign
from .family_signalling import (
    check_record_names, family_header, family_source, family_verbs_header, family_verbs_source, group_verb_names)
from .family_portal import portal_family_header, portal_family_source
from .family_conference import conference_header, conference_source


# (declarations, definitions) that the option families add to a schema with zel:options, each
# a function of the schema giving its text (empty for a schema that chose none of its options),
# in the order their texts stand in the files.
ADDITIONS = [
    # The signalling family's constants, type setters and constructors; with the configuration
    # records' clones, unsharing steps and writers after them.
    (family_header, family_source),
    # The signalling family's choice kinds, group constructors, element writers and allocators.
    (family_verbs_header, family_verbs_source),
    # The portal family's constants, constructors from the required values and type setters.
    (portal_family_header, portal_family_source),
    # The conference-server family's constants, string twins, readers and instances.
    (conference_header, conference_source),
]


def generate(schema, recs, export):
    """The files of the schema ({name: text}), named after its prefix."""
    header = "%sXsd.h" % schema.prefix
    check_record_names(schema)
    header_text = emit_header(schema, recs)
    if "group-verb-names" in schema.options:
        schema.annotations.aliases.extend(group_verb_names(schema, header_text))
    added = "".join(declarations(schema) for declarations, _ in ADDITIONS) if schema.options else ""
    # An alias may name a function that an option family adds, too.
    extra_h, extra_cpp = irregular(schema, header_text + added)
    if extra_h:
        header_text = before_tail(header_text, extra_h + "\n")
    if schema.options:
        header_text = before_tail(header_text, added)
    if export:
        header_text = exported(header_text)
    before_values = config_imported_assigns if "config-records" in schema.options else None
    source_text = emit_source(schema, recs, header, before_values) + (("\n" + extra_cpp) if extra_cpp else "")
    if schema.options:
        source_text += "".join(definitions(schema) for _, definitions in ADDITIONS)
    if "config-records" in schema.options:
        header_text, source_text = config_without_assign(schema, header_text, source_text)
    return {header: header_text, "%sXsd.cpp" % schema.prefix: source_text}
