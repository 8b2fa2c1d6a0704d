#!/bin/sh
# The DLL exports exactly the nine entry points, undecorated, and imports system DLLs only;
# no system timer queue among its imports (its timers run on a thread of its own).
#   dll_exports.sh <objdump> <ZarvComm.dll>
set -eu
objdump=$1 dll=$2
dump=$("$objdump" -p "$dll")
exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed 1d | sed -n 's/^.*\] \(.*\)$/\1/p' | sort)
want=$(printf '%s\n' Zarvup_Connect Zarvup_DisConnect Zarvup_GetPackID Zarvup_GetZarvStatus Zarvup_Initialize \
  Zarvup_SendDataRequest Zarvup_SendDataRequestGroup Zarvup_SendRawData Zarvup_SetWatchList | sort)
if [ "$exports" != "$want" ]; then
  echo "exports differ:"; printf '%s\n' "$exports"; exit 1
fi
imports=$(printf '%s\n' "$dump" | sed -n 's/^.*DLL Name: \(.*\)$/\1/p' | tr 'A-Z' 'a-z' | sort -u)
for dllname in $imports; do
  case "$dllname" in
    kernel32.dll|msvcrt.dll|ws2_32.dll|winmm.dll|secur32.dll|bcrypt.dll|advapi32.dll|user32.dll|api-ms-win-*.dll) ;;
    *) echo "imports a non-system DLL: $dllname"; exit 1 ;;
  esac
done
# The system's timer queues run callbacks on threads that hold no reference on the DLL.
timerqueue=$(printf '%s\n' "$dump" | grep -E '^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+(CreateTimerQueue|CreateTimerQueueTimer|DeleteTimerQueueEx|DeleteTimerQueueTimer|ChangeTimerQueueTimer)$' || true)
if [ -n "$timerqueue" ]; then
  echo "imports the system timer queue:"; printf '%s\n' "$timerqueue"; exit 1
fi
echo "nine exports; imports: $(echo $imports)"
