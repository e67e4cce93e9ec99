"""How the generator refuses what it cannot turn into code: one line on standard error,
"gen_xsd: <what was refused>", and a failing exit status, before any file is written (the
refusal tests of tests/xsd read that line). Every module refuses through fail().
"""

import sys



def fail(msg):
    sys.stderr.write("gen_xsd: %s\n" % msg)
    sys.exit(1)
