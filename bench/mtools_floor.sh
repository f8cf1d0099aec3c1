#!/bin/sh
# The three mtools calls a crash-safe activation of a disk image needs:
# both directories copied out (their names and sizes come with the files),
# every new file staged into one directory on the image, and the staged
# files moved over their targets in the order of the commit.
#
#   mtools_floor.sh IMAGE STAGE-FOLDER OUT-FOLDER
#   (IMAGE as mtools takes it: FILE or FILE@@OFFSET; the stage folder holds
#   CONFIG.BAK, AUTOEXEC.BAK, CONFIG.SYS and AUTOEXEC.BAT)
set -eu
img=$1 stage=$2 out=$3
dir=${stage##*/}
mcopy -i "$img" -n -b "::/CONFIG/*" "::/*" "$out/"
mcopy -i "$img" -s -D o "$stage" ::/
mmove -i "$img" -D o "::/$dir/CONFIG.BAK" "::/$dir/AUTOEXEC.BAK" "::/$dir/CONFIG.SYS" \
  "::/$dir/AUTOEXEC.BAT" ::/
