#!/usr/bin/env bash
# The installer in a Wine prefix of its own, made afresh inside the build tree, on a
# virtual display of its own: a silent install (files, shortcuts, uninstall entry,
# Explorer verbs), a scan started by the folder verb's command line, an update that
# keeps the user's databases and quarantine containers, the silent uninstall, an install
# into a folder of one's choice, and the exit codes when the folder cannot be written.
#   installer-test.sh SOURCE_DIR BUILD_DIR VERSION
set -uo pipefail
source_dir=$1
build_dir=$2
version=$3

setup="$build_dir/dist/TavrixScannerSetup-$version.exe"
bin="$build_dir/bin"
work="$build_dir/installer-test"
shots="$build_dir/screenshots/Installer"

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    "$@" || fail "$what"
}
equal() { # equal DESCRIPTION EXPECTED ACTUAL
    [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

# shellcheck source=../../scripts/display.sh
. "$source_dir/scripts/display.sh"
# shellcheck source=../../scripts/wine-prefix.sh
. "$source_dir/scripts/wine-prefix.sh"
finish() {
    tavrix_wine_stop
    tavrix_display_stop
}
trap finish EXIT

rm -rf "$work" "$shots"
mkdir -p "$work" "$shots"
TAVRIX_WINE_DESKTOP=1
tavrix_display_start || exit 1
tavrix_wine_start "$work" prefix-env >/dev/null 2>&1
c="$WINEPREFIX/drive_c"
d="$TAVRIX_DRIVES_DIR/d"
e="$TAVRIX_DRIVES_DIR/e"

wine_run() { # wine_run SECONDS PROGRAM ARGS...: the program's exit code; its output
    local seconds=$1 # goes to $wine_out
    shift
    timeout "$seconds" "$WINE" "$@" </dev/null >>"${wine_out:-$work/wine.log}" 2>&1
}
# The data of a registry value ("" for the key's default), or nothing.
reg_value() {
    local out
    if [ -z "$2" ]; then
        out=$("$WINE" reg query "$1" /ve 2>/dev/null)
    else
        out=$("$WINE" reg query "$1" /v "$2" 2>/dev/null)
    fi
    printf '%s\n' "$out" | tr -d '\r' | sed -n 's/^    .*    REG_[A-Z_]*    //p' | head -n1
}
reg_exists() {
    "$WINE" reg query "$1" >/dev/null 2>&1
}
# Waits up to SECONDS for COMMAND... to succeed.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}
missing() { [ ! -e "$1" ]; }

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TavrixScanner'
verb_classes=('*' Directory Drive)
menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tavrix! Scanner"

# The README in Windows line ends, as the installer ships it.
sed -e 's/$/\r/' "$source_dir/README.md" >"$work/README.txt"

# The files of an installed copy under FOLDER (Linux path), each equal to what shipped.
expected_files() {
    printf '%s\n' README.txt TavrixLiveScanner.exe tavrix-scan.exe Uninstall.exe \
        Bases/Quorin.DLL HIPS/hrules.dll HIPS/hips-host.exe
    for base in "$source_dir"/engine/default-bases/*; do
        echo "Bases/$(basename "$base")"
    done
}
shipped_source() {
    case $1 in
    README.txt) echo "$work/README.txt" ;;
    Bases/Quorin.DLL) echo "$bin/Bases/Quorin.DLL" ;;
    Bases/*) echo "$source_dir/engine/default-bases/${1#Bases/}" ;;
    HIPS/*) echo "$bin/${1#HIPS/}" ;;
    *) echo "$bin/$1" ;;
    esac
}
check_installed_files() { # FOLDER
    local folder=$1 name
    while read -r name; do
        [ "$name" = Uninstall.exe ] && continue
        check "$name is installed as shipped" cmp -s "$(shipped_source "$name")" "$folder/$name"
    done < <(expected_files)
    check "the uninstaller is there" test -f "$folder/Uninstall.exe"
}
check_program_removed() { # FOLDER [in-place]: an uninstaller run in place stays
    local folder=$1 name
    while read -r name; do
        [ "$name" = Uninstall.exe ] && [ "${2:-}" = in-place ] && continue
        check "$name is removed" missing "$folder/$name"
    done < <(expected_files)
    check "the HIPS folder is removed" missing "$folder/HIPS"
}

# --- The setup program itself ------------------------------------------------------
check "the setup program exists" test -f "$setup"
check "the setup program is PE32" sh -c "i686-w64-mingw32-objdump -f '$setup' | grep -q 'file format pei-i386'"
i686-w64-mingw32-strings -el "$setup" >"$work/setup-strings.txt"
for text in ProductName "Tavrix! Scanner" ProductVersion "$version" CompanyName Tavrix; do
    check "the version resource holds \"$text\"" grep -qx -- "$text" "$work/setup-strings.txt"
done
for file in TavrixLiveScanner.exe tavrix-scan.exe Bases/Quorin.DLL hrules.dll hips-host.exe; do
    check "$file ships without debug sections" \
        sh -c "! i686-w64-mingw32-objdump -h '$bin/$file' | grep -q ' \.debug_'"
    check "$file.debug holds its debug information" \
        sh -c "i686-w64-mingw32-objdump -h '$bin/$file.debug' | grep -q ' \.debug_info'"
done

# --- A silent install into the default folder ----------------------------------------
wine_run 120 "$setup" /S
equal "silent install exit code" 0 $?
program_dir='C:\Program Files\Tavrix Scanner'
pf="$c/Program Files/Tavrix Scanner"
check_installed_files "$pf"
extra=$(cd "$pf" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(expected_files | sort))
equal "files installed beyond the program's" "" "$extra"
for file in TavrixLiveScanner.exe tavrix-scan.exe Bases/Quorin.DLL HIPS/hrules.dll HIPS/hips-host.exe; do
    check "$file is installed stripped" \
        sh -c "! i686-w64-mingw32-objdump -h '$pf/$file' | grep -q ' \.debug_'"
done

for link in "Tavrix! Scanner.lnk:TavrixLiveScanner.exe" "Uninstall Tavrix! Scanner.lnk:Uninstall.exe"; do
    name=${link%%:*}
    target=${link#*:}
    check "the Start menu holds $name" test -f "$menu/$name"
    check "$name points to $target" sh -c "i686-w64-mingw32-strings '$menu/$name' | grep -qxF '$program_dir\\$target'"
done

equal "DisplayName" "Tavrix! Scanner" "$(reg_value "$uninstall_key" DisplayName)"
equal "DisplayVersion" "$version" "$(reg_value "$uninstall_key" DisplayVersion)"
equal "Publisher" "Tavrix" "$(reg_value "$uninstall_key" Publisher)"
equal "InstallLocation" "$program_dir" "$(reg_value "$uninstall_key" InstallLocation)"
equal "UninstallString" "\"$program_dir\\Uninstall.exe\"" "$(reg_value "$uninstall_key" UninstallString)"
quiet=$(reg_value "$uninstall_key" QuietUninstallString)
equal "QuietUninstallString" "\"$program_dir\\Uninstall.exe\" /S" "$quiet"
size=$(($(reg_value "$uninstall_key" EstimatedSize)))
actual=$(du -sk --apparent-size "$pf" | cut -f1)
check "EstimatedSize ($size KB) is the installed size ($actual KB)" \
    test "$size" -ge $((actual * 8 / 10)) -a "$size" -le $((actual * 12 / 10))
equal "the system PATH is left alone by default" "" \
    "$(reg_value 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' Path | grep -F "$program_dir")"

for class in "${verb_classes[@]}"; do
    key="HKCR\\$class\\shell\\TavrixScan"
    equal "$class verb text" "Scan with Tavrix! Scanner" "$(reg_value "$key" "")"
    equal "$class verb selection model" "Player" "$(reg_value "$key" MultiSelectModel)"
    equal "$class verb command" "\"$program_dir\\TavrixLiveScanner.exe\" \"%1\"" \
        "$(reg_value "$key\\command" "")"
done

# --- The folder verb, run as Explorer runs it ----------------------------------------
mkdir -p "$d/Verb folder/inner"
printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' \
    >"$d/Verb folder/inner/eicar.com"
printf 'clean\n' >"$d/Verb folder/notes.txt"
command=$(reg_value 'HKCR\Directory\shell\TavrixScan\command' "")
command=${command//%1/D:\\Verb folder}
wine_out="$work/verb.txt" wine_run 300 "$bin/window-driver.exe" --scan-command "$command" \
    'Z:'"${shots//\//\\}\\verb"
equal "the verb's scan ran to its end" 0 $?
cat "$work/verb.txt"
tr -d '\r' <"$work/verb.txt" >"$work/verb-lines.txt"
check "the verb opens the custom scan's progress window" \
    grep -qxF '== Scan progress window: "Tavrix! Scanner - Custom scan"' "$work/verb-lines.txt"
check "the progress window lists the detected file" \
    grep -qF 'D:\Verb folder\inner\eicar.com  |  EICAR-Test-File' "$work/verb-lines.txt"
# Inside a folder only potentially dangerous types are scanned, as after a drop.
check "the drop's filter left the text file out" \
    grep -qxF '    Checked:           1' "$work/verb-lines.txt"
check "a screenshot of the finished scan" test -s "$shots/verb/5-scan-progress-finished.png"

# --- An update keeps the user's databases and quarantine containers ------------------
printf '44d88612fea8a8f36de82e1278abb02f:68:Tavrix.User.Added\n' >"$pf/Bases/user.hdb"
container='{7D8C3A1E-2B4F-4E6A-9C1D-5F0A8B3E2D71}.tqr'
mkdir -p "$c/TVR.QUAR" "$d/TVR.QUAR" "$pf/TVR.QUAR"
for folder in "$c/TVR.QUAR" "$d/TVR.QUAR" "$pf/TVR.QUAR"; do
    head -c 4096 /dev/urandom >"$folder/$container"
    cp "$folder/$container" "$work/$(echo "$folder" | md5sum | cut -c1-8).kept"
done
cp "$pf/Bases/user.hdb" "$work/user.hdb.kept"
printf 'tampered' >"$pf/Bases/quorin.ndb"
printf 'tampered' >"$pf/TavrixLiveScanner.exe"
wine_run 120 "$setup" /S
equal "update exit code" 0 $?
check_installed_files "$pf"
check "the update keeps the added database" cmp -s "$work/user.hdb.kept" "$pf/Bases/user.hdb"
check_containers() {
    local folder
    for folder in "$c/TVR.QUAR" "$d/TVR.QUAR" "$pf/TVR.QUAR"; do
        check "$1 keeps $folder/$container" \
            cmp -s "$work/$(echo "$folder" | md5sum | cut -c1-8).kept" "$folder/$container"
    done
}
check_containers "the update"

# --- The folder cannot be written: nothing is installed or removed ---------------------
touch "$c/blocker"
wine_run 60 "$setup" /S '/D=C:\blocker\Tavrix Scanner'
status=$?
check "an install below a file fails with an error code (got $status)" test "$status" -ne 0
mkdir -p "$d/Blocked" && touch "$d/Blocked/Bases"
wine_run 60 "$setup" /S '/D=D:\Blocked'
status=$?
check "an install whose Bases folder is a file fails with an error code (got $status)" \
    test "$status" -ne 0
check "the failed install wrote nothing" missing "$d/Blocked/TavrixLiveScanner.exe"
equal "a failed install leaves the installed copy registered" "$program_dir" \
    "$(reg_value "$uninstall_key" InstallLocation)"
# (_?= names the folder of an uninstaller run in place; it takes no quotes.)
wine_run 60 "$pf/Uninstall.exe" /S '_?=C:\blocker\Tavrix'
status=$?
check "an uninstall from a folder below a file fails with an error code (got $status)" \
    test "$status" -ne 0
check_installed_files "$pf"

# --- The silent uninstall, as "Apps & features" runs it ------------------------------
uninstaller=${quiet%\" /S}
uninstaller=${uninstaller#\"}
wine_run 60 "$uninstaller" /S
equal "silent uninstall exit code" 0 $?
# The uninstaller goes on from a copy of itself; it is done when its key is gone.
check "the uninstaller finishes" wait_for 60 sh -c "! '$WINE' reg query '$uninstall_key' >/dev/null 2>&1"
check "the uninstaller removes itself" wait_for 30 missing "$pf/Uninstall.exe"
check_program_removed "$pf"
check "the Start menu entries are removed" missing "$menu"
for class in "${verb_classes[@]}"; do
    check "the $class verb is removed" sh -c "! '$WINE' reg query 'HKCR\\$class\\shell\\TavrixScan' >/dev/null 2>&1"
done
check "the uninstall keeps the added database" cmp -s "$work/user.hdb.kept" "$pf/Bases/user.hdb"
check_containers "the uninstall"

# --- Another folder, with the program folder on the PATH ---------------------------------
other='E:\Tools\Tavrix'
other_dir="$e/Tools/Tavrix"
environment='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
path_before=$(reg_value "$environment" Path)
wine_run 120 "$setup" /S /PATH "/D=$other"
equal "install into another folder exit code" 0 $?
path_after=$(reg_value "$environment" Path)
equal "/PATH appends the program folder to the system PATH" "$path_before;$other" "$path_after"
check_installed_files "$other_dir"
equal "InstallLocation of the other folder" "$other" "$(reg_value "$uninstall_key" InstallLocation)"
equal "the verb runs the program in the other folder" "\"$other\\TavrixLiveScanner.exe\" \"%1\"" \
    "$(reg_value 'HKCR\Drive\shell\TavrixScan\command' "")"
wine_run 60 "$other_dir/Uninstall.exe" /S "_?=$other"
equal "in-place uninstall exit code" 0 $?
check_program_removed "$other_dir" in-place
equal "the system PATH is as before" "$path_before" "$(reg_value "$environment" Path)"
check "the uninstall entry is removed" sh -c "! '$WINE' reg query '$uninstall_key' >/dev/null 2>&1"

# --- The wizards, page by page with their default buttons ----------------------------
wine_out="$work/setup-wizard.txt" wine_run 300 "$bin/window-driver.exe" --wizard \
    "Tavrix! Scanner Setup" "\"Z:${setup//\//\\}\"" 'Z:'"${shots//\//\\}\\setup"
equal "the setup wizard runs to its end" 0 $?
tr -d '\r' <"$work/setup-wizard.txt"
check "the setup wizard shows its components page" grep -qF 'Choose Components' "$work/setup-wizard.txt"
check_installed_files "$pf"
equal "the wizard leaves the system PATH alone by default" "$path_before" \
    "$(reg_value "$environment" Path)"
wine_out="$work/uninstall-wizard.txt" wine_run 300 "$bin/window-driver.exe" --wizard \
    "Tavrix! Scanner Uninstall" "\"$program_dir\\Uninstall.exe\"" 'Z:'"${shots//\//\\}\\uninstall"
equal "the uninstall wizard runs to its end" 0 $?
tr -d '\r' <"$work/uninstall-wizard.txt" | tee "$work/uninstall-wizard-lines.txt"
check "the uninstaller's last page says the quarantine folders were kept" \
    grep -qF 'the quarantine folders (TVR.QUAR)' "$work/uninstall-wizard-lines.txt"
check "the uninstaller's last page says the added databases were kept" \
    grep -qF "the databases you added to $program_dir\\Bases" "$work/uninstall-wizard-lines.txt"
check "the wizard's uninstall is complete" wait_for 30 missing "$pf/Uninstall.exe"
check_program_removed "$pf"
check_containers "the uninstall wizard"

echo "screenshots: $shots"
if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all installer checks passed"
