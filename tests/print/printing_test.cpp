// list_printers and print_raw against the scripted spooler.
#include <gtest/gtest.h>

#include <numeric>

#include "core/print/printing.hpp"
#include "scripted_spooler.hpp"

namespace tamsel::print {
namespace {

using testing::ScriptedSpooler;
using Calls = std::vector<std::string>;

// Neighbouring bytes differ, so comparing `written` with the data catches chunks that are dropped,
// repeated or reordered.
std::vector<std::uint8_t> bill(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});  // wraps: 0x00..0xFF repeated
  return bytes;
}

// ---- list_printers ----

TEST(ListPrinters, KeepsSpoolerOrderAndDuplicatesAndMarksEveryExactMatch) {
  ScriptedSpooler spooler;
  spooler.default_name = "Receipt";
  spooler.list_size = 88;
  // Duplicates are kept in spooler order, and only byte-equal matches are marked: "receipt" and
  // "Receipt " differ from the default, while both copies of "Receipt" are marked.
  spooler.list = std::vector<std::string>{"Zebra", "Receipt", "receipt", "Receipt ", "Receipt"};
  EXPECT_EQ(list_printers(spooler),
            R"([{"name":"Zebra","is_default":false},{"name":"Receipt","is_default":true},)"
            R"({"name":"receipt","is_default":false},{"name":"Receipt ","is_default":false},)"
            R"({"name":"Receipt","is_default":true}])");
  // The size answer of 88 is passed on unchanged to the fetch, even though the list holds five
  // names.
  EXPECT_EQ(spooler.calls, (Calls{"default", "size", "fetch:88"}));
}

TEST(ListPrinters, EscapesNamesButComparesTheUnescapedText) {
  ScriptedSpooler spooler;
  spooler.default_name = "Front \"desk\" \\ 1";
  spooler.list_size = 1;
  spooler.list = std::vector<std::string>{"Front \"desk\" \\ 1", std::string("tab\there\x01", 9),
                                          "Kassendrucker Größe", "收据打印机", "odd \xEF\xBF\xBD"};
  EXPECT_EQ(list_printers(spooler), R"([{"name":"Front \"desk\" \\ 1","is_default":true},)"
                                    R"({"name":"tab\there\u0001","is_default":false},)"
                                    R"({"name":"Kassendrucker Größe","is_default":false},)"
                                    R"({"name":"收据打印机","is_default":false},)"
                                    R"({"name":"odd )"
                                    "\xEF\xBF\xBD"
                                    R"(","is_default":false}])");
}

TEST(ListPrinters, WithoutDefaultOnlyAnEmptyNameIsMarked) {
  // A missing spooler name arrives as the empty text and equals the empty default name.
  ScriptedSpooler spooler;
  spooler.list_size = 1;
  // No default was set, so the empty name in the list equals it and is marked.
  spooler.list = std::vector<std::string>{"A", "", "B"};
  EXPECT_EQ(list_printers(spooler),
            R"([{"name":"A","is_default":false},{"name":"","is_default":true},)"
            R"({"name":"B","is_default":false}])");
}

TEST(ListPrinters, SizeZeroIsTheEmptyListAndNothingIsFetched) {
  ScriptedSpooler spooler;
  spooler.default_name = "Receipt";
  // The fetch would fail, but a size of 0 means it is never called, so the result is "[]" and not
  // an error.
  spooler.list = std::unexpected(SpoolerErrorNumber{1722});
  EXPECT_EQ(list_printers(spooler), "[]");
  EXPECT_EQ(spooler.calls, (Calls{"default", "size"}));
}

TEST(ListPrinters, FailedFetchIsTheResultWithTheSpoolersWordAndNumber) {
  // The message takes its word from error_word, so only the word differs between the two spoolers.
  for (const auto& [word, expected] :
       {std::pair{"Windows", "Could not list printers (Windows error 122)"},
        std::pair{"CUPS", "Could not list printers (CUPS error 122)"}}) {
    ScriptedSpooler spooler;
    spooler.word = word;
    spooler.list_size = 48;
    spooler.list = std::unexpected(SpoolerErrorNumber{122});
    EXPECT_EQ(list_printers(spooler), std::unexpected(std::string(expected)));
    // A failed fetch is not retried.
    EXPECT_EQ(spooler.count("fetch:48"), 1) << "one attempt only";
  }
}

TEST(ListPrinters, ErrorNumberIsUnsignedDecimal) {
  ScriptedSpooler spooler;
  spooler.list_size = 1;
  // The value is above 2^31, so a signed 32-bit rendering would show a negative number; the
  // expected text uses the unsigned decimal and the spooler's default word.
  spooler.list = std::unexpected(SpoolerErrorNumber{0x80070005});
  EXPECT_EQ(list_printers(spooler).error(), "Could not list printers (Windows error 2147942405)");
}

// ---- print_raw: refusals before the spooler ----

TEST(PrintRaw, RefusesBlankPrinterAndBadSizeWithoutTouchingTheSpooler) {
  const std::vector<std::uint8_t> none;
  const auto one = bill(1);
  // kMaxBillBytes + 1 is the smallest size that is too big.
  const auto too_big = bill(kMaxBillBytes + 1);
  struct Case {
    std::string printer;
    std::span<const std::uint8_t> data;
    std::string message;
  };
  const std::string no_printer = "No printer chosen. Set it up in Settings.";
  const std::string nothing = "Nothing sensible to print";
  // Names made only of ASCII or Unicode blanks (no-break space, ideographic space, line separator)
  // count as no printer, and the printer check comes before the size check.
  for (const Case& c : std::initializer_list<Case>{
           {"", one, no_printer},
           {" \t \r\n", one, no_printer},
           {"\u00A0\u3000\u2028", one, no_printer},
           {"  ", none, no_printer},  // wrong in both ways: the printer message wins
           {"", too_big, no_printer},
           {"Receipt", none, nothing},
           {"Receipt", too_big, nothing},
       }) {
    ScriptedSpooler spooler;
    EXPECT_EQ(print_raw(spooler, c.printer, c.data), std::unexpected(c.message))
        << "printer '" << c.printer << "' size " << c.data.size();
    // A refusal here happens before any spooler call, not even the default-name question.
    EXPECT_TRUE(spooler.calls.empty());
  }
}

// ---- print_raw: the job ----

TEST(PrintRaw, SmallestAndLargestBillsMakeOneRawDocumentOfOnePage) {
  // Both size bounds are accepted, and each is handed over in a single write of the whole bill.
  for (const std::size_t size : {std::size_t{1}, kMaxBillBytes}) {
    ScriptedSpooler spooler;
    const auto data = bill(size);
    EXPECT_TRUE(print_raw(spooler, "Receipt", data).has_value());
    EXPECT_EQ(spooler.calls,
              (Calls{"open:Receipt", "start_document:Tamsel bill:RAW", "start_page",
                     "write:" + std::to_string(size), "end_page", "end_document", "close"}));
    EXPECT_EQ(spooler.written, data);
  }
}

TEST(PrintRaw, OpensThePrinterUnderTheTextExactlyAsReceived) {
  // The name is not trimmed or re-encoded: leading and trailing blanks, quotes, non-ASCII text and
  // a lone 0xFF byte all reach open exactly as given.
  for (const std::string printer : {" Receipt", "Receipt\t", "Kasse \"2\" \\ 收据", "x\xFF"}) {
    ScriptedSpooler spooler;
    EXPECT_TRUE(print_raw(spooler, printer, bill(3)).has_value());
    EXPECT_EQ(spooler.calls.front(), "open:" + printer);
  }
}

TEST(PrintRaw, PartialWritesContinueWithTheRest) {
  ScriptedSpooler spooler;
  // Trace: 10 bytes are offered and 3 taken, then 7 offered and 1 taken, then 6 offered and 4
  // taken; with the script used up, the last 2 offered are all taken, and 3+1+4+2 = 10.
  spooler.writes = {{true, 3, 0}, {true, 1, 0}, {true, 4, 0}};
  const auto data = bill(10);
  EXPECT_TRUE(print_raw(spooler, "Receipt", data).has_value());
  EXPECT_EQ(spooler.calls,
            (Calls{"open:Receipt", "start_document:Tamsel bill:RAW", "start_page", "write:10",
                   "write:7", "write:6", "write:2", "end_page", "end_document", "close"}));
  EXPECT_EQ(spooler.written, data);
}

TEST(PrintRaw, RefusedWriteMidwayEndsTheJobKeepingWhatWasWritten) {
  ScriptedSpooler spooler;
  // After 5 bytes are taken the next write is refused with 1234; the page and document are still
  // ended and the printer closed, and only the first 5 bytes are kept.
  spooler.writes = {{true, 5, 0}, {false, 0, 1234}};
  const auto data = bill(10);
  EXPECT_EQ(print_raw(spooler, "Receipt", data),
            std::unexpected(std::string("Printing stopped part way (Windows error 1234)")));
  EXPECT_EQ(spooler.calls, (Calls{"open:Receipt", "start_document:Tamsel bill:RAW", "start_page",
                                  "write:10", "write:5", "end_page", "end_document", "close"}));
  EXPECT_EQ(spooler.written, std::vector<std::uint8_t>(data.begin(), data.begin() + 5));
}

TEST(PrintRaw, ZeroByteWriteStopsWithTheErrorReadAtOnce) {
  ScriptedSpooler spooler;
  spooler.word = "CUPS";
  // A write that reports success but takes 0 bytes carries 1287 as its error; print_raw stops
  // there rather than offering the bytes again, and reports that number.
  spooler.writes = {{true, 0, 1287}};
  EXPECT_EQ(print_raw(spooler, "Receipt", bill(4)),
            std::unexpected(std::string("Printing stopped part way (CUPS error 1287)")));
  EXPECT_EQ(spooler.calls, (Calls{"open:Receipt", "start_document:Tamsel bill:RAW", "start_page",
                                  "write:4", "end_page", "end_document", "close"}));
}

TEST(PrintRaw, RefusedOpenNamesThePrinterAsSentAndClosesNothing) {
  ScriptedSpooler spooler;
  // A refused open gives no handle, so nothing is closed; the message quotes the name as sent,
  // trailing space included.
  spooler.open_error = 1801;
  EXPECT_EQ(
      print_raw(spooler, "Receipt ", bill(1)),
      std::unexpected(std::string("Could not open the printer \"Receipt \" (Windows error 1801)")));
  EXPECT_EQ(spooler.calls, (Calls{"open:Receipt "}));
}

TEST(PrintRaw, RefusedDocumentClosesThePrinterOnce) {
  ScriptedSpooler spooler;
  // Refusing the document ends the sequence before any page starts, and close still runs exactly
  // once; quotes inside the name appear unescaped in the message.
  spooler.document_error = 5;
  EXPECT_EQ(print_raw(spooler, "Kasse \"2\"", bill(1)),
            std::unexpected(std::string(
                "The printer \"Kasse \"2\"\" did not accept the bill (Windows error 5)")));
  EXPECT_EQ(spooler.calls, (Calls{"open:Kasse \"2\"", "start_document:Tamsel bill:RAW", "close"}));
}

TEST(PrintRaw, RefusedPageStartIsAFailureAfterEndingTheDocument) {
  ScriptedSpooler spooler;
  // Once the document has started it is ended even though the page start failed, but end_page is
  // skipped because no page began, and no bytes are written.
  spooler.page_error = 6;
  EXPECT_EQ(print_raw(spooler, "Receipt", bill(8)),
            std::unexpected(
                std::string("The printer \"Receipt\" did not accept the bill (Windows error 6)")));
  EXPECT_EQ(spooler.calls, (Calls{"open:Receipt", "start_document:Tamsel bill:RAW", "start_page",
                                  "end_document", "close"}));
  EXPECT_TRUE(spooler.written.empty());
}

TEST(PrintRaw, AJobRefusedAsItEndsIsAFailureAfterTheJobIsEnded) {
  // A spooler may take the bytes and give its verdict only when the page or the document
  // ends: a refusal there means the bill never reached the queue whole.
  struct Case {
    std::optional<SpoolerErrorNumber> page_end;
    std::optional<SpoolerErrorNumber> document_end;
    std::string word;
    std::string message;
  };
  const std::string refused = "The printer \"Receipt\" did not accept the bill ";
  // Every row runs through end_page, end_document and close even after an earlier end is refused,
  // and the message comes from whichever refusal happens first.
  for (const Case& c : std::initializer_list<Case>{
           {1033, std::nullopt, "CUPS", refused + "(CUPS error 1033)"},
           {std::nullopt, 6, "Windows", refused + "(Windows error 6)"},
           {1282, 1280, "CUPS", refused + "(CUPS error 1282)"},  // the first refusal counts
       }) {
    ScriptedSpooler spooler;
    spooler.word = c.word;
    spooler.page_end_error = c.page_end;
    spooler.document_end_error = c.document_end;
    EXPECT_EQ(print_raw(spooler, "Receipt", bill(4096)), std::unexpected(c.message));
    EXPECT_EQ(spooler.calls, (Calls{"open:Receipt", "start_document:Tamsel bill:RAW", "start_page",
                                    "write:4096", "end_page", "end_document", "close"}));
  }
}

TEST(PrintRaw, AFailedWriteKeepsItsMessageWhenTheEndIsRefusedToo) {
  ScriptedSpooler spooler;
  // When the write fails and both ends are refused too, the write's message is the one reported,
  // and end_document and close each still run exactly once.
  spooler.writes = {{false, 0, 1234}};
  spooler.page_end_error = 5;
  spooler.document_end_error = 6;
  EXPECT_EQ(print_raw(spooler, "Receipt", bill(10)),
            std::unexpected(std::string("Printing stopped part way (Windows error 1234)")));
  EXPECT_EQ(spooler.count("end_document"), 1);
  EXPECT_EQ(spooler.count("close"), 1);
}

}  // namespace
}  // namespace tamsel::print
