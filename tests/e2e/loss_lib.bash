# The lossy link of the end-to-end scripts under loss (sourced after
# lib.sh, once the lab is up): the nearest equivalent of netem on the LAN's
# side, for a kernel without sch_netem. Velmora's adapter in its namespace
# becomes a tap, joined to the veth towards the LAN through a vde_switch and
# a wirefilter (vde2) that can drop and delay the frames going either way.
#
# loss_link_up: puts the switch between Velmora and the LAN, with a filter
# that passes everything.
# loss_filter ARGS...: (re)starts the wirefilter with ARGS (LR: from the
# LAN's side to Velmora's, e.g. -l LR20 -d LR50).

LOSS_DIR=$E2E_TMP/vde
loss_in_v() { ip netns exec "$VELMORA_LAB-velmora" "$@"; }

loss_need_vde() {
  command -v vde_switch >/dev/null && command -v wirefilter >/dev/null || e2e_skip "vde2 (vde_switch, wirefilter) is not installed"
}

loss_link_up() {
  # Velmora's side of the veth goes onto a bridge with tap A; tap B, where
  # Velmora will capture, takes the address it shares. The wirefilter joins
  # the switch on A (its left) to B (its right).
  local veth=$VELMORA_LAB-v0 vde=$LOSS_DIR
  mkdir -p "$vde"
  loss_in_v ip tuntap add tapa mode tap && loss_in_v ip tuntap add tapb mode tap && loss_in_v ip link add brl type bridge &&
    loss_in_v ip addr del 10.10.0.1/24 dev "$veth" && loss_in_v ip link set "$veth" master brl &&
    loss_in_v ip link set tapa master brl && loss_in_v ip addr add 10.10.0.1/24 dev tapb &&
    loss_in_v ethtool -K tapb gro off >/dev/null &&
    loss_in_v ip link set brl up && loss_in_v ip link set tapa up && loss_in_v ip link set tapb up ||
    e2e_fail "cannot put the filter between Velmora and the LAN"
  loss_in_v vde_switch --daemon --hub --tap tapa --sock "$vde/switch" --pidfile "$vde/switch.pid" </dev/null \
    >"$vde/switch.log" 2>&1 || e2e_fail "vde_switch did not start"
  loss_filter
}

# loss_filter ARGS...: (re)starts the wirefilter; the lab's end stops it with
# everything else in the namespace.
# wirefilter ends when its standard input does, hence the sleep before it.
loss_filter() {
  local i vde=$LOSS_DIR
  if [ -f "$vde/filter.pid" ]; then
    kill "$(cat "$vde/filter.pid")" 2>/dev/null
    for ((i = 0; i < 50; i++)); do kill -0 "$(cat "$vde/filter.pid" 2>/dev/null)" 2>/dev/null || break; sleep 0.1; done
    rm -f "$vde/filter.pid"
  fi
  for ((i = 0; i < 50; i++)); do [ -S "$vde/switch/ctl" ] && break; sleep 0.1; done
  loss_in_v setsid sh -c 'sleep infinity | exec wirefilter "$@"' sh --pidfile "$vde/filter.pid" \
    -v "$vde/switch:tap://tapb" "$@" </dev/null >>"$vde/filter.log" 2>&1 &
  for ((i = 0; i < 50; i++)); do [ -s "$vde/filter.pid" ] && break; sleep 0.1; done
  [ -s "$vde/filter.pid" ] || { cat "$vde/filter.log"; e2e_fail "wirefilter did not start"; }
}
