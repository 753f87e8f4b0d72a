#!/usr/bin/env bash
# The diagnostic commands of cobalith: compare on local trees, the AES
# checks, and the echo and file-transfer tests against a real server with
# server-to-server transfers on; refused without a login and with the
# transfers option off.
source "${CBL_SRC:?}/tests/cli/data/cli_env.sh"
H=$COBALITH_HOME
seed() {
    CBL_SEED_STS_TRANSFERS=$1 "$BIN/tests/test_cli" --gtest_filter='SuiteSeed.*' --gtest_brief=1 >/dev/null ||
        { echo "cannot seed the profile"; exit 1; }
}
# expect_line RC LINE: exit code and an exact output line.
expect_line() {
    [ "$RC" -eq "$1" ] || fail "exit code $RC, wanted $1"
    grep -qxF -- "$2" <<<"$OUT" || fail "no line \"$2\""
}

# ---- compare: the directory signature of two local trees ----
mkdir -p "$H/t/sub/deep" "$H/c"
for n in b a c; do head -c 3000 /dev/urandom >"$H/t/$n.bin"; done
echo x >"$H/t/sub/deep/z.txt"
: >"$H/t/sub/empty"
touch -d '2024-02-03 04:05:06 UTC' "$H/t/a.bin" "$H/t/b.bin" "$H/t/c.bin" "$H/t/sub/deep/z.txt" "$H/t/sub/empty"
# The copy is made in another order: names sort the same either way.
mkdir -p "$H/c/sub/deep"
for f in sub/empty sub/deep/z.txt c.bin b.bin a.bin; do cp -p "$H/t/$f" "$H/c/$f"; done
run_cli -compare -source "$H/t" -dest "$H/t"
expect_line 0 "Directories are identical."
run_cli -compare -source "$H/t" -dest "$H/c"
expect_line 0 "Directories are identical."
touch -d '2024-02-03 04:05:07 UTC' "$H/c/sub/deep/z.txt"
run_cli -compare -source "$H/t" -dest "$H/c"
expect_line 1 "Directories are different."
run_cli -compare -source "$H/t"
expect_line 1 "Dest directory is missing."
run_cli -compare -source "$H/nowhere" -dest "$H/t"
expect_line 1 "Source directory does not exist - $H/nowhere"

# ---- AES checks (local) ----
run_cli -test_aes
expect 0 "Data Signatures - Ok"
run_cli -test_aes -buffer_size 0
expect 0 "Data Signatures - Ok"
head -c 100000 /dev/urandom >"$H/plain.bin"
run_cli -test_aes2 -sfile "$H/plain.bin" -dfile "$H/copy.bin" -buffer_size 4096
expect_line 0 "File Signatures - Ok"
cmp -s "$H/plain.bin" "$H/copy.bin" || fail "test_aes2 copy differs"
run_cli -test_aes2 -sfile "$H/plain.bin" -dfile "$H/copy.bin" -buffer_size 0
expect 1 ""
run_cli -test_aes2 -sfile "$H/missing.bin" -dfile "$H/copy.bin"
expect_line 1 "The specified source file name does not exist."
# A dest that is the source file itself, by any name, is refused before
# anything is deleted: the copy would be made from a file already gone.
cp -p "$H/plain.bin" "$H/plain.keep"
ln -s plain.bin "$H/plain.link"
for same in "$H/plain.bin" "$H/./plain.bin" "$H/plain.link"; do
    run_cli -test_aes2 -sfile "$H/plain.bin" -dfile "$same"
    expect_line 1 "The dest file is the source file - $same"
    cmp -s "$H/plain.bin" "$H/plain.keep" || fail "test_aes2 changed its source ($same)"
done
[ -L "$H/plain.link" ] || fail "test_aes2 removed the link it refused"

# ---- against a server that allows file transfers ----
seed 1
start_server
mkdir -p "$H/remote" "$H/in1" "$H/in2" "$H/out"
run_cli -port "$PORT" -test_net_control -tc 100
expect 0 "Test Server Echo: Levels=06, Fileds=20"
[ "$(grep -c '^Test Server Echo:' <<<"$OUT")" -eq 12 ] || fail "not all 12 echo pairs ran"
expect 0 "Network Statistics: "
run_cli -port "$PORT" -test_net_control -i 0
expect 0 ""
grep -q "Net Control Test" <<<"$OUT" && fail "a cycle ran with -i 0"

head -c 3000000 /dev/urandom >"$H/big.bin"
cli -test_upload_file -lfile "$H/big.bin" -rfile "$H/remote/big.bin" -sig -zip -crypt
expect_line 0 "File Signatures - Ok"
cmp -s "$H/big.bin" "$H/remote/big.bin" || fail "uploaded file differs"
cli -test_download_file -rfile "$H/remote/big.bin" -lfile "$H/back.bin" -sig -zip -crypt
expect_line 0 "File Signatures - Ok"
cmp -s "$H/big.bin" "$H/back.bin" || fail "downloaded file differs"
cli -test_file_sig -file "$H/remote/big.bin"
expect_line 0 "$(sha256sum "$H/big.bin" | cut -c1-64 | tr a-f A-F)"
cli -test_file_sig -file "$H/remote/none.bin"
expect 1 "Cannot calc file signature (ERR:"
cli -test_parse_dir -path "$H/remote" -filter "*"
expect 0 "big.bin"

for i in 1 2 3; do head -c $((i * 5000)) /dev/urandom >"$H/in1/f$i.dat"; done
head -c 7000 /dev/urandom >"$H/in2/g.dat"
rm -f "$H/remote/big.bin"
cli -test_dir_transfer -idir "$H/in1;$H/in2" -rdir "$H/remote" -odir "$H/out" -sig -zip -crypt
[ "$RC" -eq 0 ] || fail "test_dir_transfer exit $RC"
grep -qE "^$H/in1, 3 Files, .*, 6 vFiles, Up [0-9.]+ MB/Sec, Down [0-9.]+ MB/Sec$" <<<"$OUT" || fail "in1 line"
grep -qE "^$H/in2, 1 Files, .*, 2 vFiles, " <<<"$OUT" || fail "in2 line"
cmp -s "$H/in2/g.dat" "$H/out/g.dat" || fail "last transfer not in the output directory"
[ ! -e "$H/out/f1.dat" ] || fail "output directory not cleared before the second input"
# Both targets are emptied before each transfer: neither may be an input,
# however it is spelt, and nothing is touched when refused.
ln -sfn "$H/in2" "$H/in2link"
while IFS='|' read -r idir rdir odir why; do
    cli -test_dir_transfer -idir "$idir" -rdir "$rdir" -odir "$odir"
    expect 1 "$why"
    [ -e "$H/in1/f1.dat" ] && [ -e "$H/in2/g.dat" ] || fail "an input file was deleted: $why"
done <<CASES
$H/in1|$H/remote|$H/in1|The output directory cannot be an input directory - $H/in1
$H/in1;$H/in2|$H/remote|$H/in2link|The output directory cannot be an input directory - $H/in2link
$H/in1|$H/in1|$H/out|The remote directory cannot be an input directory - $H/in1
$H/in1;$H/in2|$H/in2/|$H/out|The remote directory cannot be an input directory - $H/in2/
$H/in1;$H/in2|$H/in2link|$H/out|The remote directory cannot be an input directory - $H/in2link
CASES
cli -test_dir_transfer -idir "$H/in1" -rdir "$H/remote" -odir "$H/nowhere"
expect_line 1 "Please specify an output directory."
expect_not "Connected To"

# Without a login nothing is transferred.
cli -password wrong -test_upload_file -lfile "$H/big.bin" -rfile "$H/remote/nologin.bin"
expect 1 ""
[ ! -e "$H/remote/nologin.bin" ] || fail "uploaded without a login"

# ---- the same server with the transfers option off ----
kill -TERM "$SRV_PID"
wait "$SRV_PID" || true
SRV_PID=
seed 0
start_server
cli -test_upload_file -lfile "$H/big.bin" -rfile "$H/remote/off.bin" -sig
expect 1 "Cannot upload file (ERR:170)"
[ ! -e "$H/remote/off.bin" ] || fail "uploaded with transfers off"
cli -test_download_file -rfile "$H/in2/g.dat" -lfile "$H/off.bin"
expect 1 "Cannot calc remote file signature (ERR:170)"
cli -test_dir_transfer -idir "$H/in2" -rdir "$H/remote" -odir "$H/out"
expect 1 "Cannot parse remote directory (ERR:170)"
echo ok
