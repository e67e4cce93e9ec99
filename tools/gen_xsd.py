#!/usr/bin/env python3
"""Schema code generator: the command that the build runs (cmake/ZelXsd.cmake).

    gen_xsd.py [--set NAME=VALUE ...] [--export] SCHEMA.xsd OUTDIR
    gen_xsd.py --deps SCHEMA.xsd
    gen_xsd.py --validation-copies SCHEMA.xsd OUTDIR

The generator itself is the package tools/xsdgen (its first module says what each part owns).
"""

import sys

from xsdgen.cli import main

if __name__ == "__main__":
    sys.exit(main(sys.argv))
