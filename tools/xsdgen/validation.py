"""Copies of a schema for a validating reader (xmllint --schema), for --validation-copies: what the
writers write, in long and in compact names. The long copy is the schema itself, but for
elements that the profile writes in the target namespace ("local-names"), which the copy
declares qualified; the compact copy also renames each element that is written under its
zel:alias. Imported schemas are copied beside it the same way and the imports point at the
copies.
"""

import os
import re

from .errors import fail
from .model import XS, ZEL
from .reader import read_with_prefixes
from .layout import imported_schemas


def validation_copy_name(schema, compact):
    stem = os.path.splitext(os.path.basename(schema.path))[0]
    return stem + ("-compact" if compact else "") + ".xsd"


def validation_copy(schema, compact):
    with open(schema.path, encoding="utf-8") as f:
        text = f.read()
    _, prefixes = read_with_prefixes(schema.path)
    xs = [p for p, uri in prefixes.items() if uri == XS[1:-1]]
    if len(xs) != 1 or not xs[0]:
        fail("%s: a copy for validation needs one prefix bound to the XML Schema namespace" % schema.path)
    xs = xs[0]
    zel = [p for p, uri in prefixes.items() if uri == ZEL[1:-1]]
    alias_attr = re.compile(r'\s%s:alias="([^"]*)"' % re.escape(zel[0])) if zel else None

    def import_location(m):
        tag = m.group(0)
        ns = re.search(r'\snamespace="([^"]*)"', tag)
        other = schema.imports.get(ns.group(1) if ns else "")
        if other is None:
            return tag
        return re.sub(r'schemaLocation="[^"]*"', 'schemaLocation="%s"' % validation_copy_name(other, compact), tag)

    text = re.sub(r"<%s:import\b[^>]*>" % re.escape(xs), import_location, text)
    if "local-names" in schema.options:
        text = text.replace('elementFormDefault="unqualified"', 'elementFormDefault="qualified"')
    if "other-wildcard-copies" in schema.options:
        # libxml2 holds XSD 1.0's particle attribution: a wildcard of any namespace after optional
        # elements of the schema's own is ambiguous to it, one of other namespaces is not.
        text = re.sub(r'(<%s:any\b[^>]*\snamespace=")##any(")' % re.escape(xs), r"\1##other\2", text)
    if not compact or alias_attr is None:
        return text

    def element(m):
        tag = m.group(0)
        alias = alias_attr.search(tag)
        name = re.search(r'\sname="([^"]*)"', tag)
        ref = re.search(r'\sref="([^"]*)"', tag)
        if ref is not None:
            if alias is not None:
                fail("%s: a reference to %s written under another name cannot be declared in a copy"
                     % (schema.path, ref.group(1)))
            owner, local = schema.owner(ref.group(1))
            target = owner.elements.get(local) if owner is not None else None
            if target is not None and target.alias and owner.compact:
                prefix = ref.group(1)[:-len(local)]
                tag = tag.replace(ref.group(0), ' ref="%s%s"' % (prefix, target.alias))
            return tag
        if alias is None or name is None:
            return tag
        ge = schema.elements.get(name.group(1))
        writes = schema.compact if ge is not None and ge.alias == alias.group(1) else "short-names" in schema.options
        if not writes:
            return tag
        return tag.replace(name.group(0), ' name="%s"' % alias.group(1))

    text = re.sub(r"<%s:element\b[^>]*>" % re.escape(xs), element, text)
    return text


def write_validation_copies(schema, outdir):
    os.makedirs(outdir, exist_ok=True)
    for s in imported_schemas(schema) + [schema]:
        for compact in (False, True):
            with open(os.path.join(outdir, validation_copy_name(s, compact)), "w", encoding="utf-8") as f:
                f.write(validation_copy(s, compact))
