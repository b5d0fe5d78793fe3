#!/usr/bin/env bash
# Prints the syslog-ng destination that the settings checks and writer of the
# connection test make of the given values, or exits 1 when they refuse them.
# Usage: destination.sh CONF_LIB NAME SERVER PORT TRANSPORT TLS CA_FILE FORMAT IP_TYPE
#                       [TIME_REOPEN]
set -euo pipefail

conf_lib=$1
shift
# shellcheck source=package/common/syslog_ng_conf.sh
. "$conf_lib"
tavo_destination "$@"
