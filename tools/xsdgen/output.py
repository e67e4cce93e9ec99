"""Emission output: Out, the line collector every emitter writes into, and write_outputs, which
writes the generated files and leaves a file whose text is unchanged as it is, so that the
build does not compile it again.
"""

import os



class Out:
    def __init__(self):
        self.lines = []

    def __call__(self, text=""):
        self.lines.append(text)

    def text(self):
        return "\n".join(self.lines) + "\n"


def write_outputs(outdir, files):
    """Writes each generated file (name: text) into outdir, leaving one whose text is unchanged
    as it is, so that the build does not compile it again."""
    for name, text in files.items():
        path = os.path.join(outdir, name)
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
