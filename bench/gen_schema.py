#!/usr/bin/env python3
"""Writes a seeded synthetic TDL message set for benchmarking the compiler.

The set holds N top-level definitions, split into a main file (module `app`)
and K library files (modules `lib1` .. `libK`). Every definition looks like a
message of a real protocol: 8 to 12 members of mixed kinds with value ranges,
masks, cardinalities, tags and untagged members, one inline structure, one
union, two links to earlier definitions (some of them into other modules) and,
for about half of the definitions, version brackets at the end of the member
list. Plug extensions are spread between the definitions and grafted into
several targets each, in the same module and in other modules.

Every file compiles without a diagnostic and without a resolution error; the
only console lines after the totals are the "has not been referenced"
warnings for the last definition of each library. The output depends only on
N, K and the seed.

Usage: gen_schema.py -n N [-k K] [--seed S] -o DIR
Writes DIR/main.tdl and DIR/lib1.tdl .. DIR/libK.tdl and prints their paths,
main file first, one per line.
"""

import argparse
import os
import random
import sys

# Member names: plain words that are no C or C++ keyword, some with a hyphen
# (which the compiler turns into '_' for generated identifiers).
WORDS = [
    "id", "seq", "amount", "price", "status", "created", "updated", "owner",
    "label", "flags", "checksum", "payload", "origin", "route", "region",
    "timeout", "retries", "priority", "account", "currency", "quantity",
    "comment", "reason", "channel", "session", "token", "version-no",
    "trace-id", "user-name", "host-addr", "peer-addr", "valid-from",
    "valid-to", "expiry", "deadline", "weight", "height", "width", "colour",
    "code", "index", "offset", "length", "digest", "nonce", "locale",
    "country", "city", "street", "postcode", "phone", "email", "vendor",
    "product", "batch", "lot", "serial", "model", "firmware", "level",
]

# (keyword, list of value-constraint texts or None) for scalar members.
SCALARS = [
    ("int", ["<0..255>", "<-^7..^7>", "<0x10..0xFFFF>", "<1..^24>", "<-128..127>", "<0..^32>"]),
    ("int", None),
    ("bool", None),
    ("ascii", None),
    ("unquoted-ascii", None),
    ("unicode", None),
    ("bytearray", None),
    ("ipv4addr", None),
    ("ipv6addr", None),
    ("date", None),
    ("time", None),
    ("embedded", None),
    ("void", None),
]

CARDINALITIES = ["[0..*]", "[1..*]", "[3]", "[*]", "[0..7]", "[2..16]"]
# Inside version brackets the lower bound is fixed at 0, so only forms that
# name it explicitly are used there.
BRACKET_CARDINALITIES = ["[0..*]", "[0..4]", "[0..1]"]
CONSTS = ["<0x0100>", "<7>", "<VERSION_2>", "<0x7F>"]
COMMENTS = [
    "// carried over from the previous revision",
    "// see the interface control document",
    "/* filled in by the gateway */",
    "// optional in practice",
]


class Def:
    """What later definitions and plugs need to know of one definition."""

    __slots__ = ("module", "name", "index")

    def __init__(self, module, name, index):
        self.module = module
        self.name = name
        self.index = index

    def ref(self, from_module):
        if from_module == self.module:
            return self.name
        return "%s::%s" % (self.module, self.name)


class Writer:
    """Collects lines and writes them to the file in large blocks."""

    def __init__(self, path):
        self.file = open(path, "w", encoding="ascii", newline="\n")
        self.parts = []
        self.size = 0

    def line(self, text):
        self.parts.append(text)
        self.size += 1
        if self.size >= 20000:
            self.flush()

    def flush(self):
        if self.parts:
            self.file.write("\n".join(self.parts))
            self.file.write("\n")
            self.parts = []
            self.size = 0

    def close(self):
        self.flush()
        self.file.close()


class Generator:
    def __init__(self, rng, modules, counts):
        self.rng = rng
        self.modules = modules  # module names, main first
        self.counts = counts    # definitions per module
        self.defs = {m: [] for m in modules}
        self.plug_no = 0

    # -- members ---------------------------------------------------------

    def member_names(self, count):
        """count distinct member names for one block."""
        picked = self.rng.sample(WORDS, count)
        return picked

    def scalar(self, w, indent, name, tag, in_brackets, plugin=False):
        rng = self.rng
        if rng.random() < 0.05:
            text = "const " + rng.choice(CONSTS)
        else:
            kind, ranges = rng.choice(SCALARS)
            text = kind
            if ranges is not None:
                text += " " + rng.choice(ranges)
        text += " " + name
        if rng.random() < 0.25:
            text += " " + rng.choice(BRACKET_CARDINALITIES if in_brackets else CARDINALITIES)
        if tag is not None:
            text += " as " + tag
        if plugin:
            text += " plugin"
        text += ";"
        if rng.random() < 0.08:
            text += "   " + rng.choice(COMMENTS)
        w.line(indent + text)

    def link(self, w, indent, target, from_module, name, tag, in_brackets):
        text = target.ref(from_module) + " " + name
        if self.rng.random() < 0.3:
            text += " " + self.rng.choice(BRACKET_CARDINALITIES if in_brackets else CARDINALITIES)
        if tag is not None:
            text += " as " + tag
        w.line(indent + text + ";")

    def inline_struct(self, w, indent, tag):
        rng = self.rng
        head = "struct part"
        if rng.random() < 0.2:
            head += " [0..*]"
        if tag is not None:
            head += " as " + tag
        w.line(indent + head + " {")
        inner = indent + "    "
        names = self.member_names(rng.randint(2, 4))
        untagged = 1 if rng.random() < 0.3 else 0
        for i, name in enumerate(names):
            self.scalar(w, inner, name, "?" if i < untagged else None, False)
        w.line(indent + "};")

    def union(self, w, indent, tag):
        rng = self.rng
        head = "union choice"
        if tag is not None:
            head += " as " + tag
        w.line(indent + head + " {")
        inner = indent + "    "
        w.line(inner + "ipv4addr v4 as h4;")
        w.line(inner + "ipv6addr v6 as h6;")
        if rng.random() < 0.5:
            w.line(inner + "ascii host-name as hn;")
        w.line(indent + "};")

    def link_targets(self, module, index):
        """Two earlier definitions for definition `index` of `module`."""
        rng = self.rng
        own = self.defs[module]
        targets = []
        if own:
            targets.append(own[-1])
        # The second link goes into another module a third of the time:
        # the main file into any library, a library into the one before it.
        mi = self.modules.index(module)
        other = None
        if rng.random() < 0.33:
            if mi == 0 and len(self.modules) > 1:
                other = rng.choice(self.modules[1:])
            elif mi > 1:
                other = self.modules[mi - 1]
        if other is not None and self.defs[other]:
            # Libraries are written before the main file, each after the one
            # before it, so the other module is complete here.
            targets.append(rng.choice(self.defs[other]))
        if len(targets) < 2 and len(own) > 1:
            targets.append(own[rng.randrange(len(own) - 1)])
        return targets

    # -- definitions -----------------------------------------------------

    def definition(self, w, module, index, prefix):
        rng = self.rng
        name = "%s_%d" % (prefix, index)
        if rng.random() < 0.15:
            w.line("// %s: %s" % (name, rng.choice(COMMENTS)[3:]))
        kind = "union" if rng.random() < 0.1 else "struct"
        head = "%s %s" % (kind, name)
        if rng.random() < 0.4:
            head += " as %s%d" % (prefix[0], index)
        w.line(head + " {")
        indent = "    "

        total = rng.randint(8, 12)
        links = self.link_targets(module, index)
        # Fixed members: the inline structure, the union and the links; the
        # rest are scalars. Untagged members come first, then the others in a
        # shuffled order; the last few may stand in version brackets.
        fixed = ["struct", "union"] + ["link"] * len(links)
        scalars = max(total - len(fixed), 0)
        untagged = rng.choice((0, 0, 1, 1, 2))
        untagged = min(untagged, scalars)
        rest = fixed + ["scalar"] * (scalars - untagged)
        rng.shuffle(rest)
        order = ["scalar"] * untagged + rest
        names = self.member_names(len(order))
        brackets_at = len(order)
        if rng.random() < 0.5:
            brackets_at = len(order) - rng.randint(1, min(3, len(order) - untagged))
        two_groups = rng.random() < 0.3
        link_no = 0
        in_brackets = False
        for pos, what in enumerate(order):
            if pos == brackets_at:
                w.line(indent + "[")
                in_brackets = True
            elif in_brackets and two_groups and pos == brackets_at + 1:
                w.line(indent + "]")
                w.line(indent + "[")
            is_untagged = pos < untagged
            tag = "?" if is_untagged else (("t%d" % pos) if rng.random() < 0.5 else None)
            if what == "scalar":
                self.scalar(w, indent, names[pos], tag, in_brackets,
                            plugin=(not is_untagged and rng.random() < 0.03))
            elif what == "struct":
                self.inline_struct(w, indent, tag)
            elif what == "union":
                self.union(w, indent, tag)
            else:
                target = links[link_no]
                link_no += 1
                self.link(w, indent, target, module, names[pos] + "-ref", tag, in_brackets)
        if in_brackets:
            w.line(indent + "]")
        w.line("};")
        w.line("")
        self.defs[module].append(Def(module, name, index))

    def plug(self, w, module):
        """A plug extension grafted into 2 to 4 paths drawn at random, each kept once."""
        rng = self.rng
        self.plug_no += 1
        no = self.plug_no
        own = self.defs[module]
        w.line("plug")
        w.line("    time stamp-%d as ts%d;" % (no, no))
        w.line("    ascii <0..64> note-%d [0..1] as nt%d;" % (no, no))
        if rng.random() < 0.5:
            # Links in a plug body are expanded in the module the copy lands
            # in, so they always name their module.
            target = rng.choice(own)
            w.line("    %s::%s source-%d as src%d;" % (target.module, target.name, no, no))
        if rng.random() < 0.5:
            w.line("    struct audit-%d as au%d {" % (no, no))
            w.line("        ascii who;")
            w.line("        date when;")
            w.line("    };")
        # A path drawn twice would graft the body twice into one list, where
        # its members repeat their tags: each path is kept once.
        targets = []

        def add(path):
            if path not in targets:
                targets.append(path)

        for _ in range(rng.randint(2, 4)):
            r = rng.random()
            if r < 0.25 and len(self.modules) > 1:
                other = rng.choice([m for m in self.modules if m != module])
                pool = self.defs[other]
                if pool:
                    add("%s::%s" % (other, rng.choice(pool).name))
                    continue
            target = rng.choice(own)
            if r < 0.55:
                add(target.name + ".part")
            else:
                add(target.name)
        w.line("into " + ", ".join(targets) + ";")
        w.line("")

    def module_file(self, path, module, prefix, count, header):
        w = Writer(path)
        for line in header:
            w.line(line)
        w.line("module " + module)
        for other in self.modules:
            if other != module and self.defs[other]:
                w.line("import %s;" % other)
        w.line("")
        next_plug = self.rng.randint(5, 30)
        for i in range(count):
            self.definition(w, module, i, prefix)
            if i + 1 == next_plug:
                self.plug(w, module)
                next_plug += self.rng.randint(10, 40)
        w.close()


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("-n", type=int, required=True, help="number of top-level definitions")
    ap.add_argument("-k", type=int, default=0, help="number of library files")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("-o", required=True, help="output directory")
    args = ap.parse_args(argv)
    if args.n < 1 or args.k < 0:
        ap.error("need n >= 1 and k >= 0")
    os.makedirs(args.o, exist_ok=True)

    rng = random.Random(args.seed)
    libs = ["lib%d" % i for i in range(1, args.k + 1)]
    modules = ["app"] + libs
    # The main file holds half of the definitions, the libraries share the
    # other half.
    per_lib = args.n // (2 * args.k) if args.k else 0
    if args.k and per_lib == 0:
        ap.error("n must be at least 2k")
    main_count = args.n - per_lib * args.k
    counts = [main_count] + [per_lib] * args.k
    gen = Generator(rng, modules, counts)

    paths = [os.path.join(args.o, "main.tdl")] + [os.path.join(args.o, m + ".tdl") for m in libs]
    # Libraries first, each after the one it links into, so that every link
    # and every plug target names a definition that exists; the main file
    # links into all of them.
    for i, lib in enumerate(libs, start=1):
        gen.module_file(paths[i], lib, "l%d_rec" % i, per_lib,
                        ["// Library %s of the synthetic message set" % lib])
    gen.module_file(paths[0], "app", "msg", main_count, [
        "// Synthetic message set: %d definitions in %d file(s), seed %d"
        % (args.n, args.k + 1, args.seed),
        "// Written by bench/gen_schema.py for benchmarking the compiler.",
    ])
    for p in paths:
        print(p)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
