#!/usr/bin/env python3
"""The layer check passes a layered tree and fails, naming the fault, on each way of breaking
the layers. Each case builds a small source tree and a layers file in a temporary folder."""
import subprocess
import sys
import tempfile
from pathlib import Path

CHECK = sys.argv[1]

# (name, {file: text}, layers lines, expected exit code, expected text in the output)
CASES = [
    ('layered',
     {'A/ZelA.h': '#include "B/ZelB.h"\n', 'B/ZelB.h': '#include <stdint.h>\n'},
     ['zel_a dirs=A deps=zel_b', 'zel_b dirs=B deps='], 0, '2 libraries form layers'),
    ('declared cycle',
     {'A/ZelA.h': '', 'B/ZelB.h': ''},
     ['zel_a dirs=A deps=zel_b', 'zel_b dirs=B deps=zel_c', 'zel_c dirs=C deps=zel_a'], 1,
     'declared dependency cycle: zel_a -> zel_b -> zel_c -> zel_a'),
    ('include cycle through a source file',
     {'A/ZelA.cpp': '#include "B/ZelB.h"\n', 'B/ZelB.cpp': '  #  include "A/ZelA.h"\n'},
     ['zel_a dirs=A deps=zel_b', 'zel_b dirs=B deps='], 1, 'included dependency cycle: zel_a -> zel_b -> zel_a'),
    ('include not declared',
     {'A/ZelA.cpp': '#include "C/ZelC.h"\n', 'C/ZelC.h': ''},
     ['zel_a dirs=A deps=', 'zel_c dirs=C deps='], 1,
     'zel_a includes a header of zel_c (A/ZelA.cpp) but does not depend on it'),
    ('include covered through a declared layer',
     {'A/ZelA.cpp': '#include "C/ZelC.h"\n', 'B/ZelB.h': '', 'C/ZelC.h': ''},
     ['zel_a dirs=A deps=zel_b', 'zel_b dirs=B deps=zel_c', 'zel_c dirs=C deps='], 0, '3 libraries form layers'),
    ('one library of several folders includes itself freely',
     {'Os/ZelOs.cpp': '#include "Utils/ZelU.h"\n', 'Utils/ZelU.cpp': '#include "Os/ZelOs.h"\n'},
     ['zel_base dirs=Os,Utils deps='], 0, '1 libraries form layers'),
    ('tests may include anything',
     {'A/ZelA_test.cpp': '#include "B/ZelB.h"\n', 'B/ZelB.h': '#include "A/ZelA.h"\n', 'A/ZelA.h': ''},
     ['zel_a dirs=A deps=', 'zel_b dirs=B deps=zel_a'], 0, '2 libraries form layers'),
]

failures = 0
for name, files, layers, code, text in CASES:
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp) / 'src'
        for rel, body in files.items():
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            (root / rel).write_text(body)
        for lib in layers:
            for folder in lib.split('dirs=')[1].split()[0].split(','):
                (root / folder).mkdir(parents=True, exist_ok=True)
        (Path(tmp) / 'layers.txt').write_text('\n'.join(layers) + '\n')
        run = subprocess.run([sys.executable, "-S", CHECK, str(Path(tmp) / 'layers.txt'), str(root)],
                             capture_output=True, text=True)
        out = run.stdout + run.stderr
        if run.returncode != code or text not in out or 'Traceback' in out:
            failures += 1
            print(f'FAIL {name}: exit {run.returncode} (wanted {code}), output:\n{out}')
        else:
            print(f'ok   {name}')
sys.exit(1 if failures else 0)
