#!/usr/bin/env python3
"""The table of signature cases: one package per scheme x key x digest x verdict,
each checked against Debian's `apksigner verify -v --min-sdk-version N` as it is made.

Usage: scripts/signing-table.py OUT_DIR   (called by scripts/make-signing-fixtures)

JAR signatures are made here, not by apksigner, which picks its own digest (SHA-1 or
SHA-256) and never writes signed attributes: the manifest, the .SF and the PKCS#7
SignedData are written out byte by byte, so any digest, signature algorithm and
attribute set can be chosen. v2 and v3 signatures come from apksigner itself.

Writes OUT_DIR/NAME.apk, OUT_DIR/NAME.verdict.txt (what apksigner said) and
OUT_DIR/cases.tsv: name, minimum SDK, our verdict (verifies / refused), our failure
kind, apksigner's verdict, and what the row shows. Exits 1 when apksigner's verdict
differs from the row's, so a row can never claim what apksigner does not say.
"""
import base64
import datetime
import hashlib
import math
import os
import secrets
import subprocess
import sys
import tempfile
import zipfile

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, ec, padding, rsa
from cryptography.x509.oid import NameOID

FRAMEWORK = "/usr/share/android-framework-res/framework-res.apk"

# ---- DER, just what SignedData needs ----


def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        head = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + head + body


def seq(*items):
    return tlv(0x30, b"".join(items))


def set_of(*items):
    return tlv(0x31, b"".join(sorted(items)))


def integer(v):
    return tlv(0x02, v.to_bytes(v.bit_length() // 8 + 1, "big", signed=False))


def oid(text):
    parts = [int(p) for p in text.split(".")]
    body = bytes([40 * parts[0] + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.append(0x80 | (p & 0x7F))
            p >>= 7
        body += bytes(reversed(chunk))
    return tlv(0x06, body)


NULL = b"\x05\x00"


def octets(b):
    return tlv(0x04, b)


DIGEST = {  # name: (OID, hashlib name, cryptography hash)
    "SHA-1": ("1.3.14.3.2.26", "sha1", hashes.SHA1),
    "SHA-224": ("2.16.840.1.101.3.4.2.4", "sha224", hashes.SHA224),
    "SHA-256": ("2.16.840.1.101.3.4.2.1", "sha256", hashes.SHA256),
    "SHA-384": ("2.16.840.1.101.3.4.2.2", "sha384", hashes.SHA384),
    "SHA-512": ("2.16.840.1.101.3.4.2.3", "sha512", hashes.SHA512),
}
KEY_OID = {"RSA": "1.2.840.113549.1.1.1", "DSA": "1.2.840.10040.4.1",
           "EC": "1.2.840.10045.2.1"}
RSA_WITH = {"SHA-1": "1.2.840.113549.1.1.5", "SHA-224": "1.2.840.113549.1.1.14",
            "SHA-256": "1.2.840.113549.1.1.11", "SHA-384": "1.2.840.113549.1.1.12",
            "SHA-512": "1.2.840.113549.1.1.13"}

# ---- keys and certificates ----


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn),
                      x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Pomelux Test"),
                      x509.NameAttribute(NameOID.COUNTRY_NAME, "CN")])


def certificate(public, cn, issuer_key=None, issuer_cn=None):
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    signer = issuer_key
    builder = (x509.CertificateBuilder().subject_name(name(cn))
               .issuer_name(name(issuer_cn or cn)).public_key(public)
               .serial_number(x509.random_serial_number())
               .not_valid_before(now).not_valid_after(now + datetime.timedelta(days=3650)))
    return builder.sign(signer, hashes.SHA256())


class Key:
    def __init__(self, label, kind, private, cert, raw_rsa=None):
        self.label, self.kind, self.private, self.cert = label, kind, private, cert
        self.raw_rsa = raw_rsa  # (n, d) for a key the crypto libraries will not load

    def sign(self, digest, data):
        h = DIGEST[digest][2]()
        if self.raw_rsa:
            n, d = self.raw_rsa
            info = seq(seq(oid(DIGEST[digest][0]), NULL),
                       octets(hashlib.new(DIGEST[digest][1], data).digest()))
            k = (n.bit_length() + 7) // 8
            em = b"\x00\x01" + b"\xff" * (k - 3 - len(info)) + b"\x00" + info
            return pow(int.from_bytes(em, "big"), d, n).to_bytes(k, "big")
        if self.kind == "RSA":
            return self.private.sign(data, padding.PKCS1v15(), h)
        if self.kind == "DSA":
            return self.private.sign(data, h)
        return self.private.sign(data, ec.ECDSA(h))


def make_keys():
    keys = {}
    for label, kind, make in (
            ("rsa2048", "RSA", lambda: rsa.generate_private_key(65537, 2048)),
            ("dsa1024", "DSA", lambda: dsa.generate_private_key(1024)),
            ("dsa2048", "DSA", lambda: dsa.generate_private_key(2048)),
            ("ec256", "EC", lambda: ec.generate_private_key(ec.SECP256R1())),
            ("ec384", "EC", lambda: ec.generate_private_key(ec.SECP384R1()))):
        private = make()
        cn = "Pomelux " + label
        keys[label] = Key(label, kind, private, certificate(private.public_key(), cn, private))
    # An RSA key whose public exponent has 2,000 bits: Java takes it, the phone's
    # BoringSSL refuses any exponent over 33 bits. No library makes one, so the
    # exponent is chosen here and the certificate is issued by another key.
    base = rsa.generate_private_key(65537, 2048).private_numbers()
    p, q = base.p, base.q
    lam = (p - 1) * (q - 1) // math.gcd(p - 1, q - 1)
    while True:
        e = secrets.randbits(2000) | (1 << 1999) | 1
        if math.gcd(e, lam) == 1:
            break
    n = p * q
    d = pow(e, -1, lam)
    public = rsa.RSAPublicNumbers(e, n).public_key()
    ca = keys["rsa2048"].private
    cert = certificate(public, "Pomelux rsa-big-exponent", ca, "Pomelux rsa2048")
    keys["rsa-big-exponent"] = Key("rsa-big-exponent", "RSA", None, cert, (n, d))
    return keys


# ---- packages ----


def unsigned_apk(work, min_sdk, target_sdk, sandbox):
    path = os.path.join(work, "unsigned-%d-%d-%d.apk" % (min_sdk, target_sdk, sandbox))
    if os.path.exists(path):
        return path
    src = path + ".src"
    os.makedirs(os.path.join(src, "assets"), exist_ok=True)
    extra = ' android:targetSandboxVersion="%d"' % sandbox if sandbox > 1 else ""
    with open(os.path.join(src, "AndroidManifest.xml"), "w") as f:
        f.write('<manifest xmlns:android="http://schemas.android.com/apk/res/android"\n'
                '    package="com.pomelux.signing" android:versionCode="1"'
                ' android:versionName="1.0"%s>\n'
                '  <uses-sdk android:minSdkVersion="%d" android:targetSdkVersion="%d" />\n'
                '  <application android:label="Signing" />\n</manifest>\n'
                % (extra, min_sdk, target_sdk))
    with open(os.path.join(src, "assets", "hello.txt"), "w") as f:
        f.write("A member whose bytes the signatures cover.\n")
    subprocess.run(["aapt", "package", "-f", "-0", "txt", "-M",
                    os.path.join(src, "AndroidManifest.xml"), "-A", os.path.join(src, "assets"),
                    "-I", FRAMEWORK, "-F", path], check=True, stdout=subprocess.DEVNULL)
    return path


def b64(b):
    return base64.b64encode(b).decode()


def jar_sign(unsigned, out, key, digest, manifest_digest, signature_oid, attributes):
    """A JAR signature: member digests with `manifest_digest`, the SignerInfo's digest
    `digest`, its signature algorithm `signature_oid`; `attributes`: None for none, or
    how many message-digest attributes to sign."""
    hname = DIGEST[manifest_digest][1]
    label = {"SHA-1": "SHA1"}.get(manifest_digest, manifest_digest)
    with zipfile.ZipFile(unsigned) as z:
        members = [(i.filename, z.read(i)) for i in z.infolist()]
    main = b"Manifest-Version: 1.0\r\nCreated-By: 1.0 (Pomelux)\r\n\r\n"
    sections = []
    for n, data in members:
        section = ("Name: %s\r\n%s-Digest: %s\r\n\r\n"
                   % (n, label, b64(hashlib.new(hname, data).digest()))).encode()
        assert all(len(line) <= 70 for line in section.split(b"\r\n"))
        sections.append((n, section))
    manifest = main + b"".join(s for _, s in sections)
    sf = ("Signature-Version: 1.0\r\nCreated-By: 1.0 (Pomelux)\r\n%s-Digest-Manifest: %s\r\n"
          "%s-Digest-Manifest-Main-Attributes: %s\r\n\r\n"
          % (label, b64(hashlib.new(hname, manifest).digest()),
             label, b64(hashlib.new(hname, main).digest()))).encode()
    for n, section in sections:
        sf += ("Name: %s\r\n%s-Digest: %s\r\n\r\n"
               % (n, label, b64(hashlib.new(hname, section).digest()))).encode()
    data_oid = oid("1.2.840.113549.1.7.1")
    signed_attrs = None
    to_sign = sf
    if attributes is not None:
        sf_digest = octets(hashlib.new(DIGEST[digest][1], sf).digest())
        attrs = [seq(oid("1.2.840.113549.1.9.3"), set_of(data_oid))]
        attrs += [seq(oid("1.2.840.113549.1.9.4"), set_of(sf_digest))] * attributes
        signed_attrs = set_of(*attrs)
        to_sign = signed_attrs
    signature = key.sign(digest, to_sign)
    cert_der = key.cert.public_bytes(serialization.Encoding.DER)
    issuer = key.cert.issuer.public_bytes()
    sig_alg = seq(oid(signature_oid), NULL) if key.kind == "RSA" else seq(oid(signature_oid))
    info = seq(integer(1), seq(issuer, integer(key.cert.serial_number)),
               seq(oid(DIGEST[digest][0]), NULL),
               (b"\xa0" + signed_attrs[1:]) if signed_attrs else b"",
               sig_alg, octets(signature))
    signed_data = seq(integer(1), set_of(seq(oid(DIGEST[digest][0]), NULL)), seq(data_oid),
                      tlv(0xA0, cert_der), set_of(info))
    block = seq(oid("1.2.840.113549.1.7.2"), tlv(0xA0, signed_data))
    ext = {"RSA": "RSA", "DSA": "DSA", "EC": "EC"}[key.kind]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("META-INF/MANIFEST.MF", manifest)
        z.writestr("META-INF/CERT.SF", sf)
        z.writestr("META-INF/CERT." + ext, block)
        for n, data in members:
            z.writestr(zipfile.ZipInfo(n, (2020, 1, 1, 0, 0, 0)), data,
                       zipfile.ZIP_STORED if n.endswith(".arsc") else zipfile.ZIP_DEFLATED)


def apksigner_sign(work, unsigned, out, key, v2, v3, v1=False):
    """Signs with apksigner; `key` is one Key or a list of them (several signers)."""
    args = []
    for k in key if isinstance(key, list) else [key]:
        pk8 = os.path.join(work, k.label + ".pk8")
        crt = os.path.join(work, k.label + ".der")
        with open(pk8, "wb") as f:
            f.write(k.private.private_bytes(serialization.Encoding.DER,
                                            serialization.PrivateFormat.PKCS8,
                                            serialization.NoEncryption()))
        with open(crt, "wb") as f:
            f.write(k.cert.public_bytes(serialization.Encoding.DER))
        args += (["--next-signer"] if args else []) + ["--key", pk8, "--cert", crt]
    subprocess.run(["apksigner", "sign"] + args +
                   ["--v1-signing-enabled", str(v1).lower(), "--v2-signing-enabled",
                    str(v2).lower(), "--v3-signing-enabled", str(v3).lower(), "--out", out,
                    unsigned], check=True)
    if os.path.exists(out + ".idsig"):
        os.remove(out + ".idsig")


def lp(b):
    return len(b).to_bytes(4, "little") + b


def take(b, at):
    n = int.from_bytes(b[at:at + 4], "little")
    return b[at + 4:at + 4 + n], at + 4 + n


def lying_block(signed_apk, out, key, copies, size):
    """The v2 signer of `signed_apk` rewritten: its signed data padded to `size` bytes
    with an additional attribute no phone reads, its one digest record and one
    signature each listed `copies` times (the lists must name the same algorithms),
    signed afresh. A phone checks one signature of each algorithm; a checker that
    takes every copy hashes the padded data `copies` times."""
    data = open(signed_apk, "rb").read()
    end = data.rfind(b"PK\x05\x06")
    cd_offset = int.from_bytes(data[end + 16:end + 20], "little")
    assert data[cd_offset - 16:cd_offset] == b"APK Sig Block 42"
    size_after = int.from_bytes(data[cd_offset - 24:cd_offset - 16], "little")
    start = cd_offset - size_after - 8
    pairs, at, rebuilt = data[start + 8:cd_offset - 24], 0, b""
    while at < len(pairs):
        length = int.from_bytes(pairs[at:at + 8], "little")
        block_id = int.from_bytes(pairs[at + 8:at + 12], "little")
        value = pairs[at + 12:at + 8 + length]
        if block_id == 0x7109871A:
            signers, _ = take(value, 0)
            signer, _ = take(signers, 0)
            signed, p = take(signer, 0)
            _, p = take(signer, p)
            public_key, _ = take(signer, p)
            digests, q = take(signed, 0)
            certs, q = take(signed, q)
            attributes, q = take(signed, q)
            digests *= copies
            fill = size - 12 - len(digests) - len(certs) - len(attributes) - 8
            attributes += lp((0x50D2E1A0).to_bytes(4, "little") + b"\0" * fill)
            signed = lp(digests) + lp(certs) + lp(attributes)
            signature = key.private.sign(signed, padding.PKCS1v15(), hashes.SHA256())
            one = lp((0x0103).to_bytes(4, "little") + lp(signature))
            value = lp(lp(lp(signed) + lp(one * copies) + lp(public_key)))
        rebuilt += (len(value) + 4).to_bytes(8, "little") + block_id.to_bytes(4, "little") + value
        at += 8 + length
    block_size = (len(rebuilt) + 24).to_bytes(8, "little")
    block = block_size + rebuilt + block_size + b"APK Sig Block 42"
    eocd = bytearray(data[end:])
    eocd[16:20] = (start + len(block)).to_bytes(4, "little")
    with open(out, "wb") as f:
        f.write(data[:start] + block + data[cd_offset:end] + bytes(eocd))


def apksigner_verdict(path, min_sdk):
    r = subprocess.run(["apksigner", "verify", "-v", "--print-certs", "--min-sdk-version",
                        str(min_sdk), path], capture_output=True, text=True)
    text = "\n".join(line for line in (r.stdout + r.stderr).splitlines()
                     if not line.startswith("WARNING"))
    verifies = r.returncode == 0 and "\nVerifies\n" in "\n" + text + "\n"
    return verifies, text + "\n"


# One row per case. v1 rows: (name, key, SignerInfo digest, signature algorithm
# "key" (the key's own OID, as apksigner writes it) or "with" (digestWithRSA), minimum
# SDK, our verdict, our failure, what it shows). apksigner's verdict is ours unless
# the row says otherwise (the last field).
V1 = [
    # RSA: SHA-1 always; SHA-256/384/512 from Android 4.3 (18); SHA-224 from 5.0 (21).
    ("v1-rsa-sha1-min14", "rsa2048", "SHA-1", "key", 14, True, "None"),
    ("v1-rsa-sha224-min20", "rsa2048", "SHA-224", "key", 20, False, "Unsupported"),
    ("v1-rsa-sha224-min21", "rsa2048", "SHA-224", "key", 21, True, "None"),
    ("v1-rsa-sha256-min17", "rsa2048", "SHA-256", "key", 17, False, "Unsupported"),
    ("v1-rsa-sha256-min18", "rsa2048", "SHA-256", "key", 18, True, "None"),
    ("v1-rsa-sha384-min17", "rsa2048", "SHA-384", "key", 17, False, "Unsupported"),
    ("v1-rsa-sha384-min18", "rsa2048", "SHA-384", "key", 18, True, "None"),
    ("v1-rsa-sha512-min17", "rsa2048", "SHA-512", "key", 17, False, "Unsupported"),
    ("v1-rsa-sha512-min18", "rsa2048", "SHA-512", "key", 18, True, "None"),
    # sha384WithRSAEncryption as the algorithm: only from Android 5.0.
    ("v1-rsa-with-sha384-min20", "rsa2048", "SHA-384", "with", 20, False, "Unsupported"),
    ("v1-rsa-with-sha384-min21", "rsa2048", "SHA-384", "with", 21, True, "None"),
    # DSA: SHA-1 always; SHA-224 and SHA-256 under the plain DSA OID from 5.1 (22).
    ("v1-dsa-sha1-min14", "dsa1024", "SHA-1", "key", 14, True, "None"),
    ("v1-dsa-sha224-min21", "dsa2048", "SHA-224", "key", 21, False, "Unsupported"),
    ("v1-dsa-sha224-min22", "dsa2048", "SHA-224", "key", 22, True, "None"),
    ("v1-dsa-sha256-min21", "dsa2048", "SHA-256", "key", 21, False, "Unsupported"),
    ("v1-dsa-sha256-min22", "dsa2048", "SHA-256", "key", 22, True, "None"),
    ("v1-dsa-sha384-min24", "dsa2048", "SHA-384", "key", 24, False, "Unsupported"),
    # ECDSA: from Android 4.3 (18) with SHA-1/256/384/512, SHA-224 from 5.0 (21).
    ("v1-ec-sha1-min17", "ec256", "SHA-1", "key", 17, False, "Unsupported"),
    ("v1-ec-sha1-min18", "ec256", "SHA-1", "key", 18, True, "None"),
    ("v1-ec-sha224-min20", "ec256", "SHA-224", "key", 20, False, "Unsupported"),
    ("v1-ec-sha224-min21", "ec256", "SHA-224", "key", 21, True, "None"),
    ("v1-ec-sha256-min18", "ec256", "SHA-256", "key", 18, True, "None"),
    ("v1-ec-sha384-min18", "ec384", "SHA-384", "key", 18, True, "None"),
    ("v1-ec-sha512-min17", "ec384", "SHA-512", "key", 17, False, "Unsupported"),
    ("v1-ec-sha512-min18", "ec384", "SHA-512", "key", 18, True, "None"),
]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for f in os.listdir(out):
        os.remove(os.path.join(out, f))
    keys = make_keys()
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for n, key, digest, alg, min_sdk, ok, failure in V1:
            k = keys[key]
            sig_oid = KEY_OID[k.kind] if alg == "key" else RSA_WITH[digest]
            manifest_digest = "SHA-256" if min_sdk >= 18 else "SHA-1"
            jar_sign(unsigned_apk(work, min_sdk, 29, 1), os.path.join(out, n + ".apk"), k,
                     digest, manifest_digest, sig_oid, None)
            rows.append((n, min_sdk, ok, failure, ok, "v1 %s %s" % (k.label, digest)))
        # Signed attributes: one message digest verifies (from Android 4.4, 19); two
        # are refused (RFC 5652 11.2).
        for n, count, ok, failure in (("v1-attributes-one-digest", 1, True, "None"),
                                      ("v1-attributes-two-digests", 2, False, "Malformed")):
            jar_sign(unsigned_apk(work, 19, 29, 1), os.path.join(out, n + ".apk"),
                     keys["rsa2048"], "SHA-256", "SHA-256", KEY_OID["RSA"], count)
            rows.append((n, 19, ok, failure, ok, "v1 signed attributes, %d message digests"
                         % count))
        # targetSandboxVersion 2 needs v2 or later.
        jar_sign(unsigned_apk(work, 24, 29, 2), os.path.join(out, "v1-sandbox2.apk"),
                 keys["rsa2048"], "SHA-256", "SHA-256", KEY_OID["RSA"], None)
        rows.append(("v1-sandbox2", 24, False, "SandboxNeedsV2", False,
                     "v1 only with targetSandboxVersion 2"))
        # The phone's crypto refuses the key; Java's takes it. The phone is the judge.
        jar_sign(unsigned_apk(work, 18, 29, 1), os.path.join(out, "v1-rsa-big-exponent.apk"),
                 keys["rsa-big-exponent"], "SHA-256", "SHA-256", KEY_OID["RSA"], None)
        rows.append(("v1-rsa-big-exponent", 18, False, "BadCertificate", True,
                     "v1 RSA key with a 2,000-bit exponent (BoringSSL refuses over 33 bits)"))
        # v2 and v3 by apksigner, which chooses the algorithm from the key.
        for n, key, v2, v3, min_sdk in (
                ("v2-rsa2048", "rsa2048", True, False, 24),
                ("v2-dsa2048", "dsa2048", True, False, 24),
                ("v2-ec256", "ec256", True, False, 24),
                ("v2-ec384", "ec384", True, False, 24),
                ("v3-rsa2048", "rsa2048", False, True, 28),
                ("v3-ec256", "ec256", False, True, 28),
                ("v2v3-ec384", "ec384", True, True, 24)):
            apksigner_sign(work, unsigned_apk(work, min_sdk, 30, 1),
                           os.path.join(out, n + ".apk"), keys[key], v2, v3)
            rows.append((n, min_sdk, True, "None", True, "%s %s" % (n.split("-")[0], key)))
        # One valid signature over 2 MB of signed data, listed 10,000 times.
        plain = os.path.join(work, "lying-plain.apk")
        apksigner_sign(work, unsigned_apk(work, 24, 30, 1), plain, keys["rsa2048"], True, False)
        lying_block(plain, os.path.join(out, "v2-lying-block.apk"), keys["rsa2048"], 10000,
                    2 << 20)
        rows.append(("v2-lying-block", 24, True, "None", True,
                     "v2, one signature over 2 MB listed 10,000 times"))
        # A phone takes at most ten signers in a JAR signature and in v2 (Android's
        # StrictJarVerifier and ApkSignatureSchemeV2Verifier; apksig's MAX_APK_SIGNERS
        # since the build tools of Android 13). Debian's apksigner (31) counts none,
        # so it passes the eleventh: the phone is the judge.
        many = [Key("ec256-%d" % i, "EC", p, certificate(p.public_key(), "Pomelux signer %d" % i, p))
                for i, p in ((i, ec.generate_private_key(ec.SECP256R1())) for i in range(11))]
        for scheme, v1, v2 in (("v1", True, False), ("v2", False, True)):
            for count in (10, 11):
                n = "%s-%d-signers" % (scheme, count)
                apksigner_sign(work, unsigned_apk(work, 24, 29, 1), os.path.join(out, n + ".apk"),
                               many[:count], v2, False, v1)
                rows.append((n, 24, count <= 10, "None" if count <= 10 else "TooManySigners", True,
                             "%s with %d signers" % (scheme, count)))
        # v2 alone below Android 7.0 is no signature to the phones before it.
        apksigner_sign(work, unsigned_apk(work, 23, 30, 1), os.path.join(out, "v2-min23.apk"),
                       keys["rsa2048"], True, False)
        rows.append(("v2-min23", 23, False, "Unsigned", False, "v2 only, minimum Android 6.0"))

    disagree = 0
    with open(os.path.join(out, "cases.tsv"), "w") as f:
        f.write("# name\tminSdk\tours\tfailure\tapksigner\twhat\n")
        for n, min_sdk, ok, failure, theirs, what in rows:
            verifies, text = apksigner_verdict(os.path.join(out, n + ".apk"), min_sdk)
            with open(os.path.join(out, n + ".verdict.txt"), "w") as v:
                v.write(text)
            word = lambda b: "verifies" if b else "refused"
            if verifies != theirs:
                disagree += 1
                print("apksigner disagrees with row %s: it says %s" % (n, word(verifies)),
                      file=sys.stderr)
                print(text, file=sys.stderr)
            f.write("%s\t%d\t%s\t%s\t%s\t%s\n" % (n, min_sdk, word(ok), failure, word(theirs),
                                                  what))
    print("%d rows, apksigner disagrees with %d" % (len(rows), disagree))
    return 1 if disagree else 0


if __name__ == "__main__":
    sys.exit(main())
