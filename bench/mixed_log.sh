#!/bin/sh
# Writes the mixed benchmark shape: the real output of nasm -Xvc and
# yasm -Xvc on generated sources (errors and warnings on many lines of files
# in two folders), interleaved with banners, progress and listing lines, and
# repeated up to MEGABYTES.  Line ends are the assemblers' own (LF).
# Usage: bench/mixed_log.sh MEGABYTES >LOG    (needs nasm and yasm)
set -eu
mb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p src drivers/video

i=0
while [ $i -lt 24 ]; do
    if [ $((i % 3)) -eq 0 ]; then dir=drivers/video; else dir=src; fi
    j=0
    {
        printf 'bits 16\norg 0x100\n'
        while [ $j -lt 80 ]; do
            case $(((i * 7 + j) % 7)) in
            0) printf '    mov ax, undefined_%d_%d\n' $i $j ;;
            1) printf '    add al, %d\n' $((256 + j)) ;;
            2) printf '    mov ax, [bx+si+%d]\n' $j ;;
            3) printf '    dw %d\n' $((70000 + j)) ;;
            4) printf 'label_%d:\n    nop\n' $j ;;
            5) printf '    jmp short far_%d\n' $j ;;
            6) printf '    mov [bx+di+%d], al ; (%d)\n' $j $j ;;
            esac
            j=$((j + 1))
        done
    } >"$dir/mod$i.asm"
    i=$((i + 1))
done

# One round: each source through both assemblers, as a build would show it.
# The object goes to a real file: nasm removes its output on failure.
i=0
for f in drivers/video/*.asm src/*.asm; do
    i=$((i + 1))
    printf 'Example Make (R) Version 4.2 (c) 1988-1994\n(%d/24) Assembling %s\n' $i "$f"
    nasm -Xvc -w+all -f bin -o "$work/out.bin" "$f" 2>&1 || true
    yasm -Xvc -f bin -o "$work/out.bin" "$f" 2>&1 || true
    printf '  writing out(%d).lst\n\n' $((i * 277))
done >round.log

# Doubled until it is large enough, then cut to size at a line end.
want=$((mb * 1024 * 1024))
while [ "$(wc -c <round.log)" -lt "$want" ]; do
    cat round.log round.log >twice.log
    mv twice.log round.log
done
head -c "$want" round.log | sed '$d'
