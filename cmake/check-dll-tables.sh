#!/bin/sh
# check-dll-tables.sh OBJDUMP DLL EXPORT
# Checks a DLL's tables: its export table names EXPORT and nothing else, and
# every DLL it imports is a Windows system DLL (no MinGW runtime DLL such as
# libstdc++-6.dll, libgcc_s_*.dll or libwinpthread-1.dll).
set -eu
objdump=$1
dll=$2
export_name=$3

tables=$("$objdump" -p "$dll")

exports=$(printf '%s\n' "$tables" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p')
if [ "$exports" != "$export_name" ]; then
  echo "$dll: exports are not exactly $export_name:" >&2
  printf '%s\n' "${exports:-(none)}" >&2
  exit 1
fi

imports=$(printf '%s\n' "$tables" | sed -n 's/^[[:space:]]*DLL Name: //p')
status=0
for name in $imports; do
  case "$(printf '%s' "$name" | tr '[:upper:]' '[:lower:]')" in
    kernel32.dll | msvcrt.dll | advapi32.dll | shell32.dll | version.dll | user32.dll | \
      ole32.dll | shlwapi.dll | ws2_32.dll | bcrypt.dll | ntdll.dll) ;;
    *) echo "$dll: imports $name, not a Windows system DLL" >&2; status=1 ;;
  esac
done
[ $status -eq 0 ] && echo "$dll: exports $export_name; imports $(echo $imports)"
exit $status
