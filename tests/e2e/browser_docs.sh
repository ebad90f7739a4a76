#!/usr/bin/env bash
# The web browser on real documents nobody here wrote, in a terminal of
# 80 x 40 with a UTF-8 locale: pages of Debian packages' documentation
# (w3m's German manual in UTF-8 with a table of contents, base-passwd's
# DocBook page with its own, libxslt's page with a search form) served by
# the lab's web server. The words the browser shows, screen after screen,
# are compared with what `w3m -dump` shows of the same file. A table of
# contents' links show the page from their section without a request, a
# mailto: link says it is not supported, and the form is sent. The lab's
# ISO-8859-1 page and its page of character references show right, and
# with LANG=C the references show as their 7-bit stand-ins.
set -u
. "$(dirname "$0")/lib.sh"
E2E_ROWS=40
export LC_ALL=C.UTF-8
type -P w3m >/dev/null || e2e_skip "w3m is not installed"
type -P python3 >/dev/null || e2e_skip "python3 is not installed"
MANUAL=/usr/share/doc/w3m/de/MANUAL.html
USERS=/usr/share/doc/base-passwd/users-and-groups.html
FORM=/usr/share/doc/libxslt1-dev/html/docs.html
for f in $MANUAL $USERS $FORM; do [ -r "$f" ] || e2e_skip "$f is not installed"; done

e2e_lab_up docs
DOCS=$VELMORA_LAB_RUN/www-root/www/docs
mkdir -p "$DOCS"
cp $MANUAL "$DOCS/manual.html"
cp $USERS "$DOCS/users.html"
cp $FORM "$DOCS/form.html"
chmod -R a+rX "$DOCS"
ACCESS_LOG=$VELMORA_LAB_RUN/lighttpd.access.log

b=docs$$
e2e_start "$b" env LC_ALL=C.UTF-8 LANG=C.UTF-8 VELMORA_LAB="$VELMORA_LAB" VELMORA_LAB_RUN="$VELMORA_LAB_RUN" \
  "$E2E_LAB_SCRIPT" exec velmora "$E2E_VELMORA" 10.10.0.1
e2e_wait_for $b "Desktop"
e2e_menu_choose $b "Web browser"
e2e_wait_for $b "[Back]"

top=$(e2e_screen $b | awk '/\[Back\]/ { print NR - 1; exit }')
# Inside the frame's bars; wide characters are one character of the capture.
inside() { sed 's/^[^|]*|//; s/|[^|]*$//'; }
page() { e2e_screen $b | sed -n "$((top + 4)),$((top + 33))p" | inside; }
status_line() { e2e_screen $b | sed -n "$((top + 35))p" | inside | sed 's/ *$//'; }
wait_status() {
  local i
  for ((i = 0; i < ${2:-10} * 10; i++)); do
    case "$(status_line)" in $1) return 0 ;; esac
    sleep 0.1
  done
  e2e_fail "status line is '$(status_line)', not '$1'"
}
go() {
  e2e_keys $b C-l
  e2e_keys $b -l "$1"
  e2e_keys $b Enter
}
served() { grep -cF "\"GET $1 HTTP/1.0\"" "$ACCESS_LOG" 2>/dev/null; }
# to_top: the page's top, with no focus: Tab leaves the address entry,
# Home (outside an entry) shows the top and takes the focus away.
to_top() {
  e2e_keys $b Tab
  sleep 0.2
  e2e_keys $b Home
  wait_status "Screen 1 of*"
}
# to_link ADDRESS [SCREEN]: from the top (or SCREEN screens below it),
# Tab (one at a time: the focus moves on each Tab's own redraw) until the
# status shows the focused link's address.
to_link() {
  local i
  to_top
  for ((i = 1; i < ${2:-1}; i++)); do
    e2e_keys $b Down
    wait_status "Screen $((i + 1)) of*"
  done
  for ((i = 0; i < 20; i++)); do
    e2e_keys $b Tab
    sleep 0.1
    [ "$(status_line)" = "$1" ] && return 0
  done
  e2e_fail "no link to $1 among the page's first items"
}

# read_all FILE: every screen of the page shown into FILE, from its top.
read_all() {
  local i shown
  : >"$1"
  for ((i = 0; i < 60; i++)); do
    shown=$(status_line)
    page >>"$1"
    case "$shown" in *"end of page"* | Done.) return 0 ;; esac
    e2e_keys $b Down
    wait_status "Screen $((i + 2)) of*"
  done
  e2e_fail "the page did not end within 60 screens"
}

# same_words OURS W3M WHAT: the words of both (letters and digits, without
# the punctuation around them) are the same but for 3 % either way.
same_words() {
  python3 - "$1" "$2" "$3" <<'PY' || e2e_fail "$3: the words differ from w3m's"
import collections, sys
# w3m draws tables with box-drawing characters that touch the words.
BOX = {c: " " for c in range(0x2500, 0x2580)}
def words(path):
    out = []
    for w in open(path, encoding="utf-8", errors="replace").read().translate(BOX).split():
        w = w.strip("\"'.,;:!?()[]{}<>*-|+`\u2022\u00b7\u201c\u201d\u201e\u2018\u2019")
        if any(c.isalnum() for c in w):
            out.append(w)
    return collections.Counter(out)
ours, ref = words(sys.argv[1]), words(sys.argv[2])
common = sum((ours & ref).values())
shown, wanted = sum(ours.values()), sum(ref.values())
print(f"{sys.argv[3]}: {shown} words shown, {wanted} by w3m, {common} in common")
if common < 0.97 * wanted or common < 0.97 * shown:
    print("missing:", list((ref - ours).elements())[:20])
    print("extra:", list((ours - ref).elements())[:20])
    sys.exit(1)
PY
}

compare() {
  local name=$1 file=$2
  go "www.velmora.test/docs/$name"
  wait_status "Screen 1 of*" 20
  read_all "$E2E_TMP/$name.ours"
  w3m -dump -cols 76 -O UTF-8 -T text/html "$file" >"$E2E_TMP/$name.w3m"
  same_words "$E2E_TMP/$name.ours" "$E2E_TMP/$name.w3m" "$name"
}

# The UTF-8 manual: its words, its umlauts; then its table of contents.
compare manual.html $MANUAL
grep -qF "Einführung" "$E2E_TMP/manual.html.ours" || e2e_fail "the manual's umlauts are not shown"
to_link "http://www.velmora.test/docs/manual.html#Einführung"
e2e_keys $b Enter
wait_status "Screen [2-9] of*"
page | head -n 3 | grep -qF "Einführung" || e2e_fail "the link did not show the section: '$(page | head -n 3)'"
[ "$(served /docs/manual.html)" = 1 ] || e2e_fail "the table of contents asked the server again"

# DocBook, with a table of contents and a mailto: link.
e2e_keys $b g
compare users.html $USERS
to_link "http://www.velmora.test/docs/users.html#ENTRIES" 2
e2e_keys $b Enter
wait_status "Screen * of*"
page | head -n 3 | grep -qF "Users and Groups" || e2e_fail "the link did not show the section: '$(page | head -n 3)'"
to_link "mailto:base-passwd@packages.debian.org" 2
e2e_keys $b Enter
wait_status "Not supported: mailto"
[ "$(served /docs/users.html)" = 1 ] || e2e_fail "the table of contents asked the server again"

# A page with a search form: its words, then the form sent.
e2e_keys $b g
compare form.html $FORM
# The search field follows the page's fifth link.
to_link "http://xmlsoft.org/XSLT/"
e2e_keys $b Tab
sleep 0.1
e2e_keys $b -l "apply templates"
e2e_keys $b Enter
for ((i = 0; i < 50; i++)); do
  [ "$(served "/docs/search.php?query=apply+templates")" = 1 ] && break
  sleep 0.1
done
[ "$(served "/docs/search.php?query=apply+templates")" = 1 ] ||
  e2e_fail "the form was not sent; the log: $(tail -n 2 "$ACCESS_LOG")"

# The lab's ISO-8859-1 page and its page of references.
go www.velmora.test/latin1.html
wait_status "Done." 10
page | grep -qF "Energía, Häufig, Grüße, © 2024, naïve café." || e2e_fail "the ISO-8859-1 page: $(page | head -n 3)"
page | grep -qF "Windows-1252 quotes: “quoted” – dash." || e2e_fail "the windows-1252 quotes: $(page | head -n 3)"
go www.velmora.test/entities.html
wait_status "Done." 10
for text in '#include <stdio.h> && x "quoted"' 'nas@debian.org ☺ © ® — … € αβγ' 'Installing from ports, Café Über ß'; do
  page | grep -qF -- "$text" || e2e_fail "'$text' is not on the page: $(page | head -n 5)"
done

e2e_keys $b C-c
status=$(e2e_wait_exit $b)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"

# With LANG=C the same page shows the 7-bit stand-ins, never a lost letter.
c=docsc$$
e2e_start "$c" env LC_ALL=C LANG=C VELMORA_LAB="$VELMORA_LAB" VELMORA_LAB_RUN="$VELMORA_LAB_RUN" \
  "$E2E_LAB_SCRIPT" exec velmora "$E2E_VELMORA" 10.10.0.1
e2e_wait_for $c "Desktop"
e2e_menu_choose $c "Web browser"
e2e_wait_for $c "[Back]"
e2e_keys $c -l "www.velmora.test/entities.html"
e2e_keys $c Enter
e2e_wait_for $c "Installing from ports, Cafe Uber ss" 15
e2e_wait_for $c '#include <stdio.h> && x "quoted"'
e2e_keys $c C-c
status=$(e2e_wait_exit $c)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: real documents show the words w3m shows; contents, forms and character sets work"
