#!/usr/bin/env bash
# Checks the hardening of built binaries from their ELF headers and imports:
#   - PIE: ELF type DYN, and for a program the PIE flag (FLAGS_1);
#   - full RELRO: a GNU_RELRO segment and immediate binding (BIND_NOW, or NOW
#     in FLAGS_1);
#   - stack protector: the binary imports __stack_chk_fail;
#   - with FORTIFY=1: a binary that calls libc functions with a checked
#     variant (__*_chk in the libc it loads) imports checked calls;
#   - on x86 (x86-64, i386), from the disassembly:
#     - stack clash protection: no instruction moves the stack pointer down
#       by more than a page (4096 bytes) at once; with the protection a larger
#       frame is allocated a page at a time, each page touched;
#     - control-flow protection: the functions other code reaches through a
#       pointer begin with ENDBR64 (ENDBR32): a library's exported functions,
#       a program's main (from its symbol table). The binaries' IBT/SHSTK
#       marking is not looked for: the linker drops it when a start file of
#       the C library lacks it (cmake/Hardening.cmake).
# Usage: check_hardening.sh FORTIFY(0|1) BINARY... [-- BINARY...]
#   the binaries after -- are not checked for _FORTIFY_SOURCE.
set -euo pipefail

fortify=${1:?usage: check_hardening.sh FORTIFY BINARY... [-- BINARY...]}
shift
readonly lintian_list=/usr/share/lintian/data/binaries/hardened-functions
[ "$#" -gt 0 ] || { echo "usage: check_hardening.sh FORTIFY BINARY..." >&2 && exit 2; }

failures=0
fail() {
  echo "FAIL: $1: $2" >&2
  failures=$((failures + 1))
}

checked=0
for binary in "$@"; do
  if [ "$binary" = -- ]; then
    fortify=0
    continue
  fi
  checked=$((checked + 1))
  header=$(readelf -h "$binary")
  dynamic=$(readelf -d "$binary")
  segments=$(readelf -lW "$binary")
  imports=$(readelf --dyn-syms -W "$binary" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' | sort -u)

  grep -qE 'Type:[[:space:]]+DYN' <<<"$header" || fail "$binary" "not position-independent (ELF type is not DYN)"
  if grep -qF '(NEEDED)' <<<"$dynamic" && grep -q 'INTERP' <<<"$segments"; then
    # A program (it has an interpreter): linked with -pie.
    grep -qE 'FLAGS_1.*\bPIE\b' <<<"$dynamic" || fail "$binary" "a program without the PIE flag"
  fi
  grep -qE '^[[:space:]]*GNU_RELRO' <<<"$segments" || fail "$binary" "no GNU_RELRO segment"
  grep -qE '\(BIND_NOW\)|FLAGS.*\bNOW\b' <<<"$dynamic" || fail "$binary" "no immediate binding (BIND_NOW)"
  grep -qx '__stack_chk_fail' <<<"$imports" || fail "$binary" "no stack protector (__stack_chk_fail not imported)"
  case $(sed -n 's/^ *Machine: *//p' <<<"$header") in
  'Advanced Micro Devices X86-64') sp=rsp endbr=endbr64 ;;
  'Intel 80386') sp=esp endbr=endbr32 ;;
  *) sp='' ;;
  esac
  if [ -n "$sp" ]; then
    disassembly=$(objdump -d --no-show-raw-insn -M intel "$binary")
    steps=''
    for hex in $(grep -oE "sub +$sp,0x[0-9a-f]+" <<<"$disassembly" | sed 's/.*,0x//' | sort -u || true); do
      if [ $((16#$hex)) -gt 4096 ]; then steps+=" 0x$hex"; fi
    done
    [ -z "$steps" ] || fail "$binary" "no stack clash protection (the stack grows by$steps at once)"
    # The first instruction of each function, by address (without leading
    # zeros), and the functions to look at.
    first=$(awk '/^[0-9a-f]+ <[^>]*>:$/ { address = $1; sub(/^0+/, "", address); next }
      address != "" && /^ +[0-9a-f]+:\t/ { sub(/^[^\t]*\t/, ""); print address, $1; address = "" }' \
      <<<"$disassembly")
    if grep -q 'INTERP' <<<"$segments"; then
      targets=$(readelf -sW "$binary" | awk '$4 == "FUNC" && $7 != "UND" && $8 == "main" { print $2, $8 }')
      [ -n "$targets" ] || fail "$binary" "no main in the symbol table to look for ENDBR at"
    else
      targets=$(readelf --dyn-syms -W "$binary" |
        awk '$4 == "FUNC" && $7 != "UND" { sub(/@.*/, "", $8); print $2, $8 }')
    fi
    # The first three without it (awk reads all: no SIGPIPE under pipefail).
    unmarked=$(awk -v endbr="$endbr" 'NR == FNR { insn[$1] = $2; next }
      { address = $1; sub(/^0+/, "", address) }
      insn[address] != endbr && shown++ < 3 { printf "%s ", $2 }' \
      <(printf '%s\n' "$first") <(printf '%s\n' "$targets"))
    [ -z "$unmarked" ] || fail "$binary" "no control-flow protection (without $endbr at their start: $unmarked...)"
  fi
  if [ "$fortify" = 1 ]; then
    # A binary that calls a libc function with a checked variant imports at
    # least one checked call (the compiler keeps a plain call where it proves
    # the size suffices), as hardening-check judges it. lintian's info tag of
    # the same name counts only the checked calls of its own list (memcpy's
    # is not among them), so it can name a binary that passes here.
    libc=$(ldd "$binary" | awk '$1 == "libc.so.6" { print $3 }')
    [ -n "$libc" ] || { fail "$binary" "ldd finds no libc.so.6" && continue; }
    # The functions lintian judges by, where it is installed; else every
    # function with a checked variant in that libc.
    if [ -r "$lintian_list" ]; then
      fortifiable=$(grep -v '^#' "$lintian_list" | sort -u)
    else
      fortifiable=$(readelf --dyn-syms -W "$libc" | awk '$7 != "UND" { sub(/@.*/, "", $8); print $8 }' |
        sed -n 's/^__\(.*\)_chk$/\1/p' | grep -vx 'stack' | sort -u)
    fi
    plain=$(comm -12 <(printf '%s\n' "$imports") <(printf '%s\n' "$fortifiable") | tr '\n' ' ')
    if [ -n "$plain" ] && ! grep -vx '__stack_chk_fail' <<<"$imports" | grep -qE '^__.*_chk$'; then
      fail "$binary" "calls $plain without any checked libc call (__*_chk): no _FORTIFY_SOURCE"
    fi
  fi
  echo "checked: $binary"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures hardening checks failed" >&2
  exit 1
fi
echo "All $checked binaries are hardened."
