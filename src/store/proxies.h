// Proxies as text, "socks5://user:password@host:port", and the proxy list of the data folder, the file
// ".proxy" (docs/proxy-list.md).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "store/job.h"

namespace vantlow {

/// Reads http:// (kind 10), connect:// (always tunnels, kind 11), socks4:// (also socks4a://) and socks5://
/// (also socks5h://), letter case ignored. Text without a scheme is an HTTP proxy. User name and password
/// may be percent-encoded. Without a port: 80, and 1080 for SOCKS. None for another scheme, or when there is
/// no host, or a path.
std::optional<CProxyNode> parse_proxy(std::u16string_view text);

/// The text of a proxy, which parse_proxy reads back, without its password; "direct" for a kind that is no
/// proxy.
std::u16string proxy_text(const CProxyNode& proxy);

/// The same with the password, where it has a user: for a job, never to be shown.
std::u16string proxy_text_with_password(const CProxyNode& proxy);

/// The name of the file in the data folder.
inline constexpr std::u16string_view proxy_list_name = u".proxy";
inline constexpr std::size_t most_proxies = 10000;

/// Writes the list's text, with passwords in the form that the system keeps secrets in. Empty when a password
/// cannot be kept.
std::string write_proxy_list(const std::vector<CProxyNode>& proxies);
/// Reads the list's text. Returns 0, or the number (from 1) of the line that cannot be read; the proxies
/// before that line are added. A password that is another user's is left empty.
std::size_t read_proxy_list(std::string_view text, std::vector<CProxyNode>& proxies);

/// Loads the list of a data folder; a missing file is an empty list. False on failure, with a sentence in
/// `error`.
bool load_proxies(const std::u16string& data_folder, std::vector<CProxyNode>& proxies, std::string& error);
/// Replaces the list's file, readable by this user alone. False on failure, with a sentence in `error`.
bool save_proxies(const std::u16string& data_folder, const std::vector<CProxyNode>& proxies,
                  std::string& error);

}  // namespace vantlow
