#!/usr/bin/env bash
# The signature check of a "lying" APK Signing Block beside a normal package of the
# same size: a v2 signer whose signed data is padded to 2 MB (an attribute the
# phone ignores) and whose one valid signature is listed 10,000 times. A phone
# checks one signature of each generation; so must we, or the 2 MB is hashed
# 10,000 times (as is its digest record, which must match the signatures' list).
#   bench/lying_block.sh [build/native/bench/apksig_tool]
# Needs openssl, apksigner, python3 (Debian packages).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
tool="$(realpath "${1:-$here/build/native/bench/apksig_tool}")" # the run changes folder
work="$(mktemp -d)"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT; echo "work: $work"
cd "$work"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem 2>/dev/null
openssl pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out key.pk8
openssl req -new -x509 -key key.pem -subj "/CN=Pomelux lying block" -days 3650 -out cert.pem 2>/dev/null
unsigned="$here/tests/fixtures/signing/apk/unsigned.apk"
sign() { apksigner sign --key key.pk8 --cert cert.pem --v1-signing-enabled true \
    --v2-signing-enabled true --v3-signing-enabled false --out "$2" "$1"; rm -f "$2.idsig"; }
sign "$unsigned" signed.apk
python3 - "$work" <<'PY'
import os, struct, subprocess, sys, zipfile, shutil
w = sys.argv[1]
data = open(os.path.join(w, 'signed.apk'), 'rb').read()
end = data.rfind(b'PK\x05\x06')
cd_size, cd_off = struct.unpack('<II', data[end + 12:end + 20])
size = struct.unpack('<Q', data[cd_off - 24:cd_off - 16])[0]
start = cd_off - size - 8
pairs = data[start + 8:cd_off - 24]
out_pairs = b''
p = 0
def lp(b): return struct.pack('<I', len(b)) + b
def rd(b, at):
    n = struct.unpack('<I', b[at:at + 4])[0]
    return b[at + 4:at + 4 + n], at + 4 + n
while p < len(pairs):
    n, bid = struct.unpack('<QI', pairs[p:p + 12])
    value = pairs[p + 12:p + 8 + n]
    if bid == 0x7109871a:
        signers, _ = rd(value, 0)
        signer, _ = rd(signers, 0)
        signed, at = rd(signer, 0)
        sigs, at = rd(signer, at)
        key, at = rd(signer, at)
        digests, a2 = rd(signed, 0)
        certs, a2 = rd(signed, a2)
        attrs, a2 = rd(signed, a2)
        # The digest records must name the same algorithms as the signatures: the
        # one record 10,000 times, and an attribute filling the signed data to 2 MB.
        digests = digests * 10000
        fill = 2 * 1024 * 1024 - len(digests) - len(certs) - len(attrs)
        attrs += lp(struct.pack('<I', 0x50d2e1a0) + b'\0' * fill)
        signed = lp(digests) + lp(certs) + lp(attrs)
        open(os.path.join(w, 'signed-data'), 'wb').write(signed)
        subprocess.run(['openssl', 'dgst', '-sha256', '-sign', os.path.join(w, 'key.pem'),
                        '-out', os.path.join(w, 'sig'), os.path.join(w, 'signed-data')], check=True)
        sig = open(os.path.join(w, 'sig'), 'rb').read()
        one = lp(struct.pack('<I', 0x0103) + lp(sig))
        value = lp(lp(lp(signed) + lp(one * 10000) + lp(key)))
    out_pairs += struct.pack('<QI', len(value) + 4, bid) + value
    p += 8 + n
block_size = len(out_pairs) + 24
block = struct.pack('<Q', block_size) + out_pairs + struct.pack('<Q', block_size) + b'APK Sig Block 42'
new_cd = start + len(block)
eocd = bytearray(data[end:])
eocd[16:20] = struct.pack('<I', new_cd)
lying = data[:start] + block + data[cd_off:end] + bytes(eocd)
open(os.path.join(w, 'lying.apk'), 'wb').write(lying)
# A normal package of the same size: the same members and one stored filler.
with zipfile.ZipFile(os.path.join(w, 'signed.apk')) as src, \
     zipfile.ZipFile(os.path.join(w, 'plain-unsigned.apk'), 'w') as dst:
    for i in src.infolist():
        if not i.filename.startswith('META-INF/'):
            dst.writestr(i, src.read(i.filename))
    dst.writestr(zipfile.ZipInfo('assets/filler.bin'), b'\x5a' * (len(lying) - len(data)))
PY
sign plain-unsigned.apk plain.apk
ls -l lying.apk plain.apk | awk '{print $5, $9}'
for f in plain.apk lying.apk; do
  for run in 1 2 3; do
    /usr/bin/time -f "$f run $run: %e s" "$tool" "$f" >"$f.out" 2>>times.txt || true
  done
  grep -m1 "Verifies" "$f.out"
done
cat times.txt
