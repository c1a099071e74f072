#!/bin/sh
# Runs the given command with two small tmpfs volumes in the test drive E: and takes
# them away afterwards: one over E:'s quarantine folder (E:\TVR.QUAR), one at
# E:\console-full. The test holds the drives lock, so no other test sees them. Where
# mounting is not allowed the folders stay plain ones and the tests skip themselves.
set -u
quarantine=$TAVRIX_DRIVES_DIR/e/TVR.QUAR
spare=$TAVRIX_DRIVES_DIR/e/console-full
for folder in "$quarantine" "$spare"; do
    mkdir -p "$folder"
    mountpoint -q "$folder" || mount -t tmpfs -o size=256k tavrix-console-full "$folder" \
        2>/dev/null || true
done
"$@"
status=$?
for folder in "$quarantine" "$spare"; do
    if mountpoint -q "$folder"; then
        umount "$folder" 2>/dev/null || umount -l "$folder" 2>/dev/null
    fi
    mountpoint -q "$folder" || rm -rf "$folder"
done
exit $status
