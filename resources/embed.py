#!/usr/bin/env python3
"""Writes a C++ file that holds files as byte arrays.

usage: embed.py OUTPUT.cpp NAME=PATH...
The names are kept in the given order; ResourceFiles() lists them.
"""
import sys


def main():
    out = sys.argv[1]
    entries = [a.split("=", 1) for a in sys.argv[2:]]
    lines = ['#include "resources/embedded_files.h"', "", "namespace {", ""]
    for i, (_, path) in enumerate(entries):
        with open(path, "rb") as f:
            data = f.read()
        lines.append(f"const unsigned char kData{i}[] = {{")
        for k in range(0, len(data), 20):
            lines.append("  " + ",".join(str(b) for b in data[k:k + 20]) + ",")
        lines.append("};")
    lines.append("")
    lines.append("const EmbeddedFile kFiles[] = {")
    for i, (name, _) in enumerate(entries):
        lines.append(f'  {{"{name}", kData{i}, sizeof(kData{i})}},')
    lines += ["};", "", "}  // namespace", "",
              "std::span<const EmbeddedFile> ResourceFiles() { return kFiles; }", ""]
    with open(out, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
