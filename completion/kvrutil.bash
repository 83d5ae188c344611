# Bash completion for kvrutil: command words, each command's switches, drive
# letters, and host files and directories. Plain bash is enough: nothing of
# the bash-completion package is used. Loaded from
# share/bash-completion/completions, or with `source kvrutil.bash`.

_kvrutil_switches() {
  case $1 in
    INITIALIZE|INIT) echo "/1 /2 /3 /I" ;;
    CHECKIN|CI|PUT) echo "/A /B /C /D /DATA /P /S /T /TEXT /U /N /R /Q" ;;
    CHECKOUT|CO) echo "/N /S /Q /W" ;;
    LIST) echo "/C /J /A /Q /W" ;;
    GET) echo "/T /L /Q /W" ;;
    PURGE) echo "/Y /Q /W" ;;
    MOUNT) echo "/E /F /Q /W" ;;
    *) echo "/Q /W" ;;
  esac
}

# The drives that are set: A:, B: and C:, and every KVRUTIL_<letter>.
_kvrutil_drives() {
  local name drives="A: B: C:"
  for name in $(compgen -e KVRUTIL_); do
    [[ $name == KVRUTIL_[A-Z] && $drives != *"${name#KVRUTIL_}:"* ]] && drives+=" ${name#KVRUTIL_}:"
  done
  echo "$drives"
}

_kvrutil() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local words="CHECKIN CI CHECKOUT CO PACK VTDCAT VERIFY VTD2DOS V2D DOS2VTD D2V DOS2DOS D2D"
  words+=" INITIALIZE INIT LIST GET PUT PURGE RENAME LABEL MOUNT help"
  local IFS=$'\n'
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W $'--help\n--version\n-h' -- "$cur"))
    else
      COMPREPLY=($(compgen -W "${words// /$'\n'}" -- "${cur^^}"))
      [[ ${cur^^} == H* ]] && COMPREPLY+=($(compgen -W "help" -- "$cur"))
    fi
    return 0
  fi
  local command=${COMP_WORDS[1]^^}
  if [[ $command == HELP ]]; then
    ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W "${words// /$'\n'}" -- "${cur^^}"))
    return 0
  fi
  # A switch: "/" or "-" and letters (written in either case).
  if [[ $cur =~ ^[/-][A-Za-z0-9]*$ ]]; then
    local switches
    switches=$(_kvrutil_switches "$command")
    [[ $cur == -* ]] && switches=${switches//\//-}
    COMPREPLY=($(compgen -W "${switches// /$'\n'}" -- "${cur^^}"))
    ((${#COMPREPLY[@]} > 0)) && return 0
  fi
  # A drive letter, or a host file or directory (a disc image is a file).
  if [[ $cur =~ ^[A-Za-z]:?$ ]]; then
    local drives
    drives=$(_kvrutil_drives)
    COMPREPLY=($(compgen -W "${drives// /$'\n'}" -- "${cur^^}"))
  fi
  local plain=0 i
  for ((i = 2; i < COMP_CWORD; ++i)); do [[ ${COMP_WORDS[i]} == [/-]* && ! -e ${COMP_WORDS[i]} ]] || ((++plain)); done
  compopt -o filenames 2>/dev/null
  if [[ $command == MOUNT && $plain -ge 1 ]]; then
    COMPREPLY+=($(compgen -d -- "$cur"))
  else
    COMPREPLY+=($(compgen -f -- "$cur"))
  fi
  return 0
}

complete -F _kvrutil kvrutil
