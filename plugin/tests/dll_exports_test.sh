#!/usr/bin/env bash
# The Windows DLL exports exactly the seven entry points, undecorated, and
# imports only system DLLs (the C and C++ run-time, zlib and libbzip2 are
# inside it).
#
#   dll_exports_test.sh OBJDUMP veVazevid.dll
set -euo pipefail
objdump=$1 dll=$2
dump=$("$objdump" -p "$dll")
exports=$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
expected=$(printf '%s\n' nbEditAction nbExecAction nbInitPlugIn nbMessage nbRegisterInterfaceAccess \
                         nbRegisterPlugIn nbRegisterScriptProcessor)
if [ "$exports" != "$expected" ]; then
  echo "FAIL: the exports are"; echo "$exports"; exit 1
fi
imports=$(echo "$dump" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
[ -n "$imports" ] || { echo "FAIL: no imports found"; exit 1; }
system="kernel32.dll user32.dll gdi32.dll comctl32.dll comdlg32.dll advapi32.dll bcrypt.dll msvcrt.dll
        shell32.dll ole32.dll oleaut32.dll uxtheme.dll"
for dll_name in $imports; do
  case " $(echo $system) " in
    *" $dll_name "*) ;;
    *) echo "FAIL: imports $dll_name, which is no system DLL"; exit 1 ;;
  esac
done
echo "exports: $(echo $exports)"
echo "imports: $(echo $imports)"
