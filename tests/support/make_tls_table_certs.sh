#!/usr/bin/env bash
# Makes the certificates of the TLS check's table: what the test script's
# check and explain must both accept or both refuse.
#
# Usage: make_tls_table_certs.sh DIR
#
# Writes into DIR the certificates of make_test_certs.sh (ca.pem, server.pem
# for DNS:localhost, IP:127.0.0.1 and IP:::1, other-ca.pem, expired.pem,
# not-pem.pem) and, each with its .key, signed by ca.pem unless said:
#   wildcard.pem      DNS:*.example.test
#   partial.pem       DNS:f*.example.test (a partial wildcard)
#   ip-cn.pem         CN=127.0.0.1 and no subjectAltName
#   ip-san.pem        IP:127.0.0.1 and IP:::1 only, CN=tavo-ip
#   other-server.pem  DNS:localhost, IP:127.0.0.1, signed by other-ca.pem
#   bundle.pem        other-ca.pem, a third CA and ca.pem, in that order
set -euo pipefail

dir=${1:?usage: make_tls_table_certs.sh DIR}
"$(dirname "${BASH_SOURCE[0]}")/make_test_certs.sh" "$dir"
cd "$dir"

work=$(mktemp -d "$PWD/.table.XXXXXX")
trap 'rm -rf "$work"' EXIT

new_key() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
}

# leaf NAME SUBJECT SAN CA: NAME.pem and NAME.key, signed by CA.pem for ten
# years; SAN empty for none.
serial=10
leaf() {
  local name=$1 subject=$2 san=$3 ca=$4
  serial=$((serial + 1))
  {
    echo "basicConstraints=CA:FALSE"
    echo "keyUsage=critical,digitalSignature,keyEncipherment"
    echo "extendedKeyUsage=serverAuth"
    [ -z "$san" ] || echo "subjectAltName=$san"
  } >"$work/$name.ext"
  new_key "$work/$name.key"
  openssl req -new -key "$work/$name.key" -subj "$subject" -out "$work/$name.csr" 2>/dev/null
  openssl x509 -req -in "$work/$name.csr" -CA "$ca.pem" -CAkey "$ca.key" -set_serial "$serial" \
    -days 3650 -sha256 -extfile "$work/$name.ext" -out "$work/$name.pem" 2>/dev/null
}

leaf wildcard "/CN=*.example.test" "DNS:*.example.test" ca
leaf partial "/CN=f*.example.test" "DNS:f*.example.test" ca
leaf ip-cn "/CN=127.0.0.1" "" ca
leaf ip-san "/CN=tavo-ip" "IP:127.0.0.1,IP:::1" ca
leaf other-server "/CN=localhost" "DNS:localhost,IP:127.0.0.1" other-ca

new_key "$work/third-ca.key"
openssl req -x509 -new -key "$work/third-ca.key" -subj "/CN=Tavo Third Test CA" -days 3650 \
  -sha256 -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$work/third-ca.pem" 2>/dev/null
cat other-ca.pem "$work/third-ca.pem" ca.pem >"$work/bundle.pem"

for name in wildcard partial ip-cn ip-san other-server; do
  mv -f "$work/$name.pem" "$name.pem"
  mv -f "$work/$name.key" "$name.key"
done
mv -f "$work/bundle.pem" bundle.pem
chmod 600 ./*.key
