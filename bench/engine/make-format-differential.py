#!/usr/bin/env python3
"""Adds the newer signature forms to a differential folder made by make-differential.py:
file types (each type's signature over a file of that type and over files of the other
types holding the same bytes), normalised web pages (scripts and encoded scripts too) and text, byte ranges, wide
sub-signatures with gaps, hash lines by digest length, the ignore-file forms and
regular-expression sub-signatures. Each case is a file built to match and its near
miss; the lines go to fmt.* in bases/, the files to files/, the cases to expected.txt."""
import hashlib
import os
import sys

MARK = b"\x01\x02QMARKER\x03\x04"
PAD = b"\x00" * 32
ENCODED_MSGBOX = b"#@~^FgAAAA==\\ko$K6,J27k^~PhlzVKl[ETgcAAA==^#~@"
ENCODED_VAR = b"#@~^FwAAAA==-mD~A\\bVP{PEKlHP~VKl[vpCQcAAA==^#~@"
TYPES = [
    (2, b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"), (4, b"From: a@example.org\nSubject: x\n\n"),
    (4, b"Received: from x\n\n"), (5, b"GIF89a"), (5, b"\x89PNG\r\n\x1a\n"), (5, b"\xff\xd8\xff\xe0"),
    (5, b"BM"), (6, b"\x7fELF\x01\x01\x01"), (9, b"\xfe\xed\xfa\xce"), (9, b"\xcf\xfa\xed\xfe"),
    (9, b"\xca\xfe\xba\xbe\x00\x00\x00\x02"), (10, b"%PDF-1.4\n"), (10, b"\x00" * 600 + b"%PDF-1.7\n"),
    (11, b"FWS\x09"), (11, b"CWS\x09"), (12, b"\xca\xfe\xba\xbe\x00\x00\x00\x34"),
]
NORMAL = [
    (3, b"q marker xyz", b"<html><body>Q <B> Marker </B> XYZ</body></html>",
     b"<html><body>Q <B> Marker </B> XYW</body></html>"),
    (3, b"q <b>marker </b>xyz", b"<html><body>Q <B> Marker </B> XYZ</body></html>",
     b"<html><body>Q <B>Marker</B> XYZ</body></html>"),
    (3, b"qmarker xyz", b"<html><body>q<!-- a comment -->marker xyz</body></html>",
     b"<html><body>q <!-- a comment -->marker xyz</body></html>"),
    (3, b"qmarkerxyz", b"<html><body>&#113;marker&#x78;yz</body></html>",
     b"<html><body>&#113 marker&#x78;yz</body></html>"),
    (3, b"tab and newline spaces", b"<html><body>tab\tand\r\nnewline   spaces</body></html>",
     b"<html><body>tab\tand\r\nnewlines   spaces</body></html>"),
    (3, b'<a href="x.htm" title="t">', b"<html><A HREF=\"X.HTM\" TITLE='T'>link</A></html>",
     b"<html><A HREF=\"X.HTM\" TITLE='U'>link</A></html>"),
    (3, b'<p class="x" id=y>', b'<html><p  class = "x"   id=y>t</p></html>',
     b'<html><p  class = "x"   id=z>t</p></html>'),
    (3, b"a b c", b"<html><body>a<br>b&amp;c</body></html>", b"<html><body>a<br>b&c</body></html>"),
    (3, b"a<br>b&c", b"<html><body>a<br>b&amp;c</body></html>",
     b"<html><body>a<br>b&ampc</body></html>"),
    (3, b"tau", b"<html><body>t&#65;u</body></html>", b"<html><body>t&#66;u</body></html>"),
    (3, b"\xa0x", b"<html><body>&nbsp;x</body></html>", b"<html><body>&nbsp;y</body></html>"),
    # Scripts in pages, encoded scripts (`MsgBox "Evil  Payload"`, `var Evil = 'Pay  load';`).
    (3, b'<script>vara="xy";</script>', b"<html><script>Var  A = 'X  y';</script></html>",
     b"<html><script>Var  A = 'X  z';</script></html>"),
    (3, b"<script>a<b&&c</script>", b"<html><script>a &lt; b &amp;&amp; c</script></html>",
     b"<html><script>a &lt b &amp;&amp; c</script></html>"),
    (3, b'<script language="vbscript.encode"><script language="vbscript">msgbox"evilpayload"</script>',
     b'<html><script language="VBScript.Encode">' + ENCODED_MSGBOX + b"</script></html>",
     b'<html><script language="VBScript">' + ENCODED_MSGBOX + b"</script></html>"),
    (3, b'<script language="javascript">varevil="payload";</script>',
     b'<html><script Language="JScript.Encode">' + ENCODED_VAR + b"</script></html>",
     b'<html><script Language="JScript.Encode">#@~^FwAAAA=' + ENCODED_VAR[12:] + b"</script></html>"),
    (3, b'<script language="vbscript">x  =\t1 msgbox"evilpayload"y=1</script>',
     b'<html><script language="VBScript.Encode">\r\n\t X  =\t1\r\n' + ENCODED_MSGBOX + b" y = 1</script></html>",
     b'<html><script language="VBScript.Encode">X  = 1\r\n' + ENCODED_MSGBOX + b" y = 1</script></html>"),
    (3, b'<script>msgbox"evilpayload"</script>', ENCODED_MSGBOX, b"Rem\r\n" + ENCODED_MSGBOX),
    (3, b'msgbox"evilpayload"', b'<html><script language="VBScript.Encode">' + ENCODED_MSGBOX +
     b"</script></html>", b"<html><body>" + ENCODED_MSGBOX + b"</body></html>"),
    (7, b"hello world", b"HELLO   World\r\n", b"HELLO-World\r\n"),
    (7, b"one two three", b"one\ttwo\n\nthree", b"one\ttwo\n\nthre"),
    (7, b"wide text", "Wide text".encode("utf-16"), "Wide texs".encode("utf-16")),
    (7, b"wide text", "WIDE  TEXT\n".encode("utf-16-le"), "WIDE  TEX\n".encode("utf-16-le")),
]
RANGES = [
    ("0102030405060708090a[1-3]41", b"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\xff\x41",
     b"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x41"),
    ("41[0-3]0102030405[0-3]43", b"\x41\xff\x01\x02\x03\x04\x05\xff\xff\x43",
     b"\x41\xff\x01\x02\x03\x04\x05\xff\xff\xff\xff\x43"),
    ("3c[2]3e3e3e3e3e", b"<ab>>>>>", b"<a>>>>>"),
    ("5b5b5b5b5b[0-32]5d", b"[[[[[" + b"." * 32 + b"]", b"[[[[[" + b"." * 33 + b"]"),
]


def wide(text):
    return b"".join(bytes([c, 0]) for c in text)


def main():
    out = sys.argv[1]
    bases = os.path.join(out, "bases")
    files = os.path.join(out, "files")
    expected = []
    ndb, ldb, hdb, hsb, ign = [], [], [], [], []

    def write(name, data, holds):
        with open(os.path.join(files, name), "wb") as f:
            f.write(data)
        expected.append((name, holds))

    def mark(target):
        return MARK + bytes([target])

    for target in sorted({t for t, _ in TYPES}):
        ndb.append("Fmt.Type%d:%d:*:%s" % (target, target, mark(target).hex()))
    for i, (target, head) in enumerate(TYPES):
        write("fmt.type.%d.match.bin" % i, head + PAD + mark(target) + PAD, "Fmt.Type%d" % target)
        for k, (other, other_head) in enumerate(TYPES):
            if other != target:
                write("fmt.type.%d.in-%d.bin" % (i, k), other_head + PAD + mark(target) + PAD, "")
    for i, (target, text, match, miss) in enumerate(NORMAL):
        ndb.append("Fmt.Normal%d:%d:*:%s" % (i, target, text.hex()))
        write("fmt.normal.%d.match.bin" % i, match, "Fmt.Normal%d" % i)
        write("fmt.normal.%d.miss.bin" % i, miss, "")
    for i, (hexsig, match, miss) in enumerate(RANGES):
        ndb.append("Fmt.Range%d:0:*:%s" % (i, hexsig))
        write("fmt.range.%d.match.bin" % i, b"\x00\x9f" + match + b"\x00\x9f", "Fmt.Range%d" % i)
        write("fmt.range.%d.miss.bin" % i, b"\x00\x9f" + miss + b"\x00\x9f", "")
    # Wide sub-signatures: gaps count bytes.
    hello, world = b"HELLO".hex(), b"WORLD".hex()
    for i, (gap, match, miss) in enumerate([
            ("{2}", wide(b"HELLO") + b"xy" + wide(b"WORLD"), wide(b"HELLOxyWORLD")),
            ("{4}", wide(b"HELLOxyWORLD"), wide(b"HELLO") + b"xy" + wide(b"WORLD")),
            ("????", wide(b"HELLOxyWORLD"), wide(b"HELLO") + b"xy" + wide(b"WORLD")),
            ("{1-2}", wide(b"HELLO") + b"x" + wide(b"WORLD"), wide(b"HELLO") + b"xyz" + wide(b"WORLD"))]):
        ldb.append("Fmt.Wide%d;Target:0;0;%s%s%s::w" % (i, hello, gap, world))
        write("fmt.wide.%d.match.bin" % i, PAD + match + PAD, "Fmt.Wide%d" % i)
        write("fmt.wide.%d.miss.bin" % i, PAD + miss + PAD, "")
    # Hash lines by digest length, in either file.
    for i, (kind, table) in enumerate([("md5", hsb), ("sha1", hsb), ("sha1", hdb), ("sha256", hdb)]):
        data = b"\x00\x9fhash-by-length-%d\x00" % i
        table.append("%s:%d:Fmt.Hash%d" % (hashlib.new(kind, data).hexdigest(), len(data), i))
        write("fmt.hash.%d.match.bin" % i, data, "Fmt.Hash%d" % i)
        write("fmt.hash.%d.miss.bin" % i, data + b"\x00", "")
    # Ignore forms: the name alone, and the older three fields.
    for i, form in enumerate(["Fmt.Ignored0", "fmt.ndb:1:Fmt.Ignored1"]):
        ndb.append("Fmt.Ignored%d:0:*:%s" % (i, (b"\x00\x9fignored-%d" % i).hex()))
        ign.append(form)
        write("fmt.ignored.%d.bin" % i, b"\x00\x9fignored-%d\x00" % i, "")
    # Regular expressions behind a trigger.
    trig = b"\x01\x02TRIGGER".hex()
    for i, (sub, match, miss) in enumerate([
            ("0/evil[0-9]+/", b"evil123", b"evilxyz"),
            ("0/EVIL[0-9]+/i", b"evil123", b"evi123"),
            ("0/a.b/s", b"a\nb", b"a\n\nb"),
            ("10:0/evil1/", b"evil1", b" evil1"),
            ("10,2:0/evil1/", b"  evil1", b"   evil1")]):
        ldb.append("Fmt.Regex%d;Target:0;0&1;%s;%s" % (i, trig, sub))
        write("fmt.regex.%d.match.bin" % i, b"\x01\x02TRIGGER\x00" + match + b"\x00", "Fmt.Regex%d" % i)
        write("fmt.regex.%d.miss.bin" % i, b"\x01\x02TRIGGER\x00" + miss + b"\x00", "")
    ldb.append("Fmt.RegexCount;Target:0;0&1>2;%s;0/evil[0-9]/g" % trig)
    write("fmt.regex.count.match.bin", b"\x01\x02TRIGGER evil1 evil2 evil3\x00", "Fmt.RegexCount")
    write("fmt.regex.count.miss.bin", b"\x01\x02TRIGGER evil1 evil2\x00", "")

    for name, lines in [("fmt.ndb", ndb), ("fmt.ldb", ldb), ("fmt.hdb", hdb), ("fmt.hsb", hsb),
                        ("fmt.ign2", ign)]:
        with open(os.path.join(bases, name), "w") as f:
            f.write("".join(line + "\n" for line in lines))
    with open(os.path.join(out, "expected.txt"), "a") as f:
        for name, holds in expected:
            f.write("%s\t%s\n" % (name, holds))
    print("differential-format-files: %d files" % len(expected))


if __name__ == "__main__":
    main()
