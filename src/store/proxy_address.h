// A proxy as a person writes it: "socks5://user:password@host:port".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/job.h"

namespace vantlow {

/// Reads http:// (kind 10), connect:// (always tunnels, kind 11), socks4:// (also socks4a://) and socks5://
/// (also socks5h://), letter case ignored. Text without a scheme is an HTTP proxy. User name and password
/// may be percent-encoded. Without a port: 80, and 1080 for SOCKS. None for another scheme, or when there is
/// no host, or a path.
std::optional<CProxyNode> parse_proxy(std::u16string_view text);

/// The proxy as parse_proxy reads it, without its password; "direct" for a kind that is no proxy.
std::u16string proxy_text(const CProxyNode& proxy);

}  // namespace vantlow
