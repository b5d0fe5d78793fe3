#!/usr/bin/env bash
# Makes the certificates that the TLS tests of the connection test use.
#
# Usage: make_test_certs.sh DIR
#
# Writes into DIR (created if missing), with EC P-256 keys:
#   ca.pem, ca.key           a CA
#   server.pem, server.key   a server certificate signed by ca.pem for
#                            DNS:localhost, IP:127.0.0.1 and IP:::1
#   other-ca.pem, other-ca.key
#                            a second CA, which signed nothing the server holds
#   expired.pem, expired.key a server certificate for the same names, signed by
#                            ca.pem, whose validity ended in 2020
#   not-pem.pem              bytes that are no certificate
# A DIR that already holds all of these is left as it is.
set -euo pipefail

dir=${1:?usage: make_test_certs.sh DIR}
mkdir -p "$dir"
cd "$dir"

outputs=(ca.pem ca.key server.pem server.key other-ca.pem other-ca.key
  expired.pem expired.key not-pem.pem)
complete=1
for file in "${outputs[@]}"; do
  [ -s "$file" ] || complete=0
done
if [ "$complete" -eq 1 ]; then
  exit 0
fi

work=$(mktemp -d "$PWD/.certs.XXXXXX")
trap 'rm -rf "$work"' EXIT

new_key() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
}

# new_ca NAME SUBJECT: a self-signed CA certificate NAME.pem with key NAME.key.
new_ca() {
  new_key "$work/$1.key"
  openssl req -x509 -new -key "$work/$1.key" -subj "$2" -days 3650 -sha256 \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$work/$1.pem" 2>/dev/null
}

new_ca ca "/CN=Tavo Test CA"
new_ca other-ca "/CN=Tavo Other Test CA"

cat >"$work/server.ext" <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1
EXT

# The server certificate, valid for ten years from now.
new_key "$work/server.key"
openssl req -new -key "$work/server.key" -subj "/CN=localhost" -out "$work/server.csr" 2>/dev/null
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -set_serial 2 -days 3650 -sha256 -extfile "$work/server.ext" \
  -out "$work/server.pem" 2>/dev/null

# The expired certificate: "openssl x509 -req" of OpenSSL 3.0 only counts days
# from now, so "openssl ca", which takes a start and an end date, signs it.
new_key "$work/expired.key"
openssl req -new -key "$work/expired.key" -subj "/CN=localhost" -out "$work/expired.csr" 2>/dev/null
mkdir "$work/ca-db"
: >"$work/ca-db/index.txt"
echo 03 >"$work/ca-db/serial"
cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = test_ca
[test_ca]
dir = $work/ca-db
database = \$dir/index.txt
serial = \$dir/serial
new_certs_dir = \$dir
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
[any_name]
commonName = supplied
CNF
openssl ca -batch -notext -config "$work/ca.cnf" -cert "$work/ca.pem" -keyfile "$work/ca.key" \
  -startdate 20190101000000Z -enddate 20200101000000Z -extfile "$work/server.ext" \
  -in "$work/expired.csr" -out "$work/expired.pem" 2>/dev/null

head -c 512 /dev/urandom | base64 >"$work/not-pem.pem"

for file in "${outputs[@]}"; do
  mv -f "$work/$file" "$file"
done
chmod 600 ./*.key
