# shellcheck shell=bash
# Checks of the remote-syslog settings and the syslog-ng destination built from
# them. Sourced by the connection test's script and by the forwarding job's
# configuration generator, so that both take and refuse the same values and
# write the same destination.
#
# Every function takes its values as arguments and reads no variable of the
# caller. A check returns 0 for a good value, or prints one line naming the
# setting to stderr and returns 1. tavo_destination prints configuration text
# to stdout and prints nothing when a value is refused.
#
# Outside text never reaches the configuration unchecked: syslog-ng replaces
# `NAME` with a @define or an environment variable anywhere in its
# configuration, inside either kind of quotes, and a quote in a value would end
# the string and let the rest be read as configuration. So the server may only
# hold the characters a host name or an address literal can hold, the port
# only digits, the choices only their fixed words, and the CA path is written
# as an escaped double-quoted string.

# Character sets spelled out: bracket ranges and classes follow the locale.
TAVO_DIGITS=0123456789
TAVO_HEX_DIGITS=0123456789abcdefABCDEF
TAVO_LETTERS=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ

tavo_refuse() {
  printf '%s\n' "$*" >&2
  return 1
}

# tavo_is_decimal TEXT [MAX_DIGITS]: TEXT is one or more decimal digits.
tavo_is_decimal() {
  local text=$1 max=${2:-10}
  [ -n "$text" ] && [ "${#text}" -le "$max" ] && [[ $text != *[!$TAVO_DIGITS]* ]]
}

# tavo_is_ipv4 TEXT: dotted-quad IPv4 literal, each part 0..255 with no
# leading zero (a leading zero reads as octal to some resolvers).
tavo_is_ipv4() {
  local text=$1 part
  local -a parts
  [[ $text != *[!$TAVO_DIGITS.]* ]] || return 1
  [[ $text != .* && $text != *. && $text != *..* ]] || return 1
  IFS=. read -r -a parts <<<"$text"
  [ "${#parts[@]}" -eq 4 ] || return 1
  for part in "${parts[@]}"; do
    tavo_is_decimal "$part" 3 || return 1
    [[ $part == 0 || $part != 0* ]] || return 1
    [ "$((10#$part))" -le 255 ] || return 1
  done
}

# tavo_is_ipv6 TEXT: IPv6 literal without brackets or zone: up to eight groups
# of one to four hex digits, at most one "::", and an IPv4 literal in place of
# the last two groups.
tavo_is_ipv6() {
  local text=$1 head tail group groups=0 compressed=0
  local -a parts
  [[ $text == *:*:* ]] || return 1
  [[ $text != *[!$TAVO_HEX_DIGITS:.]* ]] || return 1
  if [[ $text == *.* ]]; then
    head=${text%:*}
    tail=${text##*:}
    tavo_is_ipv4 "$tail" || return 1
    groups=2
    # Let the loop below see the groups before the IPv4 part only.
    if [[ $head == *: ]]; then
      text="$head:"
    else
      text=$head
    fi
  fi
  case $text in
  *::*::* | *:::*) return 1 ;;
  *::*) compressed=1 ;;
  esac
  if [ "$compressed" -eq 1 ]; then
    head=${text%%::*}
    tail=${text#*::}
  else
    head=$text
    tail=
  fi
  [[ $head != :* && $head != *: && $tail != :* && $tail != *: ]] || return 1
  for text in "$head" "$tail"; do
    [ -n "$text" ] || continue
    IFS=: read -r -a parts <<<"$text"
    for group in "${parts[@]}"; do
      [ -n "$group" ] && [ "${#group}" -le 4 ] || return 1
      groups=$((groups + 1))
    done
  done
  if [ "$compressed" -eq 1 ]; then
    [ "$groups" -le 7 ]
  else
    [ "$groups" -eq 8 ]
  fi
}

# tavo_is_host_name TEXT: a host name of dot-separated labels of letters,
# digits and hyphens, none starting or ending with a hyphen, each at most 63
# and all at most 253 characters, not all-numeric in its last label (which
# would be read as an address).
tavo_is_host_name() {
  local text=$1 label
  local -a labels
  [ -n "$text" ] && [ "${#text}" -le 253 ] || return 1
  [[ $text != *[!$TAVO_LETTERS$TAVO_DIGITS.-]* ]] || return 1
  [[ $text != .* && $text != *. && $text != *..* ]] || return 1
  IFS=. read -r -a labels <<<"$text"
  for label in "${labels[@]}"; do
    [ "${#label}" -le 63 ] || return 1
    [[ $label != -* && $label != *- ]] || return 1
  done
  ! tavo_is_decimal "${labels[${#labels[@]} - 1]}" 63
}

# tavo_server_kind SERVER: prints ipv4, ipv6 or name for a valid server.
tavo_server_kind() {
  local server=$1
  if tavo_is_ipv4 "$server"; then
    echo ipv4
  elif tavo_is_ipv6 "$server"; then
    echo ipv6
  elif tavo_is_host_name "$server"; then
    echo name
  elif [ -z "$server" ]; then
    tavo_refuse "server: no server address was given"
  else
    tavo_refuse "server: not a host name, IPv4 address or IPv6 address (without brackets)"
  fi
}

tavo_check_server() {
  tavo_server_kind "$1" >/dev/null
}

# tavo_check_port PORT: decimal 1..65535, digits only.
tavo_check_port() {
  local port=$1
  if ! tavo_is_decimal "$port" 5 || [ "$((10#$port))" -lt 1 ] || [ "$((10#$port))" -gt 65535 ]; then
    tavo_refuse "port: must be a decimal number from 1 to 65535"
  fi
}

tavo_check_transport() {
  case $1 in
  tcp | udp) ;;
  *) tavo_refuse "transport: must be tcp or udp" ;;
  esac
}

tavo_check_tls() {
  case $1 in
  0 | 1) ;;
  *) tavo_refuse "TLS: must be 1 (on) or 0 (off)" ;;
  esac
}

tavo_check_format() {
  case $1 in
  bsd | ietf) ;;
  *) tavo_refuse "format: must be bsd or ietf" ;;
  esac
}

# tavo_check_ip_type IPTYPE SERVER: 6 for an IPv6 literal, 4 for any other
# valid server (IPv4 literal or host name).
tavo_check_ip_type() {
  local ip_type=$1 kind
  kind=$(tavo_server_kind "$2") || return 1
  case $ip_type in
  4) [ "$kind" != ipv6 ] || tavo_refuse "IP type: 4 was given for an IPv6 server address" ;;
  6) [ "$kind" = ipv6 ] || tavo_refuse "IP type: 6 is only for an IPv6 server address" ;;
  *) tavo_refuse "IP type: must be 4 or 6" ;;
  esac
}

# The bytes 0x01..0x1f and 0x7f (a shell string cannot hold 0x00).
TAVO_CONTROL_BYTES=$(printf '\001\002\003\004\005\006\007\010\011\012\013\014\015\016\017\020\021\022\023\024\025\026\027\030\031\032\033\034\035\036\037\177')

# tavo_has_control_bytes TEXT: TEXT holds a control byte.
tavo_has_control_bytes() {
  [[ $1 == *["$TAVO_CONTROL_BYTES"]* ]]
}

# tavo_check_ca_file TLS PATH: with TLS on, PATH must be an absolute path
# without control bytes naming a readable regular file. With TLS off the path
# is not used and not checked.
tavo_check_ca_file() {
  local tls=$1 path=$2
  tavo_check_tls "$tls" || return 1
  [ "$tls" = 1 ] || return 0
  if [ -z "$path" ]; then
    tavo_refuse "CA file: TLS is on but no CA certificate file was given"
  elif tavo_has_control_bytes "$path"; then
    tavo_refuse "CA file: the path holds a control character"
  elif [[ $path != /* ]]; then
    tavo_refuse "CA file: the path must be absolute"
  elif [ ! -f "$path" ]; then
    tavo_refuse "CA file: no regular file at the given path"
  elif [ ! -r "$path" ]; then
    tavo_refuse "CA file: the file is not readable"
  fi
}

# tavo_check_tls_transport TLS TRANSPORT: TLS runs over tcp only.
tavo_check_tls_transport() {
  [ "$1" != 1 ] || [ "$2" = tcp ] || tavo_refuse "TLS: only with transport tcp, not $2"
}

# tavo_check_settings SERVER PORT TRANSPORT TLS CA_FILE FORMAT IP_TYPE: every
# check; reports the first refused value.
tavo_check_settings() {
  [ "$#" -eq 7 ] || tavo_refuse "tavo_check_settings: expected 7 values, got $#" || return 1
  tavo_check_server "$1" &&
    tavo_check_port "$2" &&
    tavo_check_transport "$3" &&
    tavo_check_tls "$4" &&
    tavo_check_ca_file "$4" "$5" &&
    tavo_check_format "$6" &&
    tavo_check_ip_type "$7" "$1" &&
    tavo_check_tls_transport "$4" "$3"
}

# tavo_config_string TEXT: TEXT as a syslog-ng double-quoted string. Backslash
# and double quote are escaped, and a doubled backtick stands for one backtick
# instead of starting a substitution. TEXT must hold no control bytes.
tavo_config_string() {
  local text=$1 bs=\\ bt='`'
  if tavo_has_control_bytes "$text"; then
    tavo_refuse "a control character cannot be written into the configuration"
    return 1
  fi
  text=${text//"$bs"/"$bs$bs"}
  text=${text//'"'/"$bs"'"'}
  text=${text//"$bt"/"$bt$bt"}
  printf '"%s"' "$text"
}

# tavo_destination NAME SERVER PORT TRANSPORT TLS CA_FILE FORMAT IP_TYPE
#                  [TIME_REOPEN]
# Prints the destination NAME that sends to the server, as one block:
#   bsd:  network() with transport tcp, udp or tls (RFC 3164 lines)
#   ietf: syslog() with transport tcp, udp or tls (RFC 5424; octet-counted
#         framing over tcp and tls)
# TLS uses transport tls over tcp (UDP with TLS is refused), verifies the
# server's certificate against CA_FILE alone and its name against SERVER.
# TIME_REOPEN, the seconds before a new connection after a failed one,
# defaults to syslog-ng's own.
tavo_destination() {
  local name=$1 time_reopen=${9:-}
  shift
  [ "$#" -eq 7 ] || [ "$#" -eq 8 ] ||
    tavo_refuse "tavo_destination: expected 8 or 9 values" || return 1
  [ -n "$name" ] && [[ $name != *[!$TAVO_LETTERS${TAVO_DIGITS}_]* ]] ||
    tavo_refuse "tavo_destination: bad destination name" || return 1
  [ -z "$time_reopen" ] || tavo_is_decimal "$time_reopen" 5 ||
    tavo_refuse "tavo_destination: bad time-reopen" || return 1
  tavo_check_settings "$1" "$2" "$3" "$4" "$5" "$6" "$7" || return 1

  local server=$1 port=$((10#$2)) transport=$3 tls=$4 ca_file=$5 format=$6 ip_type=$7
  local driver=network ca_string=
  [ "$format" = ietf ] && driver=syslog
  if [ "$tls" = 1 ]; then
    transport=tls
    ca_string=$(tavo_config_string "$ca_file") || return 1
  fi

  printf 'destination %s {\n' "$name"
  printf '  %s("%s" port(%s) transport("%s")' "$driver" "$server" "$port" "$transport"
  [ "$ip_type" = 6 ] && printf ' ip-protocol(6)'
  [ -n "$time_reopen" ] && printf ' time-reopen(%s)' "$((10#$time_reopen))"
  if [ "$tls" = 1 ]; then
    printf '\n    tls(ca-file(%s) peer-verify(required-trusted))' "$ca_string"
  fi
  printf ');\n};\n'
}

# The names a filter list may hold: syslog's facility and severity names.
TAVO_FACILITY_NAMES='kern user mail daemon auth syslog lpr news uucp cron authpriv ftp ntp security console solaris-cron local0 local1 local2 local3 local4 local5 local6 local7'
TAVO_SEVERITY_NAMES='emerg alert crit err warning notice info debug'

# tavo_check_filter_name KIND NAME: KIND is facility or severity; NAME must be
# one of that kind's names exactly (lower case, no blanks).
tavo_check_filter_name() {
  local kind=$1 name=$2 names
  case $kind in
  facility) names=$TAVO_FACILITY_NAMES ;;
  severity) names=$TAVO_SEVERITY_NAMES ;;
  *) tavo_refuse "tavo_check_filter_name: kind must be facility or severity" || return 1 ;;
  esac
  if [ -z "$name" ]; then
    tavo_refuse "$kind filter: an empty entry (a comma too many in the list)"
  elif tavo_has_control_bytes "$name"; then
    tavo_refuse "$kind filter: an entry holds a control character"
  elif [[ " $names " != *" $name "* || $name == *" "* ]]; then
    tavo_refuse "$kind filter: unknown $kind \"$name\" (known: $names)"
  fi
}

# tavo_filter_list KIND NAME...: the filter function that passes messages of
# the given facilities or severities, "facility(a, b)" or "level(c)", after
# checking every name; prints nothing for no names (no filter) and nothing
# when a name is refused.
tavo_filter_list() {
  local kind=$1 function=facility name text=
  shift
  [ "$kind" != severity ] || function=level
  for name in "$@"; do
    tavo_check_filter_name "$kind" "$name" || return 1
    text=${text:+$text, }$name
  done
  [ -z "$text" ] || printf '%s(%s)' "$function" "$text"
}
