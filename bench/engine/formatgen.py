"""Signatures of the PE and logical formats for the conformance run, with planted files
that each one detects and near misses beside them that nothing detects:
PE section hashes (.mdb, .msb), body signatures relative to the entry point and the
sections (.ndb target 1), logical signatures (.ldb), an allow-list (.fp) and ignored
names (.ign2)."""
import hashlib
import os

import basegen


def write(rng, out_dir, plant_dir):
    """Writes the signature files into out_dir and the samples into plant_dir; returns
    {format: signatures}."""
    def rand(n):
        return bytes(rng.getrandbits(8) for _ in range(n))

    def plant(name, data):
        with open(os.path.join(plant_dir, name), "wb") as f:
            f.write(data)

    counts = {}
    mdb, msb, ndb, ldb, fp, ign = [], [], [], [], [], []

    # Section hashes.
    for i in range(12):
        sections = [rand(rng.randrange(300, 800)), rand(rng.randrange(300, 800))]
        image, _ = basegen.build_pe(sections, 0, 16)
        plant("pe-section-%d.exe" % i, image)
        if i < 6:
            raw = basegen.section_bytes(sections[1])
            mdb.append("%d:%s:Conf.SectionMd5.%d" % (len(raw), hashlib.md5(raw).hexdigest(), i))
        elif i < 8:
            raw = basegen.section_bytes(sections[0])
            msb.append("%d:%s:Conf.SectionSha1.%d" % (len(raw), hashlib.sha1(raw).hexdigest(), i))
        elif i < 10:
            raw = basegen.section_bytes(sections[1])
            msb.append("%d:%s:Conf.SectionSha256.%d" % (len(raw), hashlib.sha256(raw).hexdigest(), i))
        else:  # near miss: the right digest under another size
            raw = basegen.section_bytes(sections[1])
            mdb.append("%d:%s:Conf.SectionMiss.%d" % (len(raw) + 512, hashlib.md5(raw).hexdigest(), i))
    counts["mdb-msb"] = len(mdb) + len(msb)

    # Body signatures relative to the PE headers: (offset text, section, offset in it,
    # and where the near miss holds the same bytes). The entry point is 64 bytes into
    # section 0; sections are 400 and 700 bytes.
    kinds = [("EP+8", 0, 72, 0, 73), ("EP-24", 0, 40, 0, 41), ("S1+20", 1, 20, 1, 21),
             ("SE1", 1, 300, 0, 300), ("SL+4", 1, 4, 1, 5), ("EP+0,64", 0, 110, 0, 129),
             ("S0+0", 0, 0, 0, 1)]
    for i, (where, section, at, miss_section, miss_at) in enumerate(kinds):
        sections = [rand(400), rand(700)]
        image, offsets = basegen.build_pe(sections, 0, 64, pe32_plus=i % 2 == 1)
        piece = sections[section][at:at + 12]
        plant("pe-body-%d.exe" % i, image)
        ndb.append("Conf.PeBody.%d:1:%s:%s" % (i, where, piece.hex()))
        # Near misses: the bytes just outside what the offset allows on another image,
        # and the same bytes in a file that is no PE file.
        other = [rand(400), rand(700)]
        s = other[miss_section]
        other[miss_section] = s[:miss_at] + piece + s[miss_at + 12:]
        image, _ = basegen.build_pe(other, 0, 64)
        plant("pe-body-miss-%d.exe" % i, image)
        plant("pe-body-not-pe-%d.bin" % i, rand(200) + piece + rand(200))
    counts["ndb-target-1"] = len(ndb)

    # Logical signatures: (expression, sub-signature count, counts in the match, counts in
    # the near miss).
    logic = [("0&1", 2, [1, 1], [1, 0]),
             ("(0|1)&2", 3, [0, 1, 1], [1, 1, 0]),
             ("0>2", 1, [3], [2]),
             ("0=2", 1, [2], [3]),
             ("0<3&1", 2, [2, 1], [3, 1]),
             ("(0|1|2)>1,2", 3, [1, 1, 0], [2, 0, 0]),
             ("(0&1)|(2&3)", 4, [0, 0, 1, 1], [1, 0, 1, 0])]
    for i, (expression, subs, hit, miss) in enumerate(logic):
        pieces = [rand(10) for _ in range(subs)]
        ldb.append("Conf.Logical.%d;Engine:51-255,Target:0;%s;%s" %
                   (i, expression, ";".join(p.hex() for p in pieces)))
        for name, counts_of in (("hit", hit), ("miss", miss)):
            data = rand(100)
            for piece, n in zip(pieces, counts_of):
                for _ in range(n):
                    data += piece + rand(50)
            plant("logical-%s-%d.bin" % (name, i), data)
    # Target 1 with an entry-point sub-signature, modifiers.
    sections = [rand(400), rand(300)]
    image, _ = basegen.build_pe(sections, 0, 64)
    ep_piece = sections[0][64:76]
    tail_piece = sections[1][50:60]
    ldb.append("Conf.LogicalPe;Engine:51-255,Target:1;0&1;EP+0:%s;%s" % (ep_piece.hex(), tail_piece.hex()))
    plant("logical-pe-hit.exe", image)
    plant("logical-pe-miss.bin", rand(64) + ep_piece + rand(64) + tail_piece)
    word = "".join(rng.choice("qwxzvjk") for _ in range(10))
    ldb.append("Conf.LogicalNocase;Engine:51-255,Target:0;0;%s::i" % word.encode().hex())
    plant("logical-nocase-hit.bin", rand(50) + b"\x01" + word.upper().encode() + b"\x02" + rand(50))
    plant("logical-nocase-miss.bin", rand(50) + b"\x01" + word[:-1].upper().encode() + b"\x02" + rand(50))
    wide = "".join(rng.choice("qwxzvjk") for _ in range(8))
    ldb.append("Conf.LogicalWide;Engine:51-255,Target:0;0;%s::w" % wide.encode().hex())
    plant("logical-wide-hit.bin", rand(50) + wide.encode("utf-16-le") + rand(50))
    plant("logical-wide-miss.bin", rand(50) + b"\x01" + wide.encode() + b"\x02" + rand(50))
    full = "".join(rng.choice("qwxzvjk") for _ in range(8))
    ldb.append("Conf.LogicalFullword;Engine:51-255,Target:0;0;%s::f" % full.encode().hex())
    plant("logical-fullword-hit.bin", rand(50) + b"\x01 " + full.encode() + b" \x02" + rand(50))
    plant("logical-fullword-miss.bin", rand(50) + b"\x01a" + full.encode() + b" \x02" + rand(50))
    counts["ldb"] = len(ldb)

    # Allow-list and ignored names: files that a body signature detects, kept clean.
    for i in range(3):
        piece = rand(14)
        data = rand(300) + piece + rand(300)
        ndb.append("Conf.Allowed.%d:0:*:%s" % (i, piece.hex()))
        plant("allowed-%d.bin" % i, data)
        fp.append("%s:%d:Conf.Clean.%d" % (hashlib.md5(data).hexdigest(), len(data), i))
        piece = rand(14)
        ndb.append("Conf.Ignored.%d:0:*:%s" % (i, piece.hex()))
        plant("ignored-%d.bin" % i, rand(300) + piece + rand(300))
        ign.append("Conf.Ignored.%d" % i)
    counts["fp"] = len(fp)
    counts["ign2"] = len(ign)

    for name, lines in (("conf.mdb", mdb), ("conf.msb", msb), ("conf.ndb", ndb), ("conf.ldb", ldb),
                        ("conf.fp", fp), ("conf.ign2", ign)):
        with open(os.path.join(out_dir, name), "w") as f:
            f.write("\n".join(lines) + "\n")
    return counts
