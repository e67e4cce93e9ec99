"""TODO."""

import sys



def fail(msg):
    sys.stderr.write("gen_xsd: %s\n" % msg)
    sys.exit(1)
