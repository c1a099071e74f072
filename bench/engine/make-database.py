#!/usr/bin/env python3
"""Generates a signature database the size of a real one, random but well-formed, in the
formats the engine reads, unpacked and packed as a .cvd, with planted files that some of
its signatures detect:

    make-database.py OUT_DIR PLANT_DIR [--scale F] [--seed S]

OUT_DIR/unpacked/ gets bench.hdb (MD5), bench.hsb (SHA-256), bench.mdb and bench.msb
(PE section hashes), bench.ndb (body signatures: targets 0 and 1, and a fifth for other
file types, among them web pages and text matched in their normalised forms) and
bench.ldb (logical signatures, a tenth of them with a regular-expression sub-signature) and
bench.cdb (container metadata: name expressions, sizes and encryption for ZIP, RAR, 7z and
mail entries); OUT_DIR/packed/bench.cvd holds the same files in a gzip-compressed tar.
--scale multiplies the default counts (4,000,000 MD5, 1,000,000 SHA-256, 300,000
section, 150,000 body, 30,000 logical and 500 container signatures).
"""
import argparse
import hashlib
import os
import random

import basegen

COUNTS = {"md5": 4_000_000, "sha256": 1_000_000, "section": 300_000, "body": 150_000,
          "logical": 30_000, "container": 500}
PLANTED_EACH = 5


def random_hex(rng, length):
    return "%0*x" % (2 * length, rng.getrandbits(8 * length))


def body_hex(rng):
    """A random pattern: fixed runs of at least six bytes, now and then a wildcard byte,
    a nibble, a bounded gap or an alternative."""
    parts = [random_hex(rng, rng.randint(6, 14))]
    for _ in range(rng.randint(0, 2)):
        kind = rng.random()
        if kind < 0.4:
            parts.append("??")
        elif kind < 0.6:
            parts.append(random_hex(rng, 1)[0] + "?")
        elif kind < 0.85:
            low = rng.randint(1, 8)
            parts.append("{%d-%d}" % (low, low + rng.randint(0, 8)))
        else:
            parts.append("(%s|%s)" % (random_hex(rng, 2), random_hex(rng, 2)))
        parts.append(random_hex(rng, rng.randint(6, 12)))
    return "".join(parts)


def body_offset(rng):
    """Target and offset: most anywhere, many relative to the entry point or a section."""
    r = rng.random()
    if r < 0.5:
        return "0", "*"
    if r < 0.65:
        return "1", "*"
    if r < 0.8:
        return "1", "EP+%d" % rng.randint(0, 64)
    if r < 0.85:
        return "1", "EP+%d,%d" % (rng.randint(0, 32), rng.randint(1, 256))
    if r < 0.9:
        return "1", "S%d+%d" % (rng.randint(0, 3), rng.randint(0, 512))
    if r < 0.93:
        return "1", "SL+%d" % rng.randint(0, 128)
    if r < 0.97:
        return "0", "%d" % rng.randint(0, 4096)
    return "0", "EOF-%d" % rng.randint(16, 4096)


def logical_expression(rng, subs):
    """An expression in which each of the sub-signatures takes part."""
    ids = [str(k) for k in range(subs)]
    form = rng.random()
    if form < 0.4:
        return "&".join(ids)
    if form < 0.6:
        return "(%s)" % "|".join(ids)
    if form < 0.8:
        return "0&(%s)" % "|".join(ids[1:])
    if form < 0.9:
        return "(%s)>1,2" % "|".join(ids)
    return "(%s)=%d" % ("&".join(ids), subs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("plant_dir")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--seed", type=int, default=20261221)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    counts = {k: max(PLANTED_EACH * 2, int(v * args.scale)) for k, v in COUNTS.items()}
    unpacked = os.path.join(args.out_dir, "unpacked")
    packed = os.path.join(args.out_dir, "packed")
    for folder in (unpacked, packed, args.plant_dir):
        os.makedirs(folder, exist_ok=True)
    planted = []  # (file name, bytes)

    def plant(name, data):
        planted.append((name, data))

    # Whole-file hashes; the first few name planted files.
    lines = []
    for i in range(counts["md5"]):
        if i < PLANTED_EACH:
            data = b"planted file found by its MD5 %d\n" % i * 4
            plant("hash-md5-%d.bin" % i, data)
            lines.append("%s:%d:Bench.Md5.%d" % (hashlib.md5(data).hexdigest(), len(data), i))
        else:
            lines.append("%s:%d:Bench.Md5.%d" % (random_hex(rng, 16), rng.randint(64, 4 << 20), i))
    md5_text = "\n".join(lines) + "\n"
    lines = []
    for i in range(counts["sha256"]):
        if i < PLANTED_EACH:
            data = b"planted file found by its SHA-256 %d\n" % i * 4
            plant("hash-sha256-%d.bin" % i, data)
            lines.append("%s:%d:Bench.Sha256.%d" % (hashlib.sha256(data).hexdigest(), len(data), i))
        else:
            lines.append("%s:%d:Bench.Sha256.%d" % (random_hex(rng, 32), rng.randint(64, 4 << 20), i))
    sha256_text = "\n".join(lines) + "\n"

    # Section hashes: MD5 in .mdb, SHA-1 and SHA-256 in .msb.
    mdb, msb = [], []
    for i in range(counts["section"]):
        if i < PLANTED_EACH:
            section = b"planted section %d " % i + os.urandom(300)
            image, _ = basegen.build_pe([b"\x90" * 64, section])
            plant("section-%d.exe" % i, image)
            raw = basegen.section_bytes(section)
            mdb.append("%d:%s:Bench.Section.%d" % (len(raw), hashlib.md5(raw).hexdigest(), i))
            continue
        size = 512 * rng.randint(1, 400)
        r = rng.random()
        if r < 0.8:
            mdb.append("%d:%s:Bench.Section.%d" % (size, random_hex(rng, 16), i))
        elif r < 0.9:
            msb.append("%d:%s:Bench.Section.%d" % (size, random_hex(rng, 20), i))
        else:
            msb.append("%d:%s:Bench.Section.%d" % (size, random_hex(rng, 32), i))

    # Body signatures; planted files for some anywhere and some at the entry point.
    ndb = []
    for i in range(counts["body"]):
        if i < PLANTED_EACH:
            fixed = os.urandom(12)
            ndb.append("Bench.Body.%d:0:*:%s" % (i, fixed.hex()))
            plant("body-%d.bin" % i, os.urandom(2000) + fixed + os.urandom(500))
        elif i < 2 * PLANTED_EACH:
            fixed = os.urandom(12)
            ndb.append("Bench.Body.%d:1:EP+4:%s" % (i, fixed.hex()))
            image, _ = basegen.build_pe([os.urandom(4) + fixed + os.urandom(100), b"data"])
            plant("body-ep-%d.exe" % i, image)
        elif i < 3 * PLANTED_EACH:
            # A web page's signature, in its normalised form (lower case).
            text = "bench-page-%d-%s" % (i, os.urandom(6).hex())
            ndb.append("Bench.Body.%d:3:*:%s" % (i, text.encode().hex()))
            plant("page-%d.html" % i, b"<html><body>" + text.upper().encode() + b"</body></html>")
        elif i < 4 * PLANTED_EACH:
            fixed = os.urandom(12)
            ndb.append("Bench.Body.%d:6:*:%s" % (i, fixed.hex()))
            plant("elf-%d.bin" % i, b"\x7fELF\x01\x01\x01" + os.urandom(400) + fixed)
        elif rng.random() < 0.2:
            # Other file types, about as often as a daily database has them.
            target = rng.choice([2, 3, 3, 3, 4, 5, 6, 7, 9, 10, 12])
            ndb.append("Bench.Body.%d:%d:*:%s" % (i, target, body_hex(rng)))
        else:
            target, offset = body_offset(rng)
            ndb.append("Bench.Body.%d:%s:%s:%s" % (i, target, offset, body_hex(rng)))

    # Logical signatures.
    ldb = []
    for i in range(counts["logical"]):
        if i < PLANTED_EACH:
            subs = [os.urandom(10) for _ in range(3)]
            ldb.append("Bench.Logical.%d;Engine:51-255,Target:0;(0&1)|2;%s" %
                       (i, ";".join(s.hex() for s in subs)))
            plant("logical-%d.bin" % i, os.urandom(700) + subs[0] + os.urandom(300) + subs[1])
            continue
        if i < 2 * PLANTED_EACH:
            trigger = os.urandom(10)
            word = "benchregex%d" % i
            ldb.append("Bench.Logical.%d;Engine:81-255,Target:0;0&1;%s;0/%s[0-9]{3,6}x/i" %
                       (i, trigger.hex(), word))
            plant("regex-%d.bin" % i, os.urandom(300) + trigger + os.urandom(50) +
                  word.upper().encode() + b"12345x" + os.urandom(100))
            continue
        subs = [body_hex(rng) for _ in range(rng.randint(2, 4))]
        expression = logical_expression(rng, len(subs))
        target = rng.choice(["Target:0", "Target:1"])
        if rng.random() < 0.1:
            # A regular expression behind the first sub-signature.
            word = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(8))
            subs.append("0/%s[0-9a-f]{2,8}(\\.exe|\\.dll)/i" % word)
            expression = "(%s)&%d" % (expression, len(subs) - 1)
        ldb.append("Bench.Logical.%d;Engine:51-255,%s;%s;%s" % (i, target, expression,
                                                               ";".join(subs)))

    # Container metadata: the first few name encrypted members of planted ZIP archives.
    cdb = []
    for i in range(counts["container"]):
        if i < PLANTED_EACH:
            member = "bench-encrypted-%d.exe" % i
            plant("container-%d.zip" % i, basegen.encrypted_zip(member, os.urandom(300)))
            cdb.append("Bench.Container.%d:CL_TYPE_ZIP:*:^%s$:*:*:1:*:*:*" %
                       (i, member.replace(".", "\\.")))
            continue
        kind = rng.choice(["CL_TYPE_ZIP", "CL_TYPE_ZIP", "CL_TYPE_RAR", "CL_TYPE_7Z",
                           "CL_TYPE_MAIL", "*"])
        word = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(4, 9)))
        name = rng.choice(["^%s[0-9]*\\.exe$", "(?i)%s.*\\.(exe|scr|pif)$", "%s",
                           "^[a-z]+/%s\\.js$"]) % word
        size = rng.choice(["*", "*", str(rng.randint(1000, 900000)),
                           "%d-%d" % (rng.randint(0, 5000), rng.randint(5000, 90000))])
        cdb.append("Bench.Container.%d:%s:*:%s:*:%s:%s:*:*:*" %
                   (i, kind, name, size, rng.choice(["*", "0", "1"])))

    files = [("bench.hdb", md5_text), ("bench.hsb", sha256_text),
             ("bench.mdb", "\n".join(mdb) + "\n"), ("bench.msb", "\n".join(msb) + "\n"),
             ("bench.ndb", "\n".join(ndb) + "\n"), ("bench.ldb", "\n".join(ldb) + "\n"),
             ("bench.cdb", "\n".join(cdb) + "\n")]
    total = sum(counts.values())
    members = []
    for name, text in files:
        data = text.encode()
        with open(os.path.join(unpacked, name), "wb") as f:
            f.write(data)
        members.append((name, data))
    with open(os.path.join(packed, "bench.cvd"), "wb") as f:
        f.write(basegen.packed_database(basegen.tar_of(members, True), 1, total))
    for name, data in planted:
        with open(os.path.join(args.plant_dir, name), "wb") as f:
            f.write(data)
    for kind, count in counts.items():
        print("database-%s: %d signatures" % (kind, count))
    print("database-planted: %d files" % len(planted))


if __name__ == "__main__":
    main()
