# bash completion for xmlsettings: options, commands, types, the applications that have a
# settings file, the keys and values of a file for the commands that take a PATH, and files
# for check.

_xmlsettings_apps() {
  local dir
  if [[ " ${COMP_WORDS[*]} " == *" --all-users "* ]]; then
    dir=${XDG_CONFIG_DIRS:-/etc/xdg}
    dir=${dir%%:*}/Nortwick
  else
    dir=${XDG_CONFIG_HOME:-$HOME/.config}/Nortwick
  fi
  local file
  for file in "$dir"/*.xml; do
    [[ -f $file ]] || continue
    file=${file##*/}
    printf '%s\n' "${file%.xml}"
  done
}

# The paths of APP's keys and values, from the command itself, as the shell must type them.
_xmlsettings_paths() {
  local app=$1 scope=()
  [[ " ${COMP_WORDS[*]} " == *" --all-users "* ]] && scope=(--all-users)
  xmlsettings "${scope[@]}" -- "$app" dump 2>/dev/null |
    sed -e 's/ ([A-Za-z]*) = .*$//' -e 's/^\\//'
}

_xmlsettings() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="get set delete list dump watch"
  local types="None Boolean Integer Int64 Float DateTime String MultiString Binary"
  if [[ $prev == --type ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$types" -- "$cur")
    return
  fi
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "--all-users --json --type --recursive --stdin --help --version --" -- "$cur")
    return
  fi
  # The words that are not options: APP, then COMMAND, then its arguments.
  local words=() i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --type) ((i++)) ;;
      -*) ;;
      *) words+=("${COMP_WORDS[i]}") ;;
    esac
  done
  case ${#words[@]} in
    0)
      local IFS=$'\n'
      mapfile -t COMPREPLY < <(compgen -W "check"$'\n'"$(_xmlsettings_apps)" -- "$cur")
      ;;
    1)
      if [[ ${words[0]} == check ]]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      else
        mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
      fi
      ;;
    2)
      case ${words[1]} in
        get|set|delete|list|watch)
          # Offered as typed without quotes: each "\" doubled, spaces escaped.
          local path escaped
          while IFS= read -r path; do
            printf -v escaped '%q' "$path"
            [[ $escaped == "$cur"* ]] && COMPREPLY+=("$escaped")
          done < <(_xmlsettings_paths "${words[0]}")
          ;;
      esac
      ;;
  esac
}

complete -F _xmlsettings xmlsettings
