# Helpers for the end-to-end scripts of velmora.exe under wine, sourced
# after lib.sh. The scripts run the Windows build, not the binary ctest
# hands them: $VELMORA_EXE, or the windows-release preset's velmora.exe in
# the source folder (scripts/windows builds it).
#
# Wine keeps its state in a prefix, whose first start takes many seconds:
# scripts/test prepares one per run and names it in $VELMORA_WINE_PREFIX,
# and each script runs on a copy of its own (a wine server is one per
# prefix, and the one that starts first stays in its network namespace,
# which decides which adapters wine lists). Without it a script makes one.
# Every wine process of the copy is ended when the script ends.

E2E_EXE=${VELMORA_EXE:-$E2E_SRC/build/windows-release/velmora.exe}
E2E_WINEPREFIX=$E2E_TMP/wine
E2E_WINE_UP=0

[ -f "$E2E_EXE" ] || e2e_skip "no velmora.exe at $E2E_EXE (scripts/windows builds it)"
type -P wine >/dev/null || e2e_skip "wine is not installed (scripts/deps --windows installs it)"

# Wine's own messages stay out of the debug log; the .NET and browser
# runtimes it would offer to fetch are not wanted by a console program.
E2E_WINE_ENV=(WINEPREFIX="$E2E_WINEPREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=")

e2e_windows_cleanup() {
  if ((E2E_WINE_UP)); then
    env "${E2E_WINE_ENV[@]}" wineserver -k >/dev/null 2>&1 || true
    env "${E2E_WINE_ENV[@]}" timeout 10 wineserver -w >/dev/null 2>&1 || true
  fi
  E2E_WINE_UP=0
  e2e_cleanup
}
trap e2e_windows_cleanup EXIT

# e2e_wine_prefix: the script's prefix, copied from the prepared one or
# made anew. No wine process runs on it afterwards, so the first one started
# (in the lab, say) brings its server up where it runs.
e2e_wine_prefix() {
  E2E_WINE_UP=1
  if [ -n "${VELMORA_WINE_PREFIX:-}" ] && [ -f "$VELMORA_WINE_PREFIX/system.reg" ]; then
    cp -a "$VELMORA_WINE_PREFIX" "$E2E_WINEPREFIX" || e2e_fail "the wine prefix could not be copied"
    return 0
  fi
  # wineboot's status says nothing (it fails on the 32-bit half a 64-bit
  # wine lacks); the registry files are there once the server has ended.
  env "${E2E_WINE_ENV[@]}" timeout 180 wineboot -i </dev/null >"$E2E_TMP/wineboot.log" 2>&1
  env "${E2E_WINE_ENV[@]}" timeout 60 wineserver -w >/dev/null 2>&1
  [ -f "$E2E_WINEPREFIX/system.reg" ] || { tail -n 20 "$E2E_TMP/wineboot.log"; e2e_fail "wine could not make its prefix"; }
}

# e2e_start_exe SESSION [ENV=VALUE...] -- [ARGS...]: velmora.exe under wine
# in a new session, as e2e_start runs velmora; the ENV words go to wine.
e2e_start_exe() {
  local s=$1 env_words=(); shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do env_words+=("$1"); shift; done
  [ "${1:-}" = -- ] && shift
  ((E2E_WINE_UP)) || e2e_wine_prefix
  e2e_start "$s" env "${E2E_WINE_ENV[@]}" "${env_words[@]}" wine "$E2E_EXE" "$@"
}

# e2e_start_exe_lab SESSION [ARGS...]: velmora.exe under wine in the lab's
# Velmora namespace, sharing 10.10.0.1 unless other arguments are given.
e2e_start_exe_lab() {
  local s=$1; shift
  e2e_lab_up
  ((E2E_WINE_UP)) || e2e_wine_prefix
  [ $# -gt 0 ] || set -- 10.10.0.1
  e2e_start "$s" env VELMORA_LAB="$VELMORA_LAB" VELMORA_LAB_RUN="$VELMORA_LAB_RUN" \
    "$E2E_LAB_SCRIPT" exec velmora env "${E2E_WINE_ENV[@]}" wine "$E2E_EXE" "$@"
}

# e2e_start_exe_prompt SESSION [ENV=VALUE...] -- [ARGS...]: velmora.exe run
# from a command prompt (cmd /c), so that its console is shared with the
# prompt as when a user types the command; e2e_start_exe starts it on a
# console of its own, as a double-click in Explorer does.
e2e_start_exe_prompt() {
  local s=$1 env_words=(); shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do env_words+=("$1"); shift; done
  [ "${1:-}" = -- ] && shift
  ((E2E_WINE_UP)) || e2e_wine_prefix
  e2e_start "$s" env "${E2E_WINE_ENV[@]}" "${env_words[@]}" \
    sh -c 'cd "$0" && exe=$1 && shift && exec wine cmd /c "$exe" "$@"' "$(dirname "$E2E_EXE")" "$(basename "$E2E_EXE")" "$@"
}
