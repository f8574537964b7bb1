"""Bad input always gives a picture: truncated and unknown commands, random bytes, huge jobs."""

import random
import unittest

from escpos_jobs import ESC, GS, INIT, rich_job
from thermal import GlyphCache, Limits, compose, render

LIMITS = Limits()
GLYPHS = GlyphCache()  # drawn once for all the jobs here


def picture_of(job, limits=LIMITS):
    receipt = render(job, limits=limits, glyphs=GLYPHS)
    picture = compose(receipt)
    assert receipt.paper.width == 576 and picture.width > 576
    assert receipt.paper.height <= limits.max_paper_dots
    assert len(receipt.notes) <= limits.max_notes
    margin = picture.crop((0, picture.height - 12, picture.width, picture.height))
    assert margin.getextrema()[0] == margin.getextrema()[1], "the picture ends on a clear margin"
    return receipt


class BrokenCommands(unittest.TestCase):
    def test_a_command_cut_off_by_the_end_of_the_job(self):
        cases = [
            (b"\x1b", "ESC: the job ends inside the command (1 of 2 bytes)"),
            (b"\x1bd", "ESC d: the job ends inside the command (2 of 3 bytes)"),
            (b"\x1dV", "GS V: the job ends inside the command (2 of 3 bytes)"),
            (b"\x1dVA", "GS V: the job ends inside the command (3 of 4 bytes)"),
            (b"\x1bp\x00\x19", "ESC p: the job ends inside the command (4 of 5 bytes)"),
            (b"\x1dv0\x00\x02\x00\x02\x00\xff\xff", "GS v: the job ends inside the command "
                                                   "(10 of 12 bytes)"),
            (b"\x1d(k\x10\x001P0abc", "GS (: the job ends inside the command (11 of 21 bytes)"),
            (b"\x1dk\x04ABC", "GS k (NUL-terminated data): the job ends inside the command "
                              "(6 of 7 bytes)"),
            (b"\x1b*\x21\x02\x00\xff", "ESC *: the job ends inside the command (6 of 11 bytes)"),
        ]
        for tail, text in cases:
            with self.subTest(tail=tail):
                receipt = picture_of(INIT + b"before\n" + tail)
                self.assertEqual([(n.offset, n.text) for n in receipt.notes], [(9, text)])
                self.assertEqual(receipt.paper.height, 30, "what came before is drawn")

    def test_unknown_commands_are_listed_with_their_offsets_and_skipped(self):
        job = INIT + b"a\x1b\x01b\x1d\x99c\x1cz\x07d\x10xe\n"
        receipt = picture_of(job)
        self.assertEqual([(n.offset, n.text) for n in receipt.notes], [
            (3, "unknown command ESC 0x01"), (6, "unknown command GS 0x99"),
            (9, "unknown command FS z"), (11, "stray control byte 0x07"),
            (13, "unknown command DLE x")])
        self.assertEqual(receipt.paper.tobytes(), render(INIT + b"abcde\n").paper.tobytes())

    def test_length_prefixed_commands_are_skipped_whole(self):
        job = INIT + GS + b"(Z\x02\x00\x1b\x01" + b"a" + ESC + b"(A\x02\x00ab" + \
            GS + b"(E\x01\x00\x00" + b"b\n"
        receipt = picture_of(job)
        self.assertEqual([(n.offset, n.text) for n in receipt.notes],
                         [(2, "unknown command GS ( Z")])
        self.assertEqual(receipt.paper.tobytes(), render(INIT + b"ab\n").paper.tobytes())

    def test_every_prefix_of_a_bill_renders(self):
        job = rich_job()
        full = picture_of(job)
        self.assertEqual([n.text for n in full.notes][:1],
                         ["drawer kick: pin 2, on 100 ms, off 200 ms"])
        for end in range(len(job) + 1):
            picture_of(job[:end])

    def test_an_unfinished_last_line_is_drawn_and_noted(self):
        receipt = picture_of(INIT + b"no line feed")
        self.assertEqual(receipt.paper.height, 30)
        self.assertEqual([(n.offset, n.text) for n in receipt.notes], [
            (14, "the last line has no line feed: a printer keeps it until more comes")])


class RandomBytes(unittest.TestCase):
    def test_random_and_mangled_jobs(self):
        rng = random.Random(16)
        bill = rich_job()
        for round_number in range(300):
            with self.subTest(round=round_number):
                if round_number % 3 == 0:
                    job = bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 3000)))
                elif round_number % 3 == 1:
                    job = bytearray(bill)
                    for _ in range(rng.randrange(1, 8)):
                        job[rng.randrange(len(job))] = rng.getrandbits(8)
                    job = bytes(job)
                else:  # commands with random parameters
                    job = b"".join(bytes([rng.choice(b"\x1b\x1d\x1c\x10"), rng.randrange(256)]) +
                                   bytes(rng.getrandbits(8) for _ in range(rng.randrange(6)))
                                   for _ in range(200))
                picture_of(job)

    def test_a_million_random_bytes(self):
        picture_of(random.Random(1).randbytes(1_000_000))


class LongJobs(unittest.TestCase):
    def test_the_paper_stops_at_the_limit_and_says_so(self):
        line = b"Paracetamol 500mg x2 ........ 4.20 EUR\n"
        job = line * (1_000_000 // len(line))
        receipt = picture_of(job)
        self.assertEqual(receipt.paper.height, LIMITS.max_paper_dots)
        self.assertEqual(len(receipt.notes), 1)
        self.assertIn("the paper ends here (2000 mm drawn at most)", receipt.notes[0].text)
        self.assertEqual(receipt.truncated_at, receipt.notes[0].offset)

    def test_feeds_images_and_symbols_stay_within_the_limits(self):
        limits = Limits(max_paper_dots=400, max_notes=5, max_symbols=2)
        cases = [
            ESC + b"d\xff" * 100,
            (GS + b"v0\x00\x02\x00\xff\x00" + b"\xff" * 510) * 3,
            (GS + b"k\x49\x03{B1") * 10,
            b"\x07" * 50,
        ]
        for job in cases:
            with self.subTest(job=job[:8]):
                receipt = picture_of(INIT + job, limits)
                self.assertLessEqual(receipt.paper.height, 400)
        receipt = picture_of(INIT + (GS + b"h\x10" + GS + b"k\x49\x03{B1") * 10, limits)
        self.assertIn("more than 2 symbols in one job", receipt.notes[0].text)
        self.assertEqual(receipt.notes_left_out, 8 - limits.max_notes)


if __name__ == "__main__":
    unittest.main()
