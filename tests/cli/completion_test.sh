#!/usr/bin/env bash
# The bash completion as bash runs it: COMP_WORDS split at COMP_WORDBREAKS as bash splits them
# (a port's colon is a word of its own there), against the program itself on simulated hubs.
#
#   bash tests/cli/completion_test.sh PROGRAM COMPLETION
set -euo pipefail
program=$1
completion=$2
framework=/usr/share/bash-completion/bash_completion
[ -f "$framework" ] || { echo "completion test: bash-completion is not installed"; exit 77; }

failures=0
# check EXPECTED LINE: completes LINE (the cursor at its end) and compares what is offered.
check() {
  local expected=$1 line=$2 offered
  offered=$(bash -c '
    source "$1"
    source "$2"
    line=$3
    # Words as bash makes them: spaces separate, and each COMP_WORDBREAKS character but the
    # space and quotes is a word of its own.
    COMP_WORDS=()
    word=
    for ((i = 0; i < ${#line}; i++)); do
      c=${line:i:1}
      if [[ $c == " " ]]; then
        [[ -n $word ]] && COMP_WORDS+=("$word")
        word=
      elif [[ $c == [=:] ]]; then
        [[ -n $word ]] && COMP_WORDS+=("$word")
        COMP_WORDS+=("$c")
        word=
      else
        word+=$c
      fi
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _quibexupdateap_cli
    echo "${COMPREPLY[*]}"' _ "$framework" "$completion" "$line")
  if [ "$offered" != "$expected" ]; then
    echo "FAILED: '$line' offers '$offered', not '$expected'"
    failures=$((failures + 1))
  fi
}

check "update" "$program u"
check "--all" "$program update --a"
check "refuse replug-new-path" "$program update --sim-fault r"
# The ports of simulated hubs hold a colon: offered whole before it, and after it the rest.
check "sim-port:1 sim-port:2" "$program update --simulate 2 --port sim"
check "1 2" "$program update --simulate 2 --port sim-port:"
check "2" "$program update --simulate=2 --port sim-port:2"

[ "$failures" = 0 ] && echo "completion test: every line completes as it should"
exit $((failures > 0))
