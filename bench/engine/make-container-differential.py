#!/usr/bin/env python3
"""Adds container metadata signatures (.cdb) to a differential folder made by
make-differential.py: for each kind of container the Debian tools write (ZIP stored and
deflated, 7z, cabinet, ARJ, tar, the four cpio variants), an archive whose entry a line
matches in every field, and near misses of each field (container type and size, name,
packed and unpacked size, encryption, position) by one; ranges, anchored and caseless
names, the expression forms the reference reads its own way, folders, encrypted
members and an archive inside an archive. Each case is an archive of its own whose
entries carry the case's number in their names; the lines go to bases/cdb.cdb, the
archives to files/, the cases to expected.txt."""
import os
import re
import subprocess
import sys
import tempfile
import zipfile

SMALL = b"hello world payload\n"  # 20 bytes
LARGE = b"abc " * 500 + b"\n"  # 2001 bytes, packs well


def run(args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def arj_packed(path, member):
    """The packed size ARJ's own listing gives for `member`."""
    out = subprocess.run(["arj", "v", path], capture_output=True, text=True, check=True).stdout
    lines = out.splitlines()
    for i, line in enumerate(lines):
        if line.strip().endswith(member) and i + 1 < len(lines):
            return int(lines[i + 1].split()[3])
    raise SystemExit("arj listing has no " + member)


# kind: (CL type, how to write it, packed size of the target, its position)
def build(kind, folder, out, names):
    """Writes an archive of `names` (files in `folder`) as `out`; returns the target's
    packed size as the reference states it (the last name is the target)."""
    target = names[-1]
    if kind.startswith("zip"):
        run(["zip", "-q", "-X", "-0" if kind == "zip-stored" else "-9", out] + names, folder)
        with zipfile.ZipFile(out) as z:
            return z.getinfo(target).compress_size
    if kind == "7z":
        run(["7z", "a", "-bd", "-bso0", "-bsp0", "-ms=off", out] + names, folder)
        return 0
    if kind == "cab":
        run(["gcab", "-z", "-c", out] + names, folder)
        return 0
    if kind == "arj":
        run(["arj", "a", "-y", out] + names, folder)
        return arj_packed(out, target)
    if kind == "tar":
        run(["tar", "--format=ustar", "-cf", out] + names, folder)
        return len(LARGE)
    if kind.startswith("cpio-"):
        data = "".join(n + "\n" for n in names).encode()
        with open(out, "wb") as f:
            subprocess.run(["cpio", "--quiet", "-o", "-H", kind[5:]], cwd=folder, input=data,
                           stdout=f, check=True)
        return len(LARGE)
    raise SystemExit("unknown kind " + kind)


KINDS = {
    "zip-stored": ("CL_TYPE_ZIP", ".zip", 2),
    "zip-deflated": ("CL_TYPE_ZIP", ".zip", 2),
    "7z": ("CL_TYPE_7Z", ".7z", 1),
    "cab": ("CL_TYPE_MSCAB", ".cab", 1),
    "arj": ("CL_TYPE_ARJ", ".arj", 2),
    "tar": ("CL_TYPE_POSIX_TAR", ".tar", 2),
    "cpio-odc": ("CL_TYPE_CPIO_ODC", ".cpio", 2),
    "cpio-newc": ("CL_TYPE_CPIO_NEWC", ".cpio", 2),
    "cpio-crc": ("CL_TYPE_CPIO_CRC", ".cpio", 2),
    "cpio-bin": ("CL_TYPE_CPIO_OLD", ".cpio", 2),
}

# Field variants of the line for the target entry: (label, field index, change, matches).
# Field indexes: 1 type, 2 container size, 3 name, 4 packed, 5 size, 6 encrypted, 7 position.
VARIANTS = [
    ("exact", None, None, True),
    ("type", 1, lambda v, k: "CL_TYPE_RAR", False),
    ("type-any", 1, lambda v, k: "*", True),
    ("container-size", 2, lambda v, k: str(int(v) + 1), False),
    ("container-range", 2, lambda v, k: "%d-%d" % (int(v) - 1, int(v) + 1), True),
    ("container-range-above", 2, lambda v, k: "%d-%d" % (int(v) + 1, int(v) + 9), False),
    ("name-case", 3, lambda v, k: "C%d-TWO" % k, False),
    ("name-caseless", 3, lambda v, k: "(?i)C%d-TWO" % k, True),
    ("name-anchored", 3, lambda v, k: "^c%d-two\\.dat$" % k, True),
    ("name-anchored-miss", 3, lambda v, k: "^%d-two" % k, False),
    ("packed", 4, lambda v, k: str(int(v) + 1), False),
    ("size", 5, lambda v, k: str(int(v) + 1), False),
    ("size-range", 5, lambda v, k: "%d-%d" % (int(v) - 5, int(v)), True),
    ("size-range-reversed", 5, lambda v, k: "%d-%d" % (int(v) + 5, int(v)), False),
    ("encrypted", 6, lambda v, k: "1", False),
    ("position", 7, lambda v, k: str(int(v) + 1), False),
    ("position-below", 7, lambda v, k: str(max(int(v) - 1, 0)) if int(v) > 0 else "9", False),
    ("level-above", None, None, False),
]

# Names against expressions the reference reads its own way: (member name, expression,
# matches).
EXPRESSIONS = [
    ("r{k}-file9.txt", "r{k}-file\\d", False),  # \d is the letter d
    ("r{k}-filed.txt", "r{k}-file\\d", True),
    ("r{k}-big.txt", "\\<big\\>", True),  # edges of a word
    ("r{k}-xbigx.txt", "r{k}-\\<big", False),
    ("r{k}-a.txt", "r{k}-a[\\.]txt", True),
    ("r{k}-a{.txt", "r{k}-a{\\.txt", True),  # a { that starts no count
    ("r{k}-aa.txt", "r{k}-a{2}\\.txt", True),
    ("r{k}-a.txt", "r{k}-(a|b)+\\.txt$", True),
    ("r{k}-a.txt", "r{k}-b*\\.txt", False),
    ("r{k}-A.TXT", "r{k}-a\\.txt", False),
    ("r{k}-a)b", "r{k}-a)b", True),  # an unmatched ) is itself
    ("r{k}-ax", "r{k}-\\wx", False),  # \w is the letter w
]


def main():
    out = sys.argv[1]
    bases = os.path.join(out, "bases")
    files = os.path.join(out, "files")
    lines = []
    expected = []
    case = [0]

    def next_case():
        case[0] += 1
        return case[0]

    with tempfile.TemporaryDirectory() as work:
        for kind, (cltype, ext, position) in KINDS.items():
            for label, field, change, matches in VARIANTS:
                k = next_case()
                folder = os.path.join(work, "c%d" % k)
                os.makedirs(folder)
                names = ["c%d-one.txt" % k, "c%d-two.dat" % k]
                with open(os.path.join(folder, names[0]), "wb") as f:
                    f.write(SMALL)
                with open(os.path.join(folder, names[1]), "wb") as f:
                    f.write(LARGE)
                name = "cdb.%s.%s%s" % (kind, label, ext)
                path = os.path.join(files, name)
                packed = build(kind, folder, path, names)
                signature = "Cdb.%s.%s" % (kind, label)
                fields = [signature, cltype, str(os.path.getsize(path)), "c%d-two" % k,
                          str(packed), str(len(LARGE)), "0", str(position), "*", "*"]
                if field is not None:
                    fields[field] = change(fields[field], k)
                if label == "level-above":
                    fields += ["250"]
                lines.append(":".join(fields))
                expected.append((name, signature if matches else ""))
        # Encrypted members of ZIP and 7z: told by their records alone.
        for kind, args, ext in [("zip", ["zip", "-q", "-P", "secret"], ".zip"),
                                ("7z", ["7z", "a", "-bd", "-bso0", "-bsp0", "-psecret"], ".7z")]:
            for flag, matches in [("1", True), ("0", False), ("*", True)]:
                k = next_case()
                folder = os.path.join(work, "c%d" % k)
                os.makedirs(folder)
                member = "e%d-secret.txt" % k
                with open(os.path.join(folder, member), "wb") as f:
                    f.write(SMALL)
                name = "cdb.encrypted-%s.flag-%s%s" % (kind, flag if flag != "*" else "any", ext)
                run(args + [os.path.join(files, name), member], folder)
                signature = "Cdb.encrypted-%s.%s" % (kind, flag if flag != "*" else "any")
                lines.append("%s:*:*:e%d-secret:*:*:%s:*:*:*" % (signature, k, flag))
                expected.append((name, signature if matches else ""))
        # A folder entry in a ZIP (listed, and counted among the positions).
        k = next_case()
        folder = os.path.join(work, "c%d" % k)
        os.makedirs(os.path.join(folder, "d%d-dir" % k))
        with open(os.path.join(folder, "d%d-dir" % k, "inner.txt"), "wb") as f:
            f.write(SMALL)
        name = "cdb.zip-folder.zip"
        run(["zip", "-q", "-r", "-X", os.path.join(files, name), "d%d-dir" % k], folder)
        lines.append("Cdb.zip-folder:CL_TYPE_ZIP:*:^d%d-dir/$:0:0:0:1:*:*" % k)
        expected.append((name, "Cdb.zip-folder"))
        k = next_case()
        os.rename(os.path.join(folder, "d%d-dir" % (k - 1)), os.path.join(folder, "d%d-dir" % k))
        name = "cdb.zip-folder-position.zip"
        run(["zip", "-q", "-r", "-X", os.path.join(files, name), "d%d-dir" % k], folder)
        lines.append("Cdb.zip-folder-position:CL_TYPE_ZIP:%d:d%d-dir/inner:*:*:*:2:*:*" %
                     (os.path.getsize(os.path.join(files, name)), k))
        expected.append((name, "Cdb.zip-folder-position"))
        # An archive inside an archive: the inner one is the container of its entries.
        k = next_case()
        folder = os.path.join(work, "c%d" % k)
        os.makedirs(folder)
        with open(os.path.join(folder, "n%d-inner.txt" % k), "wb") as f:
            f.write(SMALL)
        run(["zip", "-q", "-X", "inner.zip", "n%d-inner.txt" % k], folder)
        inner = os.path.getsize(os.path.join(folder, "inner.zip"))
        run(["zip", "-q", "-X", "-0", os.path.join(files, "cdb.nested.zip"), "inner.zip"], folder)
        run(["zip", "-q", "-X", "-0", os.path.join(files, "cdb.nested-outer-size.zip"),
             "inner.zip"], folder)
        outer = os.path.getsize(os.path.join(files, "cdb.nested-outer-size.zip"))
        lines.append("Cdb.nested:CL_TYPE_ZIP:%d:n%d-inner:*:*:*:1:*:*" % (inner, k))
        expected.append(("cdb.nested.zip", "Cdb.nested"))
        k2 = next_case()
        os.rename(os.path.join(folder, "n%d-inner.txt" % k), os.path.join(folder, "n%d-inner.txt" % k2))
        os.remove(os.path.join(folder, "inner.zip"))
        run(["zip", "-q", "-X", "inner.zip", "n%d-inner.txt" % k2], folder)
        os.remove(os.path.join(files, "cdb.nested-outer-size.zip"))
        run(["zip", "-q", "-X", "-0", os.path.join(files, "cdb.nested-outer-size.zip"),
             "inner.zip"], folder)
        outer = os.path.getsize(os.path.join(files, "cdb.nested-outer-size.zip"))
        lines.append("Cdb.nested-outer-size:CL_TYPE_ZIP:%d:n%d-inner:*:*:*:*:*:*" % (outer, k2))
        expected.append(("cdb.nested-outer-size.zip", ""))
        # Where each kind counts an entry from, and which entries it shows: a folder, a
        # file in it, a link and a file after them; one line for each position the last
        # file may be given (the name found tells which), one for the link.
        for kind, (cltype, ext, _) in KINDS.items():
            if kind in ("cab", "arj", "zip-deflated"):
                continue  # no folders or links in these
            k = next_case()
            folder = os.path.join(work, "c%d" % k)
            os.makedirs(os.path.join(folder, "l%d-dir" % k))
            with open(os.path.join(folder, "l%d-dir" % k, "a.txt"), "wb") as f:
                f.write(SMALL)
            os.symlink("l%d-dir/a.txt" % k, os.path.join(folder, "l%d-link" % k))
            with open(os.path.join(folder, "l%d-last.txt" % k), "wb") as f:
                f.write(SMALL)
            for label, names in [
                ("layout", ["l%d-dir" % k, "l%d-dir/a.txt" % k, "l%d-last.txt" % k]),
                ("link", ["l%d-link" % k, "l%d-last.txt" % k]),
            ]:
                name = "cdb.%s-%s%s" % (label, kind, ext)
                path = os.path.join(files, name)
                if kind.startswith("zip"):
                    run(["zip", "-q", "-X", "-y", path] + names, folder)
                else:
                    build(kind, folder, path, names)
                expected.append((name, "Cdb.%s-%s.*" % (label, kind)))
            for position in range(5):
                lines.append("Cdb.layout-%s.position-%d:%s:*:l%d-last:*:*:*:%d:*:*" %
                             (kind, position, cltype, k, position))
            lines.append("Cdb.link-%s.link:%s:*:l%d-link:*:*:*:*:*:*" % (kind, cltype, k))
        # A ZIP archive behind other data (a self-extractor's program): each entry is taken
        # for an archive of its own from its local header on, at position 0.
        for label, field, value, matches in [
            ("exact", None, None, True), ("position", 7, "2", False),
            ("whole-size", 2, "whole", False), ("zip-size", 2, "zip", False),
        ]:
            k = next_case()
            folder = os.path.join(work, "c%d" % k)
            os.makedirs(folder)
            names = ["b%d-one.txt" % k, "b%d-two.dat" % k]
            for member, data in zip(names, (SMALL, LARGE)):
                with open(os.path.join(folder, member), "wb") as f:
                    f.write(data)
            archive = os.path.join(folder, "a.zip")
            run(["zip", "-q", "-X", "-9", archive] + names, folder)
            with zipfile.ZipFile(archive) as z:
                info = z.getinfo(names[1])
            with open(archive, "rb") as f:
                zipped = f.read()
            prefix = b"MZ" + bytes(range(256)) * 4
            name = "cdb.behind-data.%s.bin" % label
            with open(os.path.join(files, name), "wb") as f:
                f.write(prefix + zipped)
            whole = len(prefix) + len(zipped)
            fields = ["Cdb.behind-data.%s" % label, "CL_TYPE_ZIP",
                      str(whole - len(prefix) - info.header_offset), "b%d-two" % k,
                      str(info.compress_size), str(info.file_size), "0", "0", "*", "*"]
            if field is not None:
                fields[field] = {"whole": str(whole), "zip": str(len(zipped))}.get(value, value)
            lines.append(":".join(fields))
            expected.append((name, "Cdb.behind-data.%s" % label if matches else ""))
        # Mail attachments by their stated names (every byte but letters, digits and '.'
        # made '_'), base64 sizes, always position 0.
        import base64
        for label, field, value, matches in [
            ("exact", None, None, True), ("name", 3, "^docs_m{k}-threat", False),
            ("size", 5, "+1", False), ("packed", 4, "+1", False), ("position", 7, "1", False),
            ("encrypted", 6, "1", False), ("type", 1, "CL_TYPE_ZIP", False),
            ("container-size", 2, "+1", False), ("text-part", 3, "the text", False),
        ]:
            k = next_case()
            payload = LARGE
            text = ("From: a@example.org\nSubject: case %d\nMIME-Version: 1.0\n"
                    "Content-Type: multipart/mixed; boundary=\"BB\"\n\n"
                    "--BB\nContent-Type: text/plain\n\nthe text\n"
                    "--BB\nContent-Type: text/plain; name=\"m%d-notes.txt\"\n\nnotes\n"
                    "--BB\nContent-Type: application/octet-stream\n"
                    "Content-Disposition: attachment; filename=\"docs/m%d-threat.bin\"\n"
                    "Content-Transfer-Encoding: base64\n\n%s--BB--\n" %
                    (k, k, k, base64.encodebytes(payload).decode()))
            name = "cdb.mail.%s.eml" % label
            with open(os.path.join(files, name), "w") as f:
                f.write(text)
            size = os.path.getsize(os.path.join(files, name))
            fields = ["Cdb.mail.%s" % label, "CL_TYPE_MAIL", str(size),
                      "^docs_m%d_threat\\.bin$" % k, str(len(payload)), str(len(payload)), "0",
                      "0", "*", "*"]
            if field is not None:
                fields[field] = (str(int(fields[field]) + 1) if value == "+1"
                                 else value.replace("{k}", str(k)))
            lines.append(":".join(fields))
            expected.append((name, "Cdb.mail.%s" % label if matches else ""))
        # Expressions.
        for i, (member, expression, matches) in enumerate(EXPRESSIONS):
            k = next_case()
            folder = os.path.join(work, "c%d" % k)
            os.makedirs(folder)
            member = member.replace("{k}", str(k))
            with open(os.path.join(folder, member), "wb") as f:
                f.write(SMALL)
            name = "cdb.expression-%d.zip" % i
            run(["zip", "-q", "-X", os.path.join(files, name), member], folder)
            signature = "Cdb.expression-%d" % i
            lines.append("%s:CL_TYPE_ZIP:*:%s:*:*:*:*:*:*" % (signature, expression.replace("{k}", str(k))))
            expected.append((name, signature if matches else ""))
    with open(os.path.join(bases, "cdb.cdb"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(out, "expected.txt"), "a") as f:
        for name, holds in expected:
            f.write("%s\t%s\n" % (name, holds))
    print("differential-container-files: %d files" % len(expected))


if __name__ == "__main__":
    main()
