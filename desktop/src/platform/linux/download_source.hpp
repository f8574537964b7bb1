// Which downloads the window takes: only those a server page shown in the top frame starts.
// A frame's downloads (another origin's or the server's own) save nothing.
#pragma once

#include <string_view>

namespace tamsel::linux_shell {

// A response the engine would save (Content-Disposition: attachment): taken only when the
// engine says it is the top frame's own document and it comes from a server address (https on
// the server host).
bool takes_attachment(bool main_frame_main_resource, std::string_view address);

// A download started without such a response (a link with `download`), from what the engine
// tells of it: its address, the Referer it set (the document whose link it was; empty when
// none) and the address of the document in the top frame. Taken only when that document is a
// server page and is the one that asked: an http(s) download whose Referer is exactly the top
// document's address (its fragment aside), or a blob: address made on the top document's
// origin. Anything that does not say where it comes from (data:, no Referer) is refused.
bool takes_link_download(std::string_view address, std::string_view referrer,
                         std::string_view top_document);

}  // namespace tamsel::linux_shell
