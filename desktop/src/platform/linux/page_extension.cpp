/*
 * Points the web context at the web-process module's folder, found from the running program's own
 * path.
 */
#include "platform/linux/page_extension.hpp"

#include "platform/linux/gobject_ptr.hpp"

namespace tamsel::linux_shell {

bool load_page_extension(WebKitWebContext* context) {
  // The /proc/self/exe link gives the program's real path; without it no folder can be found.
  GCharPtr program(g_file_read_link("/proc/self/exe", nullptr));
  if (!program) return false;
  GCharPtr folder(g_path_get_dirname(program.get()));
  GCharPtr beside(g_build_filename(folder.get(), kPageExtensionFolder, nullptr));
  GCharPtr installed(
      g_build_filename(folder.get(), "..", "lib", "tamsel", kPageExtensionFolder, nullptr));
  // The build-tree folder is tried before the installed one, so it wins when both exist.
  for (const GCharPtr* candidate : {&beside, &installed}) {
    if (g_file_test(candidate->get(), G_FILE_TEST_IS_DIR)) {
      webkit_web_context_set_web_process_extensions_directory(context, candidate->get());
      return true;
    }
  }
  return false;
}

}  // namespace tamsel::linux_shell
