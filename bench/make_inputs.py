#!/usr/bin/env python3
"""Writes the benchmark's inputs into a folder, the same bytes on every run.

    make_inputs.py FOLDER [SIZE_IN_BYTES]

random.bin  random bytes
text.txt    English-like lines made from a fixed word list
mixed.bin   random stretches between runs of zeros (and a few of 0xff),
            the way an executable or a disk image looks
zeros.bin   nothing but zero bytes

Every file is SIZE_IN_BYTES long (64 MiB unless given). Each one comes from
its own fixed seed, so one input can change without moving the others.
"""

import os
import random
import sys

WORDS = (
    "the of and to in is was that for it with as his on be at by had are but "
    "from or have an they which one you were all her she there would their we "
    "him been has when who will no more if out so up said what its about than "
    "into them can only other time new some could these two may first then do "
    "any like my now over such our man me even most made after also did many "
    "before must through back years where much your way well down should "
    "because each just those people how too little state good very make world "
    "still own see men work long get here between both life being under never "
    "day same another know while last might us great old year off come since "
    "against go came right used take three states himself few house use during "
    "without again place around however home small found thought went say part "
    "once general high upon school every does got united left number course "
    "war until always away something fact though water less public put think "
    "almost hand enough far took head yet government system better set told "
    "nothing night end why called didn't eyes find going look asked later knew "
    "point next program city business give group toward young days let room "
    "president side social given present several order national possible rather "
    "second face per among form important often things looked early white case "
    "john become large big need four within felt along children saw best church "
    "ever least power development light thing seemed family interest want "
    "members mind country area others although turned done open god service "
    "certain kind problem began different door thus help sense means whole "
    "matter perhaps itself york it's times law human line above name example "
    "action company hands local show whether five history gave today either act "
    "feet across taken past quite anything having seen death experience body "
    "word half really week field car words already themselves information tell "
    "together college shall money period held keep sure probably free seems "
    "political real behind cannot miss question air office making brought "
    "whose special major heard problems federal became study ago moment "
    "available known result street economic boy position reason change south "
    "board individual job areas society west close turn love community true "
    "court force full seem am wife age policy voice"
).split()


def write_random(path, size, seed):
    rng = random.Random(seed)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 1 << 20)
            f.write(rng.randbytes(n))
            left -= n


def make_line(rng):
    words = rng.choices(WORDS, k=rng.randint(5, 16))
    words[0] = words[0].capitalize()
    for i in range(1, len(words) - 1):
        if rng.random() < 0.08:
            words[i] += ","
    return " ".join(words) + rng.choice(".....?!;:") + "\n"


def write_text(path, size, seed):
    # A pool of distinct lines, then the file as lines drawn from the pool:
    # text-like bytes without a per-word loop over 64 MiB.
    rng = random.Random(seed)
    pool = [make_line(rng).encode() for _ in range(40000)]
    out = bytearray()
    while len(out) < size:
        out += b"".join(rng.choices(pool, k=20000))
    with open(path, "wb") as f:
        f.write(out[:size])


def write_mixed(path, size, seed):
    # Sections aligned to 512 bytes, as in an image: code-like random data,
    # zero-filled gaps of up to 128 KiB, now and then an erased 0xff area,
    # and the odd unaligned short run inside the data.
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        r = rng.random()
        if r < 0.50:
            stretch = bytearray(rng.randbytes(512 * rng.randint(1, 256)))
            for _ in range(rng.randint(0, 4)):
                at = rng.randrange(len(stretch))
                n = rng.randint(4, 200)
                stretch[at:at + n] = bytes([rng.choice((0, 0, 0x20, 0xcc))]) * len(stretch[at:at + n])
            out += stretch
        elif r < 0.95:
            out += bytes(512 * rng.randint(1, 256))
        else:
            out += b"\xff" * (512 * rng.randint(1, 128))
    with open(path, "wb") as f:
        f.write(out[:size])


def write_zeros(path, size):
    with open(path, "wb") as f:
        f.write(bytes(size))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    folder = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) == 3 else 64 << 20
    write_random(os.path.join(folder, "random.bin"), size, 1)
    write_text(os.path.join(folder, "text.txt"), size, 2)
    write_mixed(os.path.join(folder, "mixed.bin"), size, 3)
    write_zeros(os.path.join(folder, "zeros.bin"), size)


if __name__ == "__main__":
    main()
