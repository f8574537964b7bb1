#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_ipc (fuzz/seeds/fuzz_ipc): one input per path through the
call's stages and per refusal text. The fuzzer finds repeated, concurrent and conflicting
deliveries without them; these only start it at every stage. Input layout: see fuzz_ipc.cpp. Run from anywhere; the old
seeds are replaced."""

import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = os.path.join(HERE, "..", "seeds", "fuzz_ipc")

# Choice bytes, as fuzz_ipc.cpp reads them.
PRINT_RAW, LIST_PRINTERS, PRINT_PAGE, PRINT_RAW_CASED, OPENER, PRINT, PRINT_RAW_ESCAPED, \
    BAD_ESCAPE = range(8)
RAW, NOT_OWN, HEADERS, ATTACHED, MARKED_LARGE, INFLATED, NOT_POST = 1, 2, 4, 8, 16, 32, 64
LOCAL, SERVER, PLAIN_HTTP, ORIGIN_LINE = range(4)
MAIN2, NO_ORIGIN, NO_KEY, NO_ARGUMENTS, WRONG_KEY = 1, 2, 4, 8, 0x80
FRESH, OTHER_SLOTS, NO_IDENTITY, IDENTITY_LINE, MALFORMED, MALFORMED_SHORT = 0, 1, 2, 3, 4, 10
# Operations (slot 0); a slot's number goes in bits 2 and 3.
NEW, AGAIN, CHANGED = 0, 1, 2
HOLD, RUN_HELD = 3 | 32, 3 | 16

BILL = b'{"printer":"Receipt","data":[27,64,0,255]}'
REST = b'{"printer":"Receipt"}'


def call(command, path=0, origin=LOCAL, window=0, identity=FRESH, lines=(), body=BILL, slot=0):
    return bytes([NEW | slot << 2, command, path, origin, window, identity]) + b"".join(
        line + b"\n" for line in lines) + body + b"\n"


def seed(*args, before=b"", after=b"", **kwargs):
    return before + call(*args, **kwargs) + after


SEED_INPUTS = {
    # Answered.
    "print_raw_local": seed(PRINT_RAW),
    "print_raw_remote": seed(PRINT_RAW, origin=SERVER),
    "list_printers": seed(LIST_PRINTERS, body=b"{}"),
    "print_page": seed(PRINT_PAGE, origin=SERVER, body=b"{}"),
    "identity_from_input": seed(PRINT_RAW, identity=IDENTITY_LINE,
                                lines=[b"till-7_call-0000000000000042"]),
    # Call identities: delivered before (naming the same command, then another), missing,
    # malformed.
    "repeat_same_command": seed(PRINT_RAW, after=bytes([AGAIN])),
    "repeat_other_command": seed(PRINT_RAW, after=bytes([CHANGED, 4 * PRINT_PAGE])),
    "repeat_other_arguments": seed(PRINT_RAW, after=bytes([CHANGED, 1])),
    "repeat_list_printers": seed(LIST_PRINTERS, body=b"{}", after=bytes([AGAIN])),
    "identity_of_another_call": seed(PRINT_RAW, after=call(LIST_PRINTERS, identity=OTHER_SLOTS,
                                                           body=b"{}", slot=1)),
    "no_identity": seed(PRINT_RAW, identity=NO_IDENTITY),
    "identity_bad_character": seed(PRINT_RAW, identity=MALFORMED),
    "identity_too_short": seed(PRINT_RAW, identity=MALFORMED_SHORT),
    "identity_line_with_nul": seed(PRINT_RAW, identity=IDENTITY_LINE,
                                   lines=[b"call-\x00-0000000000000"]),
    # The same call twice while the first delivery still runs.
    "twice_print_raw": seed(PRINT_RAW, before=bytes([HOLD]), after=bytes([AGAIN, RUN_HELD])),
    "twice_list_printers": seed(LIST_PRINTERS, body=b"{}", before=bytes([HOLD]),
                                after=bytes([AGAIN, RUN_HELD])),
    "twice_by_headers": seed(PRINT_RAW, path=HEADERS, before=bytes([HOLD]),
                             after=bytes([AGAIN, RUN_HELD])),
    # Keys.
    "wrong_key": seed(LIST_PRINTERS, window=WRONG_KEY, body=b"{}"),
    # Permission.
    "acl_origin_from_input": seed(PRINT_RAW, origin=ORIGIN_LINE,
                                  lines=[b"https://elsewhere.invalid/till"]),
    "acl_plain_http": seed(PRINT_RAW, origin=PLAIN_HTTP),
    "acl_other_window": seed(LIST_PRINTERS, window=MAIN2, body=b"{}"),
    "acl_name_case": seed(PRINT_RAW_CASED),
    "acl_plugin": seed(OPENER, body=b'{"url":"https://elsewhere.invalid/"}'),
    "acl_print": seed(PRINT, body=b"{}"),
    # Size.
    "marked_too_large": seed(PRINT_RAW, path=MARKED_LARGE, body=b""),
    # Arguments.
    "bytes_payload": seed(PRINT_RAW, path=RAW, body=b"\x1b@bill\x00\xff"),
    "printer_wrong_type": seed(PRINT_RAW, body=b'{"printer":7,"data":[1]}'),
    "data_missing": seed(PRINT_RAW, body=REST),
    "data_value_too_large": seed(PRINT_RAW, body=b'{"printer":"Receipt","data":[256]}'),
    "data_float": seed(PRINT_RAW, body=b'{"printer":"Receipt","data":[1.5]}'),
    "data_not_array": seed(PRINT_RAW, body=b'{"printer":"Receipt","data":{"0":1}}'),
    "broken_json": seed(PRINT_RAW, body=b'{"printer":"Receipt","data":[1,'),
    "trailing_content": seed(PRINT_RAW, body=BILL + b" []"),
    "not_an_object": seed(PRINT_RAW, body=b"[1,2]"),
    # The command's own refusals.
    "no_printer_chosen": seed(PRINT_RAW, body=b'{"printer":" ","data":[1]}'),
    "nothing_to_print": seed(PRINT_RAW, body=b'{"printer":"Receipt","data":[]}'),
    "printer_offline": seed(PRINT_RAW, body=b'{"printer":"Offline","data":[1]}'),
    "print_page_not_own": seed(PRINT_PAGE, path=NOT_OWN, origin=SERVER, body=b"{}"),
    # Read off request headers.
    "headers_json": seed(PRINT_RAW, path=HEADERS),
    "headers_escaped_name": seed(PRINT_RAW_ESCAPED, path=HEADERS),
    "headers_bad_escape": seed(BAD_ESCAPE, path=HEADERS, body=b"{}"),
    "headers_not_post": seed(PRINT_RAW, path=HEADERS | NOT_POST),
    "headers_no_origin": seed(PRINT_RAW, path=HEADERS, window=NO_ORIGIN),
    "headers_no_key": seed(PRINT_RAW, path=HEADERS, window=NO_KEY),
    "headers_wrong_key": seed(PRINT_RAW, path=HEADERS, window=WRONG_KEY),
    "headers_octet_stream": seed(PRINT_RAW, path=HEADERS | RAW, body=b"\x1b@bill"),
    "headers_referer_elsewhere": seed(PRINT_RAW, path=HEADERS, origin=ORIGIN_LINE,
                                      lines=[b"https://elsewhere.invalid/a?b#c"]),
    # Attached bytes beside the arguments.
    "attached": seed(PRINT_RAW, path=HEADERS | ATTACHED,
                     lines=[b"data", b"%7B%22printer%22%3A%22Receipt%22%7D"], body=b"\x1b@bill"),
    "attached_no_arguments": seed(PRINT_RAW, path=HEADERS | ATTACHED, window=NO_ARGUMENTS,
                                  lines=[b"data", REST], body=b"\x1b@bill"),
    "attached_bad_escape": seed(PRINT_RAW, path=HEADERS | ATTACHED,
                                lines=[b"da%zz", REST], body=b"\x1b@bill"),
    "attached_as_printer": seed(PRINT_RAW, path=HEADERS | ATTACHED,
                                lines=[b"printer", b'{"data":[1]}'], body=b"\x1b@bill"),
    "attached_other_key": seed(PRINT_RAW, path=HEADERS | ATTACHED,
                               lines=[b"Data", REST], body=b"\x1b@bill"),
    "attached_over_size_as_json": seed(PRINT_RAW, path=HEADERS | ATTACHED | INFLATED,
                                       lines=[b"data", REST], body=b"\xc8" * 64),
    "attached_under_size_as_json": seed(PRINT_RAW, path=HEADERS | ATTACHED | INFLATED,
                                        lines=[b"data", REST], body=b"\x07" * 64),
}


def main():
    shutil.rmtree(SEEDS, ignore_errors=True)
    os.makedirs(SEEDS)
    for name, data in SEED_INPUTS.items():
        with open(os.path.join(SEEDS, name), "wb") as out:
            out.write(data)
    print(f"{len(SEED_INPUTS)} seeds in {os.path.normpath(SEEDS)}")


if __name__ == "__main__":
    main()
