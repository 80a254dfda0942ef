#!/usr/bin/env bash
# The release step that signs the Windows programs (Authenticode, with osslsigncode), in place:
#
#   bash .ci/sign-authenticode.sh FILE.exe...
#
# The certificate comes from the environment, never from the sources:
#   QX_SIGN_PKCS12          a PKCS#12 file (.p12, .pfx) with the key and the certificate chain, or
#   QX_SIGN_CERT and QX_SIGN_KEY   the certificate chain (PEM or DER) and its private key;
#   QX_SIGN_PASSWORD_FILE   a file whose first line is the key's password (never on the command
#                           line, where other users could read it);
#   QX_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamp server, so that the signature outlives the
#                           certificate (optional; needs the network);
#   QX_SIGN_REQUIRED=1      fail instead of leaving the programs unsigned without a certificate.
# Without a certificate the programs are left as they are, and the step says that it did not sign.
set -euo pipefail

say() { echo "sign-authenticode: $*" >&2; }
[ $# -gt 0 ] || { say "usage: $0 FILE.exe..."; exit 2; }

key_args=()
if [ -n "${QX_SIGN_PKCS12:-}" ]; then
  key_args=(-pkcs12 "$QX_SIGN_PKCS12")
elif [ -n "${QX_SIGN_CERT:-}" ] && [ -n "${QX_SIGN_KEY:-}" ]; then
  key_args=(-certs "$QX_SIGN_CERT" -key "$QX_SIGN_KEY")
elif [ -n "${QX_SIGN_CERT:-}${QX_SIGN_KEY:-}" ]; then
  say "QX_SIGN_CERT and QX_SIGN_KEY go together"
  exit 1
else
  say "NOT SIGNED: no certificate given (QX_SIGN_PKCS12, or QX_SIGN_CERT and QX_SIGN_KEY); $# program(s) left unsigned"
  [ "${QX_SIGN_REQUIRED:-0}" = 1 ] && exit 1
  exit 0
fi
command -v osslsigncode >/dev/null || { say "osslsigncode is not installed (apt-get install osslsigncode)"; exit 1; }
[ -z "${QX_SIGN_PASSWORD_FILE:-}" ] || key_args+=(-readpass "$QX_SIGN_PASSWORD_FILE")
[ -z "${QX_SIGN_TIMESTAMP_URL:-}" ] || key_args+=(-ts "$QX_SIGN_TIMESTAMP_URL")

for file in "$@"; do
  [ -f "$file" ] || { say "$file is missing"; exit 1; }
  # osslsigncode writes a new file only.
  signed=$file.signing-$$
  rm -f "$signed"
  trap 'rm -f "$signed"' EXIT
  # The name the system shows for the signed program.
  if ! osslsigncode sign "${key_args[@]}" -h sha256 -n "QuibexUpdateAP" \
    -in "$file" -out "$signed" >/dev/null; then
    say "could not sign $file"
    exit 1
  fi
  chmod --reference="$file" "$signed"
  mv -f "$signed" "$file"
  trap - EXIT
  say "signed $file"
done
