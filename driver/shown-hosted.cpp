// The files as the host and Windows show them: names escaped for a UTF-8
// terminal, and the host directory that the BBS tree is.
#include "driver/shown.h"

#include <cstdint>
#include <string>

#include "doslib/bits.h"
#include "doslib/console.h"
#include "platform/hostnotes.h"
#include "platform/sys.h"

namespace arearoll {

void PrintName(std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::size_t from = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    if (byte >= ' ' && byte < 0x7F) continue;
    dos::PrintText(text.substr(from, at - from));
    const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
    dos::PrintText(std::string_view(escaped, sizeof escaped));
    from = at + 1;
  }
  dos::PrintText(text.substr(from));
}

void ShowBbsPlace(std::string_view tree) {
  const std::string host = dos::SysHostPath(tree);
  // Windows' drives are DOS's: the line would name the tree twice.
  if (dos::SameIgnoringCase(host, tree)) return;
  // A mistyped drive variable is the likeliest reason why no BBS is there.
  const std::string line = "arearoll: BBS: " + std::string(tree) + " is " +
                           (host.empty() ? "on no host directory" : host) + dos::SysDriveVariableHint(tree) +
                           std::string(dos::SysNoticeLineEnd());
  dos::SysNotice(reinterpret_cast<const std::uint8_t*>(line.data()), static_cast<std::uint16_t>(line.size()));
}

}  // namespace arearoll
