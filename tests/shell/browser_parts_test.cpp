// The window's browser behaviour that needs no display: which load failures count as a lost
// server, the zoom steps and the zoom state file, and what the context menu keeps.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/url/url.hpp"
#include "platform/linux/context_menu.hpp"
#include "platform/linux/download_names.hpp"
#include "platform/linux/download_saver.hpp"
#include "platform/linux/download_source.hpp"
#include "platform/linux/page_recovery.hpp"
#include "platform/linux/zoom_level.hpp"
#include "tamsel/build_config.hpp"

namespace tamsel::linux_shell {
namespace {

// Failures that reach the network layer count as a lost server. Cancellations, policy refusals,
// unknown schemes and a missing local file do not.
TEST(LostConnection, NetworkFailuresOnlyNotCancelledOrRefusedLoads) {
  struct Case {
    GQuark domain;
    int code;
    bool lost;
  };
  const Case cases[] = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, true},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, true},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, true},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, true},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, true},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, true},
      {G_TLS_ERROR, G_TLS_ERROR_MISC, true},  // the handshake cut
      {G_TLS_ERROR, G_TLS_ERROR_EOF, true},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, true},
      // A navigation replaced by another, refused by the policy, turned into a download.
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, false},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, false},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, false},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, false},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, false},
      {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, false},
  };
  for (const Case& c : cases) {
    // Each case builds a real GError in the given domain and code, then frees it after the check.
    GError* error = g_error_new_literal(c.domain, c.code, "test");
    EXPECT_EQ(is_lost_connection(error), c.lost) << g_quark_to_string(c.domain) << " " << c.code;
    g_error_free(error);
  }
  // A null error is never a lost connection.
  EXPECT_FALSE(is_lost_connection(nullptr));
}

TEST(Zoom, StepsAsInTheBrowserAndStopAtTheEnds) {
  std::vector<double> up{1.0};
  while (up.back() < 5.0) up.push_back(zoom_in(up.back()));
  EXPECT_EQ(up, (std::vector<double>{1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0, 5.0}));
  // At either end the level stays where it is instead of moving past it.
  EXPECT_EQ(zoom_in(5.0), 5.0);
  std::vector<double> down{1.0};
  while (down.back() > 0.25) down.push_back(zoom_out(down.back()));
  EXPECT_EQ(down, (std::vector<double>{1.0, 0.9, 0.8, 0.75, 0.67, 0.5, 0.33, 0.25}));
  EXPECT_EQ(zoom_out(0.25), 0.25);
  // A level between steps (a file written by hand) moves to the neighbouring step.
  EXPECT_EQ(zoom_in(1.2), 1.25);
  EXPECT_EQ(zoom_out(1.2), 1.1);
}

TEST(Zoom, StateFileKeepsTheLevelAndIgnoresWhatItCannotUse) {
  char folder_template[] = "/tmp/tamsel-zoom-XXXXXX";
  // g_mkdtemp fills in the XXXXXX in place and creates the folder.
  const std::string folder = g_mkdtemp(folder_template);
  // The "state" subfolder does not exist yet, so the first write must create it.
  const std::string file = folder + "/state/window-state.ini";
  EXPECT_EQ(read_zoom(file), std::nullopt);  // no file yet
  write_zoom(file, 1.25);                    // creates the folder
  EXPECT_EQ(read_zoom(file), 1.25);
  write_zoom(file, 0.67);
  EXPECT_EQ(read_zoom(file), 0.67);
  // A level of 12 lies beyond the last step of 5.0. Negative, non-numeric and nan levels, and text
  // that is not key-file syntax, all read as no level.
  for (const char* text : {"[main]\nzoom-level=12\n", "[main]\nzoom-level=abc\n", "garbage",
                           "[main]\nzoom-level=-1\n", "[main]\nzoom-level=nan\n"}) {
    std::ofstream(file) << text;
    EXPECT_EQ(read_zoom(file), std::nullopt) << text;
  }
  // A group unrelated to zoom is written first to check that write_zoom keeps it.
  std::ofstream(file) << "[other]\nkept=yes\n";
  write_zoom(file, 1.5);
  std::ifstream in(file);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(written.find("kept=yes"), std::string::npos);
  EXPECT_EQ(read_zoom(file), 1.5);
  // The file goes first, then the subfolder, then the folder, because g_rmdir removes only empty
  // folders.
  g_remove(file.c_str());
  g_rmdir((folder + "/state").c_str());
  g_rmdir(folder.c_str());
}

using enum MenuEntry;
using Groups = std::vector<std::vector<MenuEntry>>;

TEST(ContextMenu, KeepsOnlyWhatMakesSenseAtTheTill) {
  struct Case {
    const char* where;
    std::vector<WebKitContextMenuAction> offered;
    bool developer_tools;
    Groups kept;
  };
  // STOP, offered while a page loads, is shown as kReload. Print is always added as a group of its
  // own. kInspect is kept only when developer tools are on. Link, image-window, download, spelling
  // and custom actions are dropped.
  const Case cases[] = {
      {"page, release",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       false,
       {{kBack, kForward, kReload}, {kPrint}}},
      {"page while loading, dev",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       true,
       {{kBack, kForward, kReload}, {kPrint}, {kInspect}}},
      {"link, release",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       false,
       {{kPrint}}},
      {"image and selection, release",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY},
       false,
       {{kCopy}, {kPrint}}},
      {"text field, release",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
        WEBKIT_CONTEXT_MENU_ACTION_UNICODE, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS},
       false,
       {{kCut, kCopy, kPaste, kSelectAll}, {kPrint}}},
      {"custom items of nobody's", {WEBKIT_CONTEXT_MENU_ACTION_CUSTOM}, true, {{kPrint}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(context_menu_groups(c.offered, c.developer_tools), c.kept) << c.where;
  }
}

TEST(DownloadNames, TheServersNameMadeSafeForTheDownloadsFolder) {
  struct Case {
    const char* suggested;
    const char* saved;
  };
  const Case cases[] = {
      {"stock report.csv", "stock report.csv"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"..\\windows\\evil.exe", "evil.exe.download"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"   ", "download"},
      {".hidden", "hidden"},
      {"tab\tand\nnewline.txt", "tabandnewline.txt"},
      {"Überweisung März.pdf", "Überweisung März.pdf"},
      {"bad\xff\xfe.txt", "bad\uFFFD\uFFFD.txt"},
      {"notes.txt. . ", "notes.txt"},
      // Names that would run as a program when opened keep their name and get a harmless end,
      // whatever the case and whatever trails the extension.
      {"report.pdf.desktop", "report.pdf.desktop.download"},
      {"Setup.EXE", "Setup.EXE.download"},
      {"install.sh", "install.sh.download"},
      {"invoice.pdf.js...", "invoice.pdf.js.download"},
      {"run.cmd .", "run.cmd.download"},
      {"tool.AppImage", "tool.AppImage.download"},
      {"payload.ps1", "payload.ps1.download"},
      {"desktop", "desktop"},
      {"sh.txt", "sh.txt"},
      {"report.desktop.download", "report.desktop.download"},
      // A right-to-left override would show "invoice\u202Efdp.desktop" as "invoicepotksed.pdf".
      {"invoice\u202Efdp.desktop", "invoicefdp.desktop.download"},
  };
  // Path parts are stripped, leading dots and control characters are removed, and invalid bytes
  // become U+FFFD. Names left empty become "download". Names ending in a runnable extension gain
  // ".download", after trailing dots and spaces are removed and the bidirectional override is
  // dropped.
  for (const Case& c : cases) EXPECT_EQ(download_file_name(c.suggested), c.saved) << c.suggested;

  // Long names are cut to 255 bytes on a character boundary, keeping the extension.
  std::string long_name;
  // "é" is two bytes in UTF-8, so 200 of them make 400 bytes; with ".csv" the name is 404 bytes
  // and must be cut between characters.
  for (int i = 0; i < 200; ++i) long_name += "é";
  const std::string saved = download_file_name(long_name + ".csv");
  EXPECT_LE(saved.size(), 255U);
  EXPECT_TRUE(saved.ends_with("é.csv"));
  EXPECT_TRUE(g_utf8_validate(saved.c_str(), -1, nullptr));
  // Adding " (12)" must shorten the stem again so the whole name still fits in 255 bytes.
  const std::string numbered = numbered_file_name(saved, 12);
  EXPECT_LE(numbered.size(), 255U);
  EXPECT_TRUE(numbered.ends_with(" (12).csv")) << numbered;
  // The harmless ending survives the cut as well.
  const std::string neutral = download_file_name(long_name + ".desktop");
  EXPECT_LE(neutral.size(), 255U);
  EXPECT_TRUE(neutral.ends_with("é.desktop.download")) << neutral;
}

TEST(DownloadNames, NumberedBeforeTheExtension) {
  // Number 0 leaves the name as it is.
  EXPECT_EQ(numbered_file_name("report.csv", 0), "report.csv");
  EXPECT_EQ(numbered_file_name("report.csv", 1), "report (1).csv");
  // The number goes before the last extension only.
  EXPECT_EQ(numbered_file_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(numbered_file_name("README", 3), "README (3)");
  // A part this long after the dot is not treated as an extension, so the number goes at the end.
  EXPECT_EQ(numbered_file_name("notes.averyveryverylongextension", 1),
            "notes.averyveryverylongextension (1)");
}

TEST(DownloadNames, NumberReadBackOnlyFromTheNameNumbered) {
  // file_name_number reverses numbered_file_name for the given base name.
  EXPECT_EQ(file_name_number("report.csv", "report (1).csv"), 1);
  EXPECT_EQ(file_name_number("report.csv", "report (4711).csv"), 4711);
  EXPECT_EQ(file_name_number("README", "README (3)"), 3);
  // Refused forms: no number, zero, a leading zero, a sign, empty brackets, another extension,
  // another stem, a missing space, a space after the bracket, a number too large and a non-decimal
  // number.
  for (const char* other : {"report.csv", "report (0).csv", "report (01).csv", "report (-1).csv",
                            "report ().csv", "report (1).txt", "other (1).csv", "report(1).csv",
                            "report (1) .csv", "report (99999999999).csv", "report (1e3).csv"}) {
    EXPECT_FALSE(file_name_number("report.csv", other)) << other;
  }
  // A long name cut to make room for its number still reads back.
  const std::string long_name = std::string(250, 'x') + ".csv";
  // The comparison must allow for the stem that numbered_file_name cut short.
  EXPECT_EQ(file_name_number(long_name, numbered_file_name(long_name, 123)), 123);
}

TEST(DownloadFiles, MovedUnderTheNextNumberWithoutReplacingAny) {
  char folder_template[] = "/tmp/tamsel-downloads-XXXXXX";
  const std::string folder = g_mkdtemp(folder_template);
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(folder + "/" + name) << text;
  };
  const auto read = [&](const std::string& name) {
    std::ifstream in(folder + "/" + name);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  // ".part" is a temporary download that gets moved under its final name.
  write(".part", "first");
  EXPECT_EQ(move_without_replacing(folder + "/.part", folder, "report.csv"), "report.csv");
  // The next number past the highest in the folder, however many there are; gaps stay gaps.
  write("report (1).csv", "kept too");
  write("report (7).csv", "kept seven");
  write("report (12).txt", "another name");
  write(".part", "new");
  // The highest existing number for "report … .csv" is 7, so the new file gets 8. "report
  // (12).txt" has another extension and is not counted.
  EXPECT_EQ(move_without_replacing(folder + "/.part", folder, "report.csv"), "report (8).csv");
  EXPECT_EQ(read("report.csv"), "first");
  EXPECT_EQ(read("report (1).csv"), "kept too");
  EXPECT_EQ(read("report (7).csv"), "kept seven");
  EXPECT_EQ(read("report (8).csv"), "new");
  // The temporary file no longer exists after the move.
  EXPECT_FALSE(g_file_test((folder + "/.part").c_str(), G_FILE_TEST_EXISTS));
  // A missing source gives an empty result instead of a name.
  EXPECT_FALSE(move_without_replacing(folder + "/.gone", folder, "x.csv"));
  for (const char* name :
       {"report.csv", "report (1).csv", "report (7).csv", "report (8).csv", "report (12).txt"}) {
    g_remove((folder + "/" + name).c_str());
  }
  g_rmdir(folder.c_str());
}

TEST(DownloadSource, OnlyTheServerPageInTheTopFrame) {
  const std::string server = std::string(build::kServerBaseUrl);  // https, the server host
  const std::string page = server + "till/sale?counter=2";
  // The dereference assumes kServerBaseUrl parses.
  url::Url base = *url::Url::parse(server);
  // Port 1 on the server's host: the same host under a different origin.
  const std::string other_port = "https://" + base.hostname() + ":1/";
  // Attachments: the engine tells whether the response is the top frame's own document.
  EXPECT_TRUE(takes_attachment(true, server + "files/report"));
  EXPECT_FALSE(takes_attachment(false, server + "files/report"));  // a frame's
  EXPECT_FALSE(takes_attachment(true, "https://elsewhere.invalid/files/report"));
  EXPECT_FALSE(takes_attachment(true, "tamsel://localhost/index.html"));

  struct Case {
    std::string address;
    std::string referrer;
    std::string top;
    bool taken;
    const char* what;
  };
  // takes_link_download needs the address on the server's origin, a Referer that is the top page
  // itself, and a top page on the server. A fragment on the top page does not matter.
  const Case cases[] = {
      {server + "files/notes", page, page + "#items", true, "the top page's own link"},
      {server + "files/notes", server + "frame", page, false, "a same-origin frame's link"},
      {other_port + "files/notes", other_port + "frame", page, false, "another origin's frame"},
      {server + "files/notes", "", page, false, "no Referer: nothing says who asked"},
      {server + "files/notes", page, "tamsel://localhost/index.html", false, "not a server page"},
      {server + "files/notes", page, "https://elsewhere.invalid/", false, "not the server host"},
      {"blob:" + server.substr(0, server.size() - 1) + "/1f2e", "", page, true,
       "a blob the top page's origin made"},
      {"blob:" + other_port + "1f2e", "", page, false, "a blob of another origin"},
      {"data:text/plain,hi", page, page, false, "data: says nothing of who asked"},
      {"file:///etc/passwd", page, page, false, "a local file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(takes_link_download(c.address, c.referrer, c.top), c.taken) << c.what;
  }
}

}  // namespace
}  // namespace tamsel::linux_shell
