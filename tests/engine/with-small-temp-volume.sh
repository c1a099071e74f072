#!/bin/sh
# Runs the given command with a tmpfs volume of 16 MB at D:\spill-volume and takes it
# away afterwards. Where mounting is not allowed the folder stays a plain one and the
# test that needs it skips itself.
set -u
volume=$TAVRIX_DRIVES_DIR/d/spill-volume
mkdir -p "$volume"
mountpoint -q "$volume" || mount -t tmpfs -o size=16m tavrix-spill-volume "$volume" \
    2>/dev/null || true
"$@"
status=$?
if mountpoint -q "$volume"; then
    umount "$volume" 2>/dev/null || umount -l "$volume" 2>/dev/null
fi
mountpoint -q "$volume" || rm -rf "$volume"
exit $status
