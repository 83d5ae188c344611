#!/usr/bin/env python3
"""The fence between the layers: no layer's archive may need a symbol that
only a layer it does not build on defines.

    check-fence.py NM LAYER=ARCHIVE:DEP,DEP ...

Each LAYER names its archive and the layers it links directly (in the order
of the build, lowest first). A symbol the archive needs (undefined in one of
its objects) is fine when the archive itself or a layer beneath it defines
it, and when no layer defines it at all (the C++ runtime, curses); it is a
breach when only another layer (one above, or one beside) defines it. Every
breach is printed; the exit code is 1 when there is one.
"""

import subprocess
import sys


def symbols(nm, archive):
    """(defined, undefined) symbol names of an archive."""
    out = subprocess.run([nm, "-P", "-A", archive], check=True, capture_output=True, text=True).stdout
    defined, undefined = set(), {}
    for line in out.splitlines():
        # "archive[member]: name type value size"; a member's name may hold blanks.
        head, sep, rest = line.rpartition(": ")
        if not sep:
            continue
        fields = rest.split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        member = head[head.find("[") + 1:-1] if head.endswith("]") else head
        if kind in ("U", "w", "v"):
            undefined.setdefault(name, set()).add(member)
        else:
            defined.add(name)
    return defined, undefined


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    nm = argv[1]
    layers, archives, deps = [], {}, {}
    for arg in argv[2:]:
        layer, _, rest = arg.partition("=")
        archive, _, dep_list = rest.partition(":")
        layers.append(layer)
        archives[layer] = archive
        deps[layer] = [d for d in dep_list.split(",") if d]

    def beneath(layer):
        seen, todo = set(), [layer]
        while todo:
            for dep in deps[todo.pop()]:
                if dep not in seen:
                    seen.add(dep)
                    todo.append(dep)
        return seen

    table = {layer: symbols(nm, archives[layer]) for layer in layers}
    breaches = 0
    for layer in layers:
        allowed = {layer} | beneath(layer)
        defined_by = {}
        for other in layers:
            if other not in allowed:
                for name in table[other][0]:
                    defined_by.setdefault(name, other)
        below = set().union(*(table[l][0] for l in allowed))
        for name, members in sorted(table[layer][1].items()):
            if name in below or name not in defined_by:
                continue
            breaches += 1
            where = ", ".join(sorted(members))
            print(f"layer {layer} ({where}) needs {name}, which only layer {defined_by[name]} defines")
    if breaches:
        print(f"{breaches} symbol(s) cross the fence between the layers", file=sys.stderr)
        return 1
    print(f"fence holds: {len(layers)} layers, no call into a layer not beneath")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
