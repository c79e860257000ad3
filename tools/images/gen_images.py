#!/usr/bin/env python3
"""Generates the driver's code-image tables from tools/images/manifest.json.

    python3 tools/images/gen_images.py            write the generated files
    python3 tools/images/gen_images.py --check    fail when a generated file is missing or stale,
                                                   or when a record breaks its own shape

Synthetic words are deterministic: each record's stand-in words come from a xorshift generator
seeded with the CRC-32 of the record's name, then every documented constraint of the record is
applied (fixed first words, shared prefixes, the 0xE0nn opening of the enable-register images,
data words with a zero low byte, a given number of zero words, fixed entries). A record whose
origin is "maker" takes its words from the file it names instead; its count and its documented
words are checked, nothing is made up.
"""
import json
import os
import re
import sys
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
MANIFEST = os.path.join(ROOT, "tools", "images", "manifest.json")

OUTPUTS = {
    "phy": ("src/phy_patch/phy_patch_images", "PhyPatchImageCatalogue",
            "PHY code patch images"),
    "mcu": ("src/firmware/mcu_images", "McuImageCatalogue",
            "MAC microcontroller and protocol-offload images"),
}
ORIGIN_HEADER = "tools/qxe-sim/image_origin.h"


class ManifestError(Exception):
    pass


def num(text):
    return int(text, 16) if isinstance(text, str) else int(text)


class Rng:
    def __init__(self, name):
        self.state = zlib.crc32(name.encode()) or 0x9E3779B9

    def next16(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return (x >> 8) & 0xFFFF


def expand_index(spec, name):
    if "first" in spec:
        return [(num(spec["first"]) + i * spec["step"]) & 0xFFFF for i in range(spec["count"])]
    if "runs" in spec:
        out = []
        for run in spec["runs"]:
            lo, _, hi = run.partition("-")
            lo = num(lo)
            hi = num(hi) if hi else lo
            if hi < lo:
                raise ManifestError(f"{name}: run {run} goes backwards")
            out.extend(range(lo, hi + 1))
        return out
    if "lists" in spec:
        out = []
        for part in spec["lists"]:
            out.extend(expand_index(part, name))
        return out
    if "synthetic_ascending" in spec:
        return None
    raise ManifestError(f"{name}: unknown index form")


def synthetic_ascending(spec, count, rng, name):
    first, last = num(spec["first"]), num(spec["last"])
    must = sorted(num(m) for m in spec.get("must", []))
    lo, hi = (num(v) for v in spec.get("empty_between", ["0", "0"]))
    allowed_inside = {num(v) for v in spec.get("except", [])}
    fixed = sorted(set(must) | {first, last})
    pool = [i for i in range(first + 1, last)
            if i not in fixed and not (lo < i < hi and i not in allowed_inside)]
    need = count - len(fixed)
    if need < 0 or need > len(pool):
        raise ManifestError(f"{name}: {count} indexes do not fit the documented range")
    chosen = set()
    while len(chosen) < need:
        chosen.add(pool[rng.next16() % len(pool)])
    return sorted(set(fixed) | chosen)


def read_maker_file(record):
    path = os.path.join(ROOT, record["file"])
    rows = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                rows.append([int(tok, 16) for tok in line.split()])
    return rows


def range_end(record):
    m = re.search(r"0x([0-9A-Fa-f]{4})-0x([0-9A-Fa-f]{4})", record.get("target", ""))
    return (int(m.group(1), 16), int(m.group(2), 16)) if m else None


def build(manifest):
    records = {r["name"]: r for r in manifest["records"]}
    if len(records) != len(manifest["records"]):
        raise ManifestError("two records share a name")
    built = {}

    def words_of(name):
        if name not in built:
            make(records[name])
        return built[name]

    def make(r):
        name, kind, origin = r["name"], r["kind"], r["origin"]
        rng = Rng(name)
        cons = r.get("constraints", {})
        result = {"record": r, "origin": origin}
        if kind == "none":
            built[name] = result
            return
        if kind == "stores":
            result["stores"] = [(num(a), num(v), int(b)) for a, v, b in r["stores"]]
            built[name] = result
            return
        count = r["count"]
        if kind == "words":
            if origin == "printed":
                words = [num(w) for w in r["words"]]
            elif origin == "same-as":
                other = words_of(r["same_as"])
                words = list(other["words"])
                result["origin"] = other["origin"]
                result["alias"] = r["same_as"]
            elif origin == "maker":
                words = [row[0] for row in read_maker_file(r)]
            elif origin == "synthetic":
                if "one_word_from" in cons:
                    src = cons["one_word_from"]
                    words = list(words_of(src["record"])["words"])
                    i = src["index"]
                    words[i] = (words[i] ^ (rng.next16() | 1)) & 0xFFFF
                else:
                    words = [rng.next16() for _ in range(count)]
                    if "prefix" in cons:
                        prefix = words_of(cons["prefix"])["words"]
                        words[:len(prefix)] = prefix
                    if "open_e0nn" in cons:
                        nn = 0x08
                        for k in range(cons["open_e0nn"]):
                            words[k] = 0xE000 | nn
                            nn += 1 + rng.next16() % 24
                    for k, w in enumerate(cons.get("first_words", [])):
                        words[k] = num(w)
                    if "differs_from" in cons and words == words_of(cons["differs_from"])["words"]:
                        words[-1] ^= 0x0001
            else:
                raise ManifestError(f"{name}: unknown origin {origin}")
            result["words"] = words
        elif kind == "pairs":
            if origin == "printed":
                index = [num(a) for a, _ in r["pairs"]]
                data = [num(d) for _, d in r["pairs"]]
            elif origin == "derived":
                src = words_of(r["derived"]["from"])
                drop = num(r["derived"]["without_index"])
                keep = [k for k, i in enumerate(src["index"]) if i != drop]
                index = [src["index"][k] for k in keep]
                data = [src["data"][k] for k in keep]
                result["origin"] = src["origin"]
            elif origin == "maker":
                rows = read_maker_file(r)
                index = [row[0] for row in rows]
                data = [row[1] for row in rows]
            elif origin == "synthetic":
                index = expand_index(r["index"], name)
                if index is None:
                    index = synthetic_ascending(r["index"]["synthetic_ascending"], count, rng, name)
                    result["index_synthetic"] = True
                data = [rng.next16() for _ in index]
                if cons.get("low_byte_zero"):
                    data = [(d & 0xFF00) or 0x0100 for d in data]
                zeros = cons.get("zero_data_words")
                if zeros is not None:
                    data = [d or 1 for d in data]
                    slots = set()
                    while len(slots) < zeros:
                        slots.add(rng.next16() % len(data))
                    for s in slots:
                        data[s] = 0
                for fi, fd in cons.get("fixed_pairs", []):
                    data[index.index(num(fi))] = num(fd)
            else:
                raise ManifestError(f"{name}: unknown origin {origin}")
            result["index"], result["data"] = index, data
        if "stores" in r:
            result["stores"] = [(num(a), num(v), int(b)) for a, v, b in r["stores"]]
        built[name] = result

    for r in manifest["records"]:
        words_of(r["name"])
    check(records, built)
    return built


def check(records, built):
    """Every record against its own documented shape."""
    for name, b in built.items():
        r = b["record"]
        kind = r["kind"]
        cons = r.get("constraints", {})
        if kind in ("none", "stores"):
            continue
        n = len(b["words"]) if kind == "words" else len(b["index"])
        if n != r["count"]:
            raise ManifestError(f"{name}: {n} words where the shape says {r['count']}")
        if kind == "words":
            words = b["words"]
            span = range_end(r)
            if span and "first_address" in r:
                if span[0] != num(r["first_address"]) or span[0] + 2 * (n - 1) != span[1]:
                    raise ManifestError(f"{name}: {n} words do not fill {r['target']}")
            if any(not 0 <= w <= 0xFFFF for w in words):
                raise ManifestError(f"{name}: a word is out of range")
            for k, w in enumerate(cons.get("first_words", [])):
                if words[k] != num(w):
                    raise ManifestError(f"{name}: word {k} is not {w}")
            if "open_e0nn" in cons:
                head = words[:cons["open_e0nn"]]
                if head[0] != 0xE008 or any(w & 0xFF00 != 0xE000 for w in head) or \
                        any(a >= b for a, b in zip(head, head[1:])):
                    raise ManifestError(f"{name}: does not open with ascending 0xE0nn words")
            if b["origin"] != "maker" and "prefix" in cons:
                prefix = built[cons["prefix"]]["words"]
                if words[:len(prefix)] != prefix:
                    raise ManifestError(f"{name}: does not begin with {cons['prefix']}")
            if "differs_from" in cons and words == built[cons["differs_from"]]["words"]:
                raise ManifestError(f"{name}: equals {cons['differs_from']}")
            if "one_word_from" in cons and b["origin"] != "maker":
                other = built[cons["one_word_from"]["record"]]["words"]
                diff = [k for k, (a, c) in enumerate(zip(words, other)) if a != c]
                if diff != [cons["one_word_from"]["index"]] or len(other) != len(words):
                    raise ManifestError(f"{name}: must differ from its partner in one word only")
        else:
            index, data = b["index"], b["data"]
            if cons.get("low_byte_zero") and any(d & 0xFF for d in data):
                raise ManifestError(f"{name}: a data word has a low byte")
            if "zero_data_words" in cons and data.count(0) != cons["zero_data_words"]:
                raise ManifestError(f"{name}: {data.count(0)} zero words")
            for fi, fd in cons.get("fixed_pairs", []):
                if data[index.index(num(fi))] != num(fd):
                    raise ManifestError(f"{name}: entry {fi} is not {fd}")
            if b.get("index_synthetic"):
                spec = r["index"]["synthetic_ascending"]
                if index != sorted(set(index)) or index[0] != num(spec["first"]) or \
                        index[-1] != num(spec["last"]):
                    raise ManifestError(f"{name}: indexes are not ascending in their range")


def origin_enum(origin):
    return {"printed": "ImageOriginPrinted", "synthetic": "ImageOriginSynthetic",
            "maker": "ImageOriginMaker"}[origin]


def c_words(values, per_line=12):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(f"0x{v:04X}" for v in values[i:i + per_line]) + ",")
    return "\n".join(lines)


def guard_open(r):
    return "#if QXE_NDIS_VERSION >= 0x620\n" if r.get("builds") == "ndis620+" else ""


def guard_close(r):
    return "#endif\n" if r.get("builds") == "ndis620+" else ""


BANNER = ("// Generated by tools/images/gen_images.py from tools/images/manifest.json; do not edit.\n"
          "// Records marked ImageOriginSynthetic hold stand-in words, not the controller maker's.\n")


def render(table, built):
    base, catalogue, title = OUTPUTS[table]
    header_name = os.path.basename(base) + ".h"
    mine = [b for b in built.values() if b["record"]["table"] == table and b["record"]["kind"] != "none"]
    h = [BANNER, f"// {title}.\n", "#pragma once\n\n", '#include "code_image.h"\n\n']
    folder = os.path.basename(os.path.dirname(base))
    c = [BANNER, f'#include "{folder}/{header_name}"\n', "\n"]
    cat = []
    for b in mine:
        r = b["record"]
        name, kind = r["name"], r["kind"]
        routine = r.get("routine") or "shared"
        h.append(guard_open(r))
        h.append(f"// {routine}: {r['target']}\n")
        c.append(guard_open(r))
        if kind == "words":
            h.append(f"extern const IMAGE_WORDS {name};\n")
            if "alias" in b:
                # The same words, named twice: no copy and no run-time initialisation.
                first = num(r.get("first_address", "0"))
                c.append(f"const IMAGE_WORDS {name} = {{ k{b['alias']}, {len(b['words'])}, 0x{first:04X}, "
                         f"{origin_enum(b['origin'])} }};\n")
            else:
                first = num(r.get("first_address", "0"))
                c.append(f"static const USHORT k{name}[{len(b['words'])}] = {{\n{c_words(b['words'])}\n}};\n")
                c.append(f"const IMAGE_WORDS {name} = {{ k{name}, {len(b['words'])}, 0x{first:04X}, "
                         f"{origin_enum(b['origin'])} }};\n")
            cat.append((r, name, "ImageKindWords", b["origin"]))
        elif kind == "pairs":
            h.append(f"extern const IMAGE_PAIRS {name};\n")
            n = len(b["index"])
            c.append(f"static const USHORT k{name}Index[{n}] = {{\n{c_words(b['index'])}\n}};\n")
            c.append(f"static const USHORT k{name}Data[{n}] = {{\n{c_words(b['data'])}\n}};\n")
            c.append(f"const IMAGE_PAIRS {name} = {{ k{name}Index, k{name}Data, {n}, "
                     f"{origin_enum(b['origin'])} }};\n")
            cat.append((r, name, "ImageKindPairs", b["origin"]))
        if "stores" in b:
            sname = name if kind == "stores" else name + "Stores"
            h.append(f"extern const IMAGE_STORES {sname};\n")
            rows = ",\n".join(f"    {{ 0x{a:04X}, 0x{v:04X}, {m} }}" for a, v, m in b["stores"])
            c.append(f"static const IMAGE_STORE k{sname}[{len(b['stores'])}] = {{\n{rows}\n}};\n")
            c.append(f"const IMAGE_STORES {sname} = {{ k{sname}, {len(b['stores'])} }};\n")
            cat.append((r, sname, "ImageKindStores", "printed"))
        h.append(guard_close(r))
        c.append(guard_close(r))
        c.append("\n")
    h.append(f"\n// Every record above, for tests and tools.\nextern const IMAGE_CATALOGUE_ENTRY {catalogue}[];\n"
             f"extern const ULONG {catalogue}Count;\n")
    c.append(f"const IMAGE_CATALOGUE_ENTRY {catalogue}[] = {{\n")
    for r, name, kind, origin in cat:
        c.append(guard_open(r))
        c.append(f'    {{ "{name}", {kind}, &{name}, {origin_enum(origin)} }},\n')
        c.append(guard_close(r))
    c.append("};\n")
    c.append(f"const ULONG {catalogue}Count = sizeof({catalogue}) / sizeof({catalogue}[0]);\n")
    return {base + ".h": "".join(h), base + ".cpp": "".join(c)}


def render_origin(built):
    synthetic = sum(1 for b in built.values() if b["origin"] == "synthetic")
    maker = sum(1 for b in built.values() if b["origin"] == "maker")
    value = "synthetic" if synthetic else ("maker" if maker else "printed")
    return (BANNER + "// Where the driver's code images come from, as qxe-sim reports it.\n#pragma once\n\n"
            f'constexpr const char* QxeImageOrigin = "{value}";\n'
            f"constexpr unsigned QxeImageSyntheticRecords = {synthetic};\n")


def main(argv):
    check_only = "--check" in argv
    try:
        with open(MANIFEST) as f:
            manifest = json.load(f)
        built = build(manifest)
    except (ManifestError, OSError, KeyError, ValueError) as e:
        print(f"gen_images: {e}", file=sys.stderr)
        return 1
    outputs = {}
    for table in OUTPUTS:
        outputs.update(render(table, built))
    outputs[ORIGIN_HEADER] = render_origin(built)
    stale = []
    for rel, text in outputs.items():
        path = os.path.join(ROOT, rel)
        old = open(path).read() if os.path.exists(path) else None
        if old != text:
            stale.append(rel)
            if not check_only:
                with open(path, "w") as f:
                    f.write(text)
    if check_only and stale:
        print("gen_images: out of date: " + ", ".join(stale) +
              " (run python3 tools/images/gen_images.py)", file=sys.stderr)
        return 1
    print(f"gen_images: {len(built)} records, " +
          ("up to date" if not stale else "wrote " + ", ".join(stale)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
