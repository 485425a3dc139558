#!/usr/bin/env bash
# Integration test with the real NuGet client Windows users run (NuGet.exe of
# NuGet.CommandLine, pinned by dev/nuget-tools.sh, under Mono, behind
# dev/nuget-shim.sh): builds a project whose payload has nested folders, a
# dot-file, a dot-folder, names with spaces and with characters the client may
# escape (+ [ ] % and non-ASCII letters) and data that does not compress, and
# whose description holds markup characters, through the veskalpkg binary given
# as $1, wrapping it with -intunewin-builtin, then checks the package: every file
# the manifest listed, the hooks and the lifecycle scripts beside them, and the
# package's own manifest (id, version, authors, description, tags); and the
# .intunewin, opened with Python's zipfile and decrypted with openssl: the HMAC,
# the digest and the content ZIP, whose scripts are deflated and whose package,
# a real one, is stored, byte for byte. veskalpkg itself compares the package's
# entries with the manifest's list, so the build passing shows that the
# comparison reads the real client's packages. A second build, whose payload
# holds a name with a semicolon (the client splits a path there and packs other
# files under other names, with exit status 0), must fail naming the difference.
# Installs the client (and python3 and openssl, used to read the results) when
# missing. Exits non-zero on any failure; the scratch folder is kept then.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 <path to the built veskalpkg binary>" >&2
  exit 2
fi
veskalpkg=$(cd "$(dirname "$1")" && pwd -P)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd -P)
# shellcheck source=dev/nuget-client.sh
. "$here/nuget-client.sh"

ensure_nuget_client
command -v python3 >/dev/null || install_missing_packages python3
command -v openssl >/dev/null || install_missing_packages openssl

scratch=$(mktemp -d "${TMPDIR:-/tmp}/veskalpkg-nuget-integration.XXXXXX")
ok=0
finish() {
  if [ "$ok" -eq 1 ]; then
    rm -rf "$scratch"
    echo "nuget-integration: passed"
  else
    echo "nuget-integration: FAILED (files kept in $scratch)" >&2
  fi
}
trap finish EXIT

use_nuget_shim "$scratch/bin"
export NUGET_SHIM_KEEP_MANIFEST="$scratch/packed.nuspec"

project="$scratch/Tool Project"
mkdir -p "$project/payload/app/bin" "$project/payload/app/lib/deep/er" "$project/payload/.config" \
  "$project/scripts"
cat > "$project/build-info.yaml" <<'YAML'
product:
  name: Tool
  version: 1.2.3
  developer: Acme Corp
  identifier: com.acme.tool
  description: 'Nested payload, a dot-file & a name with <spaces>'
postinstall_action: none
signing_certificate:
install_location:
YAML
printf 'MZ not really an installer\n' > "$project/payload/app/bin/setup.exe"
printf '{"deep": true}\n' > "$project/payload/app/lib/deep/er/data.json"
printf 'KEY=value\n' > "$project/payload/.env"
printf '[settings]\nx=1\n' > "$project/payload/.config/settings.ini"
printf 'spaces in the name\n' > "$project/payload/read me.txt"
head -c 200000 /dev/urandom > "$project/payload/app/bin/data.bin"
printf 'escaped by the client\n' > "$project/payload/a+b [x] 100%%.txt"
printf 'non-ASCII\n' > "$project/payload/"$'\xc3\xbcn\xc3\xaf c\xc3\xb6d\xc3\xa9.txt'
printf 'Write-Host "preinstall-marker-7f3a"\n' > "$project/scripts/preinstall.ps1"
printf 'Write-Host "postinstall-marker-91c2"\n' > "$project/scripts/postinstall.ps1"

echo "== veskalpkg $project"
(cd "$scratch" && "$veskalpkg" -verbose -intunewin-builtin "$project")

python3 - "$project" "$NUGET_SHIM_KEEP_MANIFEST" <<'PY'
import base64, hashlib, hmac, io, os, subprocess, sys, zipfile, urllib.parse
import xml.etree.ElementTree as ET

project, kept = sys.argv[1], sys.argv[2]
failures = []
def check(cond, what):
    if not cond:
        failures.append(what)

build = os.path.join(project, "build")
check(sorted(os.listdir(build)) == ["Tool-1.2.3.detect.ps1", "Tool-1.2.3.intune.json", "Tool-1.2.3.intunewin", "Tool-1.2.3.nupkg"],
      f"build holds {sorted(os.listdir(build))}")
check(not os.path.exists(os.path.join(project, "tools")), "tools was not removed")
check(not os.path.exists(os.path.join(project, "Tool.nuspec")), "the manifest was not removed")

payload = []
for root, dirs, files in os.walk(os.path.join(project, "payload")):
    for f in files:
        payload.append(os.path.relpath(os.path.join(root, f), project).replace(os.sep, "/"))
hooks = ["tools/chocolateyInstall.ps1", "tools/chocolateyBeforeModify.ps1",
         "tools/preinstall.ps1", "tools/postinstall.ps1"]

listed = [f.get("src").replace("\\", "/") for f in ET.parse(kept).getroot().iter("file")]
check(sorted(listed) == sorted(payload + hooks), f"the manifest listed {listed}")

with zipfile.ZipFile(os.path.join(build, "Tool-1.2.3.nupkg")) as z:
    # Names without the UTF-8 flag come as code page 437 from zipfile: the
    # client stores UTF-8 bytes (or %-escapes) there.
    def unescaped(info):
        name = info.filename
        if not info.flag_bits & 0x800:
            name = name.encode("cp437").decode("utf-8", "surrogateescape")
        return urllib.parse.unquote(name)
    names = {unescaped(i): i.filename for i in z.infolist()}
    for src in listed:
        check(src in names, f"{src} is missing from the package")
    for src in payload:
        if src in names:
            with open(os.path.join(project, src), "rb") as f:
                check(z.read(names[src]) == f.read(), f"{src} differs in the package")
    # The hooks run the lifecycle scripts, packed beside them unchanged, by name.
    for hook, script, marker in ((hooks[0], "postinstall.ps1", b"postinstall-marker-91c2"),
                                 (hooks[1], "preinstall.ps1", b"preinstall-marker-7f3a")):
        if hook in names:
            check(f"'{script}'".encode() in z.read(names[hook]), f"{hook} does not run {script}")
        if "tools/" + script in names:
            check(marker in z.read(names["tools/" + script]), f"tools/{script} is not the script")

    manifests = [n for n in names if n.endswith(".nuspec") and "/" not in n]
    check(len(manifests) == 1, f"package manifests: {manifests}")
    if manifests:
        root = ET.fromstring(z.read(names[manifests[0]]))
        meta = {el.tag.split("}")[-1]: (el.text or "").strip()
                for md in root if md.tag.split("}")[-1] == "metadata" for el in md}
        want = {"id": "com.acme.tool", "version": "1.2.3", "authors": "Acme Corp",
                "description": "Nested payload, a dot-file & a name with <spaces>", "tags": "admin"}
        for key, value in want.items():
            check(meta.get(key) == value, f"manifest {key} is {meta.get(key)!r}, want {value!r}")

# The .intunewin: the encrypted file (HMAC, IV, ciphertext) and Detection.xml,
# both stored; the HMAC and digest it records; the content ZIP inside.
with open(os.path.join(build, "Tool-1.2.3.nupkg"), "rb") as f:
    package = f.read()
with zipfile.ZipFile(os.path.join(build, "Tool-1.2.3.intunewin")) as outer:
    check(outer.testzip() is None, "a CRC-32 of the .intunewin does not match")
    names = [i.filename for i in outer.infolist()]
    check(names == ["IntuneWinPackage/Contents/IntunePackage.intunewin",
                    "IntuneWinPackage/Metadata/Detection.xml"], f".intunewin holds {names}")
    check(all(i.compress_type == zipfile.ZIP_STORED for i in outer.infolist()),
          "the .intunewin's entries are not stored")
    encrypted = outer.read(names[0])
    info = ET.fromstring(outer.read(names[1])).find("EncryptionInfo")
key, mac_key, iv, mac, digest = (base64.b64decode(info.find(k).text) for k in
                                 ("EncryptionKey", "MacKey", "InitializationVector", "Mac", "FileDigest"))
check(encrypted[:32] == mac, "the HMAC does not lead the encrypted file")
check(hmac.new(mac_key, encrypted[32:], hashlib.sha256).digest() == mac, "the HMAC does not match")
check(encrypted[32:48] == iv, "the IV does not follow the HMAC")
content = subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-K", key.hex(), "-iv", iv.hex()],
                         input=encrypted[48:], stdout=subprocess.PIPE, check=True).stdout
check(hashlib.sha256(content).digest() == digest, "the content's digest does not match")
with zipfile.ZipFile(io.BytesIO(content)) as inner:
    check(inner.testzip() is None, "a CRC-32 of the content ZIP does not match")
    methods = {i.filename: i.compress_type for i in inner.infolist()}
    check(methods == {"Install.ps1": zipfile.ZIP_DEFLATED, "Tool-1.2.3.nupkg": zipfile.ZIP_STORED,
                      "Uninstall.ps1": zipfile.ZIP_DEFLATED}, f"the content ZIP holds {methods}")
    if "Tool-1.2.3.nupkg" in methods:
        check(inner.read("Tool-1.2.3.nupkg") == package, "the wrapped package differs")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
PY

semicolon="$scratch/Semicolon"
mkdir -p "$semicolon/payload"
cp "$project/build-info.yaml" "$semicolon/"
printf 'A\n' > "$semicolon/payload/a"
printf 'MZ\n' > "$semicolon/payload/setup.exe"
printf 'AB\n' > "$semicolon/payload/a;b.txt"
printf 'B\n' > "$semicolon/b.txt"
echo "== veskalpkg $semicolon (must fail)"
if (cd "$scratch" && "$veskalpkg" "$semicolon") 2> "$scratch/semicolon.err"; then
  cat "$scratch/semicolon.err"
  echo "FAIL: a package the client packed wrongly was reported done" >&2
  exit 1
fi
cat "$scratch/semicolon.err"
grep -q 'Error checking package .*: the package does not hold what the manifest lists: ' \
  "$scratch/semicolon.err" || { echo "FAIL: the difference was not named" >&2; exit 1; }
ok=1
