#!/bin/sh
# The signing fixture of one test run, in DIR: certificates made with openssl and
# a time-stamping authority on the loopback interface (tsa_server.py), which
# stops by itself when idle. Written for the tests of signing with real tools
# and of the built-in signature check; every suite of a run shares it.
#
#   ca.pem                 the test root, which issues the others
#   signer.pfx             a code-signing certificate issued by it, with its key
#   self-signed.pfx        a self-signed code-signing certificate
#   no-code-signing.pfx    one issued for TLS servers only
#   expired.pfx            a code-signing certificate that expired in 2021
#   no-key.pfx             the signer's certificate without its key
#   password               the password of every PFX (no line feed at the end)
#   tsa.url                the authority's URL: http://127.0.0.1:PORT/
#   tsa.pid                its process, which stop-fixture.sh ends
#   dotnet/                the .NET SDK (hard links where the file system
#                          allows) whose NuGet trusts the test root: dotnet
#                          nuget sign builds the chain against the SDK's own
#                          root bundles on Linux, not the system's
#   samples/               scripts osslsigncode signed with signer.pfx:
#                          ascii.ps1, utf8-bom.ps1, utf16.ps1 (time-stamped,
#                          as the build writes them: CRLF, a mark before
#                          non-ASCII text), unstamped.ps1 (no time stamp) and
#                          no-mark.ps1 (UTF-8 without a mark); signed.nupkg,
#                          a package dotnet nuget sign signed, time-stamped
#
# Usage: make-fixture.sh DIR
set -eu
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$dir/tsa.pid" ] && kill "$(cat "$dir/tsa.pid")" 2>/dev/null || true
rm -rf "$dir"
mkdir -p "$dir/ca"
cd "$dir"
printf '%s' 'fixture pass;$x "1"' >password
pass="pass:$(cat password)"
quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }; }

quiet openssl genrsa -out ca.key 2048
quiet openssl genrsa -out leaf.key 2048
quiet openssl req -x509 -new -key ca.key -out ca.pem -days 3650 -subj "/CN=veskalpkg Test Root" \
  -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign"

# Issues a certificate for leaf.key: NAME SUBJECT EXTENSIONS [openssl ca options]
touch ca/index.txt
echo 1000 >ca/serial
cat >ca.cnf <<CNF
[ca]
default_ca = test
[test]
dir = $dir/ca
database = \$dir/index.txt
serial = \$dir/serial
new_certs_dir = \$dir
certificate = $dir/ca.pem
private_key = $dir/ca.key
default_md = sha256
policy = any
unique_subject = no
email_in_dn = no
copy_extensions = none
[any]
commonName = supplied
[codesign]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[server]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
[tsa]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
CNF
issue() {
  name=$1 subject=$2 extensions=$3
  shift 3
  quiet openssl req -new -key "${key:-leaf.key}" -subj "$subject" -out "$name.csr"
  quiet openssl ca -batch -config ca.cnf -extensions "$extensions" -in "$name.csr" -out "$name.pem" \
    -notext "$@"
}
pfx() {
  quiet openssl pkcs12 -export -inkey leaf.key -in "$1.pem" -certfile ca.pem -out "$1.pfx" -passout "$pass"
}
issue signer "/CN=veskalpkg Test Signer" codesign -days 365
pfx signer
issue no-code-signing "/CN=veskalpkg Test Server" server -days 365
pfx no-code-signing
issue expired "/CN=veskalpkg Test Expired" codesign -startdate 20200101000000Z -enddate 20210101000000Z
pfx expired
quiet openssl req -x509 -new -key leaf.key -out self-signed.pem -days 365 -subj "/CN=veskalpkg Self Signed" \
  -addext "keyUsage=critical,digitalSignature,keyCertSign" -addext "extendedKeyUsage=codeSigning"
quiet openssl pkcs12 -export -inkey leaf.key -in self-signed.pem -out self-signed.pfx -passout "$pass"
quiet openssl pkcs12 -export -nokeys -in signer.pem -out no-key.pfx -passout "$pass"

quiet openssl genrsa -out tsa.key 2048
key=tsa.key issue tsa "/CN=veskalpkg Test Time Stamps" tsa -days 365
cat tsa.pem ca.pem >tsa-chain.pem
echo 01 >tsa.serial
cat >tsa.cnf <<CNF
[tsa]
default_tsa = test
[test]
serial = $dir/tsa.serial
crypto_device = builtin
signer_cert = $dir/tsa.pem
certs = $dir/tsa-chain.pem
signer_key = $dir/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CNF

# The authority, in the background, detached from the caller's streams so that
# a test runner waiting for them does not wait for it.
python3 "$here/tsa_server.py" "$dir" "$dir/tsa.port" "${VESKALPKG_TSA_IDLE:-900}" 3600 \
  </dev/null >"$dir/tsa.log" 2>&1 &
echo $! >tsa.pid
i=0
while [ ! -s tsa.port ]; do
  i=$((i + 1))
  [ $i -le 100 ] || { echo "the time-stamping authority did not start" >&2; cat tsa.log >&2; exit 1; }
  sleep 0.1
done
echo "http://127.0.0.1:$(cat tsa.port)/" >tsa.url

mkdir samples
printf 'Write-Host "ascii"\r\n' >samples/unsigned-ascii.ps1
printf '\357\273\277Write-Host "\305\202\303\263d\305\272"\r\n' >samples/unsigned-utf8-bom.ps1
printf '\377\376W\000r\000i\000t\000e\000-\000H\000o\000s\000t\000 \000B\001\r\000\n\000' >samples/unsigned-utf16.ps1
printf 'Write-Host "ascii"\r\n' >samples/unsigned-unstamped.ps1
printf 'Write-Host "\305\202\303\263d\305\272"\r\n' >samples/unsigned-no-mark.ps1
for name in ascii utf8-bom utf16 unstamped no-mark; do
  ts="-ts $(cat tsa.url)"
  [ "$name" = unstamped ] && ts=
  # shellcheck disable=SC2086 # $ts is one option and its value, or nothing
  quiet osslsigncode sign -pkcs12 signer.pfx -readpass password -h sha256 $ts \
    -in "samples/unsigned-$name.ps1" -out "samples/$name.ps1"
  rm "samples/unsigned-$name.ps1"
done

if dotnet=$(command -v dotnet); then
  root=$(dirname "$(readlink -f "$dotnet")")
  cp -al "$root" dotnet 2>/dev/null || { rm -rf dotnet; cp -a "$root" dotnet; }
  for bundle in dotnet/sdk/*/trustedroots/codesignctl.pem dotnet/sdk/*/trustedroots/timestampctl.pem; do
    [ -f "$bundle" ] || continue
    # A new file, never the linked one: the SDK's own stays as it is.
    cat "$bundle" ca.pem >"$bundle.new"
    rm "$bundle"
    mv "$bundle.new" "$bundle"
  done
  python3 - <<'PY'
import zipfile
with zipfile.ZipFile("samples/signed.nupkg", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("Sample.nuspec", '<?xml version="1.0"?><package><metadata><id>Sample</id>'
               '<version>1.0.0</version><authors>x</authors><description>d</description>'
               '</metadata></package>')
    z.writestr("tools/a.txt", "sample\n")
PY
  quiet dotnet/dotnet nuget sign samples/signed.nupkg --certificate-path signer.pfx \
    --certificate-password "$(cat password)" --timestamper "$(cat tsa.url)"
fi
