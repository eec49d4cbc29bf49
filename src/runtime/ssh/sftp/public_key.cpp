#include "runtime/ssh/sftp/public_key.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/ssh/sftp/base64.h"

namespace vantlow::ssh {
namespace {

constexpr std::string_view begin_mark = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view end_mark = "-----END";
constexpr std::string_view magic("openssh-key-v1\0", 15);

// A length of four bytes, the highest first, and so many bytes (RFC 4251, 5).
std::optional<std::string_view> take_string(std::string_view& bytes) {
    if (bytes.size() < 4) return std::nullopt;
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
        size = (size << 8U) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    bytes.remove_prefix(4);
    if (size > bytes.size()) return std::nullopt;
    const std::string_view text = bytes.substr(0, size);
    bytes.remove_prefix(size);
    return text;
}

}  // namespace

std::string public_key_of(const std::string& private_key) {
    const auto begin = private_key.find(begin_mark);
    if (begin == std::string::npos) return {};
    const std::size_t body = begin + begin_mark.size();
    const auto end = private_key.find(end_mark, body);
    const std::string decoded = base64_decoded(std::string_view(private_key).substr(body, end - body));
    std::string_view bytes = decoded;
    if (!bytes.starts_with(magic)) return {};
    bytes.remove_prefix(magic.size());
    for (int i = 0; i < 3; ++i) {  // cipher, key derivation, its options
        if (!take_string(bytes)) return {};
    }
    if (bytes.size() < 4) return {};
    bytes.remove_prefix(4);  // the number of keys, which is one
    const auto key = take_string(bytes);
    std::string_view inner = key.value_or(std::string_view{});
    const auto kind = take_string(inner);
    if (!kind || kind->empty() || kind->find(' ') != std::string_view::npos) return {};
    return std::string(*kind) + " " +
           base64_padded(reinterpret_cast<const unsigned char*>(key->data()), key->size()) + " key";
}

}  // namespace vantlow::ssh
