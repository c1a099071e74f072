#!/usr/bin/env python3
"""Builds the benchmark's signature files from a corpus, plus planted samples.

    make-signatures.py CORPUS_LIST OUT_DIR PLANT_DIR [--hash N] [--body N] [--seed S]

CORPUS_LIST holds one corpus file path a line. Writes OUT_DIR/bench.hdb, bench.hsb and
bench.ndb: hash signatures of some corpus files, body signatures cut from some corpus
files (with wildcards, gaps, alternatives and offsets), and random ones; and into
PLANT_DIR files (some inside ZIP archives) that random signatures detect, with near
misses beside them that nothing detects. formatgen.py adds the PE, logical, allow-list
and ignore formats (conf.*) with planted PE and other files of their own.
"""
import argparse
import hashlib
import os
import random
import re
import zipfile

import formatgen

MAX_SIZE = 100 << 20
# clamscan passes over files of 5 bytes or less, and matches markup and text files in a
# normalised form (tags, case and white space changed) rather than byte for byte. The
# generated signatures keep clear of both, so that the two engines can be compared on
# what both of them do: hash signatures come from files of 16 bytes or more without
# markup, body signatures from such files and hold control bytes that no text has.
MIN_SIZE = 16
# Anything that looks like a tag, and text in UTF-16 or UTF-32, which it decodes first.
MARKUP = re.compile(rb"<[!?/]?[A-Za-z][A-Za-z0-9:_-]*[\s>/]")
WIDE_TEXT = (b"\xff\xfe", b"\xfe\xff", b"\x00\x00\xfe\xff", b"<\x00", b"\x00<",
             b"\x00\x00\x00<", b"<\x00\x00\x00")


def is_markup(data):
    """Anything that clamscan may take for markup, binary files holding tags included."""
    return data.startswith(WIDE_TEXT) or MARKUP.search(data) is not None


def hexs(data):
    return data.hex()


def window(rng, data, length):
    """A slice of `length` bytes with enough different values to be specific and at
    least two control bytes (0 to 8)."""
    for _ in range(40):
        at = rng.randrange(0, len(data) - length + 1)
        piece = data[at:at + length]
        if len(set(piece)) >= length // 2 and sum(1 for b in piece if b <= 8) >= 2:
            return at, piece
    return None


def body_pattern(rng, kind, piece, offset, size):
    """Hex pattern and offset field for `piece` found at `offset` in an object of `size`."""
    if kind == 0:
        return hexs(piece), "*"
    if kind == 1:
        h = list(hexs(piece))
        h[10:12] = "??"
        h[21] = "?"
        return "".join(h), "*"
    if kind == 2:
        return hexs(piece[:8]) + "{2-6}" + hexs(piece[12:]), "*"
    if kind == 3:
        return hexs(piece[:8]) + "*" + hexs(piece[12:]), "*"
    if kind == 4:
        other = (piece[8] + 1 + rng.randrange(254)) % 256
        alternatives = sorted([piece[8], other])
        pattern = hexs(piece[:8]) + "(%02x|%02x)" % tuple(alternatives) + hexs(piece[9:])
        return pattern, str(offset)
    return hexs(piece), "EOF-%d" % (size - offset)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("corpus_list")
    parser.add_argument("out_dir")
    parser.add_argument("plant_dir")
    parser.add_argument("--hash", type=int, default=10000)
    parser.add_argument("--body", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=20261221)
    args = parser.parse_args()
    rng = random.Random(args.seed)

    files = []
    with open(args.corpus_list, encoding="utf-8") as listing:
        for line in listing:
            path = line.rstrip("\n")
            size = os.path.getsize(path)
            if MIN_SIZE <= size <= MAX_SIZE:
                files.append((path, size))
    sizes = [size for _, size in files]

    md5_lines, sha_lines, body_lines = [], [], []
    # Hash signatures: 50% MD5 and 20% SHA-256 of corpus files, the rest random digests
    # with sizes that corpus files have (so that those files get hashed).
    picked = []
    for path, size in rng.sample(files, len(files)):
        if len(picked) == int(args.hash * 0.7):
            break
        with open(path, "rb") as f:
            data = f.read()
        if not is_markup(data):
            picked.append((path, size, data))
    for i, (path, size, data) in enumerate(picked):
        if i < args.hash * 0.5:
            md5_lines.append("%s:%d:Bench.Md5.%d" % (hashlib.md5(data).hexdigest(), size, i))
        else:
            sha_lines.append("%s:%d:Bench.Sha256.%d" % (hashlib.sha256(data).hexdigest(), size, i))
    for i in range(args.hash - len(picked)):
        size = rng.choice(sizes)
        if i % 3:
            md5_lines.append("%032x:%d:Bench.RandomMd5.%d" % (rng.getrandbits(128), size, i))
        else:
            sha_lines.append("%064x:%d:Bench.RandomSha256.%d" % (rng.getrandbits(256), size, i))

    # Body signatures: 60% cut from corpus files, the rest random (some planted).
    from_corpus = int(args.body * 0.6)
    candidates = [f for f in files if f[1] >= 64]
    while len(body_lines) < from_corpus:
        path, size = rng.choice(candidates)
        with open(path, "rb") as f:
            data = f.read()
        found = None if is_markup(data) else window(rng, data, 24)
        if found is None:
            continue
        offset, piece = found
        kind = len(body_lines) % 6
        pattern, where = body_pattern(rng, kind, piece, offset, size)
        body_lines.append("Bench.Body.%d:0:%s:%s" % (len(body_lines), where, pattern))

    os.makedirs(args.plant_dir, exist_ok=True)
    planted = 0
    for i in range(args.body - from_corpus):
        piece = bytes(rng.getrandbits(8) for _ in range(24))
        kind = i % 4  # plain, nibble wildcards, bounded gap, unbounded gap
        pattern, _ = body_pattern(rng, kind, piece, 0, 0)
        name = "Bench.Random.%d" % i
        body_lines.append("%s:0:*:%s" % (name, pattern))
        if i % 8 == 0:
            filler = bytes(rng.getrandbits(8) for _ in range(rng.randrange(100, 5000)))
            sample = filler[: len(filler) // 2] + piece + filler[len(filler) // 2:]
            miss = bytearray(sample)
            at = len(filler) // 2 + (13 if kind in (2, 3) else 0)
            miss[at] ^= 0xFF
            with open(os.path.join(args.plant_dir, "planted-%d.bin" % i), "wb") as f:
                f.write(sample)
            with open(os.path.join(args.plant_dir, "near-miss-%d.bin" % i), "wb") as f:
                f.write(bytes(miss))
            if i % 16 == 0:
                archive = os.path.join(args.plant_dir, "planted-%d.zip" % i)
                with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
                    z.writestr("readme.txt", "harmless text\n" * 50)
                    z.writestr("folder/member.bin", sample)
            planted += 1
    # A planted file found by its hash alone.
    hashed = b"harmless planted file found by its MD5\n" * 3
    with open(os.path.join(args.plant_dir, "planted-hash.txt"), "wb") as f:
        f.write(hashed)
    md5_lines.append("%s:%d:Bench.PlantedMd5" % (hashlib.md5(hashed).hexdigest(), len(hashed)))

    os.makedirs(args.out_dir, exist_ok=True)
    for name, lines in (("bench.hdb", md5_lines), ("bench.hsb", sha_lines), ("bench.ndb", body_lines)):
        with open(os.path.join(args.out_dir, name), "w") as f:
            f.write("\n".join(lines) + "\n")
    for kind, count in formatgen.write(rng, args.out_dir, args.plant_dir).items():
        print("format-%s: %d signatures" % (kind, count))
    print("hash-signatures: %d signatures" % (len(md5_lines) + len(sha_lines)))
    print("body-signatures: %d signatures" % len(body_lines))
    print("planted-samples: %d files" % planted)


if __name__ == "__main__":
    main()
