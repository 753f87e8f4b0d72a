#!/usr/bin/env bash
# Every product folder includes only downward, and each class's members are
# defined in its own folder (a definition elsewhere is a tie no include shows).
# Order, lowest first:
#   platform <- common/base <- common/threads <- common/files <- common/log
#   <- common/rules <- common/model <- common/config <- common/history
#   <- common/net <- common/rfs <- engines <- engines/{fsd,rtd,rtf,sts}
#   <- server <- server/web/http <- server/web/pages
# cli and client sit beside server and use only common/ and platform/: they
# never include server/, engines/ or each other. The engines never include one
# another (but for the ties named below); platform/ holds only Plat files.
# The check first runs on a small planted tree and must fail there.
set -euo pipefail
src="${CBL_SRC:-$(cd "$(dirname "$0")/../.." && pwd)}"

check() {
python3 - "$1" <<'PY'
import os, re, sys
root = sys.argv[1]
ranks = {}
def layer(rank, *folders):
    for f in folders: ranks[f] = rank
layer(0, 'platform')
for i, area in enumerate(['base', 'threads', 'files', 'log', 'rules', 'model', 'config',
                          'history', 'net', 'rfs']):
    layer(10 + i, 'common/' + area)
layer(30, 'engines')
layer(31, 'engines/fsd', 'engines/rtd', 'engines/rtf', 'engines/sts')
layer(40, 'server')
layer(41, 'server/web/http')
layer(42, 'server/web/pages')
layer(40, 'cli')
layer(39, 'cli/selftest')
layer(38, 'client/widgets')
layer(39, 'client/dialogs')
layer(40, 'client')
# Known ties across the order, each for a reason: two dialogs show the main
# window's own state (about, process view); the server-to-server engine is the
# periodic engine with a far side, built on its classes.
mutual = {('client/dialogs', 'client'), ('engines/sts', 'engines/fsd')}
# The controller creates and owns the web server (the one file that wires it).
wiring = {('server/QLX_CobalithCtrl.cpp', 'server/web/pages/QLX_SyncWebSrv.h')}
# cli and client sit beside server and each other, never above them.
program = {'server': 'server', 'server/web/http': 'server', 'server/web/pages': 'server',
           'cli': 'cli', 'cli/selftest': 'cli',
           'client': 'client', 'client/dialogs': 'client', 'client/widgets': 'client'}
# No class has members defined outside its own folder.
foreign_ok = set()

def allowed(f, g):
    if f == g or (f, g) in mutual:
        return True
    if g not in ranks:
        return False
    pf, pg = program.get(f), program.get(g)
    if pg and pf != pg:
        return False
    if pf in ('cli', 'client') and g.startswith('engines'):
        return False
    return ranks[g] < ranks[f]

bad = []
files = []
for dirpath, dirs, names in os.walk(root):
    rel = os.path.relpath(dirpath, root)
    dirs[:] = [d for d in dirs if os.path.join(rel, d).lstrip('./') in ranks or
               any(k.startswith(os.path.join(rel, d).lstrip('./') + '/') for k in ranks)]
    if rel in ranks:
        files += [os.path.join(rel, n) for n in sorted(names) if n.endswith(('.h', '.cpp', '.inc'))]
for d in ranks:
    p = os.path.join(root, d)
    if os.path.isdir(p):
        for n in os.listdir(p):
            if d == 'platform' and os.path.isfile(os.path.join(p, n)) and not n.startswith('Plat'):
                bad.append(f'platform/{n}: only Plat files belong in platform/')

inc = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
classes = {}
for f in files:
    if f.endswith('.h'):
        for line in open(os.path.join(root, f), errors='replace'):
            m = re.match(r'^(?:class|struct)\s+(QLX_\w+)\b[^;]*$', line)
            if m:
                classes.setdefault(m.group(1), os.path.dirname(f))
defn = re.compile(r'^[A-Za-z_][^;(]*?\b(QLX_\w+)::~?\w+\s*\([^;]*$')
for f in files:
    here = os.path.dirname(f)
    for no, line in enumerate(open(os.path.join(root, f), errors='replace'), 1):
        m = inc.match(line)
        if m:
            target = m.group(1)
            if os.path.exists(os.path.join(root, here, target)) and '/' not in target:
                continue
            g = os.path.dirname(target)
            if not allowed(here, g) and (f, target) not in wiring:
                bad.append(f'{f}:{no}: upward or sideways include: {line.strip()}')
        if f.endswith('.cpp'):
            m = defn.match(line)
            if m and m.group(1) in classes and classes[m.group(1)] != here \
                    and (here, m.group(1)) not in foreign_ok:
                bad.append(f'{f}:{no}: {m.group(1)} (declared in {classes[m.group(1)]}/) defined here')
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
PY
}

# Self-check: a planted upward include and a stray member definition must fail.
plant=$(mktemp -d)
trap 'rm -rf "$plant"' EXIT
mkdir -p "$plant/common/base" "$plant/server" "$plant/engines"
printf '#include "server/QLX_Up.h"\n' >"$plant/common/base/QLX_Low.h"
printf 'class QLX_Up {\n};\n' >"$plant/server/QLX_Up.h"
printf 'int QLX_Up::Get()\n{\n}\n' >"$plant/engines/QLX_Stray.cpp"
out=$(check "$plant" || true)
grep -q 'common/base/QLX_Low.h:1: upward' <<<"$out" || { echo "self-check: planted include not caught"; echo "$out"; exit 1; }
grep -q 'QLX_Up (declared in server/) defined here' <<<"$out" || { echo "self-check: stray definition not caught"; echo "$out"; exit 1; }

check "$src" && echo "every folder includes only downward"
